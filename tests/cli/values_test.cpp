// Values through the whole tool, as a user runs it: a capture read with
// --as and with --map, in lines, records and --stats's table and object; a
// map refused before anything is read, whatever the mode.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dulmex_crc.h"
#include "tool_run.h"

namespace {

// A map in a file of its own name (the tests run twice at once), removed
// with it.
class MapFile {
public:
    // The name joins a random number and a clock reading, so two processes running this same test
    // at once don't write or remove each other's map.
    explicit MapFile(const std::string& text)
        : path_(::testing::TempDir() + "values_test-" + std::to_string(std::random_device()()) + "-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".csv")
    {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a run opens it. Binary mode keeps each line end and each byte of the
        // UTF-8 units as given.
        std::ofstream(path_, std::ios::binary) << text;
    }
    // The file goes with the object, so a test keeps it in a local variable that outlives every
    // run given its path.
    ~MapFile() { std::remove(path_.c_str()); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// A read of holding registers 106 to 109 and its answer, a write of one
// register, and a read of coils and its answer.
const std::string Capture = "11 03 00 6A 00 04 66 85\n"
                            "11 03 08 00 01 00 00 41 CC 00 D7 45 8A\n"
                            "11 06 00 6D 01 2C 1A CA\n"
                            "11 01 00 0A 00 01 DF 58\n"
                            "11 01 01 01 94 88\n";

// With address_base 1 the rows' addresses are one above those in the frames: 108 is register 107
// and coil 11 is coil 10. The setpoint row leaves its table empty and 40110 stands for both,
// holding register 40110 - 40001 = 109. The unit's literal is split before the C because a hex
// escape takes in every hex digit after it, and C is one.
const char* const Map = "address_base,1\n"
                        "slave,table,address,type,name,unit,scale\n"
                        "17,holding,108,f32/CDAB,flow,l/min,\n"
                        "17,,40110,u16,setpoint,\xC2\xB0" "C,0.1\n"
                        "*,coil,11,,pump,,\n";

TEST(Values, ACaptureReadAsOneType)
{
    const ToolRun run = RunTool({ "--frames", "--as", "i16" }, Capture);
    EXPECT_EQ(run.status, 0) << run.err;
    // An answer carries no start address, so 106 to 109 come from the request before it. Each
    // register is one i16: 41CC is 16844, 00D7 is 215, and the written 012C is 300. The coil lines
    // get no i16 value.
    EXPECT_EQ(run.out,
              "ok 11 03 00 6A 00 04 66 85  slave 17 request read holding registers: start 106, quantity 4\n"
              "ok 11 03 08 00 01 00 00 41 CC 00 D7 45 8A  slave 17 answer read holding registers: 4 registers from 106: "
              "0001 0000 41CC 00D7 = i16 106: 1, 107: 0, 108: 16844, 109: 215\n"
              "ok 11 06 00 6D 01 2C 1A CA  slave 17 request write single register: register 109 = 012C = i16 109: 300\n"
              "ok 11 01 00 0A 00 01 DF 58  slave 17 request read coils: start 10, quantity 1\n"
              "ok 11 01 01 01 94 88  slave 17 answer read coils: 1 coil from 10: 1\n");
}

TEST(Values, ACaptureReadByAMap)
{
    const MapFile map(Map);
    const ToolRun lines = RunTool({ "--frames", "--map", map.Path() }, Capture);
    EXPECT_EQ(lines.status, 0) << lines.err;
    // CDAB puts the low word first, so registers 107 and 108, 0000 41CC, make 41CC0000, which is
    // 25.5 as a float. The setpoint is scaled by 0.1: 215 gives 21.5 in the answer and 300 gives
    // 30 in the write. Register 106 has no row and shows only in the raw words.
    EXPECT_EQ(lines.out,
              "ok 11 03 00 6A 00 04 66 85  slave 17 request read holding registers: start 106, quantity 4\n"
              "ok 11 03 08 00 01 00 00 41 CC 00 D7 45 8A  slave 17 answer read holding registers: 4 registers from 106: "
              "0001 0000 41CC 00D7, flow = 25.5 l/min, setpoint = 21.5 \xC2\xB0" "C\n"
              "ok 11 06 00 6D 01 2C 1A CA  slave 17 request write single register: register 109 = 012C, setpoint = 30 "
              "\xC2\xB0" "C\n"
              "ok 11 01 00 0A 00 01 DF 58  slave 17 request read coils: start 10, quantity 1\n"
              "ok 11 01 01 01 94 88  slave 17 answer read coils: 1 coil from 10: 1, pump = on\n");
    const ToolRun records = RunTool({ "--frames", "--json", "--map", map.Path() }, Capture);
    // Records give the frame's address, 107, and not the map's 108. The closing brackets and line
    // end in the searched text also pin the values as the record's last member.
    EXPECT_NE(records.out.find(",\"registers\":[1,0,16844,215],\"values\":["
                               "{\"name\":\"flow\",\"value\":25.5,\"unit\":\"l/min\",\"table\":\"holding\",\"address\":107,"
                               "\"type\":\"f32\",\"order\":\"CDAB\"},"
                               "{\"name\":\"setpoint\",\"value\":21.5,\"unit\":\"\xC2\xB0" "C\",\"table\":\"holding\","
                               "\"address\":109,\"type\":\"u16\",\"scale\":0.1,\"offset\":0}]}\n"),
              std::string::npos)
        << records.out;
    // A coil's value is the number 1 here, where the text line says "on", and it has no type or
    // unit member.
    EXPECT_NE(records.out.find(",\"values\":[{\"name\":\"pump\",\"value\":1,\"table\":\"coil\",\"address\":10}]}\n"),
              std::string::npos)
        << records.out;
}

TEST(Values, StatsTableTheValuesSeen)
{
    const MapFile map(Map);
    const ToolRun table = RunTool({ "--frames", "--stats", "--map", map.Path() }, Capture);
    EXPECT_EQ(table.status, 0) << table.err;
    // The values' table starts after the first blank line and runs to the end of the output, so
    // anything printed after it fails the comparison.
    const std::string values = table.out.substr(table.out.find("\n\n") + 2);
    // The setpoint is seen twice, 21.5 in the answer and then 30 in the write, hence one change.
    // The pump comes first although both the map and the capture have the flow before it. Padding
    // counts the two-byte degree sign as one column.
    EXPECT_EQ(values,
              "slave  value                   type      seen  changes  last        least       most\n"
              "   17  pump (coil 10)          bit          1        0  on          on          on\n"
              "   17  flow (holding 107)      f32/CDAB     1        0  25.5 l/min  25.5 l/min  25.5 l/min\n"
              "   17  setpoint (holding 109)  u16*0.1      2        1  30 \xC2\xB0" "C       21.5 \xC2\xB0" "C     30 \xC2\xB0"
              "C\n")
        << table.out;
    const ToolRun object = RunTool({ "--frames", "--stats", "--json", "--map", map.Path() }, Capture);
    // Unlike the records, the summary's object has a space after each comma and colon and gives
    // the coil the type "bit".
    EXPECT_NE(object.out.find(", \"values\": [{\"slave\": 17, \"name\": \"pump\", \"table\": \"coil\", \"address\": 10, "
                              "\"type\": \"bit\", \"seen\": 1, \"changes\": 0, \"last\": 1, \"least\": 1, \"most\": 1}, "),
              std::string::npos)
        << object.out;
    EXPECT_NE(object.out.find("{\"slave\": 17, \"name\": \"setpoint\", \"table\": \"holding\", \"address\": 109, "
                              "\"type\": \"u16*0.1\", \"unit\": \"\xC2\xB0" "C\", \"seen\": 2, \"changes\": 1, \"last\": 30, "
                              "\"least\": 21.5, \"most\": 30}]}\n"),
              std::string::npos)
        << object.out;
    // Without values asked for, the summary is the bus's alone.
    EXPECT_EQ(RunTool({ "--frames", "--stats" }, Capture).out.find("value"), std::string::npos);
}

// A bad map is refused with its file and line, exit 2, and nothing is
// read: no items, no summary, no line opened, no request sent.
TEST(Values, BadMapRefusedBeforeAnythingIsRead)
{
    const MapFile map("slave,table,address,type,name\n17,holding,107,f32,flow\n17,holding,108,u16,level\n");
    const std::string refusal = "dulmex-crc: " + map.Path() + ":3: slave 17 holding 108 is already \"flow\" (line 2)\n";
    // The port can't be opened, so a tool that tried it before checking the map would report
    // something other than the refusal.
    const std::vector<std::vector<std::string>> lines = {
        { "--frames", "--map", map.Path() },
        { "--frames", "--json", "--stats", "--map", map.Path() },
        { "--frames", "--port", "/no/such/port", "--map", map.Path() },
        { "--send", "--port", "/no/such/port", "--map", map.Path(), "read 17 holding 0 1" },
    };
    for (const std::vector<std::string>& line : lines) {
        const ToolRun run = RunTool(line, Capture);
        // The second argument labels a failure, so each list above needs at least two.
        EXPECT_EQ(run.status, 2) << line[1];
        EXPECT_EQ(run.out, "") << line[1];
        EXPECT_EQ(run.err, refusal) << line[1];
    }
    // The folder doesn't exist, so opening the map fails; the message then has no line number and
    // ends with the system's own reason.
    const std::string missing = ::testing::TempDir() + "no-such-folder/registers.csv";
    const ToolRun run = RunTool({ "--frames", "--map", missing }, Capture);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "dulmex-crc: cannot read " + missing + ": No such file or directory\n");
}

}  // namespace
