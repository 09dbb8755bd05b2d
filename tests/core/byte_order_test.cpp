#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "byte_order.h"
#include "crc16.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Four bytes, read and written both ways; bytes from 0x80 up where a
// signed char or an int shifted into its sign bit would show.
struct Word32Case {
    const char* name;
    unsigned char bytes[4];
    unsigned big16, little16;
    uint32_t big32, little32;
};

const Word32Case Words[] = {
    { "ascending", { 0x12, 0x34, 0x56, 0x78 }, 0x1234, 0x3412, 0x12345678, 0x78563412 },
    { "high bits set", { 0xFE, 0x80, 0x81, 0xFF }, 0xFE80, 0x80FE, 0xFE8081FF, 0xFF8180FE },
    { "zero", { 0, 0, 0, 0 }, 0, 0, 0, 0 },
    { "all ones", { 0xFF, 0xFF, 0xFF, 0xFF }, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF },
};

TEST(ByteOrder, LoadsBothWays)
{
    for (const Word32Case& c : Words) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoadBig16(c.bytes), c.big16);
        EXPECT_EQ(LoadLittle16(c.bytes), c.little16);
        EXPECT_EQ(LoadBig32(c.bytes), c.big32);
        EXPECT_EQ(LoadLittle32(c.bytes), c.little32);
    }
}

// Each store writes its bytes and no more, and returns where the next
// field goes; the buffer is pre-filled so that a short or a long write shows.
TEST(ByteOrder, StoresBothWays)
{
    struct Store {
        const char* name;
        unsigned char* (*store)(unsigned char*, const Word32Case&);
        size_t length;
        bool big;
    };
    const Store stores[] = {
        { "big 16", [](unsigned char* at, const Word32Case& c) { return StoreBig16(at, c.big16); }, 2, true },
        { "little 16", [](unsigned char* at, const Word32Case& c) { return StoreLittle16(at, c.big16); }, 2, false },
        { "big 32", [](unsigned char* at, const Word32Case& c) { return StoreBig32(at, c.big32); }, 4, true },
        { "little 32", [](unsigned char* at, const Word32Case& c) { return StoreLittle32(at, c.big32); }, 4, false },
    };
    for (const Word32Case& c : Words)
        for (const Store& s : stores) {
            SCOPED_TRACE(std::string(c.name) + ", " + s.name);
            Bytes buffer(6, 0xA5);
            EXPECT_EQ(s.store(buffer.data(), c), buffer.data() + s.length);
            Bytes expected(c.bytes, c.bytes + s.length);
            if (!s.big) std::reverse(expected.begin(), expected.end());
            expected.resize(6, 0xA5);
            EXPECT_EQ(buffer, expected);
        }
}

// The CRC as frames on the wire end: known frames, and the reversed pair
// written in place.
TEST(ByteOrder, CrcAsAFrameCarriesIt)
{
    struct {
        const char* name;
        Bytes frame;  // its CRC last
    } cases[] = {
        { "read holding register 0 of unit 1", { 0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A } },
        { "read coils of unit 17", { 0x11, 0x01, 0x00, 0x13, 0x00, 0x25, 0x0E, 0x84 } },
        { "single FF", { 0xFF, 0xFF, 0x00 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned body = static_cast<unsigned>(c.frame.size() - 2);
        const std::array<unsigned char, 2> crc = ModbusCrc16(c.frame.data(), body);
        const std::array<unsigned char, 2> carried = CrcAsCarried(crc);
        EXPECT_EQ(Bytes(carried.begin(), carried.end()), Bytes(c.frame.end() - 2, c.frame.end()));
        Bytes written(c.frame.begin(), c.frame.end() - 2);
        written.resize(c.frame.size() + 1, 0xA5);
        EXPECT_EQ(StoreCrcAsCarried(written.data() + body, crc), written.data() + body + 2);
        Bytes expected = c.frame;
        expected.push_back(0xA5);
        EXPECT_EQ(written, expected);
    }
}

}  // namespace
