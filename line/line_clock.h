// The clock every line reads its times from: monotonic, in microseconds
// from an arbitrary start, as CaptureLine::NowUs and LineRead::atUs give it.
#ifndef DULMEX_LINE_LINE_CLOCK_H
#define DULMEX_LINE_LINE_CLOCK_H

#include <chrono>
#include <cstdint>

inline int64_t MonotonicUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

#endif
