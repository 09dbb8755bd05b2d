// When each byte of a stream came, for the items made of it: the stream
// arrives in chunks (a read of a line, a packet of a capture file), each
// with the time of its first byte and of its last, the bytes between them
// spaced by a step (a character time on a live line; none in a packet).
// Holds the chunks not yet passed, so that memory follows what is undecided.
#ifndef DULMEX_BUS_STREAM_TIMES_H
#define DULMEX_BUS_STREAM_TIMES_H

#include <cstdint>
#include <deque>

class StreamTimes {
public:
    explicit StreamTimes(int64_t stepUs) : stepUs_(stepUs) {}

    // The next count bytes, the first at firstUs and the last at lastUs.
    void Add(unsigned long long count, int64_t firstUs, int64_t lastUs)
    {
        if (!count) return;
        chunks_.push_back({ fed_, firstUs, lastUs });
        fed_ += count;
    }

    // The time of the byte at offset; offsets asked for never go back.
    int64_t TimeOf(unsigned long long offset)
    {
        while (chunks_.size() > 1 && chunks_[1].offset <= offset) chunks_.pop_front();
        if (chunks_.empty()) return 0;
        const Chunk& c = chunks_.front();
        const int64_t t = c.firstUs + static_cast<int64_t>(offset - c.offset) * stepUs_;
        return t < c.lastUs ? t : c.lastUs;
    }

    // The time of the last byte added, or none yet.
    bool Any() const { return !chunks_.empty(); }
    int64_t LastUs() const { return chunks_.back().lastUs; }

private:
    struct Chunk {
        unsigned long long offset;
        int64_t firstUs;
        int64_t lastUs;
    };

    const int64_t stepUs_;
    std::deque<Chunk> chunks_;
    unsigned long long fed_ = 0;
};

#endif
