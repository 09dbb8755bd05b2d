#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus_session.h"
#include "hex_codec.h"
#include "rtu_frames.h"
#include "slave_answer.h"

namespace {

Bytes Hex(const std::string& text)
{
    bool ok = false;
    Bytes bytes = HexBytes(text, &ok);
    EXPECT_TRUE(ok) << text;
    return bytes;
}

std::string HexText(const Bytes& bytes)
{
    std::string text(3 * bytes.size() + 1, '\0');
    BytesToSpacedHex(bytes.data(), text.data(), static_cast<unsigned>(bytes.size()));
    text.resize(bytes.empty() ? 0 : 3 * bytes.size() - 1);
    return text;
}

// "holding 1: 0000 > 0003, ..."
std::string ChangesText(const std::vector<SlaveChange>& changes)
{
    std::string text;
    for (const SlaveChange& c : changes) {
        char word[16];
        std::snprintf(word, sizeof word, SlaveTableRows[c.table].bits ? "%X > %X" : "%04X > %04X", c.before, c.after);
        text += (text.empty() ? "" : ", ") + std::string(SlaveTableRows[c.table].name) + " " +
                std::to_string(c.address) + ": " + word;
    }
    return text;
}

// The items of a request and its answer on one line, described as
// --frames describes them.
struct Item {
    RtuStatus status;
    RtuRole role;
    bool mismatches;
    bool violations;
    std::string description;
};

class Collector : public RtuItemSink {
public:
    std::vector<Item> items;

    void OnRtuItem(const RtuItem& item) override
    {
        char description[RtuDescriptionCapacity];
        items.push_back({ item.status, item.role, item.mismatches != nullptr, item.violations != nullptr,
                          std::string(description, DescribeRtuItem(item, description)) });
    }
};

std::vector<Item> OnOneLine(const Bytes& request, const Bytes& answer)
{
    Collector collector;
    RtuFrameScanner scanner(collector);
    scanner.Feed(request.data(), request.size());
    scanner.Feed(answer.data(), answer.size());
    scanner.Finish();
    return collector.items;
}

// The slave of the protocol's published examples, slave 17: its coils 19
// to 37, inputs 196 to 217 and registers, as a --registers file gives them.
constexpr char kPublishedValues[] =
    "# the published examples' slave\n"
    "107,0x022B\n108,0\n109,0x0064\n"
    "3,0x00FE\n4,0x0ACD\n5,0x0001\n6,0x0003\n7,0x000D\n8,0x00FF\n"
    "input,8,10\n";
const Bytes kPublishedCoils = { 0xCD, 0x6B, 0x05 };   // 19 from 19
const Bytes kPublishedInputs = { 0xAC, 0xDB, 0x35 };  // 22 from 196

std::string BitLines(const char* table, unsigned start, unsigned count, const Bytes& bits)
{
    std::string lines;
    for (unsigned i = 0; i < count; ++i)
        lines += std::string(table) + "," + std::to_string(start + i) + "," + std::to_string(bits[i / 8] >> (i % 8) & 1) + "\n";
    return lines;
}

SlaveDevice PublishedSlave(const std::string& moreValues = "")
{
    SlaveDevice device(17);
    std::string error;
    const std::string values =
        kPublishedValues + BitLines("coil", 19, 19, kPublishedCoils) + BitLines("discrete", 196, 22, kPublishedInputs);
    EXPECT_TRUE(ReadSlaveValues(device, "published.csv", values, error)) << error;
    if (!moreValues.empty()) {
        EXPECT_TRUE(ReadSlaveValues(device, "more.csv", moreValues, error)) << error;
    }
    EXPECT_TRUE(ReadSlaveIdentity("Dulmex,Pump,1.2", device.identity, error)) << error;
    device.exceptionStatus = 0x6D;
    return device;
}

struct Exchange {
    std::string name;
    std::string values;   // more values for the slave, as a --registers file
    std::string request;  // without the CRC
    std::string answer;   // without the CRC
    std::string seen;     // the answer's description, as --frames gives it
    std::string changed;
};

std::string Repeat(const std::string& text, unsigned times)
{
    std::string repeated;
    for (unsigned i = 0; i < times; ++i) repeated += text;
    return repeated;
}

// Each function served, with the published examples' requests and answers
// where the protocol gives one.
const Exchange kServed[] = {
    { "read coils", "", "11 01 00 13 00 13", "11 01 03 CD 6B 05",
      "slave 17 answer read coils: 19 coils from 19: 10110011 11010110 101", "" },
    { "read discrete inputs", "", "11 02 00 C4 00 16", "11 02 03 AC DB 35",
      "slave 17 answer read discrete inputs: 22 inputs from 196: 00110101 11011011 101011", "" },
    { "read holding registers", "", "11 03 00 6B 00 03", "11 03 06 02 2B 00 00 00 64",
      "slave 17 answer read holding registers: 3 registers from 107: 022B 0000 0064", "" },
    { "read input registers", "", "11 04 00 08 00 01", "11 04 02 00 0A",
      "slave 17 answer read input registers: 1 register from 8: 000A", "" },
    { "read the last register there is", "", "11 03 FF FF 00 01", "11 03 02 00 00",
      "slave 17 answer read holding registers: 1 register from 65535: 0000", "" },
    { "read 2000 coils, the most", "", "11 01 9C 40 07 D0", "11 01 FA" + Repeat(" 00", 250),
      "slave 17 answer read coils: 2000 coils from 40000: " + Repeat("00000000 ", 4) + "(1968 more)", "" },
    { "read 125 registers, the most", "", "11 03 00 00 00 7D",
      "11 03 FA 00 00 00 00 00 00 00 FE 0A CD 00 01 00 03 00 0D 00 FF" + Repeat(" 00", 196) + " 02 2B 00 00 00 64" +
          Repeat(" 00", 30),
      "slave 17 answer read holding registers: 125 registers from 0: 0000 0000 0000 00FE 0ACD 0001 0003 000D "
      "(117 more)", "" },
    { "write single coil", "", "11 05 00 AC FF 00", "11 05 00 AC FF 00",
      "slave 17 answer write single coil: coil 172 on", "coil 172: 0 > 1" },
    { "write single coil off", "", "11 05 00 13 00 00", "11 05 00 13 00 00",
      "slave 17 answer write single coil: coil 19 off", "coil 19: 1 > 0" },
    { "write single register", "", "11 06 00 01 00 03", "11 06 00 01 00 03",
      "slave 17 answer write single register: register 1 = 0003", "holding 1: 0000 > 0003" },
    { "write multiple coils", "", "11 0F 00 13 00 0A 02 CD 01", "11 0F 00 13 00 0A",
      "slave 17 answer write multiple coils: start 19, quantity 10",
      "coil 19: 1 > 1, coil 20: 0 > 0, coil 21: 1 > 1, coil 22: 1 > 1, coil 23: 0 > 0, coil 24: 0 > 0, "
      "coil 25: 1 > 1, coil 26: 1 > 1, coil 27: 1 > 1, coil 28: 1 > 0" },
    { "write multiple registers", "", "11 10 00 01 00 02 04 00 0A 01 02", "11 10 00 01 00 02",
      "slave 17 answer write multiple registers: start 1, quantity 2", "holding 1: 0000 > 000A, holding 2: 0000 > 0102" },
    { "mask write register", "4,0x12", "11 16 00 04 00 F2 00 25", "11 16 00 04 00 F2 00 25",
      "slave 17 answer mask write register: register 4, AND mask 00F2, OR mask 0025", "holding 4: 0012 > 0017" },
    { "read/write multiple registers", "", "11 17 00 03 00 06 00 0E 00 03 06 00 FF 00 FF 00 FF",
      "11 17 0C 00 FE 0A CD 00 01 00 03 00 0D 00 FF",
      "slave 17 answer read/write multiple registers: 6 registers from 3: 00FE 0ACD 0001 0003 000D 00FF",
      "holding 14: 0000 > 00FF, holding 15: 0000 > 00FF, holding 16: 0000 > 00FF" },
    { "read/write multiple registers reads what it wrote", "", "11 17 00 6B 00 02 00 6C 00 01 02 12 34",
      "11 17 04 02 2B 12 34", "slave 17 answer read/write multiple registers: 2 registers from 107: 022B 1234",
      "holding 108: 0000 > 1234" },
    { "read exception status", "", "11 07", "11 07 6D", "slave 17 answer read exception status: status 6D", "" },
    { "return query data", "", "11 08 00 00 A5 37", "11 08 00 00 A5 37",
      "slave 17 answer diagnostics: sub-function 0, data A537", "" },
    { "get comm event counter", "", "11 0B", "11 0B 00 00 00 00",
      "slave 17 answer get comm event counter: status 0000, event count 0", "" },
    { "report server id", "", "11 11", "11 11 11 11 FF 44 75 6C 6D 65 78 20 50 75 6D 70 20 31 2E 32",
      "slave 17 answer report server id: 17 bytes", "" },
    { "read device identification, the basic stream", "", "11 2B 0E 01 00",
      "11 2B 0E 01 81 00 00 03 00 06 44 75 6C 6D 65 78 01 04 50 75 6D 70 02 03 31 2E 32",
      "slave 17 answer read device identification: conformity 81, 3 objects: 0 \"Dulmex\", 1 \"Pump\", 2 \"1.2\"", "" },
    { "read device identification, the stream from object 1", "", "11 2B 0E 01 01",
      "11 2B 0E 01 81 00 00 02 01 04 50 75 6D 70 02 03 31 2E 32",
      "slave 17 answer read device identification: conformity 81, 2 objects: 1 \"Pump\", 2 \"1.2\"", "" },
    { "read device identification, a stream from an unknown object starts again", "", "11 2B 0E 01 07",
      "11 2B 0E 01 81 00 00 03 00 06 44 75 6C 6D 65 78 01 04 50 75 6D 70 02 03 31 2E 32",
      "slave 17 answer read device identification: conformity 81, 3 objects: 0 \"Dulmex\", 1 \"Pump\", 2 \"1.2\"", "" },
    { "read device identification, the regular stream at the basic level", "", "11 2B 0E 02 00",
      "11 2B 0E 02 81 00 00 03 00 06 44 75 6C 6D 65 78 01 04 50 75 6D 70 02 03 31 2E 32",
      "slave 17 answer read device identification: conformity 81, 3 objects: 0 \"Dulmex\", 1 \"Pump\", 2 \"1.2\"", "" },
    { "read device identification, one object", "", "11 2B 0E 04 02", "11 2B 0E 04 81 00 00 01 02 03 31 2E 32",
      "slave 17 answer read device identification: conformity 81, 1 object: 2 \"1.2\"", "" },
};

TEST(SlaveAnswer, EachFunctionIsAnsweredAsTheProtocolHasIt)
{
    for (const Exchange& e : kServed) {
        SCOPED_TRACE(e.name);
        SlaveDevice device = PublishedSlave(e.values);
        SlaveAnswer answer;
        const Bytes request = WithCrc(Hex(e.request));
        EXPECT_EQ(AnswerSlaveRequest(device, request.data(), static_cast<unsigned>(request.size()), answer),
                  SlaveAnswers);
        const Bytes got(answer.bytes, answer.bytes + answer.count);
        EXPECT_EQ(HexText(got), HexText(WithCrc(Hex(e.answer))));
        EXPECT_EQ(ChangesText(answer.changes), e.changed);

        // The project's own recovery takes the pair as a request and the
        // answer that matches it.
        const std::vector<Item> items = OnOneLine(request, got);
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].role, RtuRequest);
        EXPECT_EQ(items[1].status, RtuOk);
        EXPECT_EQ(items[1].role, RtuAnswer);
        EXPECT_FALSE(items[1].mismatches || items[1].violations);
        EXPECT_EQ(items[1].description, e.seen);
    }
}

TEST(SlaveAnswer, WritesAreReadBack)
{
    SlaveDevice device = PublishedSlave();
    SlaveAnswer answer;
    const char* const session[][2] = {
        { "11 10 00 20 00 03 06 00 01 00 02 00 03", "11 10 00 20 00 03" },
        { "11 06 00 21 AB CD", "11 06 00 21 AB CD" },
        { "11 16 00 22 FF 00 00 0F", "11 16 00 22 FF 00 00 0F" },
        { "11 03 00 20 00 03", "11 03 06 00 01 AB CD 00 0F" },
        { "11 0F 00 00 00 0B 02 FF 05", "11 0F 00 00 00 0B" },
        { "11 05 00 01 00 00", "11 05 00 01 00 00" },
        { "11 01 00 00 00 0B", "11 01 02 FD 05" },
        // Written coils and registers are not the inputs of the same address.
        { "11 04 00 20 00 01", "11 04 02 00 00" },
        { "11 02 00 00 00 08", "11 02 01 00" },
    };
    for (const auto& step : session) {
        SCOPED_TRACE(step[0]);
        const Bytes request = WithCrc(Hex(step[0]));
        AnswerSlaveRequest(device, request.data(), static_cast<unsigned>(request.size()), answer);
        EXPECT_EQ(HexText(Bytes(answer.bytes, answer.bytes + answer.count)), HexText(WithCrc(Hex(step[1]))));
    }
}

// A slave whose tables hold only what a map names: holding registers 100
// to 109 and 200 to 201, input registers 0 to 3, coils 0 to 7, no inputs.
SlaveDevice MappedSlave()
{
    SlaveDevice device(17);
    for (SlaveTableData& table : device.tables) table.OnlyRanges();
    device.tables[SlaveHoldingRegisters].AddRange(100, 10);
    device.tables[SlaveHoldingRegisters].AddRange(200, 2);
    device.tables[SlaveInputRegisters].AddRange(0, 4);
    device.tables[SlaveCoils].AddRange(0, 8);
    return device;
}

struct Refusal {
    const char* name;
    bool mapped;
    const char* request;
    const char* answer;
    const char* seen;
};

const Refusal kRefusals[] = {
    // Illegal function: a code not served, whatever its length.
    { "a user-defined function", false, "11 41 12 34", "11 C1 01", "slave 17 exception function 65: illegal function" },
    { "get comm event log, not served", false, "11 0C", "11 8C 01",
      "slave 17 exception get comm event log: illegal function" },
    { "read fifo queue, not served", false, "11 18 04 DE", "11 98 01",
      "slave 17 exception read fifo queue: illegal function" },
    { "a diagnostics sub-function not served", false, "11 08 00 01 00 00", "11 88 01",
      "slave 17 exception diagnostics: illegal function" },
    { "43 with another MEI type", false, "11 2B 0D 00 01 02", "11 AB 01",
      "slave 17 exception read device identification: illegal function" },
    // Illegal data value: the protocol's limits, checked before the addresses.
    { "a read of 0 registers", false, "11 03 00 00 00 00", "11 83 03",
      "slave 17 exception read holding registers: illegal data value" },
    { "a read of 126 registers", false, "11 03 00 00 00 7E", "11 83 03",
      "slave 17 exception read holding registers: illegal data value" },
    { "a read of 2001 coils", false, "11 01 00 00 07 D1", "11 81 03",
      "slave 17 exception read coils: illegal data value" },
    { "a read of 2001 inputs, past the last address too", false, "11 02 FF 00 07 D1", "11 82 03",
      "slave 17 exception read discrete inputs: illegal data value" },
    { "a coil written neither on nor off", false, "11 05 00 01 12 34", "11 85 03",
      "slave 17 exception write single coil: illegal data value" },
    { "coils whose byte count is not their quantity's", false, "11 0F 00 00 00 0A 01 FF", "11 8F 03",
      "slave 17 exception write multiple coils: illegal data value" },
    { "124 registers written", false, "11 10 00 00 00 7C 02 00 01", "11 90 03",
      "slave 17 exception write multiple registers: illegal data value" },
    { "a read/write that reads 126", false, "11 17 00 00 00 7E 00 00 00 01 02 00 01", "11 97 03",
      "slave 17 exception read/write multiple registers: illegal data value" },
    { "a read/write that writes 122", false, "11 17 00 00 00 01 00 00 00 7A 02 00 01", "11 97 03",
      "slave 17 exception read/write multiple registers: illegal data value" },
    { "a counter asked with data", false, "11 08 00 0B 00 01", "11 88 03",
      "slave 17 exception diagnostics: illegal data value" },
    { "clear counters with data", false, "11 08 00 0A FF 00", "11 88 03",
      "slave 17 exception diagnostics: illegal data value" },
    { "read device id code 0", false, "11 2B 0E 00 00", "11 AB 03",
      "slave 17 exception read device identification: illegal data value" },
    { "read device id code 5", false, "11 2B 0E 05 00", "11 AB 03",
      "slave 17 exception read device identification: illegal data value" },
    // Illegal data address: past the last address, or outside the map.
    { "a read past 65535", false, "11 03 FF FF 00 02", "11 83 02",
      "slave 17 exception read holding registers: illegal data address" },
    { "coils written past 65535", false, "11 0F FF FC 00 08 01 FF", "11 8F 02",
      "slave 17 exception write multiple coils: illegal data address" },
    { "an object individual access does not know", false, "11 2B 0E 04 03", "11 AB 02",
      "slave 17 exception read device identification: illegal data address" },
    { "a read that runs past the map's end", true, "11 03 00 6C 00 03", "11 83 02",
      "slave 17 exception read holding registers: illegal data address" },
    { "a read across a gap of the map", true, "11 03 00 64 00 65", "11 83 02",
      "slave 17 exception read holding registers: illegal data address" },
    { "a read before the map's first", true, "11 03 00 63 00 01", "11 83 02",
      "slave 17 exception read holding registers: illegal data address" },
    { "a register the map does not name", true, "11 06 00 6E 00 01", "11 86 02",
      "slave 17 exception write single register: illegal data address" },
    { "an input the map does not name", true, "11 02 00 00 00 01", "11 82 02",
      "slave 17 exception read discrete inputs: illegal data address" },
    { "coils written partly outside the map", true, "11 0F 00 04 00 08 01 FF", "11 8F 02",
      "slave 17 exception write multiple coils: illegal data address" },
    { "a read/write whose write is outside the map", true, "11 17 00 64 00 01 01 2C 00 01 02 00 01", "11 97 02",
      "slave 17 exception read/write multiple registers: illegal data address" },
    { "a read/write whose read is outside the map", true, "11 17 01 2C 00 01 00 64 00 01 02 00 01", "11 97 02",
      "slave 17 exception read/write multiple registers: illegal data address" },
    { "a mask write outside the map", true, "11 16 00 00 00 F2 00 25", "11 96 02",
      "slave 17 exception mask write register: illegal data address" },
    { "an input register past the map", true, "11 04 00 03 00 02", "11 84 02",
      "slave 17 exception read input registers: illegal data address" },
};

TEST(SlaveAnswer, EachRefusalIsTheExceptionTheProtocolNames)
{
    for (const Refusal& r : kRefusals) {
        SCOPED_TRACE(r.name);
        SlaveDevice device = r.mapped ? MappedSlave() : PublishedSlave();
        SlaveAnswer answer;
        const Bytes request = WithCrc(Hex(r.request));
        EXPECT_EQ(AnswerSlaveRequest(device, request.data(), static_cast<unsigned>(request.size()), answer),
                  SlaveRefuses);
        const Bytes got(answer.bytes, answer.bytes + answer.count);
        EXPECT_EQ(HexText(got), HexText(WithCrc(Hex(r.answer))));
        EXPECT_EQ(answer.exception, Hex(r.answer)[2]);
        // A refused write writes nothing.
        EXPECT_EQ(ChangesText(answer.changes), "");
        EXPECT_EQ(device.tables[SlaveHoldingRegisters].Get(100), 0u);
        EXPECT_EQ(device.tables[SlaveCoils].Get(4), 0u);

        const std::vector<Item> items = OnOneLine(request, got);
        ASSERT_EQ(items.size(), 2u);
        // An exception, of a listed code or not.
        EXPECT_EQ(items[1].role, RtuExceptionAnswer);
        EXPECT_FALSE(items[1].mismatches || items[1].violations);
        EXPECT_EQ(items[1].description, r.seen);
    }
}

TEST(SlaveAnswer, AMappedSlaveAnswersInsideItsMap)
{
    SlaveDevice device = MappedSlave();
    SlaveAnswer answer;
    const char* const session[][2] = {
        { "11 10 00 64 00 0A 14 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00 09 00 0A", "11 10 00 64 00 0A" },
        { "11 03 00 64 00 0A", "11 03 14 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00 09 00 0A" },
        { "11 06 00 C9 12 34", "11 06 00 C9 12 34" },
        { "11 03 00 C8 00 02", "11 03 04 00 00 12 34" },
        { "11 0F 00 00 00 08 01 A5", "11 0F 00 00 00 08" },
        { "11 01 00 00 00 08", "11 01 01 A5" },
        { "11 04 00 00 00 04", "11 04 08 00 00 00 00 00 00 00 00" },
    };
    for (const auto& step : session) {
        SCOPED_TRACE(step[0]);
        const Bytes request = WithCrc(Hex(step[0]));
        EXPECT_EQ(AnswerSlaveRequest(device, request.data(), static_cast<unsigned>(request.size()), answer),
                  SlaveAnswers);
        EXPECT_EQ(HexText(Bytes(answer.bytes, answer.bytes + answer.count)), HexText(WithCrc(Hex(step[1]))));
    }
}

struct Silence {
    const char* name;
    bool mapped;
    const char* request;
    SlaveOutcome outcome;
    unsigned char exception;
    const char* changed;
};

const Silence kSilences[] = {
    { "a broadcast write is carried out", false, "00 06 00 01 12 34", SlaveStaysSilent, 0, "holding 1: 0000 > 1234" },
    { "a broadcast of registers", false, "00 10 00 01 00 02 04 00 0A 01 02", SlaveStaysSilent, 0,
      "holding 1: 0000 > 000A, holding 2: 0000 > 0102" },
    { "a broadcast of a coil", false, "00 05 00 AC FF 00", SlaveStaysSilent, 0, "coil 172: 0 > 1" },
    { "a broadcast mask write", false, "00 16 00 6B 00 00 12 34", SlaveStaysSilent, 0, "holding 107: 022B > 1234" },
    { "a broadcast read is not carried out", false, "00 03 00 6B 00 03", SlaveStaysSilent, 0, "" },
    { "nor a broadcast read/write, which reads", false, "00 17 00 00 00 01 00 01 00 01 02 00 01", SlaveStaysSilent, 0,
      "" },
    { "a broadcast refused is still not answered", true, "00 06 00 00 00 01", SlaveStaysSilent, 2, "" },
    { "a broadcast of a code not served", false, "00 41", SlaveStaysSilent, 1, "" },
    { "another slave's request", false, "12 06 00 05 12 34", SlaveIgnores, 0, "" },
    { "an answer of this slave's", false, "11 83 02", SlaveIgnores, 0, "" },
    { "a request shorter than its code says", false, "11 03 00 6B 00", SlaveIgnores, 0, "" },
    { "a request longer than its code says", false, "11 06 00 05 12 34 56", SlaveIgnores, 0, "" },
    { "a write whose byte count says more than it holds", false, "11 10 00 01 00 02 04 00 0A", SlaveIgnores, 0, "" },
};

TEST(SlaveAnswer, BroadcastsAndWhatIsNotForTheSlaveGetNoAnswer)
{
    for (const Silence& s : kSilences) {
        SCOPED_TRACE(s.name);
        SlaveDevice device = s.mapped ? MappedSlave() : PublishedSlave();
        SlaveAnswer answer;
        const Bytes request = WithCrc(Hex(s.request));
        EXPECT_EQ(AnswerSlaveRequest(device, request.data(), static_cast<unsigned>(request.size()), answer), s.outcome);
        EXPECT_EQ(answer.count, 0u);
        EXPECT_EQ(answer.exception, s.exception);
        EXPECT_EQ(ChangesText(answer.changes), s.changed);
        EXPECT_EQ(device.counters.slaveMessages, s.outcome == SlaveIgnores ? 0 : 1);
        EXPECT_EQ(device.counters.noResponses, s.outcome == SlaveIgnores ? 0 : 1);
    }
}

// A frame the bus carries, and what the slave answers where it is asked.
struct BusStep {
    const char* frame;    // without the CRC; its CRC spoiled where bad
    bool bad;
    const char* answer;   // "" for none
};

TEST(SlaveAnswer, TheCountersCountWhatTheBusCarried)
{
    const BusStep kSession[] = {
        { "12 03 00 00 00 01", false, "" },            // another slave's request
        { "12 03 02 00 07", true, "" },                // its answer, damaged
        { "11 03 00 00 00 01", false, "11 03 02 00 00" },
        { "11 41", false, "11 C1 01" },
        { "00 06 00 01 00 05", false, "" },            // a broadcast
        { "11 08 00 0B 00 00", false, "11 08 00 0B 00 05" },  // bus messages: those that check, this one too
        { "11 08 00 0C 00 00", false, "11 08 00 0C 00 01" },  // bus communication errors
        { "11 08 00 0D 00 00", false, "11 08 00 0D 00 01" },  // exceptions
        { "11 08 00 0E 00 00", false, "11 08 00 0E 00 07" },  // slave messages: the broadcast's too
        { "11 08 00 0F 00 00", false, "11 08 00 0F 00 01" },  // no responses: the broadcast
        { "11 0B", false, "11 0B 00 00 00 07" },       // events: all but the exception
        { "11 0B", false, "11 0B 00 00 00 07" },       // nor the counter's own reads
        { "11 08 00 0A 00 00", false, "11 08 00 0A 00 00" },  // cleared
        { "11 08 00 0E 00 00", false, "11 08 00 0E 00 01" },
        { "11 08 00 0B 00 00", false, "11 08 00 0B 00 02" },
        { "11 08 00 0D 00 00", false, "11 08 00 0D 00 00" },
        { "11 0B", false, "11 0B 00 00 00 03" },
        { "00 08 00 0A 00 00", false, "" },            // cleared by a broadcast
        { "11 08 00 0F 00 00", false, "11 08 00 0F 00 00" },
    };
    SlaveDevice device = PublishedSlave();
    SlaveAnswer answer;
    for (const BusStep& step : kSession) {
        SCOPED_TRACE(step.frame);
        Bytes frame = WithCrc(Hex(step.frame));
        if (step.bad) frame.back() ^= 0xFF;
        CountSlaveBusFrame(device, !step.bad);
        if (step.bad) continue;
        AnswerSlaveRequest(device, frame.data(), static_cast<unsigned>(frame.size()), answer);
        const Bytes expected = *step.answer ? WithCrc(Hex(step.answer)) : Bytes();
        EXPECT_EQ(HexText(Bytes(answer.bytes, answer.bytes + answer.count)), HexText(expected));
    }
}

TEST(SlaveAnswer, DeviceIdentificationThatDoesNotFitOneAnswerFollowsInTheNext)
{
    SlaveDevice device(17);
    std::string error;
    const std::string vendor(120, 'V'), product(120, 'P');
    ASSERT_TRUE(ReadSlaveIdentity(vendor + "," + product + ",1.0", device.identity, error)) << error;
    SlaveAnswer answer;

    // The first two objects fill the answer; the third is where to go on.
    Bytes request = WithCrc(Hex("11 2B 0E 01 00"));
    ASSERT_EQ(AnswerSlaveRequest(device, request.data(), static_cast<unsigned>(request.size()), answer), SlaveAnswers);
    Bytes got(answer.bytes, answer.bytes + answer.count);
    EXPECT_EQ(HexText(Bytes(got.begin(), got.begin() + 10)), "11 2B 0E 01 81 FF 02 02 00 78");
    EXPECT_EQ(got.size(), 8u + 2 * (2 + 120) + 2);
    std::vector<Item> items = OnOneLine(request, got);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].role, RtuAnswer);

    request = WithCrc(Hex("11 2B 0E 01 02"));
    AnswerSlaveRequest(device, request.data(), static_cast<unsigned>(request.size()), answer);
    got.assign(answer.bytes, answer.bytes + answer.count);
    EXPECT_EQ(HexText(got), HexText(WithCrc(Hex("11 2B 0E 01 81 00 00 01 02 03 31 2E 30"))));

    // Individual access to a long object: it fits alone.
    request = WithCrc(Hex("11 2B 0E 04 01"));
    AnswerSlaveRequest(device, request.data(), static_cast<unsigned>(request.size()), answer);
    got.assign(answer.bytes, answer.bytes + answer.count);
    EXPECT_EQ(HexText(Bytes(got.begin(), got.begin() + 10)), "11 2B 0E 04 81 00 00 01 01 78");
    EXPECT_EQ(got.size(), 8u + 2 + 120 + 2);
}

TEST(SlaveAnswer, TheAddressesARequestNames)
{
    const struct {
        const char* request;
        const char* ranges;
    } kCases[] = {
        { "11 01 00 13 00 13", "coil 19+19" },
        { "11 02 00 C4 00 16", "discrete 196+22" },
        { "11 04 00 08 00 01", "input 8+1" },
        { "11 06 00 01 00 03", "holding 1+1" },
        { "11 0F 00 13 00 0A 02 CD 01", "coil 19+10" },
        { "11 16 00 04 00 F2 00 25", "holding 4+1" },
        { "11 17 00 03 00 06 00 0E 00 03 06 00 FF 00 FF 00 FF", "holding 3+6 holding 14+3" },
        { "11 08 00 00 A5 37", "" },
        { "11 2B 0E 01 00", "" },
        { "11 41 00 01", "" },
    };
    for (const auto& c : kCases) {
        const Bytes request = WithCrc(Hex(c.request));
        const SlaveRequestRanges ranges = FindSlaveRequestRanges(request.data(), static_cast<unsigned>(request.size()));
        std::string text;
        for (unsigned i = 0; i < ranges.count; ++i)
            text += (i ? " " : "") + std::string(SlaveTableRows[ranges.list[i].table].name) + " " +
                    std::to_string(ranges.list[i].start) + "+" + std::to_string(ranges.list[i].count);
        EXPECT_EQ(text, c.ranges) << c.request;
    }
}

}  // namespace
