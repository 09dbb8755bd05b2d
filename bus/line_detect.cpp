#include "line_detect.h"

#include "live_capture.h"
#include "rtu_frames.h"
#include "settle_drop.h"

namespace {

constexpr unsigned AcceptRun = 4;             // ok frames in a row
constexpr double AcceptCoverage = 0.8;        // of the bytes heard, in frames
constexpr int64_t NoFramesUs = 3000000;       // bytes this long with no frame: not this rate
constexpr int64_t LongestRateUs = 10000000;   // a rate heard no longer, nor a bus heard silent
constexpr unsigned long long FewBytes = 20;   // fewer: listen on, up to LongestRateUs
// So many bytes with no frame are not this rate, however soon they came: at
// the right one they hold whole frames past any a trial starts inside of.
constexpr unsigned long long NoFrameBytes = 3 * RtuMaxFrame;
constexpr int64_t ParityUs = 2000000;         // a parity heard up to this long
constexpr unsigned ParityFrames = 4;          // or this many frames
constexpr SerialParity ParitiesTried[] = { SerialParityEven, SerialParityOdd, SerialParityNone };

// What a trial hears: its bytes and errors, its frames, and the run of
// frames in a row.
class TrialFrames : public LiveOutput {
public:
    explicit TrialFrames(DetectTrial& trial) : trial_(trial) {}

    void OnBytes(const unsigned char*, size_t count) override { trial_.bytes += count; }
    void OnErrors(const LineFlag*, size_t count) override { trial_.errors += count; }
    void OnItem(const RtuItem& item, int64_t) override
    {
        // A frame is one the CRC recovers, whatever the UART flagged in it:
        // the errors are counted on their own.
        const bool recovered = item.status == RtuOk || (item.byteErrors && item.byteErrors->crcChecks);
        if (recovered && !item.violations) {
            ++trial_.frames;
            trial_.frameBytes += item.count;
            ++run_;
        } else {
            run_ = 0;
        }
    }
    void OnBatch() override {}

    bool Accepted() const
    {
        return run_ >= AcceptRun && static_cast<double>(trial_.frameBytes) >= AcceptCoverage * trial_.bytes;
    }

private:
    DetectTrial& trial_;
    unsigned run_ = 0;
};

// The verdict of a trial so far, or DetectCut while it goes on.
DetectVerdict RateVerdict(const DetectTrial& t, const TrialFrames& frames, int64_t elapsedUs)
{
    if (frames.Accepted()) return DetectAccepted;
    if (!t.frames && ((t.bytes >= FewBytes && elapsedUs >= NoFramesUs) || t.bytes >= NoFrameBytes))
        return DetectNoFrames;
    if (elapsedUs < LongestRateUs) return DetectCut;
    return !t.bytes ? DetectQuiet : !t.frames ? DetectNoFrames : DetectTooFew;
}

// At a slow rate a long frame outlasts the 2 s: a parity with bytes and no
// frame yet is heard on, up to LongestRateUs, for one.
DetectVerdict ParityVerdict(const DetectTrial& t, int64_t elapsedUs)
{
    if (t.errors) return DetectErrors;
    if (t.frames >= ParityFrames || (t.frames && elapsedUs >= ParityUs)) return DetectClean;
    if (elapsedUs < (t.bytes ? LongestRateUs : ParityUs)) return DetectCut;
    return DetectNotHeard;
}

struct TrialEnd {
    DetectOutcome cut = DetectFound;  // DetectStopped, DetectLineGone or DetectRefused where cut short
    std::string reason;
};

// Listens at the settings until the trial's verdict: the live loop itself,
// its silences and all, after what came while the change settled.
DetectTrial RunTrial(SerialLine& line, DetectStage stage, const SerialSettings& settings, int64_t latencyUs,
                     const std::function<bool()>& stopRequested, TrialEnd& end)
{
    DetectTrial trial;
    trial.stage = stage;
    trial.settings = settings;
    if (!line.Reconfigure(settings, stage == DetectParity, end.reason)) {
        end.cut = DetectRefused;
        return trial;
    }
    const unsigned bits = BitsPerCharacter(settings);
    const int64_t startUs = line.NowUs();
    if (!DropWhileSettling(line, settings, latencyUs, end.reason)) {
        end.cut = DetectLineGone;
        return trial;
    }
    TrialFrames frames(trial);
    bool stopped = false;
    const auto decided = [&] {
        const int64_t elapsedUs = line.NowUs() - startUs;
        trial.verdict = stage == DetectRate ? RateVerdict(trial, frames, elapsedUs) : ParityVerdict(trial, elapsedUs);
        stopped = trial.verdict == DetectCut && stopRequested();
        return trial.verdict != DetectCut || stopped;
    };
    const LiveSettings live = { settings.baud, bits, 0, 0 };
    const LiveResult result = RunLiveCapture(line, live, frames, decided, 0);
    if (result.end == LiveLineGone) {
        end.cut = DetectLineGone;
        end.reason = result.reason;
    } else if (stopped) {
        end.cut = DetectStopped;
    }
    trial.listenedUs = line.NowUs() - startUs;
    return trial;
}

// The stage-1 trial of the most coverage but the one given; -1 for none.
int BestOtherRate(const std::vector<DetectTrial>& trials, int but)
{
    int best = -1;
    for (int i = 0; i < static_cast<int>(trials.size()); ++i)
        if (i != but && trials[i].stage == DetectRate && (best < 0 || trials[i].Coverage() > trials[best].Coverage()))
            best = i;
    return best;
}

bool AnyHeard(const std::vector<DetectTrial>& trials)
{
    for (const DetectTrial& t : trials)
        if (t.bytes) return true;
    return false;
}

}  // namespace

namespace {

// One finding by listening: its trials in turn, first the rate, then the
// parity, each step ending the search or handing on to the next.
class Detection {
public:
    Detection(SerialLine& line, const DetectSettings& settings, const DetectProgress& progress,
              const std::function<bool()>& stopRequested)
        : line_(line), settings_(settings), progress_(progress), stopRequested_(stopRequested), startUs_(line.NowUs())
    {
    }

    DetectResult Run()
    {
        unsigned rate = settings_.known.baud;
        if (!settings_.rates.empty() && !FindRate(rate)) return result_;
        result_.found = { rate, settings_.known.parity, settings_.known.stopBits };
        if (!settings_.findParity) return Finish(DetectFound);
        FindParity(rate);
        return result_;
    }

private:
    // Listens at a setting; false where the listening was cut short (a
    // stop, the line gone), the result then finished with why.
    bool Trial(DetectStage stage, const SerialSettings& at)
    {
        result_.trials.push_back(RunTrial(line_, stage, at, settings_.latencyUs, stopRequested_, end_));
        if (end_.cut == DetectFound) {
            if (progress_) progress_(result_.trials.back());
            return true;
        }
        result_.reason = end_.reason;
        Finish(end_.cut);
        return false;
    }

    const DetectResult& Finish(DetectOutcome outcome)
    {
        result_.outcome = outcome;
        result_.busUs = line_.NowUs() - startUs_;
        return result_;
    }

    // The rates in turn, up to the first accepted; false where the search
    // ends here (nothing heard, nothing won, or cut short).
    bool FindRate(unsigned& rate)
    {
        for (const unsigned r : settings_.rates) {
            if (!Trial(DetectRate, { r, SerialParityNone, 1 })) return false;
            const DetectTrial& t = result_.trials.back();
            if (t.verdict == DetectQuiet && !AnyHeard(result_.trials)) {
                Finish(DetectSilent);
                return false;
            }
            if (t.verdict == DetectAccepted) {
                result_.winner = static_cast<int>(result_.trials.size()) - 1;
                break;
            }
        }
        if (result_.winner < 0) {
            result_.winner = BestOtherRate(result_.trials, -1);
            result_.runnerUp = BestOtherRate(result_.trials, result_.winner);
            Finish(DetectNothingWon);
            return false;
        }
        rate = result_.trials[result_.winner].settings.baud;
        result_.runnerUp = BestOtherRate(result_.trials, result_.winner);
        result_.marginPercent = 100 * (result_.trials[result_.winner].Coverage() -
                                       (result_.runnerUp >= 0 ? result_.trials[result_.runnerUp].Coverage() : 0));
        return true;
    }

    void FindParity(unsigned rate)
    {
        int parity = -1;
        for (const SerialParity p : ParitiesTried) {
            if (!Trial(DetectParity, { rate, p, 1 })) return;
            // Where more than one is clean (a line that drops the parity bit),
            // the first: even, the Modbus serial line's own.
            if (result_.trials.back().verdict == DetectClean && parity < 0)
                parity = static_cast<int>(result_.trials.size()) - 1;
        }
        if (parity < 0) {
            Finish(settings_.rates.empty() && !AnyHeard(result_.trials) ? DetectSilent : DetectNothingWon);
            return;
        }
        if (settings_.rates.empty()) result_.winner = parity;
        result_.found = result_.trials[parity].settings;
        result_.stopBitsUnknown = result_.found.parity == SerialParityNone;
        Finish(DetectFound);
    }

    SerialLine& line_;
    const DetectSettings& settings_;
    const DetectProgress& progress_;
    const std::function<bool()>& stopRequested_;
    const int64_t startUs_;
    TrialEnd end_;
    DetectResult result_;
};

}  // namespace

DetectResult DetectLineSettings(SerialLine& line, const DetectSettings& settings, const DetectProgress& progress,
                                const std::function<bool()>& stopRequested)
{
    return Detection(line, settings, progress, stopRequested).Run();
}

std::string DetectedSettingsText(const DetectResult& result)
{
    std::string text = SerialSettingsText(result.found);
    if (result.stopBitsUnknown) text += " or 8N2";
    return text;
}
