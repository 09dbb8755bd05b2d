// The parts of the CRC register shared by its table and folding forms
// (crc16_fast.cpp, crc16_fold.cpp); not for other units.
#ifndef DULMEX_CORE_CRC16_FOLD_H
#define DULMEX_CORE_CRC16_FOLD_H

// The register by table look-ups sixteen bytes a step, any count.
unsigned ModbusCrc16RegisterByTable(unsigned crc, const unsigned char* bytes, unsigned count);

// Whether this build holds the folding form: its file is empty of it where
// the compiler was not given carry-less multiplication.
bool ModbusCrc16FoldingBuilt();

// The register by folding, for counts of at least CrcFoldingFrom bytes.
constexpr unsigned CrcFoldingFrom = 48;
unsigned ModbusCrc16RegisterByFolding(unsigned crc, const unsigned char* bytes, unsigned count);

#endif
