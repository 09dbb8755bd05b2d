// The SSE2 kernel: 16 characters a step. Built with SSE2 enabled; run only
// where the processor has it.
#include "hex_block_scan.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>

namespace {

// Sorts 16 characters into digits and separators and works out the pair value at each position. It
// loads all 16 whatever they hold, so the caller must know they are readable; VectorParse checks
// that against blockEnd.
template <bool AllBlanks>
void ClassifySse2(const char* text, HexBlockClasses<16>& classes)
{
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    // Signed compares: bytes at or above 0x80 fall below '0' and 'a'.
    const __m128i lower = _mm_or_si128(c, _mm_set1_epi8(0x20));
    // Tested on c, not lower: setting 0x20 would turn the control characters 0x10 to 0x19 into '0'
    // to '9'.
    const __m128i decimal = _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('0' - 1)),
                                          _mm_cmplt_epi8(c, _mm_set1_epi8('9' + 1)));
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                         _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
    // The two masks never overlap, and a character that is no digit gets 0. 'B' folds to 0x62, and
    // 0x62 - 0x57 gives 11.
    const __m128i value = _mm_or_si128(_mm_and_si128(decimal, _mm_sub_epi8(c, _mm_set1_epi8('0'))),
                                       _mm_and_si128(letter, _mm_sub_epi8(lower, _mm_set1_epi8('a' - 10))));
    // Values are below 16, so a 16-bit shift carries nothing between bytes.
    const __m128i pairs = _mm_or_si128(_mm_slli_epi16(value, 4), _mm_srli_si128(value, 1));
    // The byte shift lines each value up with its right neighbour: "3F" gives 0x30 | 0x0F = 0x3F
    // at the '3'. Entry 15 has no neighbour here, so TakeBlock leaves a pair starting there to the
    // next block.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(classes.pairAt), pairs);
    classes.digits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(decimal, letter)));
    __m128i separators = _mm_cmpeq_epi8(c, _mm_set1_epi8(' '));
    if (AllBlanks)
        separators = _mm_or_si128(_mm_or_si128(separators, _mm_cmpeq_epi8(c, _mm_set1_epi8('\t'))),
                     _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(c, _mm_set1_epi8('\r'))));
    // A terminator is in neither mask, which is what makes TakeBlock stop at it.
    classes.spaces = static_cast<unsigned>(_mm_movemask_epi8(separators));
}

ParseResult ParseHexBlockSse2(const char* text, size_t readable, unsigned char* bytes, unsigned* count, unsigned limit,
                              HexSeparators separators)
{
    return separators == HexSpaces ? VectorParse<16, false, ClassifySse2<false>>(text, readable, bytes, count, limit)
                                   : VectorParse<16, true, ClassifySse2<true>>(text, readable, bytes, count, limit);
}

char* WriteSpacedHexSse2(const unsigned char* bytes, size_t count, char* text)
{
    return WriteSpacedHexScalar(bytes, count, text);
}

}  // namespace

const CoreKernel* HexSse2Kernel()
{
    // Static, so the pointer handed out stays valid for the whole run.
    static constexpr CoreKernel row = { "sse2", KernelHex, { true, false, false }, ParseHexBlockSse2,
                                        WriteSpacedHexSse2, nullptr };
    return &row;
}

#else

const CoreKernel* HexSse2Kernel()
{
    return nullptr;
}

#endif
