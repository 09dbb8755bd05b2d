#include "live_capture.h"

#include <vector>

#include "stream_times.h"

namespace {

// How long a read waits while nothing is held, so that a stop is seen soon.
constexpr int64_t IdleWaitUs = 100000;
constexpr size_t ReadRoom = 4096;

// Stamps each item with the time of its first byte, and counts the frames.
class TimedItems : public RtuItemSink {
public:
    TimedItems(LiveOutput& output, int64_t stepUs, unsigned long long count)
        : output_(output), count_(count), times_(stepUs)
    {
    }

    // The read's bytes came at lastUs, the last of them then.
    void AddChunk(size_t count, int64_t lastUs) { times_.AddEndingAt(count, lastUs); }

    bool CountReached() const { return count_ && frames_ >= count_; }

    int64_t wallOffsetUs = 0;

private:
    void OnRtuItem(const RtuItem& item) override
    {
        if (CountReached()) return;
        const int64_t timeUs = times_.TimeOf(handed_) + wallOffsetUs;
        // A piece of noise that goes on keeps the time of the first piece.
        if (item.opens) itemTimeUs_ = timeUs;
        handed_ += item.count;
        output_.OnItem(item, itemTimeUs_);
        if (item.status == RtuOk) ++frames_;
    }

    LiveOutput& output_;
    const unsigned long long count_;
    StreamTimes times_;
    unsigned long long handed_ = 0;
    unsigned long long frames_ = 0;
    int64_t itemTimeUs_ = 0;
};

}  // namespace

int64_t ProtocolGapUs(unsigned baud, unsigned bitsPerCharacter)
{
    if (baud > 19200) return 1750;
    return static_cast<int64_t>(3.5 * 1e6 * bitsPerCharacter / baud + 0.5);
}

int64_t LineStepUs(CaptureLine& line, unsigned baud, unsigned bitsPerCharacter)
{
    return line.CarriesLineTiming() ? CharacterTimeUs(baud, bitsPerCharacter) : 0;
}

LiveResult RunLiveCapture(CaptureLine& line, const LiveSettings& settings, LiveOutput& output,
                          const std::function<bool()>& stopRequested, int64_t wallStartUs)
{
    const int64_t characterUs = CharacterTimeUs(settings.baud, settings.bitsPerCharacter);
    const int64_t gapUs = settings.gapUs ? settings.gapUs : ProtocolGapUs(settings.baud, settings.bitsPerCharacter);
    TimedItems items(output, LineStepUs(line, settings.baud, settings.bitsPerCharacter), settings.count);
    items.wallOffsetUs = wallStartUs - line.NowUs();
    RtuFrameScanner scanner(items);
    std::vector<unsigned char> buffer(ReadRoom);

    int64_t lastByteUs = 0;
    bool paused = false;  // the silence after the last byte was told
    size_t due = 0;       // bytes a held frame may still need
    // How long after the last byte the line must be quiet for the next
    // decision: the gap, or once it was told, the held frame's rest.
    const auto quietNeededUs = [&] { return paused ? static_cast<int64_t>(due) * characterUs + QuietMarginUs : gapUs; };
    LiveResult result = { LiveStopped, {} };
    for (;;) {
        if (stopRequested()) break;
        // Wait for the next byte, or for the silence that decides more.
        int64_t waitUs = IdleWaitUs;
        if (scanner.Held()) {
            waitUs = lastByteUs + quietNeededUs() - line.NowUs();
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
            items.AddChunk(read.count, read.atUs);
            lastByteUs = read.atUs;
            paused = false;
            scanner.Feed(buffer.data(), read.count);
        } else if (scanner.Held()) {
            const int64_t quietUs = read.atUs - lastByteUs;
            if (!paused && quietUs >= gapUs) {
                due = scanner.Pause();
                paused = true;
            }
            if (paused && scanner.Held() && quietUs >= quietNeededUs()) scanner.Settle();
        }
        output.OnBatch();
        if (items.CountReached()) {
            result = { LiveCountReached, {} };
            break;
        }
    }
    if (result.end != LiveCountReached) scanner.Finish();
    output.OnBatch();
    return result;
}
