#include "listen.h"

#include <chrono>
#include <memory>

#include "console_stop.h"
#include "dulmex_crc.h"
#include "frames_output.h"
#include "live_capture.h"

int ListenToLine(const ToolOptions& options, std::FILE* out, std::FILE* err)
{
    std::string error;
    std::unique_ptr<CaptureLine> line = OpenSerialLine(options.port, options.serial, error);
    if (!line) {
        std::fprintf(err, "dulmex-crc: %s\n", error.c_str());
        return CrcToolRefused;
    }
    std::FILE* save = nullptr;
    FramesOutputSettings settings;
    if (!OpenLineOutputs(options, out, err, save, settings)) return CrcToolRefused;

    InstallConsoleStop();
    LiveResult result;
    bool anyBadOrNoise = false;
    {
        FramesOutput output(out, err, settings);
        LineItems items(output, save);
        const LiveSettings live = { options.serial.baud, BitsPerCharacter(options.serial), options.gapUs, options.count };
        // A reader of the packets that went away ends the capture too.
        result = RunLiveCapture(*line, live, items, [&output] { return ConsoleStopRequested() || output.Broken(); },
                                WallClockUs());
        if (save) std::fclose(save);
        if (result.end == LiveLineGone) {
            output.Flush();
            std::fprintf(err, "dulmex-crc: %s went away: %s\n", options.port.c_str(), result.reason.c_str());
        }
        output.WriteSummary();
        anyBadOrNoise = output.AnyBadOrNoise();
    }
    ClosePcapngOutput(settings, out);
    ConsoleStopDone();
    if (result.end == LiveLineGone) return CrcToolRefused;
    // For Wireshark, bad frames are what was captured, not a failure.
    return anyBadOrNoise && options.mode != Mode::ExtcapCapture ? CrcToolBadFrame : CrcToolOk;
}
