// Listening to a live line: reads it and hands each read, with its time and
// the bytes the UART flagged, and each silence to the timed scanner
// (timed_scanner.h), so that each item is handed over as soon as it is
// decided. Frame boundaries come from the bytes (function codes and CRCs);
// a silence only helps to decide sooner, and never cuts a frame: bytes that
// start a listed frame wait for the rest until the line has been quiet for
// longer than the rest could take. Platform-free: the line and its clock
// are given.
#ifndef DULMEX_BUS_LIVE_CAPTURE_H
#define DULMEX_BUS_LIVE_CAPTURE_H

#include <cstdint>
#include <functional>
#include <string>

#include "capture_line.h"
#include "rtu_frames.h"
#include "timed_scanner.h"

struct LiveSettings {
    unsigned baud;
    unsigned bitsPerCharacter;  // 10, or 11 with parity or two stop bits
    int64_t gapUs;              // the silence that counts; 0 for the protocol's 3.5 characters
    unsigned long long count;   // stop after this many ok frames; 0 for no end
};

// The silence the protocol puts between frames: 3.5 character times, and
// 1.75 ms above 19200 baud.
int64_t ProtocolGapUs(unsigned baud, unsigned bitsPerCharacter);

// The time each byte of a read is counted to take, working back from the
// read's time: a character time, or none where the line carries no timing
// (a pseudo-terminal), so that its times are when the bytes arrived.
// Response times are counted in the same steps.
int64_t LineStepUs(CaptureLine& line, unsigned baud, unsigned bitsPerCharacter);

// What the capture hands on, in order; its items (TimedItemSink::OnItem)
// with the time their first byte came, in microseconds of the wall clock
// since 1970, and with the bytes the UART flagged (RtuItem::byteErrors).
class LiveOutput : public TimedItemSink {
public:
    // The bytes as they came from the line.
    virtual void OnBytes(const unsigned char* bytes, size_t count) = 0;
    // Those of them the UART flagged, where the line reports errors (their
    // places among the bytes just handed over).
    virtual void OnErrors(const LineFlag*, size_t) {}
    // A read's items are all handed over: a point to flush.
    virtual void OnBatch() = 0;

protected:
    ~LiveOutput() = default;
};

enum LiveEnd { LiveStopped, LiveCountReached, LiveLineGone };

struct LiveResult {
    LiveEnd end;
    std::string reason;  // for LiveLineGone: why
};

// Listens until stopRequested() holds, count ok frames were handed over, or
// the line goes away. wallStartUs is the wall clock's time (microseconds
// since 1970) at the line's NowUs() when called. At a stop or the line's
// end, what is held is decided as at the end of a file.
LiveResult RunLiveCapture(CaptureLine& line, const LiveSettings& settings, LiveOutput& output,
                          const std::function<bool()>& stopRequested, int64_t wallStartUs);

#endif
