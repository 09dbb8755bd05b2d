// Being slaves on a line (--serve): reads the line into the timed scanner
// (timed_scanner.h), as listening does, and answers what is asked of the
// slaves it plays. Everything on the line goes through the recovery, so
// that only a whole request whose CRC checks, to one of those slaves or to
// every slave (0), is answered: never another slave's answer (the scanner's
// request-before rule tells it for what it is), a request to another slave,
// a bad frame (one the UART flagged too), noise, or the program's own
// answer.
//
// An answer is built as its request comes out, the request carried out on
// its slave's tables then, but sent only once the line has been quiet for
// the gap since the request's last byte: where bytes come within the gap
// (a master that did not wait, another sender), it is not sent. It goes at
// the gap's end, or where a turnaround is given, that long after the
// request's end, and the RTS delay after either; a fault's delay adds to
// that. A turnaround shorter than the gap answers as a device that does
// not wait for the silence: bytes held that end in a whole request to one
// of these slaves (its function's length, its CRC checking) end there, as
// the gap would end them, and the answer goes the turnaround after. The
// program's own answer is written with the line's Write (the RS-485 mode
// where asked), and goes through the recovery after its request as the bus
// carries it: as the program's own bytes (RtuItem::sent), followed by a
// pause, or, from an adapter that reads back what it sends, as exactly the
// bytes sent taken back off the input. Without that, a copy of its own
// answer that starts within the gap after it is taken off the input all the
// same, and told once: a master waits the gap before its next request, and
// an answer that repeats its request must not answer itself again and
// again. Platform-free: the line and its clock are given.
#ifndef DULMEX_BUS_SERVE_LOOP_H
#define DULMEX_BUS_SERVE_LOOP_H

#include <cstdint>
#include <functional>
#include <vector>

#include "capture_line.h"
#include "live_capture.h"
#include "rtu_frames.h"
#include "slave_answer.h"
#include "slave_device.h"
#include "slave_faults.h"

struct ServeSettings {
    unsigned baud;
    unsigned bitsPerCharacter;
    int64_t gapUs;             // the silence before an answer, and that lets items out; 0 for the protocol's
    int64_t turnaroundUs;      // from a request's end to its answer, where given
    bool turnaroundGiven;      // else the answer goes at the gap's end
    int64_t rtsDelayUs;        // waited before each answer (where the driver does not hold RTS for it itself)
    bool echo;                 // the adapter reads back what it sends: each answer's copy comes off the input
    int64_t latencyUs;         // what the adapter may hold bytes back, allowed for the echo
    unsigned long long count;  // stop after this many ok frames; 0 for no end
};

// The slaves played, and the faults they answer with.
struct ServedSlaves {
    std::vector<SlaveDevice> devices;
    SlaveFaults faults;
};

// A slave that took a request, and what the request did to it.
struct ServedTake {
    const SlaveDevice* device;
    SlaveOutcome outcome;
    const std::vector<SlaveChange>* changes;  // what its write wrote
};

// A request served, as it comes out: carried out, its answer built.
struct ServedRequest {
    const unsigned char* request;  // its bytes, its CRC among them
    unsigned count;
    const ServedTake* takes;       // its slave's, or each slave's for a broadcast
    unsigned takeCount;
    const SlaveFaultRule* fault;   // the fault its answer gets, or nullptr
};

// What went wrong with an answer after it was built.
enum ServeMiss {
    ServeLineBusy,     // not sent: bytes came within the gap after its request
    ServeEchoDiffers,  // sent, and what the adapter read back was not what was sent
    ServeEchoUntold    // a copy of it came back at once, unasked for: the adapter's echo (told once)
};

// What the loop hands on, in order: that of listening, and the requests it
// serves.
class ServeOutput : public LiveOutput {
public:
    // A request served, in place of OnItem, its first byte at timeUs (the
    // wall clock).
    virtual void OnServed(const RtuItem& item, int64_t timeUs, const ServedRequest& served) = 0;
    // What went wrong with the answer to the request of count bytes, known
    // at timeUs.
    virtual void OnMissed(ServeMiss miss, const unsigned char* request, unsigned count, int64_t timeUs) = 0;

protected:
    ~ServeOutput() = default;
};

// Serves until stopRequested() holds, count ok frames were handed over, or
// the line goes away (or takes no answer). wallStartUs is the wall clock's
// time at the line's NowUs() when called. An answer not yet sent at a stop
// is not sent; what is held is decided as at the end of a file.
LiveResult RunServeLoop(CaptureLine& line, const ServeSettings& settings, ServedSlaves& slaves, ServeOutput& output,
                        const std::function<bool()>& stopRequested, int64_t wallStartUs);

#endif
