// The CRC register shifted one bit, from which every form of the register
// (crc16*.cpp) makes its tables and constants; not for other units.
#ifndef DULMEX_CORE_CRC16_SHIFT_H
#define DULMEX_CORE_CRC16_SHIFT_H

// The reflected polynomial 0xA001 applied on a 1 shifted out. Shifting
// multiplies by x modulo the polynomial, in the order where bit 15 holds x^0.
constexpr unsigned ShiftBit(unsigned crc)
{
    return (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
}

// The register after shifting one byte through it bit by bit.
constexpr unsigned ShiftByte(unsigned crc)
{
    for (int bit = 0; bit < 8; ++bit) crc = ShiftBit(crc);
    return crc;
}

#endif
