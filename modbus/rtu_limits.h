// The protocol's plain limits checked on a frame whose CRC checks, as a
// dissector's expert information reports them: slaves 1 to 247 (0, the
// broadcast address, only in requests, and those only writes and
// diagnostics), the quantity ranges of reads and
// writes, byte counts that match their quantities, the values a coil write
// may carry, and the exception codes the protocol names. A frame that
// breaks them is still the frame its bytes say: real devices break the
// protocol, and the person at the bus needs to see it. No window system.
#ifndef DULMEX_MODBUS_RTU_LIMITS_H
#define DULMEX_MODBUS_RTU_LIMITS_H

#include <string_view>

#include "modbus_functions.h"

enum RtuViolationKind {
    RtuSlaveTooHigh,        // value: the slave; limit: the highest
    RtuBroadcastAnswered,   // an answer or exception from slave 0
    RtuBroadcastRead,       // a request to slave 0 of a function that reads
    RtuBelowLeast,          // the quantity `name` is value, below limit
    RtuAboveMost,           // the quantity `name` is value, above limit
    RtuCountNotQuantity,    // byte count value, where the quantity `quantity` takes limit
    RtuCountNotRegisters,   // byte count value, odd
    RtuCoilValueNotOnOff,   // value: the word, neither FF00 nor 0000
    RtuExceptionUnnamed     // value: an exception code the protocol does not name
};

struct RtuViolation {
    RtuViolationKind kind;
    std::string_view name;
    unsigned value;
    unsigned limit;
    unsigned quantity;
};

// A frame breaks at most this many limits: its slave, two quantities and
// a byte count.
constexpr unsigned RtuMostViolations = 4;

struct RtuViolations {
    unsigned count;
    RtuViolation list[RtuMostViolations];
};

// The limits a frame of count bytes in role breaks, in the order of its
// fields; none for a frame shorter than its fields.
RtuViolations FindRtuViolations(const unsigned char* frame, unsigned count, RtuRole role);

// Whether the frame breaks any of them: what FindRtuViolations finds, but
// only counted, for asking at every frame.
bool RtuBreaksLimits(const unsigned char* frame, unsigned count, RtuRole role);

// Writes what a violation says at text ("quantity 34318, at most 2000") and
// returns its end; at most RtuViolationTextCapacity characters, not
// terminated.
constexpr unsigned RtuViolationTextCapacity = 64;
char* WriteRtuViolation(const RtuViolation& violation, char* text);

#endif
