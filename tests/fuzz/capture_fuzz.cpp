// Fuzz target for the capture-file reader. Half the inputs are read as a
// file as they are; the other half are packets, written as a pcap file of
// either byte order and then cut where the input says. Checks what must hold
// for every file: no read out of bounds (AddressSanitizer) and no allocation
// beyond a packet's worth (the run's malloc limit); no packet over the
// largest; and for the files made here, every payload byte before the cut
// delivered exactly once, in order, and a cut inside a record reported.
// Every packet read is also taken as one of link type 252, as --pcap takes
// those: its tags, its Modbus/TCP frame and its comment's bytes stay within
// the packet and an RTU frame's length.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture_file.h"
#include "item_wireshark.h"
#include "wireshark_packets.h"

namespace {

void Require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

class MemorySource : public ByteSource {
public:
    MemorySource(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
    size_t Read(unsigned char* out, size_t room) override
    {
        // A few bytes at a time now and then, as a pipe may give them.
        const size_t n = std::min(room, std::min(size_ - at_, at_ % 3 ? size_t(7) : size_t(4096)));
        std::memcpy(out, bytes_ + at_, n);
        at_ += n;
        return n;
    }

private:
    const uint8_t* bytes_;
    size_t size_;
    size_t at_ = 0;
};

void Put32(std::vector<uint8_t>& b, uint32_t v, bool big)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * (big ? 3 - i : i))));
}

// What --pcap makes of a packet of Wireshark's exported PDUs.
void ReadAsWiresharkPacket(const CapturedPacket& packet)
{
    const WiresharkPacket carried = ReadWiresharkPacket(packet.bytes, packet.count);
    Require(carried.kind == WiresharkOther ||
                (carried.payload >= packet.bytes && carried.payload + carried.count <= packet.bytes + packet.count),
            "a packet's payload within it");
    unsigned char frame[RtuMaxFrame];
    if (carried.kind == WiresharkFrame) {
        const size_t count = RtuFrameOfPacket(carried, frame);
        Require(count >= RtuMinFrame && count <= RtuMaxFrame, "a frame of an RTU frame's length");
    }
    const unsigned char* bytes = nullptr;
    size_t count = 0;
    if (RtuBytesOfWiresharkPacket(carried, packet.comment, frame, bytes, count))
        Require(bytes == frame ? count <= RtuMaxFrame : bytes == carried.payload && count == carried.count,
                "a packet's RTU bytes within a frame, or its payload");
    else
        Require(carried.kind == WiresharkOther, "only a packet for another dissector carries no RTU bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    if (data[0] % 2 == 0) {
        MemorySource source(data + 1, size - 1);
        CaptureFileReader reader(source);
        CapturedPacket packet;
        while (reader.Next(packet)) {
            Require(packet.count <= CaptureMaxPacket, "no packet over the largest");
            ReadAsWiresharkPacket(packet);
        }
        return 0;
    }

    // Packets: a length byte, then that many bytes, over and over.
    const bool big = data[0] & 2;
    std::vector<uint8_t> file;
    Put32(file, 0xA1B2C3D4, big);
    Put32(file, 0x00040002, big);
    Put32(file, 0, big);
    Put32(file, 0, big);
    Put32(file, 65535, big);
    Put32(file, 147, big);
    std::vector<uint8_t> payloads;
    std::vector<size_t> ends;  // of each record in the file
    for (size_t at = 2; at < size;) {
        const size_t n = std::min<size_t>(data[at], size - at - 1);
        Put32(file, static_cast<uint32_t>(at), big);
        Put32(file, 0, big);
        Put32(file, static_cast<uint32_t>(n), big);
        Put32(file, static_cast<uint32_t>(n), big);
        file.insert(file.end(), data + at + 1, data + at + 1 + n);
        payloads.insert(payloads.end(), data + at + 1, data + at + 1 + n);
        ends.push_back(file.size());
        at += 1 + n;
    }
    const size_t cut = file.size() - std::min<size_t>(data[1], file.size() - 24);
    MemorySource source(file.data(), cut);
    CaptureFileReader reader(source);
    CapturedPacket packet;
    std::vector<uint8_t> seen;
    size_t records = 0;
    while (reader.Next(packet)) {
        Require(packet.linkType == 147, "the file's link type");
        seen.insert(seen.end(), packet.bytes, packet.bytes + packet.count);
        ++records;
    }
    size_t whole = 0;
    while (whole < ends.size() && ends[whole] <= cut) ++whole;
    Require(records == whole, "every record before the cut, and none after");
    size_t expected = 0;
    for (size_t i = 0; i < whole; ++i) expected += ends[i] - (i ? ends[i - 1] : 24) - 16;
    Require(seen.size() == expected && (expected == 0 || std::memcmp(seen.data(), payloads.data(), expected) == 0),
            "every payload byte once, in order");
    const bool atBoundary = cut == 24 || (whole && ends[whole - 1] == cut);
    Require(reader.Damaged() != atBoundary, "a cut inside a record is damage, one between records is not");
    return 0;
}
