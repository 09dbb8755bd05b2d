// The CRC register by folding: the message as a polynomial over GF(2), sixteen
// bytes (a 128-bit term) at a time multiplied forward by x^128 modulo the
// CRC polynomial with two carry-less multiplications, until the last sixteen
// bytes and the tail, which the table form finishes. Built with carry-less
// multiplication enabled; run only where the processor has it.
#include "crc16_fold.h"
#include "crc16_shift.h"
#include "kernels.h"

#if defined(__PCLMUL__) || defined(_M_X64) || defined(_M_IX86)
#include <emmintrin.h>
#include <wmmintrin.h>

namespace {

// x^n modulo the polynomial, in the reflected register's bit order (bit 15
// holds x^0): 1 multiplied by x n times.
constexpr unsigned long long PowerOfX(unsigned n)
{
    unsigned r = 0x8000;
    for (unsigned i = 0; i < n; ++i) r = ShiftBit(r);
    // As a 64-bit multiplier whose bit 63 - d holds x^d.
    return static_cast<unsigned long long>(r) << 48;
}

// A carry-less product of reflected 64-bit terms comes out one degree low,
// so the multipliers are one degree short of x^192 (for the first eight
// bytes of a term) and x^128 (for the last eight).
constexpr unsigned long long FoldFirst = PowerOfX(191);
constexpr unsigned long long FoldLast = PowerOfX(127);

unsigned ModbusCrc16RegisterByFolding(unsigned crc, const unsigned char* bytes, unsigned count)
{
    if (count < CrcFoldingFrom) return ModbusCrc16RegisterByTable(crc, bytes, count);
    const __m128i multipliers = _mm_set_epi64x(static_cast<long long>(FoldLast), static_cast<long long>(FoldFirst));
    // With a register of zero, the register's start is the message's first
    // two bytes changed by it.
    __m128i term = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)),
                                 _mm_cvtsi32_si128(static_cast<int>(crc & 0xFFFF)));
    unsigned at = 16;
    for (; at + 16 <= count; at += 16) {
        const __m128i first = _mm_clmulepi64_si128(term, multipliers, 0x00);
        const __m128i last = _mm_clmulepi64_si128(term, multipliers, 0x11);
        term = _mm_xor_si128(_mm_xor_si128(first, last), _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at)));
    }
    alignas(16) unsigned char folded[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(folded), term);
    const unsigned register16 = ModbusCrc16RegisterByTable(0, folded, 16);
    return ModbusCrc16RegisterByTable(register16, bytes + at, count - at);
}

}  // namespace

const CoreKernel* CrcFoldingKernel()
{
    static constexpr CoreKernel row = { "folding", KernelCrc, { true, false, true }, nullptr, nullptr,
                                        ModbusCrc16RegisterByFolding };
    return &row;
}

#else

const CoreKernel* CrcFoldingKernel()
{
    return nullptr;
}

#endif
