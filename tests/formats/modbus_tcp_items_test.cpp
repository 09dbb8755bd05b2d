// A stream of Modbus/TCP, as --frames --mbap reads it and --send --tcp
// hears it: each ADU an item of the capture (mbap_items.h), paired by its
// transaction id, and the line the user sees. The same lines whatever the
// pieces the stream comes in; every byte in exactly one item; the requests
// the program sent taken apart from the stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus_session.h"
#include "item_lines.h"
#include "item_wireshark.h"
#include "mbap_items.h"
#include "transactions.h"
#include "wireshark_packets.h"

namespace {

Bytes Hex(const char* text)
{
    bool ok = false;
    Bytes bytes = HexBytes(text, &ok);
    EXPECT_TRUE(ok) << text;
    return bytes;
}

// The items' lines, and of the stream's bytes how many they hold, as the
// writers and the pairing take them.
class Lines : public RtuItemSink {
public:
    Lines() : tracker(TransactionSettings{}) {}

    MbapItems* items = nullptr;
    std::vector<std::string> lines;
    TransactionTracker tracker;
    size_t streamBytes = 0;  // in the items of the stream, its headers among them
    unsigned answers = 0;    // paired with their requests

    void OnRtuItem(const RtuItem& item) override
    {
        EXPECT_EQ(items->ItemStart(), streamBytes) << "an item starts where the last ended";
        if (!item.sent) streamBytes += item.mbap && item.mbap->fault.empty() ? RtuShownCount(item) + MbapLengthEnd
                                                                             : item.count;
        const ItemPairing pairing = tracker.Add(item, 0);
        answers += pairing.answers;
        // A piece of noise that goes on goes on the line before, as written.
        char text[ItemTextRoom(RtuMaxFrame)];
        const std::string written(text, WriteItemText(item, pairing, text));
        if (item.opens)
            lines.push_back(written);
        else
            lines.back() += written;
        if (item.sent) lines.back() += " (sent)";
    }
};

struct Session {
    const char* name;
    const char* stream;
    std::vector<std::string> lines;
    unsigned answers;  // paired by their ids
};

const Session Sessions[] = {
    { "a read and its answer",
      "00 01 00 00 00 06 11 03 00 6B 00 02  00 01 00 00 00 07 11 03 04 02 2B 00 00",
      { "ok 11 03 00 6B 00 02  tid 1  slave 17 request read holding registers: start 107, quantity 2",
        "ok 11 03 04 02 2B 00 00  tid 1  slave 17 answer read holding registers: 2 registers from 107: 022B 0000" },
      1 },
    { "an answer of another id answers nothing here",
      "00 01 00 00 00 06 11 03 00 6B 00 02  00 02 00 00 00 07 11 03 04 02 2B 00 00",
      { "ok 11 03 00 6B 00 02  tid 1  slave 17 request read holding registers: start 107, quantity 2",
        "ok 11 03 04 02 2B 00 00  tid 2  slave 17 answer read holding registers: 2 registers from 107: 022B 0000" },
      0 },
    { "an exception",
      "FF FF 00 00 00 06 11 03 00 1E 00 0A  FF FF 00 00 00 03 11 83 02",
      { "ok 11 03 00 1E 00 0A  tid 65535  slave 17 request read holding registers: start 30, quantity 10",
        "ok 11 83 02  tid 65535  slave 17 exception read holding registers: illegal data address" },
      1 },
    { "an unlisted function and its exception",
      "00 0B 00 00 00 02 11 41  00 0B 00 00 00 03 11 C1 01",
      { "ok 11 41  tid 11  slave 17 function 65", "ok 11 C1 01  tid 11  slave 17 exception function 65: illegal function" },
      1 },
    // A length its PDU does not fit leaves the stream framed.
    { "a length that fits no PDU of its function",
      "00 05 00 00 00 04 11 03 00 6B  00 06 00 00 00 06 11 03 00 6B 00 02",
      { "bad 00 05 00 00 00 04 11 03 00 6B  tid 5  length 4 fits no PDU of read holding registers",
        "ok 11 03 00 6B 00 02  tid 6  slave 17 request read holding registers: start 107, quantity 2" },
      0 },
    // A header that breaks the protocol leaves no way to the next ADU.
    { "another protocol's header",
      "00 07 00 01 00 06 11 03 00 6B 00 02  00 08 00 00 00 06 11 03 00 6B 00 02",
      { "bad 00 07 00 01 00 06  tid 7  protocol id 1, not Modbus (0)",
        "noise 11 03 00 6B 00 02 00 08 00 00 00 06 11 03 00 6B 00 02" },
      0 },
    { "a length past the longest PDU", "00 09 00 00 01 00 11 03",
      { "bad 00 09 00 00 01 00  tid 9  length 256, longer than a unit and the longest PDU (254)", "noise 11 03" }, 0 },
    { "a length short of a function code", "00 09 00 00 00 01 11",
      { "bad 00 09 00 00 00 01  tid 9  length 1, shorter than a unit and a function code (2)", "noise 11" }, 0 },
    { "an answer cut short by the stream's end",
      "00 01 00 00 00 06 11 03 00 6B 00 02  00 01 00 00 00 07 11 03 04 02",
      { "ok 11 03 00 6B 00 02  tid 1  slave 17 request read holding registers: start 107, quantity 2",
        "bad 00 01 00 00 00 07 11 03 04 02  tid 1  cut after 10 of 13 bytes" },
      0 },
    { "a stream cut inside a header", "00 0A 00", { "bad 00 0A 00  cut after 3 bytes, inside the header" }, 0 },
};

std::vector<std::string> Read(const Bytes& stream, size_t piece, Lines& lines)
{
    MbapItems items(lines);
    lines.items = &items;
    for (size_t at = 0; at < stream.size(); at += piece)
        items.Feed(stream.data() + at, std::min(piece, stream.size() - at));
    items.Finish();
    return lines.lines;
}

}  // namespace

TEST(ModbusTcpItems, TableOfSessionsInPiecesOfEverySize)
{
    for (const Session& s : Sessions) {
        const Bytes stream = Hex(s.stream);
        for (size_t piece = 1; piece <= stream.size(); ++piece) {
            SCOPED_TRACE(std::string(s.name) + ", in pieces of " + std::to_string(piece));
            Lines lines;
            EXPECT_EQ(Read(stream, piece, lines), s.lines);
            EXPECT_EQ(lines.streamBytes, stream.size()) << "every byte in one item";
            EXPECT_EQ(lines.answers, s.answers);
        }
    }
}

// The program's own request is an item of its own, marked sent, its answer
// read from the stream paired with it; where a faulty header lost the
// stream, framing starts again once the caller says the next byte starts
// an ADU.
TEST(ModbusTcpItems, SentRequestsAndAStreamFramedAgain)
{
    Lines lines;
    MbapItems items(lines);
    lines.items = &items;
    const Bytes request = Hex("00 01 00 00 00 06 11 03 00 6B 00 02");
    const Bytes faulty = Hex("00 01 00 02 00 07 11 03 04 02 2B 00 00");
    const Bytes answer = Hex("00 02 00 00 00 07 11 03 04 02 2B 00 00");
    items.AddSent(request.data(), request.size());
    items.Feed(faulty.data(), faulty.size());
    EXPECT_TRUE(items.Lost());
    items.Reframe();
    items.AddSent(request.data(), request.size());
    items.Feed(answer.data(), answer.size());
    EXPECT_EQ(lines.lines, (std::vector<std::string>{
                               "ok 11 03 00 6B 00 02  tid 1  slave 17 request read holding registers: start 107, "
                               "quantity 2 (sent)",
                               "bad 00 01 00 02 00 07  tid 1  protocol id 2, not Modbus (0)",
                               "noise 11 03 04 02 2B 00 00",
                               "ok 11 03 00 6B 00 02  tid 1  slave 17 request read holding registers: start 107, "
                               "quantity 2 (sent)",
                               "ok 11 03 04 02 2B 00 00  tid 2  slave 17 answer read holding registers: 2 registers "
                               "from 107: 022B 0000",
                           }));
    EXPECT_EQ(lines.streamBytes, faulty.size() + answer.size());
}

// Wireshark's packets of Modbus/TCP items: an ADU with its own id, from the
// same builder as a request sent; a faulty one as it came; and back, the
// RTU frame its ADU stands for, since its line carries no CRC.
TEST(ModbusTcpItems, WiresharkPacketsOfAdus)
{
    struct Packets : RtuItemSink {
        std::vector<Bytes> packets;
        std::vector<std::string> comments;
        void OnRtuItem(const RtuItem& item) override
        {
            unsigned char packet[ModbusTcpPacketRoom];
            const size_t n = item.mbap->fault.empty()
                                 ? PutModbusTcpPacket(item.bytes, item.count, item.mbap->header.transaction,
                                                      ModbusTcpAnswer, packet)
                                 : PutModbusTcpBytes(item.bytes, item.count, ModbusTcpAnswer, packet);
            packets.emplace_back(packet + ModbusTcpTagsLength, packet + n);
            char text[ItemTextRoom(RtuMaxFrame)];
            comments.emplace_back(text, WriteItemText(item, ItemPairing{}, text));
        }
    } sink;
    MbapItems items(sink);
    const Bytes stream = Hex("12 34 00 00 00 05 11 03 02 00 2A  00 01 00 00 00 06 11");
    items.Feed(stream.data(), stream.size());
    items.Finish();
    ASSERT_EQ(sink.packets.size(), 2u);
    EXPECT_EQ(sink.packets[0], Bytes(stream.begin(), stream.begin() + 11)) << "the ADU as it came";
    EXPECT_EQ(sink.packets[1], Bytes(stream.begin() + 11, stream.end())) << "the cut ADU as it came";

    // Back from the packet of the whole ADU, its line as comment.
    unsigned char rtu[RtuMaxFrame];
    const size_t frame = MbapToRtuFrame(stream.data(), 11, rtu);
    unsigned char packet[ModbusTcpPacketRoom];
    const size_t length = PutModbusTcpPacket(rtu, frame, 0x1234, ModbusTcpAnswer, packet);
    const WiresharkPacket carried = ReadWiresharkPacket(packet, length);
    unsigned char back[RtuMaxFrame];
    const unsigned char* bytes = nullptr;
    size_t count = 0;
    ASSERT_TRUE(RtuBytesOfWiresharkPacket(carried, sink.comments[0], back, bytes, count));
    EXPECT_EQ(Bytes(bytes, bytes + count), Bytes(rtu, rtu + frame)) << sink.comments[0];
}
