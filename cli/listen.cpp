#include "listen.h"

#include <chrono>
#include <memory>

#include "console_stop.h"
#include "detect_report.h"
#include "dulmex_crc.h"
#include "frames_output.h"
#include "line_detect.h"
#include "live_capture.h"

namespace {

// --baud auto, --parity auto: the line's settings found by listening on the
// open port, reported; false, with the exit status, where none were found
// or --detect-only asked for no more. Leaves the port at what was found,
// with the UART's error reports on.
bool FindLine(SerialLine& line, ToolOptions& options, std::FILE* out, std::FILE* err, int& status)
{
    DetectSettings settings;
    if (options.autoBaud) {
        settings.rates = options.autoRates;
        if (settings.rates.empty()) settings.rates.assign(std::begin(DetectDefaultRates), std::end(DetectDefaultRates));
    }
    settings.findParity = options.autoParity || (options.autoBaud && !options.parityGiven);
    settings.known = options.serial;
    settings.latencyUs = SerialLatencyUs(options.port);
    // For Wireshark, only what went wrong: it shows standard error as an
    // error.
    const bool forWireshark = options.mode == Mode::ExtcapCapture;
    const DetectResult result = DetectLineSettings(
        line, settings,
        [err, forWireshark](const DetectTrial& trial) {
            if (!forWireshark) WriteDetectTrial(err, trial);
        },
        ConsoleStopRequested);

    // The table goes where the answer is asked for: standard output for
    // --detect-only and for JSON, else beside the items.
    if (options.json) WriteDetectJson(out, result);
    if ((!options.json && !forWireshark) || result.outcome != DetectFound)
        WriteDetectTable(options.detectOnly && !options.json ? out : err, result, options.port);
    status = result.outcome == DetectLineGone || result.outcome == DetectRefused ? CrcToolRefused
             : result.outcome == DetectFound                                     ? CrcToolOk
                                                                                 : CrcToolBadFrame;
    if (result.outcome != DetectFound || options.detectOnly) return false;

    options.serial = result.found;
    std::string reason;
    if (!line.Reconfigure(options.serial, true, reason)) {
        std::fprintf(err, "dulmex-crc: %s\n", reason.c_str());
        status = CrcToolRefused;
        return false;
    }
    if (!forWireshark) std::fprintf(err, "%s\n", ListeningAtText(result).c_str());
    return true;
}

}  // namespace

int ListenToLine(const ToolOptions& given, std::FILE* out, std::FILE* err, bool* outputsOpened)
{
    if (outputsOpened) *outputsOpened = false;
    ToolOptions options = given;
    const bool finding = options.autoBaud || options.autoParity;
    // Finding the rate starts where its first trial does; the settings
    // given stay what the finding keeps.
    SerialSettings opening = options.serial;
    if (options.autoBaud)
        opening = { options.autoRates.empty() ? DetectDefaultRates[0] : options.autoRates[0], SerialParityNone, 1 };
    std::string error;
    std::unique_ptr<SerialLine> line = OpenSerialLine(options.port, opening, error);
    if (!line) {
        std::fprintf(err, "dulmex-crc: %s\n", error.c_str());
        return CrcToolRefused;
    }
    const ConsoleStopScope stop;
    if (finding) {
        int status = CrcToolOk;
        if (!FindLine(*line, options, out, err, status)) return status;
    }
    OutputFiles files(out);
    FramesOutputSettings settings;
    if (!OpenLineOutputs(options, err, files, settings)) return CrcToolRefused;
    if (outputsOpened) *outputsOpened = true;
    // Where the line carries no timing, the items' times are when their
    // bytes arrived: response times are counted between arrivals, and a
    // file made of them says so.
    settings.transactions.characterUs = LineStepUs(*line, options.serial.baud, BitsPerCharacter(options.serial));
    settings.lineDescription = LineDescriptionText(options.serial, settings.transactions.characterUs);
    if (!line->CarriesLineTiming() && options.mode != Mode::ExtcapCapture)
        std::fprintf(err, "dulmex-crc: %s is a pseudo-terminal, which carries no line timing: response times are "
                          "arrival times\n", options.port.c_str());

    LiveResult result;
    bool anyBadOrNoise = false;
    {
        FramesOutput output(out, err, settings);
        LineItems items(output, files.Save());
        const LiveSettings live = { options.serial.baud, BitsPerCharacter(options.serial), options.gapUs, options.count };
        // A reader of the packets that went away ends the capture too.
        result = RunLiveCapture(*line, live, items, [&output] { return ConsoleStopRequested() || output.Broken(); },
                                WallClockUs());
        if (result.end == LiveLineGone) {
            output.Flush();
            std::fprintf(err, "dulmex-crc: %s went away: %s\n", options.port.c_str(), result.reason.c_str());
        }
        output.WriteSummary();
        anyBadOrNoise = output.AnyBadOrNoise();
    }
    if (result.end == LiveLineGone) return CrcToolRefused;
    // For Wireshark, bad frames are what was captured, not a failure.
    return anyBadOrNoise && options.mode != Mode::ExtcapCapture ? CrcToolBadFrame : CrcToolOk;
}
