#include "rtu_match.h"

#include <cstdio>
#include <cstring>

#include "byte_order.h"

namespace {

void Add(RtuMismatches& found, const RtuMismatch& mismatch)
{
    if (found.count < RtuMostEchoedWords) found.list[found.count++] = mismatch;
}

// The words a write's answer repeats that are not its request's; with
// Collect, each kept in found, else false at the first.
template <bool Collect>
bool EchoedWordsFit(const unsigned char* frame, unsigned count, const RtuRequestHead& head, RtuMismatches* found)
{
    const ModbusFunction* function = FindModbusFunction(frame[1]);
    if (!function) return true;
    bool fits = true;
    for (const RtuEchoedWord& word : function->echoed) {
        if (!word.at || word.at + 2 > count - 2 || word.at + 2 > head.count) continue;
        const unsigned value = LoadBig16(frame + word.at);
        const unsigned asked = LoadBig16(head.bytes + word.at);
        if (value == asked) continue;
        if constexpr (!Collect) return false;
        Add(*found, { word.name, value, asked, word.hex });
        fits = false;
    }
    return fits;
}

}  // namespace

bool RtuEchoedWordsFit(const unsigned char* frame, unsigned count, const RtuRequestHead& head)
{
    return EchoedWordsFit<false>(frame, count, head, nullptr);
}

RtuCarriedValues RtuCarried(const unsigned char* frame, unsigned count, RtuRole role, const RtuPendingRequest& pending)
{
    // A coil written on or off, as bits are carried.
    static constexpr unsigned char CoilOn = 1;
    static constexpr unsigned char CoilOff = 0;
    constexpr unsigned TableAddresses = 0x10000;
    RtuCarriedValues carried = { RegisterNoTable, 0, 0, nullptr };
    const ModbusFunction* function = count >= RtuMinFrame ? FindModbusFunction(frame[1]) : nullptr;
    if (!function || function->values.table == RegisterNoTable) return carried;
    const unsigned char* data = frame + 2;
    const unsigned dataEnd = count - 2;  // before the CRC
    unsigned start = 0;
    unsigned quantity = 0;
    const unsigned char* values = nullptr;
    // At most what its byte count holds, and the frame holds.
    auto counted = [&](unsigned asked, unsigned countAt) {
        const unsigned held = countAt + 1 < dataEnd ? dataEnd - countAt - 1 : 0;
        const unsigned bytes = frame[countAt] < held ? frame[countAt] : held;
        const unsigned most = function->values.kind == RtuValuesBits ? 8 * bytes : bytes / 2;
        values = frame + countAt + 1;
        return asked < most ? asked : most;
    };
    if (role == RtuAnswer) {
        if (function->answerLayout != RtuLayoutBits && function->answerLayout != RtuLayoutRegisters) return carried;
        if (FitOfAnswer(frame, count, pending) < RtuFitsAnswer) return carried;
        start = pending.start;
        quantity = counted(pending.quantity, 2);
    } else if (role == RtuRequest) {
        switch (function->requestLayout) {
        case RtuLayoutCoilValue:
            if (count < 8 || (LoadBig16(data + 2) != 0xFF00 && LoadBig16(data + 2) != 0x0000)) return carried;
            start = LoadBig16(data);
            quantity = 1;
            values = LoadBig16(data + 2) ? &CoilOn : &CoilOff;
            break;
        case RtuLayoutRegisterValue:
            if (count < 8) return carried;
            start = LoadBig16(data);
            quantity = 1;
            values = data + 2;
            break;
        case RtuLayoutWriteBits:
        case RtuLayoutWriteRegisters:
            if (count < 9) return carried;
            start = LoadBig16(data);
            quantity = counted(LoadBig16(data + 2), 6);
            break;
        case RtuLayoutReadWrite:
            if (count < 13) return carried;
            start = LoadBig16(data + 4);
            quantity = counted(LoadBig16(data + 6), 10);
            break;
        default:
            return carried;
        }
    } else {
        return carried;
    }
    if (quantity > TableAddresses - start) quantity = TableAddresses - start;
    if (quantity == 0) return carried;
    return { function->values.table, start, quantity, values };
}

void FindRtuMismatches(const unsigned char* frame, unsigned count, RtuRole role, const RtuPendingRequest& pending,
                       const RtuRequestHead& head, RtuMismatches& found)
{
    found.count = 0;  // and only the entries counted are written
    if ((role != RtuAnswer && role != RtuExceptionAnswer) || count < RtuMinFrame) return;
    switch (FitOfAnswer(frame, count, pending, &head)) {
    case RtuFitsNothing:
    case RtuFitsAll: return;
    case RtuFitsSlave:
        return Add(found, { "function", static_cast<unsigned char>(frame[1] & ~RtuExceptionBit), pending.code, false });
    case RtuFitsFunction: return Add(found, { "byte count", frame[2], pending.readBytes, false });
    case RtuFitsAnswer: EchoedWordsFit<true>(frame, count, head, &found); return;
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
