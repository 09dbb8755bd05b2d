// The scan shared by the block kernels (hex_block*.cpp): the vector scan
// that calls a kernel's classifier for each block of characters it can read
// whole and hands every harder place to the reference step (hex_scan.h), and
// the writer of bytes back. Not for other units. Everything here has
// internal linkage on purpose: each kernel's file is built for its own
// instruction set, and a shared out-of-line copy chosen by the linker could
// run AVX2 code on a processor without it.
#ifndef DULMEX_CORE_HEX_BLOCK_SCAN_H
#define DULMEX_CORE_HEX_BLOCK_SCAN_H

#include <cstddef>
#include <cstring>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

#include "hex_block.h"
#include "hex_codec.h"
#include "hex_scan.h"
#include "number_text.h"

namespace {

// " HH" for every byte value, and a spare fourth character so that each is
// one four-byte copy.
struct SpacedHexTable {
    char text[256][4];

    constexpr SpacedHexTable() : text()
    {
        for (unsigned b = 0; b < 256; ++b) {
            text[b][0] = ' ';
            PutHexByte(&text[b][1], b);
            text[b][3] = ' ';
        }
    }
};

constexpr SpacedHexTable SpacedHex;

// The reference writer: one byte at a time, one character of slack.
inline char* WriteSpacedHexScalar(const unsigned char* bytes, size_t count, char* text)
{
    for (const unsigned char* end = bytes + count; bytes != end; ++bytes, text += 3)
        std::memcpy(text, SpacedHex.text[*bytes], 4);
    return text;
}

// What a kernel's classifier tells of Width characters: which are hex
// digits, which are separators (bit i for character i), and the value of the pair
// that would start at each (pairAt[i] = digit i * 16 + digit i + 1, where
// both are digits).
template <unsigned Width>
struct HexBlockClasses {
    unsigned digits;
    unsigned spaces;
    unsigned char pairAt[Width];
};

// The index of the lowest set bit of bits, which is not 0.
inline unsigned LowestBit(unsigned bits)
{
#if defined(_MSC_VER) && !defined(__clang__)
    unsigned long index;
    _BitScanForward(&index, bits);
    return index;
#else
    return static_cast<unsigned>(__builtin_ctz(bits));
#endif
}

// The bits below bit n, for n up to 32.
constexpr unsigned BitsBelow(unsigned n)
{
    return n >= 32 ? ~0u : (1u << n) - 1;
}

// The index of the highest set bit of bits, which is not 0.
inline unsigned HighestBit(unsigned bits)
{
#if defined(_MSC_VER) && !defined(__clang__)
    unsigned long index;
    _BitScanReverse(&index, bits);
    return index;
#else
    return 31u - static_cast<unsigned>(__builtin_clz(bits));
#endif
}

// "HH HH HH ..." from a pair on: the separators at every third character
// from 2, the pairs at every third from 0.
constexpr unsigned SpacedSeparators = 0x24924924u;
constexpr unsigned SpacedPairStarts = 0x09249249u;

// Stores the pair starting at every set bit of starts at out, in order, and
// returns how many: one at a time, writing nothing else. Kernels with a byte
// shuffle may write up to outEnd, past the pairs they store.
template <unsigned Width>
inline unsigned TakePairs(const HexBlockClasses<Width>& classes, unsigned starts, unsigned char* out,
                          const unsigned char* /*outEnd*/)
{
    unsigned stored = 0;
    for (; starts; starts &= starts - 1) out[stored++] = classes.pairAt[LowestBit(starts)];
    return stored;
}

// Takes the pairs of one classified block starting at scan.pos (where a pair
// or a space begins). Returns true when the scan can go on with the next
// block; false when the reference step, at the new scan.pos, decides what
// comes: the terminator, another character, or a digit not followed by one.
template <unsigned Width, unsigned (*Take)(const HexBlockClasses<Width>&, unsigned, unsigned char*, const unsigned char*)>
inline bool TakeBlock(const HexBlockClasses<Width>& classes, unsigned char* bytes, const unsigned char* bytesEnd,
                      HexScan& scan)
{
    static_assert(Width <= 32, "a block's classes fit in 32 bits");
    const unsigned all = BitsBelow(Width);

    // "HH HH HH ..." from a pair on, as serial monitors write it: the pairs
    // of every whole "HH " in the block, the next pair left to the next.
    const unsigned triples = BitsBelow(3 * (Width / 3));
    const unsigned spaced = SpacedSeparators & triples;
    if (classes.spaces == spaced && classes.digits == (all & ~spaced)) {
        scan.read += Take(classes, SpacedPairStarts & triples, bytes + scan.read, bytesEnd);
        scan.pos += 3 * (Width / 3);
        return true;
    }

    const unsigned others = ~(classes.digits | classes.spaces) & all;
    const unsigned stop = others ? LowestBit(others) : Width;
    const unsigned digits = classes.digits & BitsBelow(stop);

    // Unspaced pairs throughout.
    if (digits == all) {
        scan.read += Take(classes, 0x55555555u & all, bytes + scan.read, bytesEnd);
        scan.pos += Width;
        return true;
    }

    // Pairs set apart by spaces, as serial monitors write them: every run of
    // digits is two long. A run reaching the block's end may go on in the
    // next block, which starts with it.
    const bool lastIsDigit = (digits >> (Width - 1)) & 1;
    const unsigned cut = lastIsDigit ? HighestBit(digits & ~(digits << 1)) : stop;
    const unsigned taken = digits & BitsBelow(cut);
    const unsigned runStarts = taken & ~(taken << 1);
    if ((runStarts << 1) == (taken & ~(taken >> 1))) {
        scan.read += Take(classes, runStarts, bytes + scan.read, bytesEnd);
        scan.pos += cut;
        return lastIsDigit || stop == Width;
    }

    // Any other layout: pair by pair, up to a pair that runs into the next
    // block, or a digit not followed by one.
    unsigned rest = digits;
    unsigned read = scan.read;
    while (rest) {
        const unsigned first = LowestBit(rest);
        if (first == Width - 1 || !((rest >> (first + 1)) & 1)) {
            scan.read = read;
            scan.pos += first;
            return first == Width - 1;
        }
        bytes[read++] = classes.pairAt[first];
        rest &= rest - 1;
        rest &= rest - 1;
    }
    scan.read = read;
    scan.pos += stop;
    return stop == Width;
}

// A kernel's fast way through "HH HH HH ..." (or, across lines, pairs with
// any blanks between) from scan.pos: takes such blocks while they last,
// before blockEnd and with room before bytesEnd.
using HexSpacedRun = void (*)(const char* text, size_t blockEnd, unsigned char* bytes, const unsigned char* bytesEnd,
                              HexScan& scan);

// The whole parse: Classify(text + pos, classes) fills the classes of the
// Width characters at pos, for every block that lies within both readable and
// limit, and Take stores the pairs of a block that starts at given bits; Run,
// where the kernel has one, takes what it can first; the reference step takes
// the rest.
template <unsigned Width, bool AllBlanks, void (*Classify)(const char*, HexBlockClasses<Width>&),
          unsigned (*Take)(const HexBlockClasses<Width>&, unsigned, unsigned char*, const unsigned char*) =
              TakePairs<Width>,
          HexSpacedRun Run = nullptr>
inline ParseResult VectorParse(const char* text, size_t readable, unsigned char* bytes, unsigned* count, unsigned limit)
{
    const size_t blockEnd = readable < limit ? readable : limit;
    const unsigned char* bytesEnd = bytes + (static_cast<size_t>(limit) + 1) / 2;
    HexScan scan = { 0, 0 };
    HexBlockClasses<Width> classes;
    while (scan.pos < limit) {
        if constexpr (Run != nullptr) {
            // Worth a call where two blocks or more may be spaced pairs. A
            // run may end at the limit, so what it took goes back to the
            // test of the limit like any other step.
            if (scan.pos + 2 * Width <= blockEnd && IsSeparator<AllBlanks>(text[scan.pos + 2]) &&
                IsSeparator<AllBlanks>(text[scan.pos + 5])) {
                const size_t from = scan.pos;
                Run(text, blockEnd, bytes, bytesEnd, scan);
                if (scan.pos != from) continue;
            }
        }
        if (scan.pos + Width <= blockEnd) {
            Classify(text + scan.pos, classes);
            if (TakeBlock<Width, Take>(classes, bytes, bytesEnd, scan)) continue;
        }
        const HexStep step = ScanStep<AllBlanks>(text, bytes, scan);
        if (step != HexStepOn) return ScanOutcome(step, scan.read, count);
    }
    return ScanOutcome(HexStepOn, scan.read, count);
}

}  // namespace

#endif
