#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bus_session.h"
#include "item_lines.h"
#include "item_wireshark.h"
#include "wireshark_packets.h"

namespace {

// The exported-PDU tags as Wireshark reads them, spelled out byte by byte:
// the dissector's name, then for a frame the port type (TCP) and the ports.
Bytes FrameTags(ModbusTcpSide side)
{
    const bool request = side == ModbusTcpRequest;
    const unsigned char client[2] = { 0x04, 0x00 };  // 1024
    const unsigned char server[2] = { 0x01, 0xF6 };  // 502
    const unsigned char* source = request ? client : server;
    const unsigned char* destination = request ? server : client;
    return { 0x00, 0x0C, 0x00, 0x05, 'm', 'b', 't', 'c', 'p',
             0x00, 0x18, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02,
             0x00, 0x19, 0x00, 0x04, 0x00, 0x00, source[0], source[1],
             0x00, 0x1A, 0x00, 0x04, 0x00, 0x00, destination[0], destination[1],
             0x00, 0x00, 0x00, 0x00 };
}

const Bytes NoiseTagBytes = { 0x00, 0x0C, 0x00, 0x04, 'd', 'a', 't', 'a', 0x00, 0x21, 0x00, 0x10,
                              'M',  'o',  'd',  'b',  'u', 's', ' ', 'R', 'T',  'U',  ' ',  'n',
                              'o',  'i',  's',  'e',  0x00, 0x00, 0x00, 0x00 };

// A frame's packet as Wireshark's mbtcp reads it: the tags, then
// transaction id, protocol 0, the length of unit and PDU, the unit, the PDU.
Bytes ExpectedFramePacket(const Bytes& frame, uint16_t transaction, ModbusTcpSide side)
{
    Bytes packet = FrameTags(side);
    const size_t length = frame.size() - 2;
    packet.insert(packet.end(), { static_cast<unsigned char>(transaction >> 8), static_cast<unsigned char>(transaction),
                                  0x00, 0x00, static_cast<unsigned char>(length >> 8),
                                  static_cast<unsigned char>(length), frame[0] });
    packet.insert(packet.end(), frame.begin() + 1, frame.end() - 2);
    return packet;
}

Bytes PacketOf(const Bytes& frame, uint16_t transaction, ModbusTcpSide side)
{
    Bytes packet(ModbusTcpPacketRoom);
    packet.resize(PutModbusTcpPacket(frame.data(), frame.size(), transaction, side, packet.data()));
    return packet;
}

// The frame with the CRC its bytes check with.
Bytes Mended(const Bytes& frame)
{
    return WithCrc(Bytes(frame.begin(), frame.end() - 2));
}

Bytes LongestFrame()
{
    Bytes body = { 0x2A, 0x64 };  // function 100, which the table does not list
    for (unsigned i = 0; body.size() < RtuMaxFrame - 2; ++i) body.push_back(static_cast<unsigned char>(i * 7));
    return WithCrc(body);
}

struct FrameCase {
    const char* name;
    Bytes frame;  // as it came, its CRC last
    RtuStatus status;
    RtuRole role;
    ModbusTcpSide side;
    uint16_t transaction;
};

const FrameCase Frames[] = {
    { "a request", WithCrc({ 0x01, 0x03, 0x00, 0x00, 0x00, 0x01 }), RtuOk, RtuRequest, ModbusTcpRequest, 1 },
    { "its answer", WithCrc({ 0x01, 0x03, 0x02, 0x00, 0x2A }), RtuOk, RtuAnswer, ModbusTcpAnswer, 1 },
    { "an exception", WithCrc({ 0x01, 0x83, 0x02 }), RtuOk, RtuExceptionAnswer, ModbusTcpAnswer, 0xAB01 },
    { "a bad frame", { 0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0B }, RtuBad, RtuRequest, ModbusTcpRequest, 0xFFFF },
    { "a frame of an unlisted function", WithCrc({ 0x01, 0x41, 0x10, 0x20 }), RtuOk, RtuOtherFunction, ModbusTcpRequest,
      2 },
    { "the shortest frame", WithCrc({ 0x11, 0x07 }), RtuOk, RtuRequest, ModbusTcpRequest, 3 },
    { "the longest frame", LongestFrame(), RtuOk, RtuOtherFunction, ModbusTcpRequest, 0x0100 },
};

// An item of the frame, as the scanner hands it over.
RtuItem ItemOf(const FrameCase& c)
{
    RtuItem item = {};
    item.status = c.status;
    item.bytes = c.frame.data();
    item.count = static_cast<unsigned>(c.frame.size());
    item.opens = true;
    item.role = c.role;
    return item;
}

Bytes RtuBytesBack(const WiresharkPacket& carried, std::string_view comment)
{
    unsigned char frame[RtuMaxFrame];
    const unsigned char* bytes = nullptr;
    size_t count = 0;
    if (!RtuBytesOfWiresharkPacket(carried, comment, frame, bytes, count)) return { 'n', 'o', 'n', 'e' };
    return Bytes(bytes, bytes + count);
}

// Each frame through the packet writer and back: the bytes Wireshark
// reads, the frame its Modbus/TCP form gives (with the CRC it should have),
// and with the item's line as comment, the frame exactly as it came.
TEST(WiresharkPackets, FramesThroughThePacketAndBack)
{
    for (const FrameCase& c : Frames) {
        SCOPED_TRACE(c.name);
        const Bytes packet = PacketOf(c.frame, c.transaction, c.side);
        EXPECT_EQ(packet, ExpectedFramePacket(c.frame, c.transaction, c.side));

        const WiresharkPacket carried = ReadWiresharkPacket(packet.data(), packet.size());
        ASSERT_EQ(carried.kind, WiresharkFrame);
        EXPECT_EQ(carried.dissector, "mbtcp");
        unsigned char frame[RtuMaxFrame];
        const size_t count = RtuFrameOfPacket(carried, frame);
        EXPECT_EQ(Bytes(frame, frame + count), Mended(c.frame));

        char line[ItemTextRoom(RtuMaxFrame)];
        const char* end = WriteItemText(ItemOf(c), ItemPairing{}, line);
        EXPECT_EQ(RtuBytesBack(carried, std::string_view(line, static_cast<size_t>(end - line))), c.frame);
        EXPECT_EQ(RtuBytesBack(carried, ""), Mended(c.frame)) << "a packet with no comment";
    }
}

TEST(WiresharkPackets, NoiseThroughThePacketAndBack)
{
    const Bytes runs[] = { { 0x00 }, { 0xFF, 0x00, 0x41, 0x0D, 0x0A }, {} };
    for (const Bytes& noise : runs) {
        SCOPED_TRACE(std::to_string(noise.size()) + " bytes");
        Bytes packet(NoiseTagsLength);
        ASSERT_EQ(PutNoiseTags(packet.data()), NoiseTagsLength);
        EXPECT_EQ(packet, NoiseTagBytes);
        packet.insert(packet.end(), noise.begin(), noise.end());

        const WiresharkPacket carried = ReadWiresharkPacket(packet.data(), packet.size());
        ASSERT_EQ(carried.kind, WiresharkNoise);
        EXPECT_EQ(carried.dissector, "data");
        EXPECT_EQ(RtuBytesBack(carried, "noise"), noise);
    }
}

// Comments as the files written before carry them: a frame's line gives
// its bytes exactly, whatever follows them, and a line cut inside a pair
// the bytes before it; a comment that is no such line gives none, and the
// packet's Modbus/TCP form is read instead.
TEST(WiresharkPackets, CommentsOfFilesWrittenBefore)
{
    const struct {
        const char* comment;
        Bytes bytes;
    } cases[] = {
        { "ok 01 03 00 00 00 01 84 0A  slave 1 request read holding registers: start 0, quantity 1",
          { 0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A } },
        { "ok 01 07 8A A3 97  slave 1 answer read exception status: status 8A, answered in -2.3 ms",
          { 0x01, 0x07, 0x8A, 0xA3, 0x97 } },
        { "bad 67 07 EA 42  slave 103 read exception status: CRC should be 6A 42", { 0x67, 0x07, 0xEA, 0x42 } },
        { "ok 01 41 10 20 5D D4  slave 1 function 65", { 0x01, 0x41, 0x10, 0x20, 0x5D, 0xD4 } },
        { "ok 01 83 02 C0 F1", { 0x01, 0x83, 0x02, 0xC0, 0xF1 } },
        { "noise", {} },
        { "", {} },
        { "a comment typed in Wireshark", {} },
        { "ok Added by hand", {} },
        { "ok 01 03 0", { 0x01, 0x03 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment);
        unsigned char bytes[RtuMaxFrame];
        EXPECT_EQ(Bytes(bytes, bytes + ItemTextBytes(c.comment, bytes)), c.bytes);
    }
}

// What --pcap refuses: a packet for another dissector, and tags cut short
// anywhere, which leave no frame or noise however far they got.
TEST(WiresharkPackets, PacketsCarryingNoRtuBytes)
{
    const Bytes other = { 0x00, 0x0C, 0x00, 0x04, 'h', 't', 't', 'p', 0x00, 0x00, 0x00, 0x00, 'G', 'E', 'T' };
    const WiresharkPacket carried = ReadWiresharkPacket(other.data(), other.size());
    EXPECT_EQ(carried.kind, WiresharkOther);
    EXPECT_EQ(carried.dissector, "http");
    EXPECT_EQ(RtuBytesBack(carried, "ok 01 03 00 00 00 01 84 0A  slave 1"), (Bytes{ 'n', 'o', 'n', 'e' }));

    const Bytes frame = PacketOf(Frames[0].frame, 1, ModbusTcpRequest);
    // The tags, the header and a function code at least.
    const size_t shortestFrame = ModbusTcpTagsLength + ModbusTcpHeaderLength + 1;
    for (size_t cut = 0; cut < frame.size(); ++cut) {
        SCOPED_TRACE("a frame's packet cut to " + std::to_string(cut) + " bytes");
        EXPECT_EQ(ReadWiresharkPacket(frame.data(), cut).kind, cut < shortestFrame ? WiresharkOther : WiresharkFrame);
    }
    for (size_t cut = 0; cut < NoiseTagBytes.size(); ++cut) {
        SCOPED_TRACE("noise tags cut to " + std::to_string(cut) + " bytes");
        EXPECT_EQ(ReadWiresharkPacket(NoiseTagBytes.data(), cut).kind, WiresharkOther);
    }

    Bytes tooLong = PacketOf(LongestFrame(), 1, ModbusTcpRequest);
    EXPECT_EQ(ReadWiresharkPacket(tooLong.data(), tooLong.size()).kind, WiresharkFrame);
    tooLong.push_back(0x00);
    EXPECT_EQ(ReadWiresharkPacket(tooLong.data(), tooLong.size()).kind, WiresharkOther)
        << "a PDU longer than an RTU frame holds";
}

}  // namespace
