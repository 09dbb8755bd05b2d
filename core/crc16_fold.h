// The parts of the CRC register shared by its table and folding forms
// (crc16_fast.cpp, crc16_fold.cpp); not for other units.
#ifndef DULMEX_CORE_CRC16_FOLD_H
#define DULMEX_CORE_CRC16_FOLD_H

// The register by table look-ups sixteen bytes a step, any count.
unsigned ModbusCrc16RegisterByTable(unsigned crc, const unsigned char* bytes, unsigned count);

// Folding pays from this many bytes on; shorter runs go by table.
constexpr unsigned CrcFoldingFrom = 48;

#endif
