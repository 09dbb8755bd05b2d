// When each byte of a stream came, for the items made of it: the stream
// arrives in chunks (a read of a line, a packet of a capture file), each
// with the time of its first byte and of its last, the bytes between them
// spaced by a step (a character time on a line; none where the line
// carries no timing). Holds the chunks not yet passed, so that memory
// follows what is undecided.
//
// A byte's time is when it came: the end of its character on the line.
// Chunks placed by AddEndingAt and AddStartingAt never start less than a
// step after the last byte before them, and those of AddArrivedAt and
// AddWrittenEndingAt never before it. So times never run backwards, and
// an item never starts before the one before it could have ended (its
// first byte's time and its length in steps), which is what keeps a
// response time, counted from a request's end so reckoned, from going
// negative. Each chunk's rule is here, for the timed scanner
// (timed_scanner.h) that places every stream's bytes.
#ifndef DULMEX_BUS_STREAM_TIMES_H
#define DULMEX_BUS_STREAM_TIMES_H

#include <cstdint>
#include <deque>

class StreamTimes {
public:
    explicit StreamTimes(int64_t stepUs) : stepUs_(stepUs) {}

    // The next count bytes, the first at firstUs and the last at lastUs, as
    // given: the bytes a step apart from the first, none after lastUs.
    void Add(unsigned long long count, int64_t firstUs, int64_t lastUs)
    {
        if (!count) return;
        if (any_)
            later_.push_back({ fed_, firstUs, lastUs });
        else
            current_ = { fed_, firstUs, lastUs };
        fed_ += count;
        lastUs_ = lastUs;
        any_ = true;
    }

    // The next count bytes, returned by one read at lastUs or stamped at
    // their last byte: worked back a step a byte from the last, but where
    // that would put the first too soon after the bytes before, from there
    // on, a step apart, later than lastUs by what the line cannot have
    // carried.
    void AddEndingAt(unsigned long long count, int64_t lastUs)
    {
        if (count) AddFrom(count, lastUs - static_cast<int64_t>(count - 1) * stepUs_);
    }

    // The next count bytes, stamped at their first byte: a step apart from
    // firstUs, or from where the bytes before leave room.
    void AddStartingAt(unsigned long long count, int64_t firstUs)
    {
        if (count) AddFrom(count, firstUs);
    }

    // The next count bytes, returned by one read at atUs from a line the
    // program talks on: worked back a step a byte, but where that would put
    // the first before notBeforeUs (the end of the program's own request) or
    // the last byte before, the line carried them faster than its rate (a
    // pseudo-terminal, all at once), and the time they came is all there
    // is: every one of them then at the later of atUs and that bound.
    void AddArrivedAt(unsigned long long count, int64_t atUs, int64_t notBeforeUs)
    {
        if (!count) return;
        const int64_t boundUs = any_ && lastUs_ > notBeforeUs ? lastUs_ : notBeforeUs;
        int64_t firstUs = atUs - static_cast<int64_t>(count - 1) * stepUs_;
        if (firstUs < boundUs) firstUs = atUs > boundUs ? atUs : boundUs;
        Add(count, firstUs, atUs > firstUs ? atUs : firstUs);
    }

    // The next count bytes, written by the program, the write returning at
    // endUs once they are on the wire: a step apart, the last ending at
    // endUs, but where the write took less than that (a pseudo-terminal)
    // from the last byte before on. Returns when the last one's character
    // ended, where a response time starts.
    int64_t AddWrittenEndingAt(unsigned long long count, int64_t endUs)
    {
        const int64_t lengthUs = static_cast<int64_t>(count) * stepUs_;
        int64_t firstUs = endUs - lengthUs;
        if (any_ && lastUs_ > firstUs) firstUs = lastUs_;
        Add(count, firstUs, firstUs + lengthUs - stepUs_);
        return firstUs + lengthUs;
    }

    // The time of the byte at offset; offsets asked for never go back.
    int64_t TimeOf(unsigned long long offset)
    {
        if (!any_) return 0;
        for (; !later_.empty() && later_.front().offset <= offset; later_.pop_front()) current_ = later_.front();
        const int64_t t = current_.firstUs + static_cast<int64_t>(offset - current_.offset) * stepUs_;
        return t < current_.lastUs ? t : current_.lastUs;
    }

    // The time of the last byte added, or none yet.
    bool Any() const { return any_; }
    int64_t LastUs() const { return lastUs_; }
    int64_t StepUs() const { return stepUs_; }

private:
    struct Chunk {
        unsigned long long offset;
        int64_t firstUs;
        int64_t lastUs;
    };

    void AddFrom(unsigned long long count, int64_t firstUs)
    {
        if (any_ && firstUs < lastUs_ + stepUs_) firstUs = lastUs_ + stepUs_;
        Add(count, firstUs, firstUs + static_cast<int64_t>(count - 1) * stepUs_);
    }

    const int64_t stepUs_;
    Chunk current_ = {};        // the chunk of the offset asked for last
    std::deque<Chunk> later_;  // the chunks after it
    unsigned long long fed_ = 0;
    int64_t lastUs_ = 0;
    bool any_ = false;
};

#endif
