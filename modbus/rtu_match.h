// The request before a frame, and whether an answer fits it as a master
// checks it before it takes the answer: the same function, a read's byte count that
// its quantity asks for, and a write's echo or summary that names the same
// address, value and quantity. Only an answer or exception of the slave
// that request went to is checked; another slave's answer answers no
// request here. No window system.
#ifndef DULMEX_MODBUS_RTU_MATCH_H
#define DULMEX_MODBUS_RTU_MATCH_H

#include <cstring>
#include <string_view>

#include "modbus_functions.h"

// The request just before a frame, which that frame may answer: its slave
// and code decide between a request and an answer that both check, and for a
// read, what it asks for fixes the answer's byte count and addresses.
struct RtuPendingRequest {
    bool valid;
    unsigned char slave;
    unsigned char code;
    bool read;          // a read of coils, inputs or registers
    unsigned start;     // the first address read
    unsigned quantity;  // how many coils, inputs or registers
};

// The first bytes of that request, for the words its answer repeats. Kept
// apart from it, as every item carries the pending request and few need
// these.
struct RtuRequestHead {
    unsigned char bytes[8];
    unsigned count;
};

// The head of a request of count bytes.
inline void KeepRtuRequestHead(RtuRequestHead& head, const unsigned char* frame, unsigned count)
{
    head.count = count - 2 < sizeof head.bytes ? count - 2 : static_cast<unsigned>(sizeof head.bytes);
    // Most requests are 8 bytes or more: copied at a known length, the CRC
    // with it where it falls inside.
    if (count >= sizeof head.bytes)
        std::memcpy(head.bytes, frame, sizeof head.bytes);
    else
        std::memcpy(head.bytes, frame, head.count);
}

// The byte count of the answer to a pending read: its bits, or its
// registers two bytes each.
inline unsigned RtuReadByteCount(const RtuPendingRequest& pending)
{
    return RtuValueBytes(FindModbusFunction(pending.code)->values.kind, pending.quantity);
}

// What a frame in role leaves pending for the frame after it: a request
// itself; nothing after any other frame.
RtuPendingRequest PendingAfter(const unsigned char* frame, unsigned count, RtuRole role);

// Whether a frame in role answers pending: same slave and code, and for a
// read the byte count that its quantity asks for.
bool AnswersPending(const unsigned char* frame, unsigned count, const RtuPendingRequest& pending);

// A field of the answer that is not what the request asked: "register 8,
// asked 7".
struct RtuMismatch {
    std::string_view name;
    unsigned value;
    unsigned asked;
    bool hex;
};

struct RtuMismatches {
    unsigned count;
    RtuMismatch list[RtuMostEchoedWords];
};

// What of a frame of count bytes in role does not match pending, whose
// head is given, in the order of its fields; nothing where pending is no
// request of its slave, or the frame is no answer.
void FindRtuMismatches(const unsigned char* frame, unsigned count, RtuRole role, const RtuPendingRequest& pending,
                       const RtuRequestHead& head, RtuMismatches& found);

// Whether FindRtuMismatches may find any: false at once for what is no
// answer to pending, for an exception of its function, for a read's answer
// of its function and byte count, and for a write's answer whose first
// bytes are the request's, the frames of a healthy bus. Inline, as
// recovery asks at every frame.
inline bool RtuMayMismatch(const unsigned char* frame, unsigned count, RtuRole role, const RtuPendingRequest& pending,
                           const RtuRequestHead& head)
{
    if ((role != RtuAnswer && role != RtuExceptionAnswer) || !pending.valid || pending.slave != frame[0]) return false;
    if ((frame[1] & ~RtuExceptionBit) != pending.code) return true;
    if (role == RtuExceptionAnswer) return false;
    if (pending.read) return frame[2] != RtuReadByteCount(pending);
    const unsigned compared = count - 2 < head.count ? count - 2 : head.count;
    for (unsigned i = 2; i < compared; ++i)
        if (frame[i] != head.bytes[i]) return true;
    return false;
}

// The coils, inputs or registers a frame carries, from which address of
// which of its slave's tables: a read's answer those its request asked for
// (where it answers it: its slave, code and byte count), a write's request
// those it writes (a coil, coils, a register, registers, and the registers
// read/write multiple registers writes). Nothing for any other frame: a
// read's request, a write's answer, which only repeats or sums up its
// request, an exception, an answer that does not match, a FIFO's queue,
// which is no run of addresses, a coil written with neither FF00 nor 0000.
// What the frame's function reads or writes, and where in its frames,
// follows from its row of the function table: its values' table and its
// layouts.
struct RtuCarriedValues {
    RegisterTable table;          // RegisterNoTable: none
    unsigned start;
    unsigned count;               // coils, inputs or registers; never past the table's last address
    const unsigned char* values;  // registers as big-endian words, or bits, the first in bit 0 of the first byte
    bool Bits() const { return table == RegisterCoils || table == RegisterDiscreteInputs; }
};

RtuCarriedValues RtuCarried(const unsigned char* frame, unsigned count, RtuRole role, const RtuPendingRequest& pending);

// Writes what a mismatch says at text and returns its end; at most
// RtuMismatchTextCapacity characters, not terminated.
constexpr unsigned RtuMismatchTextCapacity = 48;
char* WriteRtuMismatch(const RtuMismatch& mismatch, char* text);

// Writes " (does not match its request: register 8, asked 7; ...)" at text
// and returns its end; nothing where there is none.
char* DescribeRtuMismatches(const RtuMismatches& mismatches, char* text);

#endif
