// The reference scan of hex pairs, one character (or pair) at a time and
// never past the terminator: ParseHexBytes itself, and the reference and
// fallback of the block kernels (hex_block*.cpp), which hand it every place
// they cannot take whole. Not for other units. Everything here has internal
// linkage on purpose: a kernel's file is built for its own instruction set,
// and a shared out-of-line copy chosen by the linker could run that code on
// a processor without it.
#ifndef DULMEX_CORE_HEX_SCAN_H
#define DULMEX_CORE_HEX_SCAN_H

#include <cstddef>

#include "hex_codec.h"

namespace {

// Where a scan stands: the next character to look at and the bytes stored.
struct HexScan {
    size_t pos;
    unsigned read;
};

enum HexStep { HexStepOn, HexStepEnd, HexStepSyntaxError };

// The digit value of every character, or -1; indexed by the unsigned byte, so
// that bytes at or above 0x80 are refused whatever the signedness of char.
struct HexDigitTable {
    signed char value[256];

    constexpr HexDigitTable() : value()
    {
        for (int c = 0; c < 256; ++c) {
            value[c] = -1;
            if (c >= '0' && c <= '9') value[c] = static_cast<signed char>(c - '0');
            if (c >= 'a' && c <= 'f') value[c] = static_cast<signed char>(c - 'a' + 10);
            if (c >= 'A' && c <= 'F') value[c] = static_cast<signed char>(c - 'A' + 10);
        }
    }
};

constexpr HexDigitTable HexDigits;

inline int HexDigitAt(const char* text, size_t pos)
{
    return HexDigits.value[static_cast<unsigned char>(text[pos])];
}

// Whether c separates pairs: a space, or with AllBlanks a tab, CR or LF too.
template <bool AllBlanks>
inline bool IsSeparator(char c)
{
    return c == ' ' || (AllBlanks && (c == '\t' || c == '\n' || c == '\r'));
}

// One step of the reference scan at scan.pos: a separator, the terminator, a
// pair (its second character read only when the first is a digit), or the
// first problem.
template <bool AllBlanks>
inline HexStep ScanStep(const char* text, unsigned char* bytes, HexScan& scan)
{
    const char c = text[scan.pos];
    if (IsSeparator<AllBlanks>(c)) {
        ++scan.pos;
        return HexStepOn;
    }
    if (c == '\0') return HexStepEnd;
    const int high = HexDigitAt(text, scan.pos);
    if (high < 0) return HexStepSyntaxError;
    const int low = HexDigitAt(text, scan.pos + 1);
    if (low < 0) return HexStepSyntaxError;
    bytes[scan.read++] = static_cast<unsigned char>(high * 16 + low);
    scan.pos += 2;
    return HexStepOn;
}

// What the scan's last step makes of it.
inline ParseResult ScanOutcome(HexStep last, unsigned read, unsigned* count)
{
    *count = 0;
    if (last == HexStepSyntaxError) return ParseSyntaxError;
    if (last == HexStepOn) return ParseTooLong;  // the limit came first
    if (read == 0) return ParseEmpty;
    *count = read;
    return ParseOk;
}

// The whole scan, with spaces alone between pairs (AllBlanks false: the
// rule of ParseHexBytes) or with tabs, CRs and LFs too.
template <bool AllBlanks>
ParseResult ScanHexPairs(const char* text, unsigned char* bytes, unsigned* count, unsigned limit)
{
    HexScan scan = { 0, 0 };
    while (scan.pos < limit) {
        const HexStep step = ScanStep<AllBlanks>(text, bytes, scan);
        if (step != HexStepOn) return ScanOutcome(step, scan.read, count);
    }
    return ScanOutcome(HexStepOn, scan.read, count);
}

}  // namespace

#endif
