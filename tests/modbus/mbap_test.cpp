// Modbus/TCP's framing: requests typed as for a serial device wrapped in
// their header; a stream read back whole whatever TCP did to its segments
// (every split of two merged ADUs, 1-byte and 7-byte pieces); every fault
// of a header, and a stream cut short; an ADU as the RTU frame it stands for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus_session.h"
#include "mbap.h"

namespace {

Bytes Hex(const char* text)
{
    bool ok = false;
    Bytes bytes = HexBytes(text, &ok);
    EXPECT_TRUE(ok) << text;
    return bytes;
}

Bytes Join(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// What the reader handed over, with its fault's words; unframed bytes of
// several pieces joined, as they are one run.
struct Got {
    MbapResult result;
    Bytes bytes;
    std::string text;
    bool operator==(const Got& o) const { return result == o.result && bytes == o.bytes && text == o.text; }
};

std::ostream& operator<<(std::ostream& out, const Got& g)
{
    out << "{" << g.result << ",";
    for (unsigned char b : g.bytes) out << " " << std::hex << unsigned(b) << std::dec;
    return out << ", \"" << g.text << "\"}";
}

struct Recorder : MbapSink {
    std::vector<Got> got;
    void OnMbapItem(const MbapItem& item) override
    {
        if (item.result == MbapWhole) {
            EXPECT_EQ(item.count, MbapLengthEnd + item.header.length);
            EXPECT_EQ(item.header.protocol, MbapModbusProtocol);
        }
        if (item.result == MbapUnframed && !got.empty() && got.back().result == MbapUnframed) {
            got.back().bytes.insert(got.back().bytes.end(), item.bytes, item.bytes + item.count);
            return;
        }
        got.push_back({ item.result, Bytes(item.bytes, item.bytes + item.count), MbapFaultText(item) });
    }
};

// The stream fed in pieces of piece bytes (0: all at once), then ended.
std::vector<Got> ReadInPieces(const Bytes& stream, size_t piece)
{
    Recorder recorder;
    MbapReader reader(recorder);
    if (!piece) piece = stream.size() ? stream.size() : 1;
    for (size_t at = 0; at < stream.size(); at += piece) {
        const Bytes part(stream.begin() + at, stream.begin() + std::min(stream.size(), at + piece));
        reader.Feed(part.data(), part.size());
        EXPECT_LE(reader.Held(), MbapMaxAdu);
    }
    reader.Finish();
    EXPECT_EQ(reader.Held(), 0u);
    return recorder.got;
}

Got Whole(const Bytes& adu)
{
    return { MbapWhole, adu, "" };
}

const Bytes ReadRequest = Hex("00 01 00 00 00 06 11 03 00 6B 00 03");
const Bytes ReadAnswer = Hex("00 01 00 00 00 09 11 03 06 02 2B 00 00 00 64");
const Bytes Exception = Hex("00 02 00 00 00 03 11 83 02");

// The longest ADU: a read answer of 125 registers.
Bytes LongestAdu()
{
    Bytes adu = Hex("12 34 00 00 00 FE 01 03 FA");
    for (unsigned i = 0; adu.size() < MbapMaxAdu; ++i) adu.push_back(static_cast<unsigned char>(i));
    return adu;
}

}  // namespace

// The bytes typed for a serial device, wrapped: the id, protocol 0, the
// length of what follows.
TEST(Mbap, ARequestTypedAsForASerialDeviceIsWrapped)
{
    const Bytes longestBody(MbapLongestLength, 0x42);
    const struct {
        uint16_t transaction;
        Bytes typed;
        Bytes adu;  // empty: refused
    } cases[] = {
        { 1, Hex("11 03 00 6B 00 03"), ReadRequest },
        { 0xABCD, Hex("01 06 00 01 00 03"), Hex("AB CD 00 00 00 06 01 06 00 01 00 03") },
        { 0xFFFF, Hex("00 08"), Hex("FF FF 00 00 00 02 00 08") },
        { 7, longestBody, Join({ Hex("00 07 00 00 00 FE"), longestBody }) },
        { 1, Hex("11"), {} },
        { 1, Bytes(MbapLongestLength + 1, 0x42), {} },
    };
    for (const auto& c : cases) {
        Bytes adu(MbapMaxAdu + 1, 0xEE);
        const size_t n = WrapMbap(c.transaction, c.typed.data(), c.typed.size(), adu.data());
        EXPECT_EQ(Bytes(adu.begin(), adu.begin() + n), c.adu) << c.typed.size() << " bytes";
        EXPECT_EQ(adu[n], 0xEE) << "written past the ADU";
    }
}

// An ADU as the RTU frame the describers know: its unit and PDU, their CRC.
TEST(Mbap, AnAduIsTheRtuFrameItStandsFor)
{
    const struct {
        Bytes adu;
        Bytes frame;  // empty: no frame
    } cases[] = {
        { ReadRequest, Hex("11 03 00 6B 00 03 76 87") },
        { ReadAnswer, Hex("11 03 06 02 2B 00 00 00 64 C8 BA") },
        { Exception, Hex("11 83 02 C1 34") },
        { Hex("00 01 00 00 00 02 11 03"), Hex("11 03 4D E1") },
        { Hex("00 01 00 00 00 01 11"), {} },
    };
    for (const auto& c : cases) {
        unsigned char frame[RtuMaxFrame];
        const size_t n = MbapToRtuFrame(c.adu.data(), c.adu.size(), frame);
        EXPECT_EQ(Bytes(frame, frame + n), c.frame);
    }
    const Bytes longest = LongestAdu();
    unsigned char frame[RtuMaxFrame];
    EXPECT_EQ(MbapToRtuFrame(longest.data(), longest.size(), frame), RtuMaxFrame);
}

// A request and its answer merged into one segment, cut at every place
// into two: both come out whole, once, in order.
TEST(Mbap, TwoMergedAdusSplitAnywhereComeOutWhole)
{
    const Bytes stream = Join({ ReadRequest, ReadAnswer });
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        Recorder recorder;
        MbapReader reader(recorder);
        reader.Feed(stream.data(), cut);
        reader.Feed(stream.data() + cut, stream.size() - cut);
        EXPECT_EQ(reader.Held(), 0u) << "cut at " << cut;
        EXPECT_EQ(recorder.got, (std::vector<Got>{ Whole(ReadRequest), Whole(ReadAnswer) })) << "cut at " << cut;
    }
}

// A session as a gateway's segments bring it: all at once, a byte at a
// time, 7 bytes at a time (never on an ADU's bounds); the longest ADU too.
TEST(Mbap, AStreamInPiecesOfAnySizeComesOutWhole)
{
    const Bytes longest = LongestAdu();
    const Bytes stream = Join({ ReadRequest, ReadAnswer, Exception, longest, ReadRequest });
    const std::vector<Got> expected = { Whole(ReadRequest), Whole(ReadAnswer), Whole(Exception), Whole(longest),
                                        Whole(ReadRequest) };
    for (size_t piece : { 0, 1, 7, 13 }) EXPECT_EQ(ReadInPieces(stream, piece), expected) << piece << "-byte pieces";
}

// Each fault of a header, and a stream cut short, as the user reads them;
// the same whatever the pieces.
TEST(Mbap, EveryHeaderFaultIsItsOwnResult)
{
    const struct {
        const char* name;
        Bytes stream;
        std::vector<Got> expected;
    } cases[] = {
        { "another protocol", Join({ Hex("00 01 00 01 00 06"), Hex("11 03 00 6B 00 03"), ReadRequest }),
          { { MbapOtherProtocol, Hex("00 01 00 01 00 06"), "protocol id 1, not Modbus (0)" },
            { MbapUnframed, Join({ Hex("11 03 00 6B 00 03"), ReadRequest }), "after a faulty header, framed no further" } } },
        { "length 1", Hex("00 01 00 00 00 01 11"),
          { { MbapLengthTooShort, Hex("00 01 00 00 00 01"), "length 1, shorter than a unit and a function code (2)" },
            { MbapUnframed, Hex("11"), "after a faulty header, framed no further" } } },
        { "length 0", Hex("00 01 00 00 00 00"),
          { { MbapLengthTooShort, Hex("00 01 00 00 00 00"), "length 0, shorter than a unit and a function code (2)" } } },
        { "length 255", Join({ Hex("00 01 00 00 00 FF"), Bytes(255, 0) }),
          { { MbapLengthTooLong, Hex("00 01 00 00 00 FF"), "length 255, longer than a unit and the longest PDU (254)" },
            { MbapUnframed, Bytes(255, 0), "after a faulty header, framed no further" } } },
        { "a whole one, then a fault", Join({ ReadAnswer, Hex("00 02 12 34 00 06") }),
          { Whole(ReadAnswer), { MbapOtherProtocol, Hex("00 02 12 34 00 06"), "protocol id 4660, not Modbus (0)" } } },
        { "cut inside the ADU", Join({ ReadRequest, Hex("00 01 00 00 00 06 11 03 00") }),
          { Whole(ReadRequest), { MbapCut, Hex("00 01 00 00 00 06 11 03 00"), "cut after 9 of 12 bytes" } } },
        { "cut after the length", Hex("00 01 00 00 00 06"),
          { { MbapCut, Hex("00 01 00 00 00 06"), "cut after 6 of 12 bytes" } } },
        { "cut inside the header", Hex("00 01 00"), { { MbapCut, Hex("00 01 00"), "cut after 3 bytes, inside the header" } } },
        { "nothing", {}, {} },
    };
    for (const auto& c : cases)
        for (size_t piece : { 0, 1, 7 }) EXPECT_EQ(ReadInPieces(c.stream, piece), c.expected) << c.name << ", pieces of " << piece;
}

// An ADU cut so far, by its header where it came; a new stream (a
// connection made again) forgets the old one's fault and its held bytes.
TEST(Mbap, ANewStreamStartsAfresh)
{
    Recorder recorder;
    MbapReader reader(recorder);
    const Bytes bad = Hex("00 01 00 07 00 06");
    reader.Feed(bad.data(), bad.size());
    EXPECT_TRUE(reader.Lost());
    reader.Reset();
    EXPECT_FALSE(reader.Lost());
    reader.Feed(ReadRequest.data(), 4);
    EXPECT_EQ(reader.Held(), 4u);
    EXPECT_EQ(reader.Due(), 0u);
    reader.Feed(ReadRequest.data() + 4, 5);
    EXPECT_EQ(reader.Held(), 9u);
    EXPECT_EQ(reader.Due(), ReadRequest.size());
    reader.Reset();
    EXPECT_EQ(reader.Held(), 0u);
    EXPECT_EQ(reader.Due(), 0u);
    reader.Feed(ReadAnswer.data(), ReadAnswer.size());
    reader.Feed(Exception.data(), 8);
    reader.Finish();
    EXPECT_EQ(recorder.got, (std::vector<Got>{ { MbapOtherProtocol, bad, "protocol id 7, not Modbus (0)" },
                                                Whole(ReadAnswer),
                                                { MbapCut, Hex("00 02 00 00 00 03 11 83"), "cut after 8 of 9 bytes" } }));
}

TEST(Mbap, TheHeaderAsRead)
{
    const MbapHeader header = ReadMbapHeader(ReadAnswer.data(), ReadAnswer.size());
    EXPECT_EQ(header.transaction, 1);
    EXPECT_EQ(header.protocol, 0);
    EXPECT_EQ(header.length, 9);
    EXPECT_EQ(header.unit, 0x11);
    EXPECT_EQ(ReadMbapHeader(Hex("AB CD 00 00 00 02").data(), MbapLengthEnd).transaction, 0xABCD);
}
