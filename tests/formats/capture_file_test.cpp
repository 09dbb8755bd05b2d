/*
 * Builds pcap and pcapng files byte by byte in memory and checks what CaptureFileReader makes of
 * them: payloads, times, link types, the line and application behind a packet, and where and how
 * damage is reported. Writer and the helpers built on it lay out headers, records and blocks in
 * either byte order. ReadAll then runs the reader to its end over a MemorySource and copies the
 * results into a Read for comparison. The last test takes its bytes from PcapngWriter instead, so
 * that writer and reader are held to each other.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture_file.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A file in memory, handed over a few bytes a read, as a pipe may.
class MemorySource : public ByteSource {
public:
    // Keeps a reference to the bytes, not a copy, so they must outlive the source. A piece of 0
    // would look like the end of the file at once.
    MemorySource(const Bytes& bytes, size_t piece) : bytes_(bytes), piece_(piece) {}
    size_t Read(unsigned char* out, size_t room) override
    {
        const size_t n = std::min({ room, piece_, bytes_.size() - at_ });
        // At the end n is 0, which is also how the end is told; memcpy is skipped because an empty
        // vector's data() may be null.
        if (n) std::memcpy(out, bytes_.data() + at_, n);
        at_ += n;
        return n;
    }

private:
    const Bytes& bytes_;
    size_t piece_;
    size_t at_ = 0;
};

// Little- or big-endian words, for writing test files by hand.
struct Writer {
    bool big = false;
    Bytes b;
    Writer& U16(unsigned v)
    {
        const unsigned char x[2] = { static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8) };
        if (big) b.insert(b.end(), { x[1], x[0] }); else b.insert(b.end(), { x[0], x[1] });
        return *this;
    }
    Writer& U32(uint32_t v)
    {
        // The first byte out is bits 24 to 31 when big and bits 0 to 7 when little.
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * (big ? 3 - i : i))));
        return *this;
    }
    Writer& Raw(const Bytes& x)
    {
        b.insert(b.end(), x.begin(), x.end());
        return *this;
    }
    // Counts from the start of this writer's own buffer, so a block's body is padded in a writer
    // of its own.
    Writer& Pad()
    {
        while (b.size() % 4) b.push_back(0);
        return *this;
    }
};

// The magic goes out in the file's own byte order, which is how a reader learns that order; its
// value also tells microseconds (A1B2C3D4) from nanoseconds (A1B23C4D). The header is 24 bytes
// long.
Writer PcapHeader(bool big, uint32_t magic, unsigned linkType)
{
    Writer w;
    w.big = big;
    w.U32(magic).U16(2).U16(4).U32(0).U32(0).U32(65535).U32(linkType);
    return w;
}

void PcapRecord(Writer& w, uint32_t seconds, uint32_t fraction, const Bytes& data)
{
    w.U32(seconds).U32(fraction).U32(static_cast<uint32_t>(data.size())).U32(static_cast<uint32_t>(data.size())).Raw(data);
}

// A pcapng block of the type around body.
void Block(Writer& w, uint32_t type, const Bytes& body)
{
    Writer inner;
    inner.big = w.big;
    inner.Raw(body).Pad();
    // The 12 bytes are the type and the length at both ends. Padding counts too: a body of 5 bytes
    // is padded to 8 and gives a length of 20.
    const uint32_t length = static_cast<uint32_t>(12 + inner.b.size());
    w.U32(type).U32(length).Raw(inner.b).U32(length);
}

// A section header's body, naming the application that wrote it where
// given.
Bytes SectionBody(bool big, const std::string& application = "")
{
    Writer w;
    w.big = big;
    w.U32(0x1A2B3C4D).U16(1).U16(0).U32(0xFFFFFFFF).U32(0xFFFFFFFF);
    if (!application.empty())
        w.U16(4).U16(static_cast<unsigned>(application.size())).Raw(Bytes(application.begin(), application.end())).Pad().U32(0);
    return w.b;
}

// A negative resolution leaves out option 9, so that the reader has to fall back on pcapng's
// default of microseconds.
Bytes InterfaceBody(bool big, unsigned linkType, int resolution)
{
    Writer w;
    w.big = big;
    w.U16(linkType).U16(0).U32(0);
    if (resolution >= 0) w.U16(9).U16(1).Raw({ static_cast<unsigned char>(resolution) }).Pad();
    w.U32(0);
    return w.b;
}

Bytes EnhancedBody(bool big, uint32_t interface, uint64_t stamp, const Bytes& data)
{
    Writer w;
    w.big = big;
    // The high half of the stamp comes first in both byte orders; only the bytes within each half
    // follow the section's order.
    w.U32(interface).U32(static_cast<uint32_t>(stamp >> 32)).U32(static_cast<uint32_t>(stamp));
    w.U32(static_cast<uint32_t>(data.size())).U32(static_cast<uint32_t>(data.size())).Raw(data).Pad();
    return w.b;
}

// The vectors run in parallel: index i in each is the packet that Next gave i-th.
struct Read {
    std::vector<Bytes> payloads;
    std::vector<int64_t> times;
    std::vector<unsigned> linkTypes;
    std::vector<std::pair<uint64_t, std::string>> lines;  // each packet's line speed and description
    std::vector<std::string> applications;                 // each packet's section's writer
    std::string damage;
    unsigned long long damageAt = 0;
};

// Seven bytes a read is no multiple of the 4-byte fields, so fields and headers straddle reads and
// the reader has to join them.
Read ReadAll(const Bytes& file, size_t piece = 7)
{
    MemorySource source(file, piece);
    CaptureFileReader reader(source);
    Read r;
    CapturedPacket p;
    while (reader.Next(p)) {
        // Copied here, so that nothing in the result points into the reader, which is gone once
        // this returns.
        r.payloads.emplace_back(p.bytes, p.bytes + p.count);
        r.times.push_back(p.timeUs);
        r.linkTypes.push_back(p.linkType);
        r.lines.push_back({ p.lineSpeed, *p.lineDescription });
        r.applications.push_back(*p.application);
    }
    r.damage = reader.Damage();
    r.damageAt = reader.DamageAt();
    return r;
}

// One payload fills whole 4-byte words and the other does not: in a pcapng block kB takes 3 bytes
// of padding, which must not come back as data.
const Bytes kA = { 0x11, 0x03, 0x00, 0x6B };
const Bytes kB = { 0x00, 0x03, 0x76, 0x87, 0x11 };

TEST(CaptureFile, PcapInBothByteOrdersWithMicroOrNanoseconds)
{
    struct Case {
        const char* name;
        bool big;
        uint32_t magic;
        uint32_t fraction;  // of the second packet
    } cases[] = {
        { "little-endian, microseconds", false, 0xA1B2C3D4, 250 },
        { "big-endian, microseconds", true, 0xA1B2C3D4, 250 },
        { "little-endian, nanoseconds", false, 0xA1B23C4D, 250000 },
        { "big-endian, nanoseconds", true, 0xA1B23C4D, 250999 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Writer w = PcapHeader(c.big, c.magic, 147);
        PcapRecord(w, 1766102400, 0, kA);
        PcapRecord(w, 1766102401, c.fraction, kB);
        const Read r = ReadAll(w.b);
        EXPECT_EQ(r.damage, "");
        ASSERT_EQ(r.payloads.size(), 2u);
        EXPECT_TRUE(r.payloads[0] == kA && r.payloads[1] == kB);
        // Nanoseconds are cut to microseconds, not rounded: the fraction 250999 gives 250, as
        // 250000 does.
        EXPECT_EQ(r.times[1], 1766102401000250);
        EXPECT_EQ(r.linkTypes[0], 147u);
    }
}

TEST(CaptureFile, PcapngSectionsInterfacesResolutionsAndBlockKinds)
{
    Writer w;
    Block(w, 0x0A0D0D0A, SectionBody(false, "a sniffer 2.1"));
    Block(w, 1, InterfaceBody(false, 147, -1));           // microseconds
    Block(w, 1, InterfaceBody(false, 148, 9));            // nanoseconds
    Block(w, 6, EnhancedBody(false, 1, 1766102400123456789ull, kA));
    Block(w, 0x00000BAD, { 1, 2, 3, 4, 5 });               // unknown: skipped
    Writer simple;
    simple.U32(static_cast<uint32_t>(kB.size())).Raw(kB);
    // A simple block holds only the packet's original length, 5 here, and that number is what
    // separates the data from the padding.
    Block(w, 3, simple.b);                                 // simple: interface 0, no time
    // A second section, big-endian, whose interface counts 2^-10 seconds.
    Writer big;
    big.big = true;
    Block(big, 0x0A0D0D0A, SectionBody(true));
    // The high bit of the resolution makes it a power of 2 instead of 10, so 0x80 | 10 is 1024
    // ticks a second, and the 512 extra ticks below are half a second: 500000 microseconds.
    Block(big, 1, InterfaceBody(true, 150, 0x80 | 10));
    Block(big, 6, EnhancedBody(true, 0, 1024ull * 1766102400 + 512, kB));
    w.Raw(big.b);

    const Read r = ReadAll(w.b);
    EXPECT_EQ(r.damage, "");
    ASSERT_EQ(r.payloads.size(), 3u);
    EXPECT_TRUE(r.payloads[0] == kA && r.payloads[1] == kB && r.payloads[2] == kB);
    EXPECT_EQ(r.times[0], 1766102400123456);
    EXPECT_EQ(r.times[1], r.times[0]) << "a simple packet keeps the time before";
    EXPECT_EQ(r.times[2], 1766102400500000);
    // Interface numbers start again in each section: interface 0 is link type 147 in the first and
    // 150 in the second.
    EXPECT_EQ(r.linkTypes, (std::vector<unsigned>{ 148, 147, 150 }));
    EXPECT_EQ(r.applications, (std::vector<std::string>{ "a sniffer 2.1", "a sniffer 2.1", "" })) << "a section's own";
}

TEST(CaptureFile, ADamagedFileGivesThePacketsBeforeTheFault)
{
    Writer good = PcapHeader(false, 0xA1B2C3D4, 147);
    PcapRecord(good, 1, 0, kA);
    // Where the faulty record will start, 24 + 16 + 4 = 44, and so the offset the damage has to be
    // reported at.
    const size_t second = good.b.size();
    Writer huge = good;
    huge.U32(2).U32(0).U32(0xFFFFFFF0).U32(4);
    Writer cut = good;
    PcapRecord(cut, 2, 0, kB);
    // The record's header still claims 5 bytes, but only 3 follow.
    cut.b.resize(cut.b.size() - 2);

    Writer ng;
    Block(ng, 0x0A0D0D0A, SectionBody(false));
    Block(ng, 1, InterfaceBody(false, 147, -1));
    Block(ng, 6, EnhancedBody(false, 0, 5, kA));
    const size_t third = ng.b.size();
    Writer odd = ng;
    odd.U32(6).U32(30);
    Writer claims = ng;
    // 0xFFFFFFF0 is a multiple of 4, so it passes the check that 30 fails and reaches the one on
    // size.
    claims.U32(6).U32(0xFFFFFFF0);
    Writer lengths = ng;
    // The type is one the reader skips, yet its two lengths, 16 and 20, are still compared.
    lengths.U32(0xBAD).U32(16).U32(0).U32(20);
    Writer stranger = ng;
    Block(stranger, 6, EnhancedBody(false, 3, 5, kB));
    Writer past = ng;
    Writer epb;
    // The block itself is well formed; only the captured length inside it, 400, goes past the 4
    // bytes it holds.
    epb.U32(0).U32(0).U32(0).U32(400).U32(4).Raw(kA);
    Block(past, 6, epb.b);

    // In the second case the magic is read little-endian, so "hell", 68 65 6C 6C, is shown as
    // 6C6C6568.
    struct Case {
        const char* name;
        Bytes file;
        size_t packets;
        unsigned long long at;
        const char* damage;
    } cases[] = {
        { "empty", {}, 0, 0, "no pcap or pcapng header" },
        { "not a capture", { 'h', 'e', 'l', 'l', 'o' }, 0, 0, "not a pcap or pcapng file (magic number 6C6C6568)" },
        { "a pcap header cut short", Bytes(good.b.begin(), good.b.begin() + 10), 0, 0, "the file header is cut short" },
        { "a record that claims 4 GB", huge.b, 1, second, "a packet record claims 4294967280 bytes" },
        { "a record cut short", cut.b, 1, second, "a packet record is cut short" },
        { "a block length not a multiple of 4", odd.b, 1, third, "a block claims a length of 30" },
        { "a block that claims 4 GB", claims.b, 1, third, "a block claims 4294967280 bytes, more than a packet can hold" },
        { "a block's two lengths differ", lengths.b, 1, third, "a block's two lengths differ" },
        { "a packet of no interface", stranger.b, 1, third, "a packet names interface 3, which no block described" },
        { "a packet past its block", past.b, 1, third, "a packet runs past its block" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = ReadAll(c.file);
        EXPECT_EQ(r.payloads.size(), c.packets);
        if (c.packets) {
            EXPECT_TRUE(r.payloads[0] == kA);
        }
        EXPECT_EQ(r.damage, c.damage);
        EXPECT_EQ(r.damageAt, c.at);
    }
}

TEST(CaptureFile, OurPcapngReadsBackPacketForPacket)
{
    std::FILE* f = std::tmpfile();
    {
        // The scope ends the writer's life before the file is rewound, read and closed.
        PcapngWriter writer(f, LinkTypeUser0, "COM5", "115200 8N1", 115200);
        writer.WritePacket(1766102400000001, kA.data(), kA.size(), PacketDirectionOutbound, "ok slave 17", 11);
        writer.WritePacket(1766102400000002, kB.data(), kB.size(), PacketDirectionUnknown, "", 0);
        // A packet of no bytes, passed as a null pointer, must still come back as a packet with
        // its own time.
        writer.WritePacket(1766102400000003, nullptr, 0, PacketDirectionInbound, "noise", 5);
        writer.Flush();
    }
    std::rewind(f);
    Bytes file;
    // c is an int so that a byte of 0xFF is not taken for EOF.
    for (int c; (c = std::fgetc(f)) != EOF;) file.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
    // Blocks are padded to 4 bytes, so a file made of whole blocks is a multiple of 4 as well.
    EXPECT_EQ(file.size() % 4, 0u);
    const Read r = ReadAll(file, 5);
    EXPECT_EQ(r.damage, "");
    ASSERT_EQ(r.payloads.size(), 3u);
    EXPECT_TRUE(r.payloads[0] == kA && r.payloads[1] == kB && r.payloads[2].empty());
    EXPECT_EQ(r.times, (std::vector<int64_t>{ 1766102400000001, 1766102400000002, 1766102400000003 }));
    EXPECT_EQ(r.linkTypes[0], LinkTypeUser0);
    for (const auto& line : r.lines) EXPECT_EQ(line, (std::pair<uint64_t, std::string>{ 115200, "115200 8N1" }));
    for (const std::string& application : r.applications) EXPECT_EQ(application, ProgramVersion);
}

}  // namespace
