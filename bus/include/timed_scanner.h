// The stream rule that every reader of a line or a capture file keeps, in
// one unit: the frame scanner (rtu_frames.h) fed with the bytes, when each
// came (stream_times.h), how many were handed over as items, when a quiet
// line lets the scanner decide sooner, and which items hold bytes the UART
// flagged. The live loop, the exchange and a capture file's packets all
// feed it; nothing else tells the scanner of silences.
//
//   - Times: each item goes to the sink with the time of its first byte,
//     plus the clock offset given (the wall clock's time at the line's 0); a
//     piece of noise that goes on keeps the time of the noise's first
//     piece. Bytes fed with no times (a text or raw capture) give items at
//     0.
//   - Silences: once the line has been quiet for the gap after its last
//     byte, what that silence decides is handed over; bytes that start a
//     listed frame not all here wait for the rest, until the line has been
//     quiet longer than that rest could take at the line's character time,
//     and QuietMarginUs more: then what is held is decided as at the end,
//     and the stream goes on. A silence only decides sooner: it never cuts
//     a frame.
//   - UART errors: a frame holding a byte the line flagged is bad for that
//     reason (RtuItem::byteErrors), whether or not its CRC checks; noise
//     stays noise, flagged or not.
// Platform-free: the times are given.
#ifndef DULMEX_BUS_TIMED_SCANNER_H
#define DULMEX_BUS_TIMED_SCANNER_H

#include <cstddef>
#include <cstdint>
#include <deque>

#include "capture_line.h"
#include "rtu_frames.h"
#include "stream_times.h"

// How long past a held frame's last byte the line must stay quiet before
// the frame is given up: the time the rest could take, plus this margin.
constexpr int64_t QuietMarginUs = 100000;

// Where the items go, each with the time of its first byte.
class TimedItemSink {
public:
    virtual void OnItem(const RtuItem& item, int64_t timeUs) = 0;

protected:
    ~TimedItemSink() = default;
};

struct TimedScannerSettings {
    int64_t stepUs = 0;         // between a chunk's bytes: a character time, or none (stream_times.h)
    int64_t characterUs = 0;    // a character at the line's rate: what a held frame's rest takes
    int64_t gapUs = 0;          // the silence that counts as a frame's end
    int64_t clockOffsetUs = 0;  // added to every item's time
    // The program talks on the line (LineExchange): a read's bytes go after
    // its own request's end (StreamTimes::AddArrivedAt).
    bool talks = false;
};

class TimedScanner : private RtuItemSink {
public:
    TimedScanner(TimedItemSink& sink, const TimedScannerSettings& settings);

    // Bytes that carry no times: a text or raw capture. FeedRoom and
    // FeedWritten take them where the reader writes them itself
    // (RtuFrameScanner::FeedRoom).
    void Feed(const unsigned char* bytes, size_t count);
    unsigned char* FeedRoom(size_t most) { return scanner_.FeedRoom(most); }
    void FeedWritten(size_t count)
    {
        fed_ += count;
        paused_ = false;
        scanner_.FeedWritten(count);
    }

    // The bytes of one read of a line, returned at atUs (on the line's
    // clock), with the ones it flagged (their places among these bytes).
    void FeedRead(const unsigned char* bytes, size_t count, int64_t atUs, const LineFlag* flags = nullptr,
                  size_t flagCount = 0);

    // The line said nothing from the last read up to nowUs: the silence
    // decides what it can (above).
    void Silent(int64_t nowUs);

    // While bytes are held: the time on the line's clock by which, with
    // nothing read, the silence decides more.
    int64_t DecidesAtUs() const { return lastReadUs_ + QuietNeededUs(); }

    // A capture file's packet, stamped at its first byte or its last: the
    // silence before it (from the last packet's last byte to this one's
    // first character) first, as a live line's would decide, then its
    // bytes, placed as StreamTimes places them.
    void FeedPacket(const unsigned char* bytes, size_t count, int64_t timeUs, bool stampedAtFirst);

    // The program's own frame, written and on the wire at endUs
    // (StreamTimes::AddWrittenEndingAt).
    void FeedSent(const unsigned char* bytes, size_t count, int64_t endUs);

    // Silences the exchange knows of itself: the bytes so far end a frame,
    // as a silence of the gap says; or the line stayed quiet past any held
    // frame's rest, and everything held is decided as at the end.
    void DecideAtSilence();
    void DecideAll();

    // The end of the stream: what is held becomes its last items.
    void Finish();

    // Bytes fed and not yet handed over.
    size_t Held() const { return scanner_.Held(); }
    // Bytes fed so far; bytes handed over so far (while the sink has an
    // item, those before it: the item's own offset).
    unsigned long long Fed() const { return fed_; }
    unsigned long long Handed() const { return handed_; }
    // When the last read returned, and when the program's last frame
    // ended as its bytes are placed, on the line's clock.
    int64_t LastReadUs() const { return lastReadUs_; }
    int64_t SentEndUs() const { return sentEndUs_; }

private:
    struct Flagged {
        unsigned long long offset;  // in the stream
        UartError error;
    };

    void OnRtuItem(const RtuItem& item) override;
    void HandOverFlagged(const RtuItem& item, unsigned long long start);
    void FeedScanner(const unsigned char* bytes, size_t count);
    void Silence(int64_t quietUs);
    // How long after the last byte the line must be quiet for the next
    // decision: the gap, or once it was told, the held frame's rest.
    int64_t QuietNeededUs() const
    {
        return paused_ ? static_cast<int64_t>(due_) * settings_.characterUs + QuietMarginUs : settings_.gapUs;
    }

    TimedItemSink& sink_;
    const TimedScannerSettings settings_;
    StreamTimes times_;
    RtuFrameScanner scanner_;
    unsigned long long fed_ = 0;
    unsigned long long handed_ = 0;
    int64_t itemTimeUs_ = 0;   // of the item being handed over, or the noise going on
    int64_t lastReadUs_ = 0;
    int64_t sentEndUs_ = 0;    // the end of the program's last frame
    bool paused_ = false;      // the silence after the last bytes was told
    size_t due_ = 0;           // then: bytes a held frame may still need
    std::deque<Flagged> flagged_;  // flagged bytes not yet in an item
};

#endif
