/*
 * Holds one frame against the protocol's limits: its slave address, then what its role and
 * function ask of the quantities, byte count, coil value or exception code. One template, Check,
 * serves both entry points, so FindRtuViolations, which keeps each breach, and RtuBreaksLimits,
 * which wants only a yes or no, apply the same rules. Where each field lies comes from the
 * function's table entry. WriteRtuViolation later turns one kept breach into words. The CRC is not
 * checked here, and no state stays between calls.
 */
#include "rtu_limits.h"

#include <cstdio>
#include <cstring>

#include "byte_order.h"

namespace {

// Counts a violation, and with Collect keeps what it is: recovery asks only
// whether a frame breaks any limit, at every frame.
template <bool Collect>
void Add(RtuViolations& found, const RtuViolation& violation)
{
    // Breaches past the list's room are dropped and not counted, so count stays a valid bound for
    // reading list.
    if (found.count >= RtuMostViolations) return;
    if constexpr (Collect) found.list[found.count] = violation;
    ++found.count;
}

// The most a read's answer carries: 2000 bits, or 125 registers.
constexpr unsigned MostReadBytes = 250;

// The caller has checked only that the count byte lies before the CRC. The quantity is read
// unchecked, so a table entry must place it ahead of the count.
template <bool Collect>
void CheckByteCount(const RtuFrameLimits& limits, RtuValueKind values, const unsigned char* frame, RtuViolations& found)
{
    const unsigned count = frame[limits.countAt];
    switch (limits.countRule) {
    case RtuCountFree:
        return;
    case RtuCountOfQuantity: {
        const unsigned quantity = LoadBig16(frame + limits.quantityAt);
        const unsigned takes = RtuValueBytes(values, quantity);
        if (count != takes) Add<Collect>(found, { RtuCountNotQuantity, "byte count", count, takes, quantity });
        return;
    }
    case RtuCountOfRead: {
        const unsigned least = RtuValueBytes(values, 1);
        if (count < least) Add<Collect>(found, { RtuBelowLeast, "byte count", count, least, 0 });
        // One count can break two rules: 251 bytes of registers is above 250 and also odd, and
        // both are kept.
        if (count > MostReadBytes) Add<Collect>(found, { RtuAboveMost, "byte count", count, MostReadBytes, 0 });
        if (values == RtuValuesRegisters && count % 2)
            Add<Collect>(found, { RtuCountNotRegisters, "byte count", count, 0, 0 });
        return;
    }
    }
}

template <bool Collect>
void CheckFields(const RtuFrameLimits& limits, RtuValueKind values, const unsigned char* frame, unsigned count,
                 RtuViolations& found)
{
    for (const RtuQuantityLimit& q : limits.quantities) {
        // An offset of 0 marks an unused entry, as byte 0 is the slave. The word must also end
        // before the two CRC bytes: in an 8-byte frame one at 4 is read (6 > 6 fails), one at 6 is
        // skipped.
        if (!q.at || q.at + 2 > count - 2) continue;
        // The bytes 86 0E load as 34318; against a most of 2000 that becomes "quantity 34318, at
        // most 2000".
        const unsigned value = LoadBig16(frame + q.at);
        if (value < q.least) Add<Collect>(found, { RtuBelowLeast, q.name, value, q.least, 0 });
        if (value > q.most) Add<Collect>(found, { RtuAboveMost, q.name, value, q.most, 0 });
    }
    if (limits.countRule != RtuCountFree && limits.countAt < count - 2)
        CheckByteCount<Collect>(limits, values, frame, found);
    // The value fills bytes 4 and 5, so with its CRC the frame needs 8 bytes.
    if (limits.coilValue && count >= 8) {
        const unsigned value = LoadBig16(frame + 4);
        if (value != 0xFF00 && value != 0x0000) Add<Collect>(found, { RtuCoilValueNotOnOff, "value", value, 0, 0 });
    }
}

template <bool Collect>
RtuViolations Check(const unsigned char* frame, unsigned count, RtuRole role)
{
    RtuViolations found;
    found.count = 0;  // and only the entries counted are written
    // The code below reads the first bytes and subtracts 2 from the unsigned count, which would
    // wrap on a tiny one.
    if (count < RtuMinFrame) return found;
    const unsigned slave = frame[0];
    if (slave > RtuHighestSlave) Add<Collect>(found, { RtuSlaveTooHigh, "slave", slave, RtuHighestSlave, 0 });
    if (slave == RtuBroadcastSlave && (role == RtuAnswer || role == RtuExceptionAnswer))
        Add<Collect>(found, { RtuBroadcastAnswered, "slave", slave, 0, 0 });

    // Null for a code the table does not list: such a frame still gets the slave checks, but no
    // broadcast-read or field check.
    const ModbusFunction* function = FindModbusFunction(static_cast<unsigned char>(frame[1] & ~RtuExceptionBit));
    if (slave == RtuBroadcastSlave && role == RtuRequest && function && !function->broadcast)
        Add<Collect>(found, { RtuBroadcastRead, "slave", slave, 0, 0 });

    switch (role) {
    case RtuExceptionAnswer:
        if (count >= RtuExceptionFrame && !ModbusExceptionName(frame[2]))
            Add<Collect>(found, { RtuExceptionUnnamed, "exception code", frame[2], 0, 0 });
        break;
    case RtuRequest:
    case RtuAnswer:
        if (function)
            CheckFields<Collect>(role == RtuRequest ? function->requestLimits : function->answerLimits,
                                 function->values.kind, frame, count, found);
        break;
    case RtuOtherFunction:
        break;
    }
    return found;
}

}  // namespace

RtuViolations FindRtuViolations(const unsigned char* frame, unsigned count, RtuRole role)
{
    return Check<true>(frame, count, role);
}

bool RtuBreaksLimits(const unsigned char* frame, unsigned count, RtuRole role)
{
    // Only count may be read here, as without Collect the list is never written.
    return Check<false>(frame, count, role).count != 0;
}

// Writes at most RtuViolationTextCapacity characters at text, without a terminator, and returns
// their end.
char* WriteRtuViolation(const RtuViolation& v, char* text)
{
    // Rare, and short: the plain formatter serves, into a buffer of its own
    // since it terminates what it writes.
    const int nameLength = static_cast<int>(v.name.size());
    const char* const name = v.name.data();
    char buffer[RtuViolationTextCapacity + 1];
    int written = 0;
    switch (v.kind) {
    case RtuSlaveTooHigh:
        written = std::snprintf(buffer, sizeof buffer, "slave %u, at most %u", v.value, v.limit);
        break;
    case RtuBroadcastAnswered:
        written = std::snprintf(buffer, sizeof buffer, "slave 0 is the broadcast address and gets no answer");
        break;
    case RtuBroadcastRead:
        written = std::snprintf(buffer, sizeof buffer, "a broadcast cannot read: no slave answers it");
        break;
    case RtuBelowLeast:
        written = std::snprintf(buffer, sizeof buffer, "%.*s %u, at least %u", nameLength, name, v.value, v.limit);
        break;
    case RtuAboveMost:
        written = std::snprintf(buffer, sizeof buffer, "%.*s %u, at most %u", nameLength, name, v.value, v.limit);
        break;
    case RtuCountNotQuantity:
        written = std::snprintf(buffer, sizeof buffer, "byte count %u, where quantity %u takes %u", v.value,
                                v.quantity, v.limit);
        break;
    case RtuCountNotRegisters:
        written = std::snprintf(buffer, sizeof buffer, "byte count %u, not whole registers", v.value);
        break;
    case RtuCoilValueNotOnOff:
        written = std::snprintf(buffer, sizeof buffer, "value %04X, neither FF00 nor 0000", v.value);
        break;
    case RtuExceptionUnnamed:
        written = std::snprintf(buffer, sizeof buffer, "exception code %u, not one the protocol names", v.value);
        break;
    }
    // snprintf returns the length the whole text would need, even when it cut it, so the length is
    // capped to what buffer holds; a negative result, its error, writes nothing.
    const size_t length = written < 0 ? 0 : written > static_cast<int>(RtuViolationTextCapacity) ? RtuViolationTextCapacity
                                                                                                 : static_cast<size_t>(written);
    std::memcpy(text, buffer, length);
    return text + length;
}
