#include "crc16_fast.h"

#include <atomic>

#include "crc16_fold.h"
#include "crc16_shift.h"
#include "processor.h"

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

// The method in use, chosen on first use; constant-initialised, so that no
// guarded static is needed.
constexpr int NotChosen = -1;
std::atomic<int> chosenMethod{ NotChosen };

CrcMethod ChosenMethod()
{
    int method = chosenMethod.load(std::memory_order_relaxed);
    if (method == NotChosen) {
        method = CrcMethodAvailable(CrcByFolding) ? CrcByFolding : CrcByTable;
        chosenMethod.store(method, std::memory_order_relaxed);
    }
    return static_cast<CrcMethod>(method);
}

}  // namespace

bool CrcMethodAvailable(CrcMethod method)
{
    if (method == CrcByTable) return true;
    const ProcessorFeatures features = ReadProcessorFeatures();
    return ModbusCrc16FoldingBuilt() && features.pclmul && features.sse2;
}

CrcMethod ActiveCrcMethod()
{
    return ChosenMethod();
}

bool UseCrcMethod(CrcMethod method)
{
    if (!CrcMethodAvailable(method)) return false;
    chosenMethod.store(method, std::memory_order_relaxed);
    return true;
}

unsigned ModbusCrc16Register(unsigned crc, const unsigned char* bytes, unsigned count)
{
    if (count >= CrcFoldingFrom && ChosenMethod() == CrcByFolding)
        return ModbusCrc16RegisterByFolding(crc, bytes, count);
    return ModbusCrc16RegisterByTable(crc, bytes, count);
}

std::array<unsigned char, 2> ModbusCrc16Fast(const unsigned char* bytes, unsigned count)
{
    return ModbusCrc16Pair(ModbusCrc16Register(ModbusCrc16Start, bytes, count));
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
    unsigned crc = ModbusCrc16Register(ModbusCrc16Start, bytes, shortest - 1);
    for (unsigned length = shortest; length <= longest; ++length) {
        crc = (crc >> 8) ^ t[(crc ^ bytes[length - 1]) & 0xFF];
        if (crc == 0) return length;
    }
    return 0;
}
