/*
 * Decides which fields of an answer differ from the pending request, and puts those differences
 * into words. One template compares the echoed words of a write both ways: stopping at the first
 * difference for a yes or no, or collecting each one. FindRtuMismatches takes the level from
 * FitOfAnswer and turns it into entries, which DescribeRtuMismatches then writes as one bracketed
 * remark.
 */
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
        // An offset of 0 names no word. The last two bytes are the CRC, so in an 8-byte answer a
        // word at 4 is compared (6 > 6 fails) and one at 6 is skipped. The subtraction is
        // unsigned: count must be at least 2.
        if (!word.at || word.at + 2 > count - 2 || word.at + 2 > head.count) continue;
        const unsigned value = LoadBig16(frame + word.at);
        const unsigned asked = LoadBig16(head.bytes + word.at);
        if (value == asked) continue;
        // Returns before found is touched, so the yes-or-no form may pass null.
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

void FindRtuMismatches(const unsigned char* frame, unsigned count, RtuRole role, const RtuPendingRequest& pending,
                       const RtuRequestHead& head, RtuMismatches& found)
{
    found.count = 0;  // and only the entries counted are written
    if ((role != RtuAnswer && role != RtuExceptionAnswer) || count < RtuMinFrame) return;
    switch (FitOfAnswer(frame, count, pending, &head)) {
    case RtuFitsNothing:
    case RtuFitsAll: return;
    case RtuFitsSlave:
        // Without its exception bit, the code compares with the request's plain one.
        return Add(found, { "function", static_cast<unsigned char>(frame[1] & ~RtuExceptionBit), pending.code, false });
    // Reached only for reads: 10 registers asked and 18 bytes answered gives "byte count 18, asked
    // 20".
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
    // snprintf returns the length the whole text needed, even when cut, so it is capped before the
    // copy; an error writes nothing.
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
        // For n mismatches the caller needs room for up to 50n + 29 characters: 30 of opening, 48
        // each, 2 per separator and the bracket.
        const char* lead = i ? "; " : " (does not match its request: ";
        const size_t leadLength = std::strlen(lead);
        std::memcpy(out, lead, leadLength);
        out = WriteRtuMismatch(mismatches.list[i], out + leadLength);
    }
    *out++ = ')';
    return out;
}
