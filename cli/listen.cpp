#include "listen.h"

#include <cerrno>
#include <chrono>
#include <cstring>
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
    if (!options.save.empty() && !(save = std::fopen(options.save.c_str(), "wb"))) {
        std::fprintf(err, "dulmex-crc: cannot write %s: %s\n", options.save.c_str(), std::strerror(errno));
        return CrcToolRefused;
    }

    FramesOutputSettings settings;
    if (!OpenFramesOutput(options, options.port, true, out, err, settings)) {
        if (save) std::fclose(save);
        return CrcToolRefused;
    }

    InstallConsoleStop();
    LiveResult result;
    bool anyBadOrNoise = false;
    {
        FramesOutput output(out, err, settings);
        LineItems items(output, save);
        const LiveSettings live = { options.serial.baud, BitsPerCharacter(options.serial), options.gapUs, options.count };
        result = RunLiveCapture(*line, live, items, ConsoleStopRequested, WallClockUs());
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
    return anyBadOrNoise ? CrcToolBadFrame : CrcToolOk;
}
