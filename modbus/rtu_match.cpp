#include "rtu_match.h"

#include <cstdio>
#include <cstring>

#include "byte_order.h"

namespace {

void Add(RtuMismatches& found, const RtuMismatch& mismatch)
{
    if (found.count < RtuMostEchoedWords) found.list[found.count++] = mismatch;
}

}  // namespace

bool AnswersPending(const unsigned char* frame, unsigned count, const RtuPendingRequest& pending)
{
    if (!pending.valid || pending.slave != frame[0] || pending.code != frame[1]) return false;
    if (!pending.read) return true;
    return count >= 3 && frame[2] == RtuReadByteCount(pending);
}

RtuPendingRequest PendingAfter(const unsigned char* frame, unsigned count, RtuRole role)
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
    }
    return pending;
}

void FindRtuMismatches(const unsigned char* frame, unsigned count, RtuRole role, const RtuPendingRequest& pending,
                       const RtuRequestHead& head, RtuMismatches& found)
{
    found.count = 0;  // and only the entries counted are written
    if (role != RtuAnswer && role != RtuExceptionAnswer) return;
    if (!pending.valid || pending.slave != frame[0] || count < RtuMinFrame) return;
    const unsigned char code = static_cast<unsigned char>(frame[1] & ~RtuExceptionBit);
    if (code != pending.code) return Add(found, { "function", code, pending.code, false });
    if (role == RtuExceptionAnswer) return;
    if (pending.read) {
        const unsigned asked = RtuReadByteCount(pending);
        if (frame[2] != asked) Add(found, { "byte count", frame[2], asked, false });
        return;
    }
    const ModbusFunction* function = FindModbusFunction(code);
    if (!function) return;
    for (const RtuEchoedWord& word : function->echoed) {
        if (!word.at || word.at + 2 > count - 2 || word.at + 2 > head.count) continue;
        const unsigned value = LoadBig16(frame + word.at);
        const unsigned asked = LoadBig16(head.bytes + word.at);
        if (value != asked) Add(found, { word.name, value, asked, word.hex });
    }
}

char* WriteRtuMismatch(const RtuMismatch& m, char* text)
{
    // Rare, and short: the plain formatter serves, into a buffer of its own
    // since it terminates what it writes.
    char buffer[RtuMismatchTextCapacity + 1];
    const int nameLength = static_cast<int>(m.name.size());
    const int written = m.hex ? std::snprintf(buffer, sizeof buffer, "%.*s %04X, asked %04X", nameLength, m.name.data(),
                                              m.value, m.asked)
                              : std::snprintf(buffer, sizeof buffer, "%.*s %u, asked %u", nameLength, m.name.data(),
                                              m.value, m.asked);
    const size_t length = written < 0 ? 0 : written > static_cast<int>(RtuMismatchTextCapacity) ? RtuMismatchTextCapacity
                                                                                                : static_cast<size_t>(written);
    std::memcpy(text, buffer, length);
    return text + length;
}

char* DescribeRtuMismatches(const RtuMismatches& mismatches, char* text)
{
    if (!mismatches.count) return text;
    char* out = text;
    for (unsigned i = 0; i < mismatches.count; ++i) {
        const char* lead = i ? "; " : " (does not match its request: ";
        const size_t leadLength = std::strlen(lead);
        std::memcpy(out, lead, leadLength);
        out = WriteRtuMismatch(mismatches.list[i], out + leadLength);
    }
    *out++ = ')';
    return out;
}
