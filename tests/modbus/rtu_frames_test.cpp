/*
 * Builds Modbus RTU byte streams out of frames, noise and damage, and checks how RtuFrameScanner
 * cuts them into items that are ok, bad or noise. Scan feeds a stream in pieces of random size,
 * calls Finish and returns what Collector gathered, which the tests compare with tables or with
 * generated sessions. Order within a stream matters: an answer is described with the help of the
 * request before it, and whether doubtful bytes count as a frame depends on what stands next to
 * them. The generators are seeded with constants, so a failing run can be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bus_session.h"
#include "crc16.h"
#include "rtu_frames.h"

namespace {

// One whole item with its own copy of the bytes, so it can be examined after the scanner is gone.
// For a frame the bytes include the CRC; for noise the description is empty.
struct Item {
    RtuStatus status;
    Bytes bytes;
    std::string description;
};

// Gathers the items of a stream, a long noise run's pieces as one item.
class Collector : public RtuItemSink {
public:
    std::vector<Item> items;

    // A piece with opens set starts a new item and later pieces are added to the last one, so
    // 10000 bytes of noise handed over in several calls end up as one Item. The first call must
    // have opens set, since back() on an empty vector is undefined.
    void OnRtuItem(const RtuItem& item) override
    {
        if (item.opens) {
            char description[RtuDescriptionCapacity];
            // The description is taken once, from the opening piece. DescribeRtuItem's result is
            // the length of the text it put into the buffer.
            items.push_back({ item.status, {}, std::string(description, DescribeRtuItem(item, description)) });
        }
        // Outside the if, because the opening piece carries bytes as well; the item pushed above
        // starts out empty.
        items.back().bytes.insert(items.back().bytes.end(), item.bytes, item.bytes + item.count);
    }
};

// The items of stream, fed to the scanner in pieces of random size.
std::vector<Item> Scan(const Bytes& stream, std::mt19937& rng)
{
    // Declared before the scanner that reports to it, so it is destroyed after it.
    Collector collector;
    RtuFrameScanner scanner(collector);
    for (size_t at = 0; at < stream.size();) {
        // From 1 to 5000 bytes, cut down to what is left. Frames are thus split at arbitrary
        // places between two Feed calls, and the result must not depend on where. The template
        // argument is spelled out because std::min needs both sides to be of one type.
        const size_t piece = std::min<size_t>(stream.size() - at, 1 + rng() % 5000);
        scanner.Feed(stream.data() + at, piece);
        at += piece;
    }
    // The end of the stream is a boundary like a frame's, and this call is what announces it.
    // Cases such as a damaged last frame depend on it, so the items are read only afterwards.
    scanner.Finish();
    return collector.items;
}

// For streams written out by hand: a new generator with the same seed on every call, so a case
// gets the same pieces whichever tests ran before it.
std::vector<Item> Scan(const Bytes& stream)
{
    std::mt19937 rng(1);
    return Scan(stream, rng);
}

// Running the CRC over a frame together with its own CRC, low byte first, leaves 0, so the two
// last bytes need not be split off and compared. 01 03 00 00 00 01 84 0A checks; with 0A 84 at the
// end it does not.
bool Checks(const Bytes& frame)
{
    return ModbusCrc16Update(ModbusCrc16Start, frame.data(), static_cast<unsigned>(frame.size())) == 0;
}

// Every byte of the stream in exactly one item, in order.
void ExpectEveryByteOnce(const std::vector<Item>& items, const Bytes& stream)
{
    Bytes joined;
    for (const Item& item : items) joined.insert(joined.end(), item.bytes.begin(), item.bytes.end());
    // Comparing the joined bytes catches a byte that is lost, repeated or out of order, but not a
    // wrong cut between items, which the tests check themselves. Wrapping the comparison in
    // EXPECT_TRUE keeps a failure to two sizes instead of a dump of the whole stream.
    EXPECT_TRUE(joined == stream) << "the items hold " << joined.size() << " bytes of " << stream.size();
}

// The rows form one conversation, and their order is part of the test. "19 coils from 19" takes
// both numbers from the request in the row above, as the answer holds just three bytes of bits.
// Where no request is waiting, the text has less to say: "1 byte of coils: 10100000". Moving or
// inserting a row can change the description of the next one.
struct Published {
    Bytes frame;  // without its CRC
    // Coils are written in address order, which is lowest bit first: CD is 11001101 and reads
    // 10110011. The last byte is cut to the quantity: 19 coils are 8 + 8 + 3, so 05 shows as 101.
    const char* description;
};

// Requests and answers in the Modbus protocol's published examples, slave
// 17 (0x11), as a master and a slave exchange them on one line.
const Published kPublished[] = {
    { { 0x11, 0x01, 0x00, 0x13, 0x00, 0x13 }, "slave 17 request read coils: start 19, quantity 19" },
    { { 0x11, 0x01, 0x03, 0xCD, 0x6B, 0x05 }, "slave 17 answer read coils: 19 coils from 19: 10110011 11010110 101" },
    { { 0x11, 0x02, 0x00, 0xC4, 0x00, 0x16 }, "slave 17 request read discrete inputs: start 196, quantity 22" },
    { { 0x11, 0x02, 0x03, 0xAC, 0xDB, 0x35 },
      "slave 17 answer read discrete inputs: 22 inputs from 196: 00110101 11011011 101011" },
    { { 0x11, 0x03, 0x00, 0x6B, 0x00, 0x03 }, "slave 17 request read holding registers: start 107, quantity 3" },
    { { 0x11, 0x03, 0x06, 0x02, 0x2B, 0x00, 0x00, 0x00, 0x64 },
      "slave 17 answer read holding registers: 3 registers from 107: 022B 0000 0064" },
    { { 0x11, 0x04, 0x00, 0x08, 0x00, 0x01 }, "slave 17 request read input registers: start 8, quantity 1" },
    { { 0x11, 0x04, 0x02, 0x00, 0x0A }, "slave 17 answer read input registers: 1 register from 8: 000A" },
    { { 0x11, 0x05, 0x00, 0xAC, 0xFF, 0x00 }, "slave 17 request write single coil: coil 172 on" },
    { { 0x11, 0x05, 0x00, 0xAC, 0xFF, 0x00 }, "slave 17 answer write single coil: coil 172 on" },
    { { 0x11, 0x06, 0x00, 0x01, 0x00, 0x03 }, "slave 17 request write single register: register 1 = 0003" },
    { { 0x11, 0x06, 0x00, 0x01, 0x00, 0x03 }, "slave 17 answer write single register: register 1 = 0003" },
    { { 0x11, 0x07 }, "slave 17 request read exception status" },
    { { 0x11, 0x07, 0x6D }, "slave 17 answer read exception status: status 6D" },
    { { 0x11, 0x08, 0x00, 0x00, 0xA5, 0x37 }, "slave 17 request diagnostics: sub-function 0, data A537" },
    { { 0x11, 0x08, 0x00, 0x00, 0xA5, 0x37 }, "slave 17 answer diagnostics: sub-function 0, data A537" },
    { { 0x11, 0x0B }, "slave 17 request get comm event counter" },
    { { 0x11, 0x0B, 0xFF, 0xFF, 0x01, 0x08 }, "slave 17 answer get comm event counter: status FFFF, event count 264" },
    { { 0x11, 0x0C }, "slave 17 request get comm event log" },
    { { 0x11, 0x0C, 0x08, 0x00, 0x00, 0x01, 0x08, 0x01, 0x21, 0x20, 0x00 },
      "slave 17 answer get comm event log: status 0000, event count 264, message count 289, 2 events" },
    { { 0x11, 0x0F, 0x00, 0x13, 0x00, 0x0A, 0x02, 0xCD, 0x01 },
      "slave 17 request write multiple coils: start 19, quantity 10: 10110011 10" },
    { { 0x11, 0x0F, 0x00, 0x13, 0x00, 0x0A }, "slave 17 answer write multiple coils: start 19, quantity 10" },
    { { 0x11, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02 },
      "slave 17 request write multiple registers: start 1, quantity 2: 000A 0102" },
    { { 0x11, 0x10, 0x00, 0x01, 0x00, 0x02 }, "slave 17 answer write multiple registers: start 1, quantity 2" },
    { { 0x11, 0x11 }, "slave 17 request report server id" },
    { { 0x11, 0x11, 0x02, 0x11, 0xFF }, "slave 17 answer report server id: 2 bytes" },
    { { 0x11, 0x14, 0x0E, 0x06, 0x00, 0x04, 0x00, 0x01, 0x00, 0x02, 0x06, 0x00, 0x03, 0x00, 0x09, 0x00, 0x02 },
      "slave 17 request read file record: 14 bytes" },
    { { 0x11, 0x14, 0x0C, 0x05, 0x06, 0x0D, 0xFE, 0x00, 0x20, 0x05, 0x06, 0x33, 0xCD, 0x00, 0x40 },
      "slave 17 answer read file record: 12 bytes" },
    { { 0x11, 0x15, 0x0D, 0x06, 0x00, 0x04, 0x00, 0x07, 0x00, 0x03, 0x06, 0xAF, 0x04, 0xBE, 0x10, 0x0D },
      "slave 17 request write file record: 13 bytes" },
    { { 0x11, 0x16, 0x00, 0x04, 0x00, 0xF2, 0x00, 0x25 },
      "slave 17 request mask write register: register 4, AND mask 00F2, OR mask 0025" },
    { { 0x11, 0x17, 0x00, 0x03, 0x00, 0x06, 0x00, 0x0E, 0x00, 0x03, 0x06, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF },
      "slave 17 request read/write multiple registers: read start 3, quantity 6, write start 14, quantity 3: "
      "00FF 00FF 00FF" },
    { { 0x11, 0x17, 0x0C, 0x00, 0xFE, 0x0A, 0xCD, 0x00, 0x01, 0x00, 0x03, 0x00, 0x0D, 0x00, 0xFF },
      "slave 17 answer read/write multiple registers: 6 registers from 3: 00FE 0ACD 0001 0003 000D 00FF" },
    { { 0x11, 0x18, 0x04, 0xDE }, "slave 17 request read fifo queue: FIFO address 1246" },
    { { 0x11, 0x18, 0x00, 0x06, 0x00, 0x02, 0x01, 0xB8, 0x12, 0x84 },
      "slave 17 answer read fifo queue: 2 values: 01B8 1284" },
    { { 0x11, 0x2B, 0x0E, 0x01, 0x00 }, "slave 17 request read device identification: read device id code 1, object 0" },
    { { 0x11, 0x2B, 0x0E, 0x01, 0x01, 0x00, 0x00, 0x03, 0x00, 0x05, 'N', 'u', 'v', 'a', 'k', 0x01, 0x04, 'D', 'X',
        '-', '1', 0x02, 0x04, 'V', '1', '.', '0' },
      "slave 17 answer read device identification: conformity 01, 3 objects: 0 \"Nuvak\", 1 \"DX-1\", 2 \"V1.0\"" },
    { { 0x0A, 0x01, 0x04, 0xA1, 0x00, 0x01 }, "slave 10 request read coils: start 1185, quantity 1" },
    { { 0x0A, 0x81, 0x02 }, "slave 10 exception read coils: illegal data address" },
    { { 0x00, 0x06, 0x00, 0x01, 0x00, 0x03 }, "slave 0 request write single register: register 1 = 0003" },
    { { 0x11, 0x41, 0x12, 0x34 }, "slave 17 function 65" },
    { { 0x11, 0x03, 0x02, 0x12, 0x34 }, "slave 17 answer read holding registers: 1 register: 1234" },
    { { 0x11, 0x01, 0x01, 0x05 }, "slave 17 answer read coils: 1 byte of coils: 10100000" },
    // A Python Modbus stack's framer tests: the same read from slave 0, 17
    // and 255, each with its answer and an exception.
    { { 0x00, 0x03, 0x00, 0x7C, 0x00, 0x02 }, "slave 0 request read holding registers: start 124, quantity 2 "
      "(breaks the protocol: a broadcast cannot read: no slave answers it)" },
    { { 0x00, 0x03, 0x04, 0x00, 0x8D, 0x00, 0x8E },
      "slave 0 answer read holding registers: 2 registers from 124: 008D 008E "
      "(breaks the protocol: slave 0 is the broadcast address and gets no answer)" },
    { { 0x00, 0x83, 0x02 },
      "slave 0 exception read holding registers: illegal data address "
      "(breaks the protocol: slave 0 is the broadcast address and gets no answer)" },
    { { 0x11, 0x03, 0x00, 0x7C, 0x00, 0x02 }, "slave 17 request read holding registers: start 124, quantity 2" },
    { { 0x11, 0x03, 0x04, 0x00, 0x8D, 0x00, 0x8E },
      "slave 17 answer read holding registers: 2 registers from 124: 008D 008E" },
    { { 0x11, 0x83, 0x02 }, "slave 17 exception read holding registers: illegal data address" },
    { { 0xFF, 0x03, 0x00, 0x7C, 0x00, 0x02 },
      "slave 255 request read holding registers: start 124, quantity 2 (breaks the protocol: slave 255, at most 247)" },
    { { 0xFF, 0x03, 0x04, 0x00, 0x8D, 0x00, 0x8E },
      "slave 255 answer read holding registers: 2 registers from 124: 008D 008E "
      "(breaks the protocol: slave 255, at most 247)" },
    { { 0xFF, 0x83, 0x02 },
      "slave 255 exception read holding registers: illegal data address (breaks the protocol: slave 255, at most 247)" },
};

TEST(RtuFrames, PublishedExchangesOnOneLineAreRecoveredAndDescribed)
{
    std::vector<Bytes> frames;
    // One frame per row in table order, so the same index serves the frames, the items and the
    // table in the loop below.
    for (const Published& p : kPublished) frames.push_back(WithCrc(p.frame));
    const std::vector<Item> items = Scan(Concatenate(frames));
    // Has to hold before the loop, which uses the index of an item in the two other lists.
    ASSERT_EQ(items.size(), frames.size());
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(kPublished[i].description);
        // Ok even for the rows that break the protocol, such as slave 255: among recovered frames
        // a breach shows in the description, not in the status.
        EXPECT_EQ(items[i].status, RtuOk);
        EXPECT_TRUE(items[i].bytes == frames[i]);
        EXPECT_EQ(items[i].description, kPublished[i].description);
    }
}

// A stream given as its pieces and the items that should come out. The test does nothing but join
// the pieces; the rows themselves call WithCrc, Hurt or neither.
struct StreamCase {
    const char* name;
    std::vector<Bytes> pieces;  // each a frame with its CRC unless crc is false
    // One status per item, not per piece: a frame of function 65 with FF after it is two pieces
    // but a single run of noise. The number of items is checked against this list.
    std::vector<RtuStatus> statuses;
    // May be shorter than the statuses or left empty; items past its end have just their status
    // checked.
    std::vector<std::string> descriptions;  // "" where none is checked
};

// A request that leaves slave 1 with an answer due, so what follows it in a stream may be
// described as that answer. These constants are built when the program starts, in the order they
// stand here, so they must stay above the tables that copy them.
const Bytes kRead = WithCrc({ 0x01, 0x03, 0x00, 0x00, 0x00, 0x01 });    // 01 03 00 00 00 01 84 0A
// Answers kRead with one register, 002A. With no request before it, it is still recognised as an
// answer, but the text cannot say which register it came from.
const Bytes kAnswer = WithCrc({ 0x01, 0x03, 0x02, 0x00, 0x2A });        // 01 03 02 00 2A 39 9B
// Flips a single bit, which a CRC-16 always notices. Hurt(kAnswer, 4) turns the data byte 2A into
// 3A, and the expected message then gives the CRC of the changed bytes, 38 57. The frame is a
// copy, so the constants stay whole; at must lie within it.
Bytes Hurt(Bytes frame, size_t at) { frame[at] ^= 0x10; return frame; }
// The two CRC bytes swapped, as the window shows them: high byte first.
Bytes Swapped(Bytes frame) { std::swap(frame[frame.size() - 2], frame[frame.size() - 1]); return frame; }
// Builds an answer whose length cannot be guessed from an ordinary diagnostics echo. It has 8
// bytes of head, 108 of data and 2 of CRC, 118 in all, which is why the damaged case uses index
// 117 to hit the last CRC byte.
Bytes Statistics()
{
    // Sub-function 0015 is 21 and the data word is 0003, as in the request; the last two bytes are
    // the count of data bytes, 108.
    Bytes frame = { 0x01, 0x08, 0x00, 0x15, 0x00, 0x03, 0x00, 108 };
    // The cast keeps the low 8 bits, so the values wrap: 37 * 7 = 259 becomes 3. As 7 is odd, none
    // of the 108 bytes repeats, and a shifted or lost byte would show.
    for (unsigned i = 0; i < 108; ++i) frame.push_back(static_cast<unsigned char>(i * 7));
    return WithCrc(frame);
}
const Bytes kStatistics = Statistics();  // 118 bytes

// The cases mark how much evidence a frame needs. A frame of a listed function stands on its CRC
// even with noise on both sides. One of an unlisted function, such as 65, also needs a frame or
// the end after it, with a short glitch allowed between: one byte is passed over, three make the
// whole run noise. A frame with a wrong CRC is bad next to a recovered frame, while one cut short,
// 5 of 7 bytes, is noise.
const StreamCase kStreams[] = {
    { "noise before, between and after", { { 0xFF, 0x00 }, kRead, { 0x55 }, kAnswer, { 0x99 } },
      { RtuNoise, RtuOk, RtuNoise, RtuOk, RtuNoise }, {} },
    { "a bad frame between recovered ones", { kRead, Hurt(kAnswer, 4), kRead },
      { RtuOk, RtuBad, RtuOk }, { "", "slave 1 read holding registers: CRC should be 38 57", "" } },
    { "a bad exception between recovered ones", { kRead, { 0x11, 0x83, 0x02, 0xC1, 0x35 }, kRead },
      { RtuOk, RtuBad, RtuOk }, { "", "slave 17 exception read holding registers: CRC should be C1 34", "" } },
    { "a bad frame before the end", { kRead, Hurt(kRead, 3) }, { RtuOk, RtuBad }, {} },
    { "the stream ends inside a frame", { kRead, Bytes(kAnswer.begin(), kAnswer.begin() + 5) },
      { RtuOk, RtuNoise }, {} },
    { "another function only where a frame follows", { WithCrc({ 0x01, 0x41, 0x07 }), kRead, WithCrc({ 0x01, 0x42 }) },
      { RtuOk, RtuOk, RtuOk }, { "slave 1 function 65", "", "slave 1 function 66" } },
    { "another function with noise after it stays noise", { WithCrc({ 0x01, 0x41, 0x09 }), { 0xFF } },
      { RtuNoise }, {} },
    { "another function and its exception", { WithCrc({ 0x01, 0x41, 0x01, 0x02 }), WithCrc({ 0x01, 0xC1, 0x01 }), kRead },
      { RtuOk, RtuOk, RtuOk }, { "slave 1 function 65", "slave 1 exception function 65: illegal function", "" } },
    { "another function, a turnaround glitch, a listed frame", { WithCrc({ 0x01, 0x41, 0x01, 0x02 }), { 0x00 }, kRead },
      { RtuOk, RtuNoise, RtuOk }, { "slave 1 function 65", "", "" } },
    { "three glitch bytes are noise that ends the run", { WithCrc({ 0x01, 0x41, 0x01, 0x02 }), { 0x00, 0xFF, 0x00 }, kRead },
      { RtuNoise, RtuOk }, {} },
    // 01 41 01 02 D1 9D, then bytes that make 9D ... a read of coils of a
    // frame's length up to the next frame: no bad frame starts inside a
    // frame that checks.
    { "no bad frame inside a frame that checks",
      { kAnswer, WithCrc({ 0x01, 0x41, 0x01, 0x02 }), { 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07 }, kRead },
      { RtuOk, RtuNoise, RtuOk }, {} },
    { "an answer with no request is still an answer", { kAnswer },
      { RtuOk }, { "slave 1 answer read holding registers: 1 register: 002A" } },
    { "a read answer after another slave's request", { WithCrc({ 0x02, 0x03, 0x00, 0x10, 0x00, 0x01 }), kAnswer },
      { RtuOk, RtuOk }, { "", "slave 1 answer read holding registers: 1 register: 002A" } },
    // Diagnostics' statistics answer a count word and 54 words, not an echo.
    { "diagnostics' statistics taken at their length",
      { WithCrc({ 0x01, 0x08, 0x00, 0x15, 0x00, 0x03 }), kStatistics, kRead },
      { RtuOk, RtuOk, RtuOk }, { "", "slave 1 answer diagnostics: sub-function 21, data 0003: 108 bytes", "" } },
    { "diagnostics' statistics answered by an echo all the same",
      { WithCrc({ 0x01, 0x08, 0x00, 0x15, 0x00, 0x03 }), WithCrc({ 0x01, 0x08, 0x00, 0x15, 0x00, 0x03 }), kRead },
      { RtuOk, RtuOk, RtuOk }, { "", "slave 1 answer diagnostics: sub-function 21, data 0003", "" } },
    { "diagnostics' statistics with a bad CRC", { WithCrc({ 0x01, 0x08, 0x00, 0x15, 0x00, 0x03 }), Hurt(kStatistics, 117), kRead },
      { RtuOk, RtuBad, RtuOk }, {} },
};

TEST(RtuFrames, StreamsOfFramesNoiseAndDamage)
{
    for (const StreamCase& c : kStreams) {
        SCOPED_TRACE(c.name);
        const Bytes stream = Concatenate(c.pieces);
        const std::vector<Item> items = Scan(stream);
        // Comes before the count is asserted, so a stream with the wrong number of items still
        // reports whether bytes were lost.
        ExpectEveryByteOnce(items, stream);
        ASSERT_EQ(items.size(), c.statuses.size());
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].status, c.statuses[i]) << "item " << i;
            // The size is tested first because the list of descriptions may be shorter than the
            // list of items.
            if (i < c.descriptions.size() && !c.descriptions[i].empty()) {
                EXPECT_EQ(items[i].description, c.descriptions[i]) << "item " << i;
            }
            // Applies to noise in every case, so the rows need not spell out an empty description
            // for it.
            if (items[i].status == RtuNoise) {
                EXPECT_EQ(items[i].description, "");
            }
        }
    }
}

// One frame pasted alone, as a user checks what is wrong with it: the
// start of the capture is a boundary like a frame's, so a frame of its
// function's length up to the end is bad, and says what its CRC should be.
// After a cut frame's tail the same bytes are noise, a tail never a made-up
// frame; only a CRC sent high byte first, as sure an end as one that
// checks, makes a frame of them there.
TEST(RtuFrames, AFrameAloneIsBadAndAfterACutFramesTailNoiseUnlessItsCrcIsSwapped)
{
    const struct {
        const char* name;
        // Written out with its CRC bytes, since a wrong CRC is the point of each row; WithCrc
        // would make it right. The second row ends in 39 9B, which belongs to kAnswer.
        Bytes frame;
        const char* description;
        bool afterTail;  // still a bad frame after the tail
    } lone[] = {
        { "a flipped CRC byte", { 0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0B },
          "slave 1 read holding registers: CRC should be 84 0A", false },
        { "another frame's CRC", { 0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x39, 0x9B },
          "slave 1 read holding registers: CRC should be 84 0A", false },
        { "a swapped CRC", { 0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x0A, 0x84 },
          "slave 1 read holding registers: CRC sent high byte first, should be 84 0A", true },
        { "an exception frame", { 0x11, 0x83, 0x02, 0xC1, 0x35 },
          "slave 17 exception read holding registers: CRC should be C1 34", false },
    };
    // The last five bytes of kRead, as left when a recording starts three bytes into a frame. They
    // end in a CRC, but the frame that CRC would prove is not there.
    const Bytes tail(kRead.begin() + 3, kRead.end());  // 00 00 01 84 0A
    for (const auto& c : lone) {
        SCOPED_TRACE(c.name);
        // The start and the end of the stream are the only boundaries here, and together they are
        // enough to call the bytes a bad frame.
        const std::vector<Item> alone = Scan(c.frame);
        ASSERT_EQ(alone.size(), 1u);
        EXPECT_EQ(alone[0].status, RtuBad);
        EXPECT_EQ(alone[0].description, c.description);

        // Before a frame of its slave (its answer), likewise.
        const Bytes answer = c.frame[0] == 0x01 ? kAnswer : WithCrc({ 0x11, 0x03, 0x00, 0x6B, 0x00, 0x03 });
        // The good frame behind it takes over the part of the end of the stream, and the verdict
        // and text must be the same. For slave 17 a frame of that slave is used in place of
        // kAnswer.
        const std::vector<Item> answered = Scan(Concatenate({ c.frame, answer }));
        ASSERT_EQ(answered.size(), 2u);
        EXPECT_EQ(answered[0].description, c.description);
        EXPECT_EQ(answered[1].status, RtuOk);

        // Now the start of the stream belongs to the tail, so nothing vouches for the place where
        // the frame begins.
        const Bytes stream = Concatenate({ tail, c.frame });
        const std::vector<Item> cut = Scan(stream);
        ExpectEveryByteOnce(cut, stream);
        if (!c.afterTail) {
            // Tail and frame merge into one run of noise, so there is one item and no description
            // to compare; the checks below are for the swapped CRC alone.
            ASSERT_EQ(cut.size(), 1u);
            EXPECT_EQ(cut[0].status, RtuNoise);
            continue;
        }
        ASSERT_EQ(cut.size(), 2u);
        EXPECT_EQ(cut[0].status, RtuNoise);
        EXPECT_EQ(cut[1].status, RtuBad);
        EXPECT_EQ(cut[1].description, c.description);
    }
}

// A CRC sent high byte first ends its frame as surely as one that checks:
// between good frames, at either end and alone it is a bad frame that says
// so, and a damaged frame before it is bad up to it. With noise on both
// sides such a match is chance, and noise.
TEST(RtuFrames, ASwappedCrcIsNamedAndEndsItsFrame)
{
    // 01 03 00 00 00 01 0A 84, the bytes of kRead with the CRC turned round.
    const Bytes swapped = Swapped(kRead);
    const std::string named = "slave 1 read holding registers: CRC sent high byte first, should be 84 0A";
    // Three bytes on each side, enough that no good frame or end of the stream touches the swapped
    // frame.
    const Bytes noise = { 0x99, 0x55, 0x99 };
    const struct {
        const char* name;
        std::vector<Bytes> pieces;
        std::vector<RtuStatus> statuses;
        // Also serves the case that expects noise: it points at the single noise item, whose
        // status makes the loop skip the checks on the frame.
        size_t at;  // the swapped frame's item
    } cases[] = {
        { "between good frames", { kAnswer, swapped, kAnswer }, { RtuOk, RtuBad, RtuOk }, 1 },
        { "at the start", { swapped, kAnswer }, { RtuBad, RtuOk }, 0 },
        { "at the end", { kAnswer, swapped }, { RtuOk, RtuBad }, 1 },
        { "noise before, a frame after", { noise, swapped, kAnswer }, { RtuNoise, RtuBad, RtuOk }, 1 },
        { "a frame before, noise after", { kAnswer, swapped, noise }, { RtuOk, RtuBad, RtuNoise }, 1 },
        { "after a damaged frame", { kRead, Hurt(kAnswer, 4), swapped, kAnswer }, { RtuOk, RtuBad, RtuBad, RtuOk }, 2 },
        { "with noise on both sides", { noise, swapped, noise }, { RtuNoise }, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stream = Concatenate(c.pieces);
        const std::vector<Item> items = Scan(stream);
        ExpectEveryByteOnce(items, stream);
        ASSERT_EQ(items.size(), c.statuses.size());
        for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].status, c.statuses[i]) << "item " << i;
        // With noise on both sides there is no bad frame to look at, and its bytes are part of a
        // longer run.
        if (c.statuses[c.at] != RtuBad) continue;
        // Exact bytes, so that in the case after a damaged frame the two bad items are shown to be
        // cut at the right place and not joined.
        EXPECT_TRUE(items[c.at].bytes == swapped);
        EXPECT_EQ(items[c.at].description, named);
    }
}

// A frame in its role: as bytes without their CRC.
Bytes Frame(std::initializer_list<unsigned char> head, size_t fill = 0, unsigned char with = 0)
{
    // The head is followed by fill copies of one byte and then the CRC. That spares writing out
    // long data: a head of 7 bytes with 246 more makes a frame of 255.
    Bytes frame(head);
    frame.insert(frame.end(), fill, with);
    return WithCrc(frame);
}

// Two frames on either side of one limit, both with a correct CRC, so that what separates them is
// the protocol's rule and not damage.
struct LimitCase {
    const char* limit;
    Bytes keeps;          // a frame that keeps the limit
    Bytes breaks;         // one that breaks it
    // The text between the opening of the note and its closing bracket. A frame that breaks two
    // limits lists both with a semicolon between, so it must be complete.
    const char* broken;   // what the description says it breaks
};

// Most pairs differ by one step: 07D0 is 2000 bits and 07D1 is 2001. Byte counts follow from the
// quantity: 10 coils take 2 bytes, 1968 take 246 (F6), and 123 registers take 246 as well. The
// write of 124 registers carries 2 data bytes, because its full 248 would make 7 + 248 + 2 = 257
// bytes, one more than an RTU frame may have; so it breaks two limits at once.
const LimitCase kLimits[] = {
    { "slaves up to 247", Frame({ 0xF7, 0x06, 0x00, 0x01, 0x00, 0x03 }), Frame({ 0xF8, 0x06, 0x00, 0x01, 0x00, 0x03 }),
      "slave 248, at most 247" },
    { "slave 0 only in requests", Frame({ 0x00, 0x06, 0x00, 0x01, 0x00, 0x03 }), Frame({ 0x00, 0x03, 0x02, 0x00, 0x2A }),
      "slave 0 is the broadcast address and gets no answer" },
    { "bits to read, at most 2000", Frame({ 0x01, 0x01, 0x00, 0x00, 0x07, 0xD0 }),
      Frame({ 0x01, 0x01, 0x00, 0x00, 0x07, 0xD1 }), "quantity 2001, at most 2000" },
    { "bits to read, at least 1", Frame({ 0x01, 0x02, 0x00, 0x00, 0x00, 0x01 }),
      Frame({ 0x01, 0x02, 0x00, 0x00, 0x00, 0x00 }), "quantity 0, at least 1" },
    { "registers to read, at most 125", Frame({ 0x01, 0x04, 0x00, 0x00, 0x00, 0x7D }),
      Frame({ 0x01, 0x04, 0x00, 0x00, 0x00, 0x7E }), "quantity 126, at most 125" },
    { "coils to write, at most 1968", Frame({ 0x01, 0x0F, 0x00, 0x00, 0x07, 0xB0, 0xF6 }, 246),
      Frame({ 0x01, 0x0F, 0x00, 0x00, 0x07, 0xB1, 0xF7 }, 247, 0x01), "quantity 1969, at most 1968" },
    { "a coil write's byte count fits its quantity", Frame({ 0x01, 0x0F, 0x00, 0x13, 0x00, 0x0A, 0x02, 0xCD, 0x01 }),
      Frame({ 0x01, 0x0F, 0x00, 0x13, 0x00, 0x0A, 0x03, 0xCD, 0x01, 0x00 }), "byte count 3, where quantity 10 takes 2" },
    { "registers to write, at most 123", Frame({ 0x01, 0x10, 0x00, 0x00, 0x00, 0x7B, 0xF6 }, 246),
      Frame({ 0x01, 0x10, 0x00, 0x00, 0x00, 0x7C, 0x02, 0x00, 0x01 }),
      "quantity 124, at most 123; byte count 2, where quantity 124 takes 248" },
    { "registers to read and write, at most 125 and 121",
      Frame({ 0x01, 0x17, 0x00, 0x00, 0x00, 0x7D, 0x00, 0x10, 0x00, 0x79, 0xF2 }, 242),
      Frame({ 0x01, 0x17, 0x00, 0x00, 0x00, 0x7E, 0x00, 0x10, 0x00, 0x00, 0x00 }),
      "read quantity 126, at most 125; write quantity 0, at least 1" },
    { "a read's answer holds whole registers", Frame({ 0x01, 0x03, 0x02, 0x00, 0x2A }),
      Frame({ 0x01, 0x03, 0x05, 0x00, 0x2A, 0x00, 0x2B, 0x00 }), "byte count 5, not whole registers" },
    { "a read's answer holds a bit", Frame({ 0x01, 0x01, 0x01, 0x05 }), Frame({ 0x01, 0x01, 0x00 }),
      "byte count 0, at least 1" },
    { "a coil is written on or off", Frame({ 0x01, 0x05, 0x00, 0xAC, 0xFF, 0x00 }),
      Frame({ 0x01, 0x05, 0x00, 0xAC, 0x12, 0x34 }), "value 1234, neither FF00 nor 0000" },
    { "exception codes the protocol names", Frame({ 0x01, 0x83, 0x0B }), Frame({ 0x01, 0x83, 0x09 }),
      "exception code 9, not one the protocol names" },
};

// Bytes that start no frame, nor one with the bytes after them.
const Bytes kNoise(6, 0xFF);

// The same bytes are judged by their surroundings. A matching CRC next to a recovered frame is
// taken as a real frame from a device that breaks a rule; amid noise it is more likely chance. A
// frame that keeps the limits is accepted in both places.
TEST(RtuFrames, AFrameThatBreaksTheProtocolIsShownBetweenFramesAndIsNoiseInsideNoise)
{
    for (const LimitCase& c : kLimits) {
        SCOPED_TRACE(c.limit);
        for (const Bytes* frame : { &c.keeps, &c.breaks }) {
            // Told by address, not by content, so it depends on the loop running over pointers to
            // the two members.
            const bool breaks = frame == &c.breaks;
            const std::string note = std::string(" (breaks the protocol: ") + c.broken + ")";

            // Between recovered frames, and at either end of the stream next
            // to one: an ok frame, which says what it breaks (and after the
            // read, where it answers it, what does not match it).
            for (const std::vector<Bytes>& pieces : { std::vector<Bytes>{ kRead, *frame, kRead },
                                                      std::vector<Bytes>{ *frame, kRead },
                                                      std::vector<Bytes>{ kRead, *frame } }) {
                const std::vector<Item> items = Scan(Concatenate(pieces));
                ASSERT_EQ(items.size(), pieces.size());
                // The frame is item 0 when it is the first piece and item 1 after kRead. This
                // works because no frame in the table equals kRead.
                const Item& item = items[pieces[0] == *frame ? 0 : 1];
                EXPECT_EQ(item.status, RtuOk);
                EXPECT_TRUE(item.bytes == *frame);
                const std::string& d = item.description;
                // The note includes its closing bracket, so a further breach that the table does
                // not list would make this fail for a breaking frame.
                EXPECT_EQ(d.find(note) != std::string::npos, breaks) << d;
                // For the frame that keeps the limit the check above excludes one note; this one
                // excludes a complaint about any other limit.
                EXPECT_EQ(d.find("breaks the protocol") != std::string::npos, breaks) << d;
            }

            // Inside noise: a frame that keeps the limits stays a frame; one
            // that breaks them is a CRC collision, noise like the rest.
            const Bytes stream = Concatenate({ kNoise, *frame, kNoise });
            const std::vector<Item> items = Scan(stream);
            ExpectEveryByteOnce(items, stream);
            if (breaks) {
                // One item for all three pieces: the rejected frame does not even divide the noise
                // around it.
                ASSERT_EQ(items.size(), 1u);
                EXPECT_EQ(items[0].status, RtuNoise);
            } else {
                // Noise, frame, noise: here the frame stands with no good neighbour.
                ASSERT_EQ(items.size(), 3u);
                EXPECT_EQ(items[1].status, RtuOk);
            }
        }
    }
}

// What recordings of real buses hold: functions the table does not list,
// a turnaround glitch between a request and its answer, broadcasts, and
// answers that do not match their requests. Each case is a run of items;
// "" where no description is checked, and the status with it.
struct RecordedCase {
    // Shown in the trace together with the placement, since each case is run in six streams.
    const char* name;
    // In the order they are on the line. An empty description has two uses: for a glitch, whose
    // bytes fail the CRC, it means noise, and for a frame it means that the text is not checked.
    // The test tells them apart by the CRC.
    std::vector<std::pair<Bytes, std::string>> items;  // bytes, description ("" for noise)
    bool listed;  // its frames are of listed functions, and keep the limits
};

// A single byte, too short to be a frame, that stands between a request and its answer without
// parting them.
const Bytes kGlitch00 = { 0x00 };
const Bytes kGlitchFF = { 0xFF };

// An answer is compared with the request before it if the slave is the same, and each difference
// is named with what was asked: a request for 2 registers wants 4 bytes, so a byte count of 2
// reads "byte count 2, asked 4". A mismatch leaves the status ok. An answer from slave 18 after a
// request to slave 17 is not compared at all, and is described as one with no request.
const RecordedCase kRecorded[] = {
    { "a user function's request and answer back to back",
      { { Frame({ 0x01, 0x41, 0x01, 0x02 }), "slave 1 function 65" },
        { Frame({ 0x01, 0x41, 0x03, 0x04, 0x05 }), "slave 1 function 65" } }, false },
    { "a user function's request, a glitch, its answer",
      { { Frame({ 0x11, 0x4B, 0x00, 0x10 }), "slave 17 function 75" }, { kGlitch00, "" },
        { Frame({ 0x11, 0x4B, 0x02, 0xAB, 0xCD }), "slave 17 function 75" } }, false },
    { "a user function's request and answer with two glitch bytes between",
      { { Frame({ 0x11, 0x64, 0x07 }), "slave 17 function 100" }, { { 0xFF, 0x00 }, "" },
        { Frame({ 0x11, 0x64, 0x07, 0x01 }), "slave 17 function 100" } }, false },
    { "read device identification of an MEI type with no layout",
      { { Frame({ 0x01, 0x2B, 0x0D, 0x01, 0x00 }), "slave 1 function 43" },
        { Frame({ 0x01, 0x2B, 0x0D, 0x01, 0x00, 0x00, 0x00 }), "slave 1 function 43" } }, false },
    { "a broadcast write",
      { { Frame({ 0x00, 0x10, 0x00, 0x01, 0x00, 0x01, 0x02, 0x12, 0x34 }),
          "slave 0 request write multiple registers: start 1, quantity 1: 1234" } }, true },
    { "a broadcast of diagnostics",
      { { Frame({ 0x00, 0x08, 0x00, 0x01, 0x00, 0x00 }), "slave 0 request diagnostics: sub-function 1, data 0000" } },
      true },
    { "a write's echo naming another register",
      { { Frame({ 0x11, 0x06, 0x00, 0x07, 0xAB, 0xCD }), "slave 17 request write single register: register 7 = ABCD" },
        { Frame({ 0x11, 0x06, 0x00, 0x08, 0xAB, 0xCD }),
          "slave 17 answer write single register: register 8 = ABCD (does not match its request: register 8, asked 7)" } },
      true },
    { "a write's echo with another value",
      { { Frame({ 0x11, 0x05, 0x00, 0xAC, 0xFF, 0x00 }), "slave 17 request write single coil: coil 172 on" },
        { Frame({ 0x11, 0x05, 0x00, 0xAC, 0x00, 0x00 }),
          "slave 17 answer write single coil: coil 172 off (does not match its request: value 0000, asked FF00)" } },
      true },
    { "a write's summary with another start and quantity",
      { { Frame({ 0x11, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02 }), "" },
        { Frame({ 0x11, 0x10, 0x00, 0x02, 0x00, 0x01 }),
          "slave 17 answer write multiple registers: start 2, quantity 1 "
          "(does not match its request: start 2, asked 1; quantity 1, asked 2)" } },
      true },
    { "an answer of another function than its request",
      { { Frame({ 0x11, 0x04, 0x00, 0x08, 0x00, 0x01 }), "" },
        { Frame({ 0x11, 0x03, 0x02, 0x00, 0x2A }),
          "slave 17 answer read holding registers: 1 register: 002A (does not match its request: function 3, asked 4)" } },
      true },
    { "an exception of another function than its request",
      { { Frame({ 0x11, 0x04, 0x00, 0x08, 0x00, 0x01 }), "" },
        { Frame({ 0x11, 0x83, 0x02 }),
          "slave 17 exception read holding registers: illegal data address "
          "(does not match its request: function 3, asked 4)" } },
      true },
    { "a read answer whose byte count does not fit its request",
      { { Frame({ 0x11, 0x03, 0x00, 0x6B, 0x00, 0x02 }), "" },
        { Frame({ 0x11, 0x03, 0x02, 0x00, 0x2A }),
          "slave 17 answer read holding registers: 1 register: 002A "
          "(does not match its request: byte count 2, asked 4)" } },
      true },
    { "another slave's answer after a request answers no request",
      { { Frame({ 0x11, 0x03, 0x00, 0x6B, 0x00, 0x02 }), "" },
        { Frame({ 0x12, 0x04, 0x02, 0x00, 0x2A }), "slave 18 answer read input registers: 1 register: 002A" } },
      true },
};

TEST(RtuFrames, WhatRealRecordingsHoldIsRecoveredBetweenFramesAtEitherEndAndNextToNoise)
{
    // kRead in this place would leave a request open, and the first frame of a case could then be
    // described as its answer.
    const Bytes good = kAnswer;  // an answer: it leaves nothing pending
    for (const RecordedCase& c : kRecorded) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> pieces;
        for (const auto& [bytes, description] : c.items) pieces.push_back(bytes);
        // Joined once without the descriptions; the placements differ only in what surrounds it.
        const Bytes run = Concatenate(pieces);

        struct Placement {
            const char* name;
            // Empty means that the run touches that end of the stream.
            Bytes before, after;
            bool holds;  // the run comes out as its items
        };
        // The last placement is the one whose outcome depends on the case: noise after the run
        // takes away the boundary that a frame of an unlisted function needs.
        const Placement placements[] = {
            { "between good frames", good, good, true },
            { "at the start", {}, good, true },
            { "at the end", good, {}, true },
            { "alone", {}, {}, true },
            { "noise before, a frame after", kNoise, good, true },
            // Frames of unlisted functions need a frame, the end or a
            // silence after them; listed ones keep the limits, and stand.
            { "a frame before, noise after", good, kNoise, c.listed },
        };
        for (const Placement& p : placements) {
            SCOPED_TRACE(p.name);
            const Bytes stream = Concatenate({ p.before, run, p.after });
            const std::vector<Item> items = Scan(stream);
            ExpectEveryByteOnce(items, stream);
            // Runs for every placement, also where the run need not hold: frames that are not
            // recognised may turn into noise but must not be reported as damaged.
            for (const Item& item : items) {
                EXPECT_NE(item.status, RtuBad) << item.description;
            }
            // How an unlisted function's frames come out before noise is left open, so for them
            // the test ends with the byte count and the check for bad items.
            if (!p.holds) continue;
            // Whatever stands before the run, kAnswer or the noise, is a single item, so the run
            // begins at index 1, or at 0 when nothing is before it.
            const size_t first = p.before.empty() ? 0 : 1;
            // At least, because the item after the run is in the list too; ASSERT keeps the
            // indexes below within it.
            ASSERT_GE(items.size(), first + c.items.size());
            for (size_t i = 0; i < c.items.size(); ++i) {
                const Item& item = items[first + i];
                const auto& [bytes, description] = c.items[i];
                EXPECT_TRUE(item.bytes == bytes) << "item " << i;
                // Noise is expected only for an item with no description whose bytes fail the CRC,
                // which is a glitch. A frame whose text is left unchecked still has to be ok.
                EXPECT_EQ(item.status, description.empty() && !Checks(bytes) ? RtuNoise : RtuOk) << "item " << i;
                if (!description.empty()) {
                    EXPECT_EQ(item.description, description);
                }
            }
        }
    }
}

// Broadcasts of functions that read break the protocol; writes do not.
TEST(RtuFrames, ABroadcastCannotRead)
{
    // The leading space belongs to the note, as it is compared with the very end of the
    // description.
    const std::string note = " (breaks the protocol: a broadcast cannot read: no slave answers it)";
    const struct {
        Bytes frame;
        // Function 17 (hex) counts as reading though it writes as well, since its answer would
        // have to carry registers. The mask write, 16, does not.
        bool reads;
    } broadcasts[] = {
        { Frame({ 0x00, 0x03, 0x00, 0x7C, 0x00, 0x02 }), true },
        { Frame({ 0x00, 0x01, 0x00, 0x00, 0x00, 0x01 }), true },
        { Frame({ 0x00, 0x07 }), true },
        { Frame({ 0x00, 0x17, 0x00, 0x00, 0x00, 0x01, 0x00, 0x10, 0x00, 0x01, 0x02, 0x00, 0x01 }), true },
        { Frame({ 0x00, 0x05, 0x00, 0xAC, 0xFF, 0x00 }), false },
        { Frame({ 0x00, 0x06, 0x00, 0x01, 0x00, 0x03 }), false },
        { Frame({ 0x00, 0x0F, 0x00, 0x13, 0x00, 0x0A, 0x02, 0xCD, 0x01 }), false },
        { Frame({ 0x00, 0x16, 0x00, 0x04, 0x00, 0xF2, 0x00, 0x25 }), false },
    };
    for (const auto& b : broadcasts) {
        // The good frames on both sides are needed: a frame that breaks the protocol is shown as a
        // frame only next to a recovered one, and in noise it would vanish.
        const std::vector<Item> items = Scan(Concatenate({ kAnswer, b.frame, kAnswer }));
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(items[1].status, RtuOk);
        const std::string& d = items[1].description;
        // Tests that the description ends with the note. The sizes are compared first because they
        // are unsigned, and a shorter description would make the subtraction wrap round.
        EXPECT_EQ(d.size() > note.size() && d.compare(d.size() - note.size(), note.size(), note) == 0, b.reads) << d;
    }
}

// A capture that begins inside a frame: the bytes before the first frame
// are noise, never bad, and every frame after is recovered as sent.
TEST(RtuFrames, ACaptureCutInsideItsFirstFrameHasNoBadFrames)
{
    std::mt19937 rng(23);
    // Short sessions, many of them: what matters is the variety of first frames, each of which is
    // cut at every possible place.
    for (int session = 0; session < 40; ++session) {
        const std::vector<Bytes> frames = MakeBusSession(rng, 4);
        // From 1 to one less than the length, so at least one byte goes and at least one is left
        // as a tail.
        for (size_t cut = 1; cut < frames[0].size(); ++cut) {
            SCOPED_TRACE("session " + std::to_string(session) + ", cut " + std::to_string(cut));
            Bytes stream = Concatenate(frames);
            stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
            const std::vector<Item> items = Scan(stream);
            ExpectEveryByteOnce(items, stream);
            for (const Item& item : items) {
                EXPECT_NE(item.status, RtuBad) << item.description;
            }
            // The first frame is gone, so one item less than there were frames is the least that
            // can come out; the tail normally adds some.
            ASSERT_GE(items.size(), frames.size() - 1);
            for (size_t i = 1; i < frames.size(); ++i) {
                // Counted from the back, as the tail's share of items at the front is not fixed.
                // With 4 frames and 4 items, frame 1 is item 4 - 4 + 1 = 1. With 3 items the
                // unsigned subtraction wraps, and adding 1 brings it back to 0, which is right.
                const Item& item = items[items.size() - frames.size() + i];
                EXPECT_EQ(item.status, RtuOk) << "frame " << i;
                EXPECT_TRUE(item.bytes == frames[i]) << "frame " << i;
            }
        }
    }
}

TEST(RtuFrames, ACleanSessionComesOutAsExactlyItsFrames)
{
    // One generator makes the session and then picks the sizes of the pieces, so changing how many
    // numbers the first step draws changes the second too.
    std::mt19937 rng(20261218);
    const std::vector<Bytes> frames = MakeBusSession(rng, 3000);
    const std::vector<Item> items = Scan(Concatenate(frames), rng);
    // Equal numbers leave no room for stray noise between frames or for two frames taken as one.
    ASSERT_EQ(items.size(), frames.size());
    for (size_t i = 0; i < items.size(); ++i) {
        // ASSERT, not EXPECT: after one wrong cut the items no longer line up with the frames, and
        // thousands of further failures would say nothing new.
        ASSERT_EQ(items[i].status, RtuOk) << "frame " << i;
        ASSERT_TRUE(items[i].bytes == frames[i]) << "frame " << i;
        // Looks at the first six characters alone: the session is random, so there is no expected
        // text, but a frame's description must begin this way.
        ASSERT_EQ(items[i].description.compare(0, 6, "slave "), 0) << items[i].description;
    }
}

TEST(RtuFrames, ADamagedSessionKeepsItsIntactFrames)
{
    std::mt19937 rng(99);
    // Yields the damaged stream together with the frames that came through whole and those with a
    // flipped bit, which the limits at the end are measured against.
    const DamagedSession session = Damage(MakeBusSession(rng, 20000), rng, 0.01, 0.01);
    const std::vector<Item> items = Scan(session.stream, rng);
    ExpectEveryByteOnce(items, session.stream);

    // A count and not a set, because a session can send the same bytes many times, for instance
    // one poll repeated.
    std::map<Bytes, int> sent;  // how often each intact frame was sent
    for (const Bytes& frame : session.intact) ++sent[frame];
    size_t recovered = 0, invented = 0, bad = 0;
    for (const Item& item : items) {
        if (item.status == RtuBad) ++bad;
        // Bad items and noise go no further, so an intact frame lost in either is missing from
        // recovered.
        if (item.status != RtuOk) continue;
        EXPECT_TRUE(Checks(item.bytes)) << "an ok item checks";

        auto it = sent.find(item.bytes);
        if (it != sent.end() && it->second > 0) {
            // Each sending can be claimed once. If a frame was sent twice and came out three
            // times, the third counts as invented. Places in the stream are not compared, only
            // bytes.
            --it->second;
            ++recovered;
        } else {
            ++invented;
        }
    }
    // 99.5 percent, multiplied before dividing so that the integers keep their precision: 1000
    // intact frames need 995. A few may be lost, as damage next to a frame can take away what it
    // needs to be recognised.
    EXPECT_GE(recovered, session.intact.size() * 995 / 1000) << "of " << session.intact.size() << " intact frames";
    // At most one in a thousand items. Zero would be too strict, since a 16-bit CRC can match
    // damaged bytes by chance.
    EXPECT_LE(invented, items.size() / 1000) << "ok items never sent, of " << items.size();
    // Guards against passing by calling all damage noise, which would satisfy the two limits
    // above.
    EXPECT_GT(bad, session.flipped.size() / 2) << "most frames with a flipped bit show as bad";
}

// Takes the low 8 bits of one draw per byte, so the stream depends only on the seed and the count.
Bytes RandomBytes(std::mt19937& rng, size_t count)
{
    Bytes bytes(count);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
    return bytes;
}

TEST(RtuFrames, RandomBytesStayNoise)
{
    std::mt19937 rng(5);
    // 65536 bytes, long enough for a 16-bit CRC to match by chance somewhere.
    const Bytes stream = RandomBytes(rng, 1 << 16);
    const std::vector<Item> items = Scan(stream, rng);
    ExpectEveryByteOnce(items, stream);
    size_t frames = 0;
    for (const Item& item : items)
        if (item.status == RtuOk) {
            ++frames;
            // An accidental frame is tolerated, but not one whose CRC is wrong.
            EXPECT_TRUE(Checks(item.bytes));
        }

    // A small limit and not zero: chance matches that keep the protocol cannot be told from
    // frames.
    EXPECT_LE(frames, 3u) << "frames found in 64 KiB of random bytes";
}

// The CRC matches of random bytes that break the protocol, about half of
// them, stay noise: only the matches that keep it come out as frames.
TEST(RtuFrames, CrcMatchesInRandomBytesThatBreakTheProtocolStayNoise)
{
    std::mt19937 rng(19);
    // 4 * 1048576 = 4194304 bytes, 64 times the stream of the test before, so that chance matches
    // of both kinds turn up.
    const Bytes stream = RandomBytes(rng, 4 << 20);
    const std::vector<Item> items = Scan(stream, rng);
    ExpectEveryByteOnce(items, stream);
    size_t frames = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].status == RtuBad) {
            EXPECT_FALSE(Checks(items[i].bytes)) << "a bad item fails its CRC";
        }
        if (items[i].status != RtuOk) continue;
        ++frames;
        // A match that breaks the protocol is allowed beside an accepted frame, as there it is
        // shown with its note. The index tests keep the first and last item from looking outside
        // the list.
        const bool besideFrame = (i > 0 && items[i - 1].status == RtuOk) ||
                                 (i + 1 < items.size() && items[i + 1].status == RtuOk);
        EXPECT_TRUE(besideFrame || items[i].description.find("breaks the protocol") == std::string::npos)
            << items[i].description;
    }
    // Makes sure the loop had ok items to judge; with none, the check on descriptions would pass
    // without testing anything.
    EXPECT_GT(frames, 0u) << "4 MiB of random bytes hold CRC matches that keep the protocol too";
    EXPECT_LE(frames, 12u);
}

TEST(RtuFrames, ALongNoiseRunIsOneItemHandedOverInPieces)
{
    Bytes stream(10000, 0x00);  // code 0 is no function: all noise
    stream.insert(stream.end(), kRead.begin(), kRead.end());
    // Keeps the pieces as they arrive, where Collector would join them and hide what is tested.
    // The stored items are read later for status, count and flags, and their bytes pointer is not
    // followed.
    struct Pieces : RtuItemSink {
        std::vector<RtuItem> seen;
        void OnRtuItem(const RtuItem& item) override { seen.push_back(item); }
    } pieces;
    RtuFrameScanner scanner(pieces);
    // All in one call, so the division into pieces is the scanner's own and not caused by the
    // feeding.
    scanner.Feed(stream.data(), stream.size());
    scanner.Finish();
    ASSERT_GE(pieces.seen.size(), 3u);
    size_t noise = 0;
    // Stops before the last item, which should be the frame; the rest are the pieces of the noise.
    for (size_t i = 0; i + 1 < pieces.seen.size(); ++i) {
        EXPECT_EQ(pieces.seen[i].status, RtuNoise);
        // 10000 bytes in pieces of at most 4096 take three or more.
        EXPECT_LE(pieces.seen[i].count, 4096u);
        EXPECT_EQ(pieces.seen[i].opens, i == 0);
        // Set on each piece but the last of the run. With three pieces and the frame there are 4
        // items: i = 0 and 1 continue, and i = 2 does not, as 2 + 2 is not below 4.
        EXPECT_EQ(pieces.seen[i].continues, i + 2 < pieces.seen.size());
        noise += pieces.seen[i].count;
    }
    // The exact sum shows that no byte is dropped or handed over twice where one piece ends and
    // the next begins, and that none of the frame went into the noise.
    EXPECT_EQ(noise, 10000u);
    EXPECT_EQ(pieces.seen.back().status, RtuOk);
}

}  // namespace
