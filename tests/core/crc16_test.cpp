#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "crc16.h"
#include "crc16_fast.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Crc = std::array<unsigned char, 2>;

Crc CrcOf(const Bytes& bytes)
{
    return ModbusCrc16(bytes.data(), static_cast<unsigned>(bytes.size()));
}

TEST(ModbusCrc16, PublishedCheckValueOf123456789)
{
    const char* check = "123456789";
    Crc crc = ModbusCrc16(reinterpret_cast<const unsigned char*>(check), 9);
    EXPECT_EQ(crc, (Crc{ 0x4B, 0x37 }));
}

TEST(ModbusCrc16, KnownFramesHighByteFirst)
{
    struct { const char* name; Bytes frame; Crc crc; } cases[] = {
        { "read holding register 0 of unit 1", { 0x01, 0x03, 0x00, 0x00, 0x00, 0x01 }, { 0x0A, 0x84 } },
        { "write register 1 of unit 1", { 0x01, 0x06, 0x00, 0x01, 0x00, 0x03 }, { 0x0B, 0x98 } },
        { "write register 1 of unit 17", { 0x11, 0x06, 0x00, 0x01, 0x00, 0x03 }, { 0x9B, 0x9A } },
        { "read 3 holding registers of unit 17", { 0x11, 0x03, 0x00, 0x6B, 0x00, 0x03 }, { 0x87, 0x76 } },
        { "read coils of unit 17", { 0x11, 0x01, 0x00, 0x13, 0x00, 0x25 }, { 0x84, 0x0E } },
        { "two bytes", { 0xAB, 0xCD }, { 0x15, 0xBF } },
        { "single 00", { 0x00 }, { 0x40, 0xBF } },
        { "single FF", { 0xFF }, { 0x00, 0xFF } },
        { "empty: the initial register", {}, { 0xFF, 0xFF } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CrcOf(c.frame), c.crc);
    }
}

TEST(ModbusCrc16, FrameWithItsCrcLowByteFirstChecksToZero)
{
    // What a receiver does: the CRC over a whole frame, CRC included as the
    // wire carries it, is 0000. Checked over frames of every length up to 300.
    Bytes frame;
    unsigned seed = 12345;
    for (int length = 1; length <= 300; ++length) {
        seed = seed * 1103515245u + 12345u;
        frame.push_back(static_cast<unsigned char>(seed >> 16));
        Bytes wire = frame;
        Crc crc = CrcOf(frame);
        wire.push_back(crc[1]);
        wire.push_back(crc[0]);
        ASSERT_EQ(CrcOf(wire), (Crc{ 0x00, 0x00 })) << "frame length " << length;
    }
}

// The register as the protocol describes it: two 8-bit halves, shifted right
// a bit at a time, 0xA0 and 0x01 folded in on every 1 shifted out.
Crc SplitRegisterCrc(const Bytes& bytes)
{
    unsigned char high = 0xFF, low = 0xFF;
    for (unsigned char byte : bytes) {
        low ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            bool lowBit = low & 1, highBit = high & 1;
            low = static_cast<unsigned char>((low >> 1) | (highBit ? 0x80 : 0));
            high = static_cast<unsigned char>(high >> 1);
            if (lowBit) {
                high ^= 0xA0;
                low ^= 0x01;
            }
        }
    }
    return { high, low };
}

TEST(ModbusCrc16, SameAsTheBitSerialRegisterAtEveryLength)
{
    Bytes frame;
    unsigned seed = 777;
    for (int length = 0; length <= 520; ++length) {
        ASSERT_EQ(CrcOf(frame), SplitRegisterCrc(frame)) << "length " << length;
        seed = seed * 1103515245u + 12345u;
        frame.push_back(static_cast<unsigned char>(seed >> 16));
    }
}

// Every fast method carries any register over any run as the plain one
// does: every length up to 520 bytes, from every kind of register.
TEST(ModbusCrc16, FastMethodsMatchThePlainRegister)
{
    Bytes frame;
    unsigned seed = 4242;
    for (unsigned length = 0; length <= 520; ++length) {
        for (unsigned start : { 0xFFFFu, 0x0000u, 0x8001u, seed & 0xFFFF }) {
            const unsigned plain = ModbusCrc16Update(start, frame.data(), length);
            for (const CoreKernel* kernel : AvailableKernels(KernelCrc))
                ASSERT_EQ(kernel->crc(start, frame.data(), length), plain)
                    << kernel->name << ", length " << length << " from " << start;
        }
        ASSERT_EQ(ModbusCrc16Fast(frame.data(), length), CrcOf(frame));
        seed = seed * 1103515245u + 12345u;
        frame.push_back(static_cast<unsigned char>(seed >> 16));
    }
}

TEST(ModbusCrc16, ReadsOnlyCountBytes)
{
    const unsigned char bytes[] = { 0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x99, 0x99 };
    EXPECT_EQ(ModbusCrc16(bytes, 6), (Crc{ 0x0A, 0x84 }));
}

}  // namespace
