#include "crc16_fast.h"

#include "crc16_fold.h"
#include "crc16_shift.h"

namespace {

// entry[0][v]: the register v (its low byte) shifted through one byte of
// zeros; entry[k][v]: shifted through k + 1 bytes of zeros. With them the
// register takes sixteen bytes at a time, whose look-ups do not wait on
// each other (a capture checked from the command line runs through here).
// Made at compile time.
constexpr unsigned CrcStep = 16;

struct CrcTables {
    unsigned short entry[CrcStep][256];

    constexpr CrcTables() : entry()
    {
        for (unsigned v = 0; v < 256; ++v) entry[0][v] = static_cast<unsigned short>(ShiftByte(v));
        for (unsigned k = 1; k < CrcStep; ++k)
            for (unsigned v = 0; v < 256; ++v)
                entry[k][v] = static_cast<unsigned short>((entry[k - 1][v] >> 8) ^ entry[0][entry[k - 1][v] & 0xFF]);
    }
};

constexpr CrcTables Tables;
static_assert(Tables.entry[0][1] == 0xC0C1 && Tables.entry[0][128] == 0xA001, "the reflected 0xA001 table");

}  // namespace

const CoreKernel* CrcTableKernel()
{
    static constexpr CoreKernel row = { "table", KernelCrc, { false, false, false }, nullptr, nullptr,
                                        ModbusCrc16RegisterByTable };
    return &row;
}

unsigned ModbusCrc16RegisterByTable(unsigned crc, const unsigned char* bytes, unsigned count)
{
    const auto& t = Tables.entry;
    unsigned i = 0;
    for (; i + CrcStep <= count; i += CrcStep) {
        const unsigned low = (crc ^ bytes[i]) & 0xFF;
        const unsigned high = (crc >> 8) ^ bytes[i + 1];
        const unsigned char* b = bytes + i;
        crc = (t[15][low] ^ t[14][high] ^ t[13][b[2]] ^ t[12][b[3]]) ^ (t[11][b[4]] ^ t[10][b[5]] ^ t[9][b[6]] ^ t[8][b[7]]) ^
              (t[7][b[8]] ^ t[6][b[9]] ^ t[5][b[10]] ^ t[4][b[11]]) ^ (t[3][b[12]] ^ t[2][b[13]] ^ t[1][b[14]] ^ t[0][b[15]]);
    }
    for (; i < count; ++i)
        crc = (crc >> 8) ^ t[0][(crc ^ bytes[i]) & 0xFF];
    return crc;
}

unsigned ModbusCrc16FirstCheck(const unsigned char* bytes, unsigned shortest, unsigned longest)
{
    if (shortest == 0) return 0;
    const auto& t = Tables.entry[0];
    unsigned crc = ModbusCrc16RegisterByTable(ModbusCrc16Start, bytes, shortest - 1);
    for (unsigned length = shortest; length <= longest; ++length) {
        crc = (crc >> 8) ^ t[(crc ^ bytes[length - 1]) & 0xFF];
        if (crc == 0) return length;
    }
    return 0;
}
