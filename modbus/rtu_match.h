// The request before a frame, and whether a frame answers it, as a master
// checks before it takes the answer: the same slave and function, a read's
// byte count that its quantity asks for, and the words a write's answer
// repeats. One rule, FitOfAnswer, for the recovery (which of a request and
// an answer a frame is), the pairing (which request an answer answers), the
// exchange (whether its request's answer came) and the descriptions (what
// differs). Only an answer or exception of the slave that request went to
// fits it; another slave's answers no request here. No window system.
#ifndef DULMEX_MODBUS_RTU_MATCH_H
#define DULMEX_MODBUS_RTU_MATCH_H

#include <cstring>
#include <string_view>

#include "byte_order.h"
#include "modbus_functions.h"

// The request just before a frame, which that frame may answer: its slave
// and code decide between a request and an answer that both check, and for a
// read, what it asks for fixes the answer's byte count and addresses.
struct RtuPendingRequest {
    bool valid;
    unsigned char slave;
    unsigned char code;
    bool read;           // a read of coils, inputs or registers
    unsigned start;      // the first address read
    unsigned quantity;   // how many coils, inputs or registers
    unsigned readBytes;  // the byte count of its answer: its bits, or its registers two bytes each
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

// What a frame in role leaves pending for the frame after it: a request
// itself; nothing after any other frame. Inline, as recovery asks at every
// frame.
inline RtuPendingRequest PendingAfter(const unsigned char* frame, unsigned count, RtuRole role)
{
    RtuPendingRequest pending = {};
    if (role != RtuRequest || count < RtuMinFrame) return pending;
    pending.valid = true;
    pending.slave = frame[0];
    pending.code = frame[1];
    const ModbusFunction* function = FindModbusFunction(frame[1]);
    if (function && (function->requestLayout == RtuLayoutStartQuantity || function->requestLayout == RtuLayoutReadWrite) &&
        (function->answerLayout == RtuLayoutBits || function->answerLayout == RtuLayoutRegisters) && count >= 8) {
        pending.read = true;
        pending.start = LoadBig16(frame + 2);
        pending.quantity = LoadBig16(frame + 4);
        pending.readBytes = RtuValueBytes(function->values.kind, pending.quantity);
    }
    return pending;
}

// What a frame of count bytes, taken as an answer or an exception, is to
// the request pending before it; each level holds every one before it.
enum RtuAnswerFit {
    RtuFitsNothing,   // no request of its slave pending: none, or another slave's
    RtuFitsSlave,     // the request's slave, another function
    RtuFitsFunction,  // and its function, but not the byte count a read's quantity asks for
    RtuFitsAnswer,    // and that byte count: what a master takes for the answer (a write's words not compared, or not its request's)
    RtuFitsAll,       // and every word the answer repeats is the request's: nothing differs
};

// Whether a write's answer repeats the words of its request that its
// function's row says it does, as far as both hold them. Most answers
// repeat their request's first bytes whole, which is all those words: that
// is looked at first, inline.
bool RtuEchoedWordsFit(const unsigned char* frame, unsigned count, const RtuRequestHead& head);
inline bool RtuEchoFits(const unsigned char* frame, unsigned count, const RtuRequestHead& head)
{
    const unsigned compared = count - 2 < head.count ? count - 2 : head.count;
    unsigned i = 2;
    while (i < compared && frame[i] == head.bytes[i]) ++i;
    return i >= compared || RtuEchoedWordsFit(frame, count, head);
}

// The one rule: how a frame of count bytes fits pending. An exception of
// the request's function, or a read's answer of its byte count, fits all;
// a write's answer fits all where its repeated words are head's, and is
// compared only where head is given (the frame's bytes all there).
// Inline, as recovery asks at every frame.
inline RtuAnswerFit FitOfAnswer(const unsigned char* frame, unsigned count, const RtuPendingRequest& pending,
                                const RtuRequestHead* head = nullptr)
{
    if (!pending.valid || pending.slave != frame[0]) return RtuFitsNothing;
    if ((frame[1] & ~RtuExceptionBit) != pending.code) return RtuFitsSlave;
    if (frame[1] & RtuExceptionBit) return RtuFitsAll;
    if (pending.read) return count >= 3 && frame[2] == pending.readBytes ? RtuFitsAll : RtuFitsFunction;
    return head && RtuEchoFits(frame, count, *head) ? RtuFitsAll : RtuFitsAnswer;
}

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
// head is given, in the order of its fields: what FitOfAnswer stops at
// (the function, a read's byte count, a write's repeated words); nothing
// where the frame is no answer, or fits pending all or nothing.
void FindRtuMismatches(const unsigned char* frame, unsigned count, RtuRole role, const RtuPendingRequest& pending,
                       const RtuRequestHead& head, RtuMismatches& found);

// Writes what a mismatch says at text and returns its end; at most
// RtuMismatchTextCapacity characters, not terminated.
constexpr unsigned RtuMismatchTextCapacity = 48;
char* WriteRtuMismatch(const RtuMismatch& mismatch, char* text);

// Writes " (does not match its request: register 8, asked 7; ...)" at text
// and returns its end; nothing where there is none.
char* DescribeRtuMismatches(const RtuMismatches& mismatches, char* text);

#endif
