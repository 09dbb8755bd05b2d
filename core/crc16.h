// Modbus CRC-16 (CRC-16/MODBUS: reflected polynomial 0xA001, initial value
// 0xFFFF, no final exclusive-or) of a byte sequence. The result is the pair
// [high, low]; a Modbus frame carries the same value low byte first.
#ifndef DULMEX_CORE_CRC16_H
#define DULMEX_CORE_CRC16_H

#include <array>

// CRC of the first count bytes, element 0 the high byte. A count of 0 gives
// [0xFF, 0xFF], the initial register. Never fails; keeps nothing between calls.
std::array<unsigned char, 2> ModbusCrc16(const unsigned char* bytes, unsigned count);

// The register itself, carried on from register over count more bytes
// (start with ModbusCrc16Start). After a whole frame that ends in its CRC,
// low byte first, the register is 0: a scan can test every length of a frame
// in one pass.
constexpr unsigned ModbusCrc16Start = 0xFFFF;
unsigned ModbusCrc16Register(unsigned crc, const unsigned char* bytes, unsigned count);

// How the register runs over long byte runs: by table lookups, sixteen bytes
// a step, or by folding sixteen bytes at a time with carry-less
// multiplication where the processor has it (PCLMULQDQ), chosen at run time.
// The result is the same; the choice is for tests and comparisons.
enum CrcMethod { CrcByTable, CrcByFolding };
bool CrcMethodAvailable(CrcMethod method);
CrcMethod ActiveCrcMethod();
// Returns false, and changes nothing, when the method is not available.
bool UseCrcMethod(CrcMethod method);

// The first length, from shortest to longest, whose first bytes end in their
// CRC (the register is 0 after them); 0 when none does.
unsigned ModbusCrc16FirstCheck(const unsigned char* bytes, unsigned shortest, unsigned longest);

#endif
