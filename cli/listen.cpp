#include "listen.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "console_stop.h"
#include "dulmex_crc.h"
#include "item_lines.h"
#include "live_capture.h"

namespace {

int64_t WallClockUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// The items as text lines, the raw bytes to the save file, both flushed
// at each batch, so that nothing decided is lost when the program is killed.
class LiveLines : public LiveOutput {
public:
    LiveLines(std::FILE* out, std::FILE* err, std::FILE* save) : output_(out, err), lines_(output_, true), save_(save) {}

    void OnBytes(const unsigned char* bytes, size_t count) override
    {
        if (save_) std::fwrite(bytes, 1, count, save_);
    }

    void OnItem(const RtuItem& item, int64_t timeUs) override { lines_.Write(item, timeUs); }

    void OnBatch() override
    {
        output_.FlushStream();
        if (save_) std::fflush(save_);
    }

    ItemLines& Lines() { return lines_; }

private:
    ToolOutput output_;
    ItemLines lines_;
    std::FILE* save_;
};

}  // namespace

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

    InstallConsoleStop();
    LiveLines lines(out, err, save);
    const LiveSettings settings = { options.serial.baud, BitsPerCharacter(options.serial), options.gapUs,
                                    options.count };
    const int64_t wallStart = WallClockUs();
    const LiveResult result = RunLiveCapture(*line, settings, lines, ConsoleStopRequested, wallStart);
    if (save) std::fclose(save);
    if (result.end == LiveLineGone) {
        lines.OnBatch();
        std::fprintf(err, "dulmex-crc: %s went away: %s\n", options.port.c_str(), result.reason.c_str());
    }
    lines.Lines().WriteSummary();
    ConsoleStopDone();
    if (result.end == LiveLineGone) return CrcToolRefused;
    return lines.Lines().AnyBadOrNoise() ? CrcToolBadFrame : CrcToolOk;
}
