// The parts of the CRC register shared by its table and folding forms
// (crc16*.cpp); not for other units.
#ifndef DULMEX_CORE_CRC16_FOLD_H
#define DULMEX_CORE_CRC16_FOLD_H

// The register shifted one bit: the reflected polynomial 0xA001 applied on
// a 1 shifted out. Shifting multiplies by x modulo the polynomial, in the
// order where bit 15 holds x^0.
constexpr unsigned ShiftBit(unsigned crc)
{
    return (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
}

// The register by table lookups, any count.
unsigned ModbusCrc16RegisterByTable(unsigned crc, const unsigned char* bytes, unsigned count);

// Whether this build holds the folding form: its file is empty of it where
// the compiler was not given carry-less multiplication.
bool ModbusCrc16FoldingBuilt();

// The register by folding, for counts of at least CrcFoldingFrom bytes.
constexpr unsigned CrcFoldingFrom = 48;
unsigned ModbusCrc16RegisterByFolding(unsigned crc, const unsigned char* bytes, unsigned count);

#endif
