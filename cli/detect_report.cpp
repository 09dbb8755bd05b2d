/*
 * Turns the trials and the outcome of a line detection into text: a line per trial, a closing
 * table, a JSON object and a one-line summary. The writers share the word tables, which are
 * indexed directly by enum values, and the helpers for seconds, percentages and settings. Error
 * counts are shown only for parity trials; a rate trial gets no count, a dash or null instead.
 * Each writer flushes its stream, so its text is out when it returns.
 */
#include "detect_report.h"

#include <string>

#include "json_string.h"

namespace {

// The word for each verdict, by DetectVerdict.
constexpr const char* VerdictWords[] = { "4 frames in a row", "no frame", "never 4 frames in a row", "nothing heard",
                                         "UART errors",       "no errors", "no frame",                "cut short" };
constexpr const char* ParityWords[] = { "none", "even", "odd" };  // by SerialParity
constexpr const char* StageWords[] = { "rate", "parity" };          // by DetectStage

// Indexed by the result's outcome, so the order must follow that enum's; a new outcome needs its
// word here.
constexpr const char* OutcomeWords[] = { "found", "silent", "nothing won", "stopped", "line gone", "refused" };

double Seconds(int64_t us)
{
    return us / 1e6;
}

int Percent(const DetectTrial& t)
{
    // Adding 0.5 before the cast rounds to the nearest whole: a coverage of 0.876 gives 88, not
    // 87.
    return static_cast<int>(100 * t.Coverage() + 0.5);
}

// The frames and errors heard at the setting found.
void FoundCounts(const DetectResult& result, unsigned long long& frames, unsigned long long& errors)
{
    frames = errors = 0;
    // Rate trials at the found baud count whatever their parity, parity trials only with the found
    // parity. With 19200 even found, a rate trial at 19200 with 12 frames and an even parity trial
    // with 20 frames and 1 error make 32 frames and 1 error; an odd parity trial adds nothing.
    for (const DetectTrial& t : result.trials)
        if (t.settings.baud == result.found.baud &&
            (t.stage == DetectRate || t.settings.parity == result.found.parity)) {
            frames += t.frames;
            if (t.stage == DetectParity) errors += t.errors;
        }
}

std::string Text(const SerialSettings& s)
{
    return SerialSettingsText(s);
}

}  // namespace

void WriteDetectTrial(std::FILE* to, const DetectTrial& t)
{
    if (t.stage == DetectRate)
        std::fprintf(to, "%s: %llu bytes, %llu frames in %.1f s: %s\n", Text(t.settings).c_str(), t.bytes, t.frames,
                     Seconds(t.listenedUs), VerdictWords[t.verdict]);
    else
        std::fprintf(to, "%s, parity checked: %llu bytes, %llu frames, %llu errors in %.1f s: %s\n",
                     Text(t.settings).c_str(), t.bytes, t.frames, t.errors, Seconds(t.listenedUs),
                     VerdictWords[t.verdict]);
    // Flushed at once, so that a line shows as its trial ends even where the stream is buffered.
    std::fflush(to);
}

void WriteDetectTable(std::FILE* to, const DetectResult& result, const std::string& device)
{
    std::fputs("trial  setting    for     bytes  frames  in frames  errors   time  verdict\n", to);
    // Rows are numbered from 1, but winner and runnerUp are indexes from 0: a winner of 2 marks
    // row 3 with " <".
    for (size_t i = 0; i < result.trials.size(); ++i) {
        const DetectTrial& t = result.trials[i];
        const std::string errors = t.stage == DetectParity ? std::to_string(t.errors) : "-";
        // The widths here must stay in step with the heading above.
        std::fprintf(to, "%5zu  %-9s  %-6s %6llu  %6llu  %7d %%  %6s  %5.1f  %s%s\n", i + 1, Text(t.settings).c_str(),
                     StageWords[t.stage], t.bytes, t.frames, Percent(t), errors.c_str(), Seconds(t.listenedUs),
                     VerdictWords[t.verdict], static_cast<int>(i) == result.winner ? " <" : "");
    }
    switch (result.outcome) {
    case DetectFound: {
        std::fprintf(to, "found: %s", DetectedSettingsText(result).c_str());
        // A negative runnerUp means there is none, and must not reach the index below.
        if (result.runnerUp >= 0)
            std::fprintf(to, "; runner-up %s with %d %% in frames, margin %.0f points",
                         Text(result.trials[result.runnerUp].settings).c_str(), Percent(result.trials[result.runnerUp]),
                         result.marginPercent);
        std::fprintf(to, "; %.1f s of listening\n", Seconds(result.busUs));
        break;
    }
    case DetectSilent:
        std::fprintf(to, "the bus is silent: nothing came from %s in %.0f s\n", device.c_str(), Seconds(result.busUs));
        break;
    // The last trial's stage tells how far the search came: a parity trial there blames the
    // parities, anything else the rates. The list is tested for being empty first, as back() needs
    // an element.
    case DetectNothingWon:
        std::fputs(!result.trials.empty() && result.trials.back().stage == DetectParity
                       ? "nothing won: every parity gave UART errors or no frame\n"
                       : "nothing won: no rate gave 4 frames in a row over 80 % of the bytes\n",
                   to);
        break;
    case DetectStopped: std::fputs("stopped before a setting was found\n", to); break;
    case DetectLineGone: std::fprintf(to, "%s went away: %s\n", device.c_str(), result.reason.c_str()); break;
    case DetectRefused: std::fprintf(to, "%s\n", result.reason.c_str()); break;
    }
    std::fflush(to);
}

void WriteDetectJson(std::FILE* to, const DetectResult& result)
{
    std::string json = "{\"detection\":{\"outcome\":" + JsonString(OutcomeWords[result.outcome]);
    // The found setting's keys are present only with this outcome; stop_bits is null where the
    // stop bits could not be told.
    if (result.outcome == DetectFound) {
        json += ",\"found\":" + JsonString(DetectedSettingsText(result)) +
                ",\"baud\":" + std::to_string(result.found.baud) +
                ",\"parity\":" + JsonString(ParityWords[result.found.parity]) + ",\"stop_bits\":" +
                (result.stopBitsUnknown ? std::string("null") : std::to_string(result.found.stopBits));
    }
    json += ",\"trials\":[";
    for (size_t i = 0; i < result.trials.size(); ++i) {
        const DetectTrial& t = result.trials[i];
        // The separator is made a std::string so that + joins text rather than moving a pointer.
        // Times are cut to whole milliseconds, so 2999999 us becomes 2999.
        json += std::string(i ? "," : "") + "{\"for\":" + JsonString(StageWords[t.stage]) +
                ",\"setting\":" + JsonString(Text(t.settings)) + ",\"bytes\":" + std::to_string(t.bytes) +
                ",\"frames\":" + std::to_string(t.frames) + ",\"in_frames\":" + std::to_string(Percent(t)) +
                ",\"errors\":" + (t.stage == DetectParity ? std::to_string(t.errors) : std::string("null")) +
                ",\"ms\":" + std::to_string(t.listenedUs / 1000) +
                ",\"verdict\":" + JsonString(VerdictWords[t.verdict]) + "}";
    }
    json += "]";
    // Tied to runnerUp alone, not to the outcome, whereas the table names a runner-up only beside
    // a found setting.
    if (result.runnerUp >= 0)
        json += ",\"runner_up\":" + JsonString(Text(result.trials[result.runnerUp].settings)) +
                ",\"margin\":" + std::to_string(static_cast<int>(result.marginPercent + 0.5));
    // The two braces close the detection object and the one around it; the line end makes the
    // output one line.
    json += ",\"listened_ms\":" + std::to_string(result.busUs / 1000) + "}}\n";
    std::fputs(json.c_str(), to);
    std::fflush(to);
}

std::string ListeningAtText(const DetectResult& result)
{
    unsigned long long frames = 0, errors = 0;
    // Sums over the trials that match the found setting, not just the winning one.
    FoundCounts(result, frames, errors);
    return "listening at " + DetectedSettingsText(result) + ", found by listening: " + std::to_string(frames) +
           " frames, " + (errors ? std::to_string(errors) + " errors" : std::string("no errors"));
}
