// Modbus CRC-16 (CRC-16/MODBUS: reflected polynomial 0xA001, initial value
// 0xFFFF, no final exclusive-or) of a byte sequence, in its plain form: one
// byte at a time through a table of 256 entries. The result is the pair
// [high, low]; a Modbus frame carries the same value low byte first. The
// fast forms for long runs are in crc16_fast.h.
#ifndef DULMEX_CORE_CRC16_H
#define DULMEX_CORE_CRC16_H

#include <array>

// CRC of the first count bytes, element 0 the high byte. A count of 0 gives
// [0xFF, 0xFF], the initial register. Never fails; keeps nothing between calls.
std::array<unsigned char, 2> ModbusCrc16(const unsigned char* bytes, unsigned count);

// The register itself, carried on from crc over count more bytes (start
// with ModbusCrc16Start). After a whole frame that ends in its CRC, low byte
// first, the register is 0.
constexpr unsigned ModbusCrc16Start = 0xFFFF;
unsigned ModbusCrc16Update(unsigned crc, const unsigned char* bytes, unsigned count);

// The register as the pair ModbusCrc16 gives, high byte first.
constexpr std::array<unsigned char, 2> ModbusCrc16Pair(unsigned crc)
{
    return { static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc & 0xFF) };
}

#endif
