// Hex-pair parsing a block of text at a time: exactly the rules, results,
// counts and bytes of ParseHexBytes, by the hex kernel in use (kernels.h:
// 16 or 32 characters a step where the processor has SSE2 or AVX2; one at a
// time otherwise). ParseHexBytes itself is the scalar kernel, the reference
// and the fallback, and never goes through here. Plain functions over
// caller-owned buffers; no window system.
#ifndef DULMEX_CORE_HEX_BLOCK_H
#define DULMEX_CORE_HEX_BLOCK_H

#include <cstddef>

#include "hex_codec.h"
#include "kernels.h"

// ParseHexBytes(text, bytes, count, limit) over a text of which the first
// readable characters may be read: a kernel may look at characters past the
// terminator, never past readable. The text must hold its terminator within
// readable characters, or readable must exceed limit. Reads of a block that
// ends in the next line of a buffer are what makes this fast. As with
// ParseHexBytes, bytes must hold (limit + 1) / 2 bytes; a kernel may write
// any of them, and only the first *count are the result.
// With HexSpacesTabsLineEnds, tabs, CRs and LFs count as spaces.
inline ParseResult ParseHexBlock(const char* text, size_t readable, unsigned char* bytes, unsigned* count,
                                 unsigned limit, HexSeparators separators = HexSpaces)
{
    return ActiveKernel(KernelHex).parse(text, readable, bytes, count, limit, separators);
}

// Writes " HH" (a space, two upper-case hex digits) for each of count bytes
// at text and returns the end of what it wrote. The kernel may write up to
// HexWriteSlack characters past that end, which the caller leaves room for;
// nothing is terminated. For writing a capture's bytes back.
constexpr size_t HexWriteSlack = 16;
inline char* WriteSpacedHex(const unsigned char* bytes, size_t count, char* text)
{
    return ActiveKernel(KernelHex).write(bytes, count, text);
}

#endif
