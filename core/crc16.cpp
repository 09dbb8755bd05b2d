#include "crc16.h"

#include "crc16_shift.h"

namespace {

// The register v (its low byte) shifted through one byte of zeros, for
// every v; made at compile time.
struct CrcTable {
    unsigned short entry[256];

    constexpr CrcTable() : entry()
    {
        for (unsigned v = 0; v < 256; ++v) entry[v] = static_cast<unsigned short>(ShiftByte(v));
    }
};

constexpr CrcTable Table;
static_assert(Table.entry[1] == 0xC0C1 && Table.entry[128] == 0xA001, "the reflected 0xA001 table");

}  // namespace

unsigned ModbusCrc16Update(unsigned crc, const unsigned char* bytes, unsigned count)
{
    for (unsigned i = 0; i < count; ++i) crc = (crc >> 8) ^ Table.entry[(crc ^ bytes[i]) & 0xFF];
    return crc;
}

std::array<unsigned char, 2> ModbusCrc16(const unsigned char* bytes, unsigned count)
{
    return ModbusCrc16Pair(ModbusCrc16Update(ModbusCrc16Start, bytes, count));
}
