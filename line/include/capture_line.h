// Where a live capture reads its bytes from: a serial line, or in tests a
// scripted one. Each read waits a limited time and tells what came: bytes,
// stamped with the time the read returned them (that of their last byte), no
// byte in the time (the line is silent), or the line gone away. Times are
// microseconds of a monotonic clock, which only measures gaps.
#ifndef DULMEX_LINE_CAPTURE_LINE_H
#define DULMEX_LINE_CAPTURE_LINE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "uart_errors.h"

enum LineReadKind { LineBytes, LineSilent, LineGone };

// A flagged byte of a read: its place among the bytes read, and its error.
struct LineFlag {
    size_t at;
    UartError error;
};

struct LineRead {
    LineReadKind kind;
    size_t count;        // bytes read, for LineBytes
    int64_t atUs;        // when the read returned
    std::string reason;  // for LineGone: the system's words
    // The read's flagged bytes, in order, where the line reports errors;
    // valid until the next read.
    const LineFlag* flags = nullptr;
    size_t flagCount = 0;
};

class CaptureLine {
public:
    virtual ~CaptureLine() = default;

    // Reads at most room bytes, waiting at most timeoutUs for the first.
    virtual LineRead Read(unsigned char* bytes, size_t room, int64_t timeoutUs) = 0;

    // The monotonic clock the reads are stamped by.
    virtual int64_t NowUs() = 0;

    // Whether the reads' times follow the line: not on a pseudo-terminal,
    // which hands over what was written at once, whatever its rate, so
    // that a read's time tells when its bytes arrived and a character time
    // tells nothing of when they were sent.
    virtual bool CarriesLineTiming() { return true; }

    // Sends the bytes and returns once they are on the wire; false, with the
    // reason, where they could not be (or the line was opened to listen).
    virtual bool Write(const unsigned char*, size_t, std::string& reason)
    {
        reason = "the line was opened to listen only";
        return false;
    }
};

// The time a character takes on a line of that rate, in microseconds.
inline int64_t CharacterTimeUs(unsigned baud, unsigned bitsPerCharacter)
{
    return static_cast<int64_t>(1e6 * bitsPerCharacter / baud + 0.5);
}

// The wall clock: microseconds since 1970, for the times people read.
inline int64_t WallClockUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

#endif
