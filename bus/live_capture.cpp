/*
 * Listens on a line until told to stop, until enough ok frames came or until the line goes. Each
 * turn reads with a timeout and passes the bytes, or the silence, to the timed scanner, which
 * calls back into the counting sink and through it the output. The scanner's held bytes set how
 * long the next read may wait.
 */
#include "live_capture.h"

#include <vector>

#include "timed_scanner.h"

namespace {

// How long a read waits while nothing is held, so that a stop is seen soon.
constexpr int64_t IdleWaitUs = 100000;
constexpr size_t ReadRoom = 4096;

// Hands the items on until count ok frames were (0: no end).
class CountedItems : public TimedItemSink {
public:
    CountedItems(LiveOutput& output, unsigned long long count) : output_(output), count_(count) {}

    bool CountReached() const { return count_ && frames_ >= count_; }

private:
    void OnItem(const RtuItem& item, int64_t timeUs) override
    {
        // One read can complete several items, while the loop looks at the count only after the
        // feed: with a count of 1 and two frames in a read, the second is dropped here.
        if (CountReached()) return;
        output_.OnItem(item, timeUs);
        if (item.status == RtuOk) ++frames_;
    }

    LiveOutput& output_;
    const unsigned long long count_;
    unsigned long long frames_ = 0;
};

}  // namespace

int64_t ProtocolGapUs(unsigned baud, unsigned bitsPerCharacter)
{
    if (baud > 19200) return 1750;
    // Rounded to the nearest microsecond: 9600 baud at 11 bits gives 4010.4, so 4010.
    return static_cast<int64_t>(3.5 * 1e6 * bitsPerCharacter / baud + 0.5);
}

int64_t LineStepUs(CaptureLine& line, unsigned baud, unsigned bitsPerCharacter)
{
    // With a step of 0, bytes of one read share one time.
    return line.CarriesLineTiming() ? CharacterTimeUs(baud, bitsPerCharacter) : 0;
}

LiveResult RunLiveCapture(CaptureLine& line, const LiveSettings& settings, LiveOutput& output,
                          const std::function<bool()>& stopRequested, int64_t wallStartUs)
{
    TimedScannerSettings timing;
    timing.stepUs = LineStepUs(line, settings.baud, settings.bitsPerCharacter);
    timing.characterUs = CharacterTimeUs(settings.baud, settings.bitsPerCharacter);
    timing.gapUs = settings.gapUs ? settings.gapUs : ProtocolGapUs(settings.baud, settings.bitsPerCharacter);
    timing.clockOffsetUs = wallStartUs - line.NowUs();
    CountedItems items(output, settings.count);
    TimedScanner scanner(items, timing);
    std::vector<unsigned char> buffer(ReadRoom);

    LiveResult result = { LiveStopped, {} };
    for (;;) {
        if (stopRequested()) break;
        // Wait for the next byte, or for the silence that decides more.
        int64_t waitUs = IdleWaitUs;
        if (scanner.Held()) {
            // A deadline already past gives a negative wait, raised to 0; a far one is capped so
            // that stopRequested is still polled.
            waitUs = scanner.DecidesAtUs() - line.NowUs();
            if (waitUs > IdleWaitUs) waitUs = IdleWaitUs;
            if (waitUs < 0) waitUs = 0;
        }
        const LineRead read = line.Read(buffer.data(), buffer.size(), waitUs);
        if (read.kind == LineGone) {
            result = { LiveLineGone, read.reason };
            break;
        }
        if (read.kind == LineBytes) {
            output.OnBytes(buffer.data(), read.count);
            if (read.flagCount) output.OnErrors(read.flags, read.flagCount);
            scanner.FeedRead(buffer.data(), read.count, read.atUs, read.flags, read.flagCount);
        } else {
            scanner.Silent(read.atUs);
        }
        output.OnBatch();
        if (items.CountReached()) {
            result = { LiveCountReached, {} };
            break;
        }
    }
    // After a stop or a lost line, held bytes still become last items, which the final OnBatch
    // then covers.
    if (result.end != LiveCountReached) scanner.Finish();
    output.OnBatch();
    return result;
}
