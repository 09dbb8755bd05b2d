/*
 * Feeds bytes to an RTU scanner and passes the items it decides to a sink, each with a time. The
 * methods that are given times enter them in times_ before the bytes go to scanner_, which reports
 * back through OnRtuItem. fed_ counts the bytes that went in and handed_ those that came out in
 * items, so an item's place in the stream finds its time and its flagged bytes.
 */
#include "timed_scanner.h"

TimedScanner::TimedScanner(TimedItemSink& sink, const TimedScannerSettings& settings)
    : sink_(sink), settings_(settings), times_(settings.stepUs), scanner_(*this)
{
}

void TimedScanner::FeedScanner(const unsigned char* bytes, size_t count)
{
    fed_ += count;
    paused_ = false;
    scanner_.Feed(bytes, count);
}

void TimedScanner::Feed(const unsigned char* bytes, size_t count)
{
    FeedScanner(bytes, count);
}

void TimedScanner::FeedRead(const unsigned char* bytes, size_t count, int64_t atUs, const LineFlag* flags,
                            size_t flagCount)
{
    // Flag positions count from the start of this read, so they are queued before FeedScanner
    // moves fed_: with 100 bytes fed, a flag at 3 is kept as 103.
    for (size_t i = 0; i < flagCount; ++i) flagged_.push_back({ fed_ + flags[i].at, flags[i].error });
    if (settings_.talks)
        times_.AddArrivedAt(count, atUs, sentEndUs_);
    else
        times_.AddEndingAt(count, atUs);
    lastReadUs_ = atUs;
    FeedScanner(bytes, count);
}

void TimedScanner::Silent(int64_t nowUs)
{
    Silence(nowUs - lastReadUs_);
}

void TimedScanner::Silence(int64_t quietUs)
{
    if (!scanner_.Held()) return;
    if (!paused_ && quietUs >= settings_.gapUs) {
        due_ = scanner_.Pause();
        paused_ = true;
    }
    // Held() is asked again, as the pause may have decided all there was; paused_ stays set until
    // more bytes come, so a silence is told once.
    if (paused_ && scanner_.Held() && quietUs >= QuietNeededUs()) scanner_.Settle();
}

void TimedScanner::FeedPacket(const unsigned char* bytes, size_t count, int64_t timeUs, bool stampedAtFirst)
{
    if (!count) return;
    // Both are read before this packet's times go in and move LastUs(). With a step of 1000 us, an
    // end before at 10000 and 3 bytes ending at 20000, the silence is 20000 - 3000 - 10000 = 7000
    // us.
    const bool after = times_.Any();
    const int64_t endBeforeUs = times_.LastUs();
    if (stampedAtFirst)
        times_.AddStartingAt(count, timeUs);
    else
        times_.AddEndingAt(count, timeUs);
    // The first byte's character began a step before its time.
    if (after) Silence(times_.LastUs() - static_cast<int64_t>(count) * settings_.stepUs - endBeforeUs);
    FeedScanner(bytes, count);
}

void TimedScanner::FeedSent(const unsigned char* bytes, size_t count, int64_t endUs)
{
    sentEndUs_ = times_.AddWrittenEndingAt(count, endUs);
    FeedScanner(bytes, count);
}

void TimedScanner::DecideAtSilence()
{
    due_ = scanner_.Pause();
    paused_ = true;
}

void TimedScanner::DecideAll()
{
    DecideAtSilence();
    scanner_.Settle();
}

void TimedScanner::Finish()
{
    scanner_.Finish();
}

void TimedScanner::OnRtuItem(const RtuItem& item)
{
    const unsigned long long start = handed_;
    // An item that does not open keeps the time of the last one that did.
    if (item.opens) itemTimeUs_ = times_.TimeOf(start) + settings_.clockOffsetUs;
    if (flagged_.empty() || flagged_.front().offset >= start + item.count)
        sink_.OnItem(item, itemTimeUs_);
    else
        HandOverFlagged(item, start);
    handed_ = start + item.count;
}

void TimedScanner::HandOverFlagged(const RtuItem& item, unsigned long long start)
{
    RtuByteErrors errors = {};
    // Noted from the item's own status, before the copy below is marked RtuBad.
    errors.crcChecks = item.status == RtuOk;
    for (; !flagged_.empty() && flagged_.front().offset < start + item.count; flagged_.pop_front()) {
        // The list keeps the first RtuMostByteErrors errors, while count goes on past its room.
        if (errors.count < RtuMostByteErrors)
            errors.list[errors.count] = { static_cast<unsigned>(flagged_.front().offset - start), flagged_.front().error };
        ++errors.count;
    }
    // Noise goes on unchanged, but its flags have left the queue, so the front again belongs to
    // later bytes.
    if (item.status == RtuNoise) return sink_.OnItem(item, itemTimeUs_);
    RtuItem flagged = item;
    flagged.status = RtuBad;
    // errors lives on this stack frame: the pointer holds only during the sink's call.
    flagged.byteErrors = &errors;
    sink_.OnItem(flagged, itemTimeUs_);
}
