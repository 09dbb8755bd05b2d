// The values a bus's frames carry, as a user reads them off the lines: a
// capture read with --as TYPE or with a register map, a table of captures
// and what each frame's line adds; which frames carry values and from which
// address (the function table's rows); maps in use: names, units, Modicon
// references, a base of 1, rows of every slave, values straddling what a
// request read; and the tally --stats makes of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus_session.h"
#include "frame_values.h"
#include "hex_codec.h"
#include "rtu_frames.h"

namespace {

// A frame from its hex, its CRC appended.
Bytes Frame(const std::string& hex)
{
    // Two digits make a byte, so half the text's length is room enough. Spaces in the text leave
    // some of it unused, and the resize to count below cuts that off before the CRC is worked out.
    std::vector<unsigned char> bytes(hex.size() / 2 + 1);
    unsigned count = 0;
    EXPECT_EQ(ParseHexBytes(hex.c_str(), bytes.data(), &count, static_cast<unsigned>(hex.size() + 1)), ParseOk) << hex;
    bytes.resize(count);
    return WithCrc(bytes);
}

// What each frame's line adds after its fields, one a frame, in order.
class Reader : public RtuItemSink {
public:
    // Only a reference is kept, so the values must outlive the reader.
    explicit Reader(const FrameValues& values) : values_(values) {}

    void OnRtuItem(const RtuItem& item) override
    {
        // The reading is made once and serves both the text and the tally, so the two cannot
        // differ about a frame. A frame that carries no values still adds an empty tail, which
        // keeps the tails in step with the frames.
        const FrameReading reading = values_.Read(item);
        std::string text(FrameValuesTextRoom(reading), '\0');
        // The room asked for is an upper bound. The length that WriteFrameValues returns cuts the
        // string to what was written.
        tails.push_back(std::string(text.data(), WriteFrameValues(reading, &text[0])));
        tally.Add(reading);
    }

    std::vector<std::string> tails;
    FrameValueTally tally;

private:
    const FrameValues& values_;
};

// Feeds all the frames through one scanner, so that an answer can be read by the request before it
// in the list. Each call starts with a new scanner and reader, and only what the values object
// itself holds carries over from one call to the next.
std::vector<std::string> Tails(const FrameValues& values, const std::vector<std::string>& frames,
                               FrameValueTally* tally = nullptr)
{
    Reader reader(values);
    RtuFrameScanner scanner(reader);
    for (const std::string& hex : frames) {
        const Bytes frame = Frame(hex);
        scanner.Feed(frame.data(), frame.size());
    }
    // The scanner must be told that no more bytes come before the tails and the tally are taken,
    // so that the last frame is not missing from them.
    scanner.Finish();
    if (tally) *tally = std::move(reader.tally);
    return reader.tails;
}

FrameValues As(const char* typeText)
{
    FrameValues values;
    RegisterType type;
    std::string error;
    EXPECT_TRUE(ReadRegisterType(typeText, type, error)) << error;
    values.ReadAs(type);
    return values;
}

// The file name is only a label for messages, as the map's text is passed in directly.
// MapRefusedWithItsLine shows where the name turns up.
FrameValues ByMap(const std::string& map)
{
    FrameValues values;
    std::string error;
    EXPECT_TRUE(values.ReadMap("registers.csv", map, error)) << error;
    return values;
}

// One case of a table: its name is printed on a failure, and its frames are read in order as one
// capture. Rows do not see each other's requests, so an answer needs its request in the same row.
struct Row {
    const char* name;
    std::vector<std::string> frames;
    std::vector<std::string> tails;  // one a frame
};

void Expect(const FrameValues& values, const std::vector<Row>& rows)
{
    for (const Row& row : rows) EXPECT_EQ(Tails(values, row.frames), row.tails) << row.name;
}

TEST(FrameValues, EveryRegisterAsOneType)
{
    // CDAB puts the low word first: the registers 0000 41CC make 0x41CC0000, which is 25.5. The
    // first case reads five registers from 0x6B, which is 107, so two values take 107 to 110 and
    // register 111 is left without a partner.
    const FrameValues values = As("f32/CDAB");
    Expect(values, {
        { "a read's answer, from its request's start",
          { "1103006B0005", "11030A000041CC0000BFA01234" },
          { "", " = f32/CDAB 107: 25.5, 109: -1.25, 111: 1 register left" } },
        { "read input registers",
          { "110400000002", "11040400004120" },
          { "", " = f32/CDAB 0: 10" } },
        { "a write of one register: a register left over; its echo carries nothing",
          { "1106000741CC", "1106000741CC" },
          { " = f32/CDAB 7: 1 register left", "" } },
        { "a write of registers, not its answer",
          { "1110006B00020400004248", "1110006B0002" },
          { " = f32/CDAB 107: 50", "" } },
        { "read/write multiple registers: the registers it writes, then those it reads",
          { "1117000A0002001400020400003F80", "1117040000C000" },
          { " = f32/CDAB 20: 1", " = f32/CDAB 10: -2" } },
        { "coils and inputs stay bits",
          { "110100000008", "110101FF", "1105000AFF00", "110200000010", "11020200FF" },
          { "", "", "", "", "" } },
        { "an exception, an answer with no request, an answer that does not fit its request",
          { "110300000002", "118302", "11030400004120", "110300000004", "11030400004120" },
          { "", "", "", "", "" } },
        { "a mask write and a FIFO carry no run of registers",
          { "1116000400F20025", "1116000400F20025", "1118000A", "1118000600020001 0002" },
          { "", "", "", "" } },
    });
}

TEST(FrameValues, WhatAMapNames)
{
    // Addresses from 1; a Modicon reference where the table is empty; a row
    // for every slave.
    const FrameValues values = ByMap("# line 2's meters\n"
                                     "address_base,1\n"
                                     "slave,table,address,type,name,unit,scale\n"
                                     "17,holding,108,f32/CDAB,flow,l/min,\n"
                                     "17,,40110,u16,setpoint,°C,0.1\n"
                                     "*,,300001,i16,temperature,°C,0.1\n"
                                     "17,holding,111,str:2,label,,\n"
                                     "17,coil,11,,pump,,\n"
                                     "*,coil,12,,valve,,\n"
                                     "17,holding,200,u32,counter,,\n");
    // With a base of 1, row 108 is address 107 (0x6B) in the frame, and reference 40110 is holding
    // register 109 (0x6D). The first case reads 106 to 111: 106 has no name, 107 and 108 make
    // flow, 109 holds 0x00D7, or 215, which scaled by 0.1 is 21.5, and 110 and 111 are the label.
    // In the coil read from 8, the byte 0x0C sets bits 2 and 3, which are coils 10 and 11: pump
    // and valve.
    Expect(values, {
        { "named values, what is not named stays words",
          { "1103006A0006", "11030C 0001 0000 41CC 00D7 4142 4344" },
          { "", ", flow = 25.5 l/min, setpoint = 21.5 °C, label = \"ABCD\"" } },
        { "a value the read begins inside of, and one it ends inside of",
          { "1103006C0004", "110308 41CC 00D7 4142 4344" },
          { "", ", flow: 1 of its 2 registers read, setpoint = 21.5 °C, label = \"ABCD\"" } },
        { "a read ending inside a value",
          { "110300C60002", "110304 0000 0001" },
          { "", ", counter: 1 of its 2 registers read" } },
        { "a write of one register by name, and one inside a value",
          { "1106006D00D7", "1106006D00D7", "1106006B0000" },
          { ", setpoint = 21.5 °C", "", ", flow: 1 of its 2 registers written" } },
        { "a write of registers",
          { "1110006B00030600004248FFFF", "1110006B0003" },
          { ", flow = 50 l/min, setpoint = 6553.5 °C", "" } },
        { "a row for every slave, any slave's input registers",
          { "050400000001", "050402FF9C", "110400000001", "11040200EB" },
          { "", ", temperature = -10 °C", "", ", temperature = 23.5 °C" } },
        { "a slave's own rows are not another's",
          { "1203006B0002", "12030441CC0000" },
          { "", "" } },
        { "coils on and off, read and written; a broadcast sees the rows of every slave",
          { "110100080005", "1101010C", "1105000AFF00", "1105000AFF00", "000F000A00030105" },
          { "", ", pump = on, valve = on", ", pump = on", "", ", valve = off" } },
        { "nothing the map names",
          { "110300000002", "11030400010002" },
          { "", "" } },
    });
}

TEST(FrameValues, MapRefusedWithItsLine)
{
    FrameValues values;
    std::string error;
    EXPECT_FALSE(values.ReadMap("registers.csv", "slave,table,address,type,name\n17,holding,107,f23,flow\n", error));
    EXPECT_EQ(error, "registers.csv:2: type \"f23\" is not one of " + RegisterTypeNames());
    EXPECT_EQ(values.Map(), nullptr);
    EXPECT_FALSE(values.Reads());
}

// A request in words with a type reads its answer as that type, whatever
// else is asked; one without reads as the rest do.
TEST(FrameValues, RequestsInWordsReadAsTheyAsk)
{
    // The map gives level a type and a scale, so that a request by name can be told from requests
    // that bring a type of their own.
    FrameValues values = ByMap("slave,table,address,type,name,unit\n17,holding,10,u16*0.1,level,m\n");
    std::vector<unsigned char> frame;
    std::string error;
    // The count is of values, not registers: two i32 values take four registers, hence the 0004 in
    // the frame.
    ASSERT_TRUE(values.BuildRequest("read 17 holding 0 i32/CDAB 2", frame, error)) << error;
    EXPECT_EQ(frame, Frame("110300000004"));
    ASSERT_TRUE(values.BuildRequest("write 17 holding 20 u16 7 8", frame, error)) << error;
    EXPECT_EQ(frame, Frame("1110001400020400070008"));
    ASSERT_TRUE(values.BuildRequest("read 17 level", frame, error)) << error;
    EXPECT_EQ(frame, Frame("1103000A0001"));
    EXPECT_FALSE(values.BuildRequest("read 17 flow", frame, error));
    EXPECT_EQ(error, "\"flow\" is not coil, discrete, input or holding, nor a name the map gives slave 17");
    // Building a request does not count as sending it. Sending is told the finished bytes, CRC
    // included, and only then are the frames read.
    for (const char* sent : { "110300000004", "1110001400020400070008", "1103000A0001" }) {
        const Bytes bytes = Frame(sent);
        values.Sending(bytes.data(), bytes.size());
    }
    // FFFE FFFF with the low word first is 0xFFFFFFFE, or -2, and 0000 0001 is 65536. The write at
    // 21 was never built from words and no map row covers it, so its line adds nothing. The read
    // of level gave no type of its own, so the map reads it: 0x0064 is 100, and scaled by 0.1 that
    // is 10 m. The last read matches neither a request in words nor a row.
    EXPECT_EQ(Tails(values, { "110300000004", "110308FFFEFFFF00000001", "1110001400020400070008", "1110001500020400070009",
                              "1103000A0001", "1103020064", "110300000002", "11030400010002" }),
              (std::vector<std::string>{ "", " = i32/CDAB 0: -2, 2: 65536", " = u16 20: 7, 21: 8", "", "",
                                         ", level = 10 m", "", "" }));
}

// Requests of the same bytes read as each of them says, in the order they
// were made and sent, round after round; bytes no words made change nothing.
TEST(FrameValues, RequestsOfTheSameBytesInTurn)
{
    FrameValues values;
    std::vector<unsigned char> frame;
    std::string error;
    // An f32, two plain registers and an i32 all take two registers from 0, so the three requests
    // have the same bytes and only their order tells them apart. That is also why frame, which
    // holds the last one built, can stand for each of them below.
    for (const char* words : { "read 17 holding 0 f32", "read 17 holding 0 2", "read 17 holding 0 i32/CDAB" })
        ASSERT_TRUE(values.BuildRequest(words, frame, error)) << error;
    std::vector<std::string> read;
    // Five sends go once round the three requests and on to the second again: f32, plain, i32,
    // f32, plain.
    for (unsigned sent = 0; sent < 5; ++sent) {
        values.Sending(frame.data(), frame.size());
        // An empty send must not use up a turn: the fourth answer still reads as f32, and the
        // fifth as plain words.
        if (sent == 3) values.Sending(frame.data(), 0);  // nothing made these bytes
        // Index 1 is the answer's tail; the request's own is at 0.
        read.push_back(Tails(values, { "110300000002", "110304FFFEFFFF" })[1]);
    }
    // The same four bytes are 0xFFFEFFFF as f32/ABCD, which is a NaN, and -2 as i32/CDAB.
    EXPECT_EQ(read, (std::vector<std::string>{ " = f32/ABCD 0: nan", "", " = i32/CDAB 0: -2", " = f32/ABCD 0: nan", "" }));
}

TEST(FrameValues, TallyOfTheValuesSeen)
{
    const FrameValues values = ByMap("slave,table,address,type,name,unit\n"
                                     "17,holding,0,i16,level,mm\n"
                                     "17,holding,1,f32,flow,\n"
                                     "17,holding,3,str:1,tag,\n"
                                     "*,coil,0,,pump,\n");
    FrameValueTally tally;
    // The tails are not needed here, only the tally. Level goes 5, -3, -3, 9, which is four values
    // seen and two changes, as a repeated value is not a change.
    Tails(values,
          { "110300000004", "110308 0005 7FC00000 4142",
            "110300000004", "110308 FFFD 41CC0000 4142",
            "110300000004", "110308 FFFD 3F800000 4143",
            "110300000004", "110308 0009 7FC00000 4143",
            "120100000001", "12010101", "120500000000", "110100000001", "11010100" },
          &tally);
    // Each row has the slave, the name, the values seen, the changes, and the last, least and
    // most. Slave 18's pump comes first in the capture and last here, so the rows go by slave and
    // not by when they were first seen.
    const std::vector<std::vector<std::string>> expected = {
        // pump is slave 17's (off once) and slave 18's (on, written off)
        { "17", "pump", "1", "0", "off", "off", "off" },
        { "17", "level", "4", "2", "9", "-3", "9" },
        { "17", "flow", "4", "3", "nan", "1", "25.5" },  // NaN has no place among the least and the most
        { "17", "tag", "4", "1", "\"AC\"", "-", "-" },
        { "18", "pump", "2", "1", "off", "off", "on" },
    };
    const std::vector<const FrameValueTally::Row*> rows = tally.Rows();
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const FrameValueTally::Row& row = *rows[i];
        // The tally keeps its values in a form of its own, and the row is needed to write one as
        // text.
        auto text = [&](const std::string& kept) {
            std::string value(FrameValueRoom(row), '\0');
            return std::string(value.data(), WriteTallyValue(row, kept, &value[0]));
        };
        // The least and the most are asked for only where the row is ranged. A string such as tag
        // has no range and shows a dash.
        const std::vector<std::string> got = { std::to_string(row.slave), std::string(row.entry->name),
                                               std::to_string(row.seen), std::to_string(row.changes), text(row.last),
                                               row.ranged ? text(row.least) : "-", row.ranged ? text(row.most) : "-" };
        EXPECT_EQ(got, expected[i]) << i;
    }
    EXPECT_EQ(tally.LeftOut(), 0u);
}

// Rows stop at their most: the values of more places are counted, not
// tabled.
TEST(FrameValues, TallyStaysBounded)
{
    const FrameValues values = As("u16");
    Reader reader(values);
    RtuFrameScanner scanner(reader);
    // One read more than fills the table, at 100 registers a read. With room for 1000 rows, say,
    // 11 reads would give 1100 places and leave out 100. The count left out is exactly 100 only
    // while MostValueRows is a multiple of 100.
    const unsigned reads = FrameValueTally::MostValueRows / 100 + 1;
    for (unsigned r = 0; r < reads; ++r) {
        const unsigned start = r * 100;
        // Each read starts where the last one ended, so every register is a new place. The start
        // address goes high byte first.
        const Bytes request = { 17, 3, static_cast<unsigned char>(start >> 8), static_cast<unsigned char>(start), 0, 100 };
        // The byte count of 200 is two bytes for each of the 100 registers. The values are all
        // zero, as only the number of places matters here.
        Bytes answer = { 17, 3, 200 };
        answer.resize(3 + 200, 0);
        // The request goes in before its answer, since an answer without one carries no values.
        for (const Bytes& frame : { WithCrc(request), WithCrc(answer) }) scanner.Feed(frame.data(), frame.size());
    }
    scanner.Finish();
    EXPECT_EQ(reader.tally.Rows().size(), FrameValueTally::MostValueRows);
    EXPECT_EQ(reader.tally.LeftOut(), 100u);
}

}  // namespace
