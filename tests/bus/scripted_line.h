// A line for the bus's tests on a clock of its own, scripted chunk by chunk.
#ifndef DULMEX_TESTS_BUS_SCRIPTED_LINE_H
#define DULMEX_TESTS_BUS_SCRIPTED_LINE_H

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "bus_session.h"
#include "capture_line.h"

// A line that delivers chosen bytes at chosen times on a clock of its own:
// each read returns the next chunk if it comes within the wait, else
// silence at the end of the wait; then the line goes away, if told to.
class ScriptedLine : public CaptureLine {
public:
    struct Chunk {
        int64_t atUs;
        Bytes bytes;
    };

    ScriptedLine(std::vector<Chunk> chunks, int64_t goneAtUs = -1) : chunks_(chunks.begin(), chunks.end()), goneAtUs_(goneAtUs) {}

    LineRead Read(unsigned char* bytes, size_t room, int64_t timeoutUs) override
    {
        if (!chunks_.empty() && chunks_.front().atUs <= now_ + timeoutUs) {
            Chunk& c = chunks_.front();
            now_ = std::max(now_, c.atUs);
            const size_t n = std::min(room, c.bytes.size());
            std::memcpy(bytes, c.bytes.data(), n);
            c.bytes.erase(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(n));
            if (c.bytes.empty()) chunks_.pop_front();
            return { LineBytes, n, now_, {} };
        }
        if (chunks_.empty() && goneAtUs_ >= 0 && goneAtUs_ <= now_ + timeoutUs) {
            now_ = std::max(now_, goneAtUs_);
            return { LineGone, 0, now_, "the line hung up" };
        }
        now_ += timeoutUs;
        return { LineSilent, 0, now_, {} };
    }

    int64_t NowUs() override { return now_; }
    bool CarriesLineTiming() override { return timed; }

    bool timed = true;  // false: a pseudo-terminal's

protected:
    std::deque<Chunk> chunks_;
    int64_t goneAtUs_;
    int64_t now_ = 0;
};

#endif
