// Hex-pair parsing a block of text at a time: exactly the rules, results,
// counts and bytes of ParseHexBytes, by a kernel chosen for the processor at
// run time (16 or 32 characters a step where it has SSE2 or AVX2; one at a
// time otherwise). The scalar kernel is the reference and the fallback.
// Plain functions over caller-owned buffers; no window system.
#ifndef DULMEX_CORE_HEX_BLOCK_H
#define DULMEX_CORE_HEX_BLOCK_H

#include <cstddef>

#include "hex_codec.h"

enum HexKernel { HexKernelScalar = 0, HexKernelSse2 = 1, HexKernelAvx2 = 2 };

// What may stand between pairs: spaces only (the rule of ParseHexBytes), or
// also tabs, CRs and LFs, for a capture read as one text across its lines.
enum HexSeparators { HexSpaces, HexSpacesTabsLineEnds };
constexpr int HexKernelCount = 3;

// "scalar", "sse2" or "avx2".
const char* HexKernelName(HexKernel kernel);

// Whether this build and this processor can run the kernel; the scalar one
// always.
bool HexKernelAvailable(HexKernel kernel);

// The kernel ParseHexBlock (and so ParseHexBytes) uses: the fastest one
// available, unless UseHexKernel chose another.
HexKernel ActiveHexKernel();

// Makes ParseHexBlock use the kernel from now on, for tests and comparisons.
// Returns false, and changes nothing, when the kernel is not available.
bool UseHexKernel(HexKernel kernel);

// ParseHexBytes(text, bytes, count, limit) over a text of which the first
// readable characters may be read: a kernel may look at characters past the
// terminator, never past readable. The text must hold its terminator within
// readable characters, or readable must exceed limit. Reads of a block that
// ends in the next line of a buffer are what makes this fast. As with
// ParseHexBytes, bytes must hold (limit + 1) / 2 bytes; a kernel may write
// any of them, and only the first *count are the result.
// With HexSpacesTabsLineEnds, tabs, CRs and LFs count as spaces.
ParseResult ParseHexBlock(const char* text, size_t readable, unsigned char* bytes, unsigned* count, unsigned limit,
                          HexSeparators separators = HexSpaces);

// The same with the given kernel, which must be available.
ParseResult ParseHexBlockWith(HexKernel kernel, const char* text, size_t readable, unsigned char* bytes,
                              unsigned* count, unsigned limit, HexSeparators separators = HexSpaces);

// Writes " HH" (a space, two upper-case hex digits) for each of count bytes
// at text and returns the end of what it wrote. The kernel may write up to
// HexWriteSlack characters past that end, which the caller leaves room for;
// nothing is terminated. For writing a capture's bytes back.
constexpr size_t HexWriteSlack = 16;
char* WriteSpacedHex(const unsigned char* bytes, size_t count, char* text);

// The same with the given kernel, which must be available.
char* WriteSpacedHexWith(HexKernel kernel, const unsigned char* bytes, size_t count, char* text);

#endif
