/*
 * Runs a slave scan from start to finish: the options become a plan, the line is opened at the
 * plan's first setting, and RunSlaveScan does the asking while two callbacks report progress and
 * poll for a stop. Frames pass through LineItems into FramesOutput, and both are gone before the
 * table or the JSON records are printed. A refusal at any step ends the run without a table.
 */
#include "scan.h"

#include <memory>
#include <string>
#include <vector>

#include "binary_stream.h"
#include "console_stop.h"
#include "dulmex_crc.h"
#include "frames_output.h"
#include "open_line.h"
#include "slave_scan_run.h"

namespace {

// The plan the options ask for; false, with the reason, where a setting
// is refused.
bool PlanOf(const ToolOptions& options, ScanPlan& plan, std::string& error)
{
    plan.ids = options.scanIds;
    plan.probe = options.probe;
    if (plan.probe.empty()) plan.probe.assign(std::begin(ScanDefaultProbe), std::end(ScanDefaultProbe));
    // Parity is cast by its number here and back again in ScanLine, so ScanParity and SerialParity
    // must number their values alike.
    const ScanSetting defaults = { options.serial.baud, static_cast<ScanParity>(options.serial.parity),
                                   options.serial.stopBits };
    if (!ReadScanSettings(options.baudText, options.parityGiven ? options.parityText : std::string(), defaults,
                          plan.settings, error))
        return false;
    // A gateway's or a server's port keeps its own settings.
    if ((options.rtuOverTcp || options.modbusTcp) && plan.settings.size() > 1) {
        error = "--scan over TCP asks at the one setting the other end keeps: one --baud at most";
        return false;
    }
    // The check above leaves at most one setting here, so marking the first marks the whole plan.
    if (options.modbusTcp) plan.settings.front().modbusTcp = true;
    // A time that was not given goes into the plan as 0, whatever default the options hold.
    plan.timeoutUs = options.timeoutGiven ? options.timeoutUs : 0;
    plan.intervalUs = options.intervalGiven ? options.intervalUs : 0;
    return true;
}

// The progress on standard error, as the stream allows.
class ProgressLines {
public:
    ProgressLines(std::FILE* err, size_t ids, size_t settings)
        : err_(err), terminal_(StreamIsTerminal(err)), ids_(ids), steps_(ids * settings)
    {
    }

    // Elsewhere than on a terminal, only the first pass over the ids is
    // told: the silent ones asked again come after its last tenth.

    void Tell(const ScanProgress& progress, size_t settingAt)
    {
        const std::string text = ScanProgressText(progress);
        // Off a terminal, steps count from 0 across the settings: with 10 ids and 2 settings,
        // position 3 at the second setting is step 1 * 10 + 3 - 1 = 12 of 20.
        if (terminal_) {
            std::fputs(ScanProgressRedraw(text, drawn_).c_str(), err_);
            // The next redraw is told this length, so that a shorter text can cover what a longer
            // one left.
            drawn_ = text.size();
        } else if (ScanProgressLineDue(settingAt * ids_ + progress.position - 1, steps_, tenth_)) {
            std::fprintf(err_, "%s\n", text.c_str());
        }
        std::fflush(err_);
    }

    // The drawn line cleared, for what follows.
    void End()
    {
        if (terminal_ && drawn_) std::fputs((ScanProgressRedraw("", drawn_) + "\r").c_str(), err_);
        drawn_ = 0;
    }

private:
    std::FILE* err_;
    const bool terminal_;
    const size_t ids_;
    const size_t steps_;
    size_t drawn_ = 0;
    unsigned tenth_ = 0;
};

bool SameSetting(const ScanSetting& a, const ScanSetting& b)
{
    return a.baud == b.baud && a.parity == b.parity && a.stopBits == b.stopBits;
}

}  // namespace

int ScanLine(const ToolOptions& options, std::FILE* out, std::FILE* err)
{
    ScanPlan plan;
    std::string error;
    if (!PlanOf(options, plan, error)) {
        std::fprintf(err, "dulmex-crc: %s\n", error.c_str());
        return CrcToolRefused;
    }
    const ScanSetting& first = plan.settings.front();
    const SerialSettings opening = { first.baud, static_cast<SerialParity>(first.parity), first.stopBits };
    ToolLine line;
    if (!OpenToolLine(options, SerialSend, opening, nullptr, line, err)) return CrcToolRefused;
    const ConsoleStopScope stop;
    OutputFiles files(out);
    FramesOutputSettings settings;
    if (!OpenLineOutputs(options, line.name, err, files, settings)) return CrcToolRefused;
    // The table goes to standard output, unless packets do.
    std::FILE* const table = settings.lines ? out : err;
    // The table's stream is picked from settings.lines just above; cleared before that, it would
    // send the table to standard error every time.
    settings.lines = false;
    settings.summary = false;
    settings.sending = true;

    ScanRunResult result;
    {
        FramesOutput output(out, err, settings);
        LineItems items(output, files.Save());
        ProgressLines progress(err, plan.ids.size(), plan.settings.size());
        ScanRunSettings run;
        run.port = line.serial;
        run.mbap = options.modbusTcp;
        run.latencyUs = line.serial ? SerialLatencyUs(options.port) : SerialDefaultLatencyUs;
        run.echo = options.echo;
        run.wallOffsetUs = WallClockUs() - line.line->NowUs();
        ScanRunWatch watch;
        watch.progress = [&](const ScanProgress& told) {
            // The setting's index is found by its values; where none matches, the search stops at
            // the last one, so the index stays in range.
            size_t at = 0;
            while (at + 1 < plan.settings.size() && !SameSetting(plan.settings[at], told.setting)) ++at;
            progress.Tell(told, at);
        };
        watch.stopRequested = [] { return ConsoleStopRequested(); };
        result = RunSlaveScan(*line.line, plan, run, items, watch);
        // The drawn line is cleared first, so that nothing flushed to a terminal lands behind it.
        progress.End();
        output.Flush();
    }
    if (result.end == ScanRunLineGone) {
        TellLineGone(line, result.reason, err);
        return CrcToolRefused;
    }
    if (result.end == ScanRunRefused) {
        std::fprintf(err, "dulmex-crc: %s refused a setting: %s\n", line.name.c_str(), result.reason.c_str());
        return CrcToolRefused;
    }
    const std::string shown = options.json ? ScanJsonRecords(result.found, result.summary)
                                           : ScanTableText(result.found, result.summary);
    std::fputs(shown.c_str(), table);
    std::fflush(table);
    // A scan that ran but found no slave shares its status with a bad frame, apart from the
    // refusals above.
    return result.found.empty() ? CrcToolBadFrame : CrcToolOk;
}
