// The Modbus CRC-16 register over long byte runs, fast: by table look-ups
// sixteen bytes a step, or by folding sixteen bytes at a time with
// carry-less multiplication where the processor has it (PCLMULQDQ), by the
// CRC kernel in use (kernels.h). Every form gives the plain register's
// result (crc16.h); the choice is for speed, tests and comparisons. For
// reading captures.
#ifndef DULMEX_CORE_CRC16_FAST_H
#define DULMEX_CORE_CRC16_FAST_H

#include <array>

#include "crc16.h"
#include "kernels.h"

// ModbusCrc16Update by the kernel in use.
inline unsigned ModbusCrc16Register(unsigned crc, const unsigned char* bytes, unsigned count)
{
    return ActiveKernel(KernelCrc).crc(crc, bytes, count);
}

// ModbusCrc16 by the kernel in use.
inline std::array<unsigned char, 2> ModbusCrc16Fast(const unsigned char* bytes, unsigned count)
{
    return ModbusCrc16Pair(ModbusCrc16Register(ModbusCrc16Start, bytes, count));
}

// The first length, from shortest to longest, whose first bytes end in their
// CRC (the register is 0 after them); 0 when none does. A scan tests every
// length of a frame in one pass this way.
unsigned ModbusCrc16FirstCheck(const unsigned char* bytes, unsigned shortest, unsigned longest);

#endif
