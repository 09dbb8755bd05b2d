// Answering a request as a slave does: given a whole request whose CRC the
// caller has checked, to the device's slave or to every slave (0), the
// answer frame with its CRC, exactly as the protocol has it, after the
// request was carried out on the device's tables. Served, a row each:
//
//   1 2 3 4     read coils, discrete inputs, holding and input registers
//   5 6 15 16   write single and multiple coils and registers
//   22 23       mask write register, read/write multiple registers
//   7           read exception status (the device's status byte)
//   8           diagnostics: 0 return query data; the counters: 10 clear,
//               11 bus messages, 12 bus communication errors, 13 exceptions,
//               14 slave messages, 15 no responses (slave_device.h)
//   11          get comm event counter (status 0000: never busy)
//   17          report server id: the slave's address, run indicator FF,
//               then the identity's three fields with spaces between
//   43/14       read device identification, basic objects 0 vendor,
//               1 product, 2 version: stream access (read device id codes
//               1, 2 and 3, the last two answered at the basic level, which
//               is all the device has; an object id it does not know starts
//               at 0) and individual access (code 4); conformity 81; objects
//               that do not fit one answer follow in the next, more follows
//               FF and the next object's id telling the master where
//
// Refusals are exception answers, checked in the protocol's order: a code
// (or sub-function of diagnostics, or MEI type of 43) not served is
// illegal function (1); a quantity outside the protocol's limits, a byte
// count that does not match it, a coil written with neither FF00 nor 0000,
// a counter asked for with data other than 0000, or a read device id code
// other than 1 to 4 is illegal data value (3), the limits those of
// rtu_limits.h; an address the table does not have (past 65535 too), or an
// object id unknown to individual access, is illegal data address (2).
//
// A broadcast (slave 0) of a function that may be broadcast is carried out
// and never answered; one of a function that reads is not carried out. The
// counters count as a serial slave counts (slave_device.h). What a write
// changed comes back with the answer, for the person to see. No window
// system, no platform.
#ifndef DULMEX_MODBUS_SLAVE_ANSWER_H
#define DULMEX_MODBUS_SLAVE_ANSWER_H

#include <vector>

#include "modbus_functions.h"
#include "slave_device.h"

// A value a write gave a coil or register: every address it wrote, in the
// order written, its old value with it (the same as the new one where the
// write did not change it).
struct SlaveChange {
    SlaveTable table;
    unsigned address;
    unsigned before;
    unsigned after;
};

enum SlaveOutcome {
    SlaveAnswers,      // a normal answer, in bytes
    SlaveRefuses,      // an exception answer, in bytes
    SlaveStaysSilent,  // a broadcast: carried out where it may be, never answered
    SlaveIgnores       // not a whole request to the device's slave: nothing done, nothing counted
};

struct SlaveAnswer {
    SlaveOutcome outcome;
    unsigned char exception;  // the exception code of a refusal, or of a broadcast refused; 0 for none
    unsigned char bytes[RtuMaxFrame];
    unsigned count;           // the bytes to send, with the CRC; 0 where none are
    std::vector<SlaveChange> changes;
};

// Carries out the request of count bytes (its CRC included, and checked)
// on device, where it goes to the device's slave or is a broadcast, and
// writes its answer; returns its outcome, which answer holds too. changes
// holds what a write wrote, and nothing else, even where the write was
// refused: a refused write writes nothing. A request of another slave, an
// answer (a code with the exception bit), and bytes not as long as their
// code's length rule are ignored.
SlaveOutcome AnswerSlaveRequest(SlaveDevice& device, const unsigned char* request, unsigned count, SlaveAnswer& answer);

// The addresses a request reads or writes: those of the table its code
// reads or writes, at most two ranges (read/write multiple registers reads
// one and writes another). None for a code that names no address, or not
// served, or for a frame shorter than its fields.
struct SlaveRequestRange {
    SlaveTable table;
    unsigned start;
    unsigned count;
};

struct SlaveRequestRanges {
    unsigned count;
    SlaveRequestRange list[2];
};

SlaveRequestRanges FindSlaveRequestRanges(const unsigned char* request, unsigned count);

#endif
