#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus_session.h"
#include "timed_scanner.h"

namespace {

// What the user sees of an item: its status, bytes, description (with the
// UART's errors) and time.
struct Shown {
    RtuStatus status;
    Bytes bytes;
    std::string description;
    int64_t timeUs;
};

class Items : public TimedItemSink {
public:
    std::vector<Shown> shown;

    void OnItem(const RtuItem& item, int64_t timeUs) override
    {
        char text[RtuDescriptionCapacity];
        const std::string description(text, DescribeRtuItem(item, text));
        if (!item.opens) {
            shown.back().bytes.insert(shown.back().bytes.end(), item.bytes, item.bytes + item.count);
            EXPECT_EQ(timeUs, shown.back().timeUs) << "a piece of noise keeps its first piece's time";
            return;
        }
        shown.push_back({ item.status, Bytes(item.bytes, item.bytes + item.count), description, timeUs });
    }
};

constexpr int64_t CharacterUs = 573;  // 11 bits at 19200 baud
constexpr int64_t Ms = 1000;
constexpr int64_t GapUs = 2005;       // 3.5 characters

TimedScannerSettings LineTiming()
{
    TimedScannerSettings timing;
    timing.stepUs = CharacterUs;
    timing.characterUs = CharacterUs;
    timing.gapUs = GapUs;
    return timing;
}

const Bytes kRequest = WithCrc({ 0x11, 0x03, 0x00, 0x6B, 0x00, 0x03 });
const Bytes kAnswer = WithCrc({ 0x11, 0x03, 0x06, 0x02, 0x2B, 0x00, 0x00, 0x00, 0x64 });

Bytes Join(const Bytes& a, const Bytes& b)
{
    Bytes joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    return joined;
}

// A frame holding a byte the line flagged is bad for that reason, its CRC
// checking or not; noise stays noise. The line's flags are told with the
// read that carries them, at their places among its bytes.
TEST(TimedScanner, TheLinesFlaggedBytesMakeTheirFramesBad)
{
    Bytes damaged = kRequest;
    damaged[7] ^= 1;
    const char* const request = "slave 17 request read holding registers: start 107, quantity 3";
    struct Case {
        const char* name;
        Bytes bytes;
        std::vector<LineFlag> flags;
        std::vector<Shown> shown;
    };
    const Case cases[] = {
        { "a request's byte 3 with a parity error", kRequest, { { 3, UartParityError } },
          { { RtuBad, kRequest, std::string(request) + " (parity error at byte 3)", 0 } } },
        { "a break in the answer after the request", Join(kRequest, kAnswer), { { 9, UartBreak } },
          { { RtuOk, kRequest, request, 0 },
            { RtuBad, kAnswer, "slave 17 answer read holding registers: 3 registers from 107: 022B 0000 0064 (break at byte 1)",
              0 } } },
        { "a frame whose CRC fails too", damaged, { { 0, UartFramingError } },
          { { RtuBad, damaged, "slave 17 read holding registers: CRC should be 76 87 (framing error at byte 0)", 0 } } },
        { "five of them: four told, the rest counted", kRequest,
          { { 0, UartParityError }, { 1, UartParityError }, { 2, UartFramingError }, { 3, UartParityOrFramingError },
            { 4, UartBreak } },
          { { RtuBad, kRequest,
              std::string(request) + " (parity error at byte 0; parity error at byte 1; framing error at byte 2; "
                                     "parity or framing error at byte 3; and 1 more)",
              0 } } },
        { "flagged noise", { 0x11, 0x77 }, { { 1, UartParityError } }, { { RtuNoise, { 0x11, 0x77 }, "", 0 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Items items;
        TimedScanner scanner(items, LineTiming());
        // The bytes in two reads, the flags in the read that carries each.
        const size_t half = c.bytes.size() / 2;
        std::vector<LineFlag> first, second;
        for (const LineFlag& flag : c.flags)
            (flag.at < half ? first : second).push_back(flag.at < half ? flag : LineFlag{ flag.at - half, flag.error });
        scanner.FeedRead(c.bytes.data(), half, 0, first.data(), first.size());
        scanner.FeedRead(c.bytes.data() + half, c.bytes.size() - half, 0, second.data(), second.size());
        scanner.Finish();
        ASSERT_EQ(items.shown.size(), c.shown.size());
        for (size_t i = 0; i < c.shown.size(); ++i) {
            EXPECT_EQ(items.shown[i].status, c.shown[i].status) << "item " << i;
            EXPECT_TRUE(items.shown[i].bytes == c.shown[i].bytes) << "item " << i;
            EXPECT_EQ(items.shown[i].description, c.shown[i].description) << "item " << i;
        }
    }
}

// A capture file's packets, stamped at their first bytes: each item at its
// first byte's time, and a silence between packets decides what a live
// line's would. A frame's start held across a silence waits for its rest;
// past the rest's time and the margin, it is given up as noise.
TEST(TimedScanner, PacketTimesStampTheItemsAndTheirSilencesDecide)
{
    const Bytes start(kAnswer.begin(), kAnswer.begin() + 5);
    const Bytes rest(kAnswer.begin() + 5, kAnswer.end());
    const int64_t restUs = static_cast<int64_t>(rest.size()) * CharacterUs;
    struct Packet {
        int64_t atUs;
        Bytes bytes;
    };
    struct Case {
        const char* name;
        std::vector<Packet> packets;
        std::vector<Shown> shown;
        size_t decidedBeforeEnd;  // items handed over before the capture's end
    };
    const Case cases[] = {
        { "a request, then its answer after a gap", { { 0, kRequest }, { 20 * Ms, kAnswer } },
          { { RtuOk, kRequest, "", 0 }, { RtuOk, kAnswer, "", 20 * Ms } }, 2 },
        { "an answer cut by a pause shorter than its rest and the margin", { { 0, start }, { 50 * Ms, rest } },
          { { RtuOk, kAnswer, "", 0 } }, 1 },
        { "a frame's start given up after a silence past its rest and the margin",
          { { 0, start }, { 5 * CharacterUs + restUs + QuietMarginUs + CharacterUs, kRequest } },
          { { RtuNoise, start, "", 0 }, { RtuOk, kRequest, "", 5 * CharacterUs + restUs + QuietMarginUs + CharacterUs } }, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Items items;
        TimedScanner scanner(items, LineTiming());
        for (const Packet& p : c.packets) scanner.FeedPacket(p.bytes.data(), p.bytes.size(), p.atUs, true);
        EXPECT_EQ(items.shown.size(), c.decidedBeforeEnd);
        scanner.Finish();
        ASSERT_EQ(items.shown.size(), c.shown.size());
        for (size_t i = 0; i < c.shown.size(); ++i) {
            EXPECT_EQ(items.shown[i].status, c.shown[i].status) << "item " << i;
            EXPECT_TRUE(items.shown[i].bytes == c.shown[i].bytes) << "item " << i;
            EXPECT_EQ(items.shown[i].timeUs, c.shown[i].timeUs) << "item " << i;
        }
    }
}

// A long run of noise comes in pieces, the first at its first byte's time,
// the others with it; and the line's clock offset is on every time.
TEST(TimedScanner, NoiseInPiecesKeepsItsFirstTime)
{
    Items items;
    TimedScannerSettings timing = LineTiming();
    timing.clockOffsetUs = 1000 * Ms;
    TimedScanner scanner(items, timing);
    Bytes noise(9000, 0x77);
    for (size_t at = 0; at < noise.size(); at += 100)
        scanner.FeedRead(noise.data() + at, 100, static_cast<int64_t>(at + 100) * CharacterUs);
    scanner.FeedRead(kRequest.data(), kRequest.size(), 9008 * CharacterUs);
    scanner.Finish();
    ASSERT_EQ(items.shown.size(), 2u);
    EXPECT_TRUE(items.shown[0].bytes == noise);
    EXPECT_EQ(items.shown[0].timeUs, 1000 * Ms + CharacterUs);
    EXPECT_EQ(items.shown[1].timeUs, 1000 * Ms + 9001 * CharacterUs);
}

}  // namespace
