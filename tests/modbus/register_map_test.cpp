// Register maps as a person writes them: the rows a map holds, what a read
// of a range finds in it (straddling its ends too), names, and every
// refusal with its message.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "register_map.h"

namespace {

// Reads maps from text held in the tests and compares what they hold, find and refuse as plain
// strings. Read gives a map that must be good; Describe and Described turn its entries into lines,
// and Found joins what one range read hands over, so that a mismatch shows the rows themselves.
// Tables of cases run through one loop each, and one test sets Find against a plain scan over
// random maps. The refusals are compared as whole messages, which open with MapName. The last test
// goes through a file on disk, a move and a failed load.
constexpr const char* MapName = "registers.csv";

// "17 holding 107 f32/CDAB flow [l/min] = 21.5 (line 4)".
std::string Describe(const RegisterMapEntry& entry)
{
    const RegisterTableRow& table = RegisterTableRows[entry.table];
    std::string text = (entry.slave == RegisterAnySlave ? std::string("*") : std::to_string(entry.slave)) + " " +
                       std::string(table.name) + " " + std::to_string(entry.address);
    // Coils and discrete inputs carry no type, so their lines go straight from the address to the
    // name.
    if (!table.bits) {
        char type[RegisterTypeTextCapacity];
        // The string is built from the length that WriteRegisterType returns, so the buffer needs
        // no terminating zero.
        text += " " + std::string(type, WriteRegisterType(entry.type, type));
    }
    text += " " + std::string(entry.name) + " [" + std::string(entry.unit) + "]";
    // A row without a first value gets no equals sign, which lets the expected lines tell an
    // absent value from one that is given.
    if (!entry.value.empty()) text += " = " + std::string(entry.value);
    return text + " (line " + std::to_string(entry.line) + ")";
}

// The order of Entries() is kept as it is, so a comparison with the result checks the map's
// sorting as well as its rows.
std::vector<std::string> Described(const RegisterMap& map)
{
    std::vector<std::string> entries;
    for (const RegisterMapEntry& entry : map.Entries()) entries.push_back(Describe(entry));
    return entries;
}

// What a read of count addresses from start finds: "flow@107, level@109
// straddles".
std::string Found(const RegisterMap& map, unsigned slave, RegisterTable table, unsigned start, unsigned count)
{
    std::string found;
    // The view hands over one entry at each Next() and null at the end. Names are joined in the
    // order they come, so the expected text also fixes the order of the finds.
    RegisterMapView view = map.Find(slave, table, start, count);
    for (const RegisterMapEntry* entry = view.Next(); entry; entry = view.Next()) {
        found += (found.empty() ? "" : ", ") + std::string(entry->name) + "@" + std::to_string(entry->address);
        // An entry counts as found when the read touches any of its registers; this marks one that
        // is not wholly inside. A two-register value at 106 read from 107 on is found, but only
        // its second half was read.
        if (!entry->Within(start, count)) found += " straddles";
    }
    return found;
}

RegisterMap Read(const std::string& text)
{
    RegisterMap map;
    std::string error;
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function that
    // returns a map cannot do. A refused text therefore fails the test but still gives back a map.
    EXPECT_TRUE(map.Read(MapName, text, error)) << error;
    return map;
}

TEST(RegisterMaps, RowsAsTheFileGivesThem)
{
    // Entries hold addresses from 0, whatever the file counts from: with address_base,1 the row's
    // 108 becomes 107. A reference names its table by its first digit and counts from 1 under
    // either base, so 300001 is input 0 and 465536 is holding 65535. A register row without a type
    // is hex. Line numbers count comments and blank lines too.
    const struct {
        const char* name;
        std::string text;
        // Tables sort as coil, discrete, input, holding. That is why slave 17's input 1 stands
        // before its holding 0 though the file gives it last.
        std::vector<std::string> entries;  // by slave (every slave's last), table, address
    } rows[] = {
        { "the example",
          "# the flow meters on line 2\n"
          "address_base,1\n"
          "slave,table,address,type,name,unit,scale\n"
          "17,holding,108,f32/CDAB,flow,l/min,\n"
          "*,,300001,i16,temperature,\xC2\xB0"
          "C,0.1\n",
          { "17 holding 107 f32/CDAB flow [l/min] (line 4)", "* input 0 i16*0.1 temperature [\xC2\xB0"
                                                             "C] (line 5)" } },
        { "columns in any order and case, spaces, comments, CR LF, a byte order mark, an empty column",
          "\xEF\xBB\xBFName , Address,TABLE,,Type\r\n"
          "\r\n"
          "  # set by the panel\r\n"
          "setpoint, 200 ,Holding,,u16*0.1 # tenths of a degree\r\n"
          "alarm,3,coil\r\n",
          { "* coil 3 alarm [] (line 5)", "* holding 200 u16*0.1 setpoint [] (line 4)" } },
        { "Modicon references, 5 and 6 digits, in every table",
          "name,address,type\n"
          "c,00001,\n"
          "d,10010,\n"
          "i,300001,u32/CDAB\n"
          "h,40108,f32\n"
          "h2,409999,\n"
          "top,465536,\n",
          { "* coil 0 c [] (line 2)", "* discrete 9 d [] (line 3)", "* input 0 u32/CDAB i [] (line 4)",
            "* holding 107 f32/ABCD h [] (line 5)", "* holding 9998 hex h2 [] (line 6)",
            "* holding 65535 hex top [] (line 7)" } },
        { "references count from 1 whatever the base",
          "address_base,1\nname,table,address\nfirst,holding,1\nref,,40003\nlast,input,65536\n",
          { "* input 65535 hex last [] (line 5)", "* holding 0 hex first [] (line 3)",
            "* holding 2 hex ref [] (line 4)" } },
        { "address_base,0 said",
          "address_base,0\nname,table,address\nzero,holding,0\n",
          { "* holding 0 hex zero [] (line 3)" } },
        { "scale and offset columns, and first values",
          "name,table,address,type,scale,offset,value,unit\n"
          "t,input,0,i16,0.1,-40,-39.7,\xC2\xB0"
          "C\n"
          "p,holding,1,u16,,+5,7,bar\n"
          "s,holding,2,str:4/BA,,,\"a\\x2Cb\",\n"
          "run,coil,0,,,,on,\n",
          { "* coil 0 run [] = on (line 5)",
            "* input 0 i16*0.1-40 t [\xC2\xB0"
            "C] = -39.7 (line 2)",
            "* holding 1 u16+5 p [bar] = 7 (line 3)", "* holding 2 str:4/BA s [] = \"a\\x2Cb\" (line 4)" } },
        { "one name for two slaves, and rows for every slave beside a slave's own",
          "slave,table,address,type,name\n"
          "17,holding,0,u16,a\n"
          "18,holding,0,u16,a\n"
          "*,holding,1,u16,b\n"
          "17,input,1,f32,b2\n",
          { "17 input 1 f32/ABCD b2 [] (line 5)", "17 holding 0 u16 a [] (line 2)", "18 holding 0 u16 a [] (line 3)",
            "* holding 1 u16 b [] (line 4)" } },
        { "a header and no rows", "name,address\n", {} },
        { "fewer fields than the header",
          "slave,table,address,name,unit,type\n5,holding,7,x\n",
          { "5 holding 7 hex x [] (line 2)" } },
    };
    for (const auto& row : rows) {
        RegisterMap map;
        std::string error;
        // ASSERT ends the test at the first text refused, since the entries of such a map would
        // say nothing more.
        ASSERT_TRUE(map.Read(MapName, row.text, error)) << row.name << ": " << error;
        EXPECT_EQ(Described(map), row.entries) << row.name;
    }
}

TEST(RegisterMaps, WhatAReadFinds)
{
    // The registers taken are x 106 to 107, y 108, z 109 to 110, any 111 and label 200 to 203, as
    // str:4 is four registers. The rows for every slave are given out of address order, and input
    // 108 and coil 107 repeat addresses used in holding.
    const RegisterMap map = Read("slave,table,address,type,name\n"
                                 "17,holding,106,f32,x\n"
                                 "17,holding,108,u16,y\n"
                                 "17,holding,109,f32,z\n"
                                 "*,holding,200,str:4,label\n"
                                 "*,holding,111,u16,any\n"
                                 "17,input,108,u16,other_table\n"
                                 "17,coil,107,,c\n");
    // A read covers start up to, but not including, start + count. From 112, a count of 88 ends at
    // 199 and misses label, while 89 reaches 200 and finds it cut. From 107, a count of 3 cuts x
    // at the front and z at the back. A count of 0 finds nothing, even at 107 inside x. Slave 17
    // gets its own rows and those for every slave merged by address, while slave 5 gets only the
    // latter.
    const struct {
        unsigned slave;
        RegisterTable table;
        unsigned start, count;
        const char* found;
    } rows[] = {
        { 17, RegisterHoldingRegisters, 106, 5, "x@106, y@108, z@109" },
        { 17, RegisterHoldingRegisters, 107, 3, "x@106 straddles, y@108, z@109 straddles" },
        { 17, RegisterHoldingRegisters, 108, 1, "y@108" },
        { 17, RegisterHoldingRegisters, 110, 1, "z@109 straddles" },
        { 17, RegisterHoldingRegisters, 100, 125, "x@106, y@108, z@109, any@111, label@200" },
        { 17, RegisterHoldingRegisters, 111, 1, "any@111" },
        { 17, RegisterHoldingRegisters, 112, 88, "" },
        { 17, RegisterHoldingRegisters, 112, 89, "label@200 straddles" },
        { 17, RegisterHoldingRegisters, 203, 10, "label@200 straddles" },
        { 17, RegisterHoldingRegisters, 204, 10, "" },
        { 17, RegisterHoldingRegisters, 0, 106, "" },
        { 17, RegisterHoldingRegisters, 0, 0, "" },
        { 17, RegisterHoldingRegisters, 107, 0, "" },
        { 17, RegisterInputRegisters, 100, 10, "other_table@108" },
        { 17, RegisterCoils, 107, 1, "c@107" },
        { 17, RegisterDiscreteInputs, 107, 1, "" },
        { 5, RegisterHoldingRegisters, 100, 125, "any@111, label@200" },
        { 0, RegisterHoldingRegisters, 100, 125, "any@111, label@200" },  // a broadcast: every slave's
        { 255, RegisterHoldingRegisters, 111, 1, "any@111" },
    };
    for (const auto& row : rows)
        EXPECT_EQ(Found(map, row.slave, row.table, row.start, row.count), row.found)
            << "slave " << row.slave << " " << RegisterTableRows[row.table].name << " " << row.start << " + "
            << row.count;
}

// What a read finds, against every entry tried in turn: maps of values of
// every size packed close and spread out, near the pages' edges and the
// table's ends, read by ranges of every length.
TEST(RegisterMaps, WhatAReadFindsIsEveryEntryThatItHolds)
{
    // The seed is fixed, so that a failure comes back with the same maps and the same reads when
    // the test is run again.
    std::mt19937 rng(7);
    const char* const types[] = { "u16", "f32", "f64", "str:7", "str:125" };
    const unsigned sizes[] = { 1, 2, 4, 7, 125 };
    // The spread is the limit of the gap left after each value: 0 packs them with none, 4000
    // leaves up to 3999 free registers between two.
    for (unsigned spread : { 0u, 3u, 300u, 4000u }) {
        std::string text = "slave,table,address,type,name\n";
        unsigned address = rng() % 300;
        for (unsigned n = 0; address < RegisterAddresses; ++n) {
            // Kinds index types and sizes alike, so the two arrays must stay in step. Without gaps
            // the draw stops at 4 and leaves out the 125-register text.
            const unsigned kind = rng() % (spread ? 5 : 4);
            // A value running past the last address would have the whole map refused, so the map
            // ends before it.
            if (address + sizes[kind] > RegisterAddresses) break;
            // Rows 0, 3, 6 and so on are for every slave, the others for slave 17, so a read for
            // 17 has to merge both kinds. The number in each name keeps names unique, as a map
            // refuses a name given twice for one slave.
            text += std::string(n % 3 ? "17" : "*") + ",holding," + std::to_string(address) + "," + types[kind] + ",v" +
                    std::to_string(n) + "\n";
            // Moving on by at least the value's own size keeps entries from sharing a register,
            // which Read would refuse.
            address += sizes[kind] + (spread ? rng() % spread : 0);
        }
        const RegisterMap map = Read(text);
        for (unsigned read = 0; read < 2000; ++read) {
            // Two reads in three ask for 1 to 125 addresses, the third for 1 to 2000, long enough
            // to span several blocks of 256.
            const unsigned count = 1 + (read % 3 ? rng() % 125 : rng() % 2000);
            // Most anywhere; some beginning or ending at a page's edge.
            const long edge = long(rng() % 257) * 256 - long(read % 2) - long(rng() % 2) * count;
            // Every seventh read uses the edge. That can fall below 0 near the table's start, and
            // it is raised to 0 before the cast, which would otherwise make it a huge address.
            const unsigned start = read % 7 ? rng() % (RegisterAddresses - count + 1) : unsigned(std::max(0l, edge));
            // Only the edge reads can run past the table's end, such as one starting at 65536; the
            // random start leaves room for count.
            if (start + count > RegisterAddresses) continue;
            std::vector<std::pair<unsigned, std::string_view>> held;
            // The plain rule that Find is held to: two ranges overlap when each begins before the
            // other ends. End() is one past the last register, so an entry at 106 of two registers
            // ends at 108 and a read from 108 misses it. The slave needs no test, as the map's
            // rows are all for 17 or for every slave.
            for (const RegisterMapEntry& entry : map.Entries())
                if (entry.address < start + count && entry.End() > start) held.push_back({ entry.address, entry.name });
            // Entries() goes by slave before address, while Find gives one run by address, so the
            // scan's finds are put in that order. No two share an address, so names never decide.
            std::sort(held.begin(), held.end());
            std::string everyEntry;
            for (const auto& [at, name] : held) everyEntry += std::string(name) + " ";
            std::string found;
            RegisterMapView view = map.Find(17, RegisterHoldingRegisters, start, count);
            for (const RegisterMapEntry* entry = view.Next(); entry; entry = view.Next())
                found += std::string(entry->name) + " ";
            // One string comparison catches an entry missed, found twice or out of order. ASSERT
            // stops at the first such read instead of repeating the failure for thousands more.
            ASSERT_EQ(found, everyEntry) << "spread " << spread << ", " << start << " + " << count;
        }
    }
}

TEST(RegisterMaps, Names)
{
    // Slaves 17 and 18 may both have a flow, as a name has to be unique only among the rows that
    // one slave sees.
    const RegisterMap map = Read("slave,table,address,name\n"
                                 "17,holding,0,flow\n"
                                 "18,holding,5,flow\n"
                                 "*,holding,9,setpoint\n"
                                 "17,input,9,level\n");
    // A row for every slave answers to any number, 99 and 0 included, while slave 19 has no flow
    // of its own and finds none. Names match by case, so Flow is not flow, and an empty name finds
    // nothing.
    const struct {
        unsigned slave;
        const char* name;
        int line;  // of the row found, 0 for none
    } rows[] = {
        { 17, "flow", 2 },    { 18, "flow", 3 },  { 19, "flow", 0 },  { 17, "setpoint", 4 }, { 99, "setpoint", 4 },
        { 0, "setpoint", 4 }, { 17, "level", 5 }, { 18, "level", 0 }, { 17, "Flow", 0 },     { 17, "", 0 },
    };
    for (const auto& row : rows) {
        const RegisterMapEntry* entry = map.FindName(row.slave, row.name);
        // FindName gives null for no match. Lines count from 1, so 0 cannot be mistaken for a row.
        EXPECT_EQ(entry ? static_cast<int>(entry->line) : 0, row.line) << "slave " << row.slave << " " << row.name;
    }
}

TEST(RegisterMaps, BadMapsRefusedWithLineAndWhatWasWanted)
{
    const std::string head = "slave,table,address,type,name\n";
    // Addresses in a message follow the file's own base: under address_base,1 a clash at the
    // written 109 is reported as 109, not 108. Limits are tried just past their end: 65 commas
    // make 66 fields where 64 are allowed, and a 1001-character unit is refused after a row whose
    // 1000 pass. A text of str:1 is one register, so two characters fit and three do not.
    const struct {
        std::string text;
        // Errors about one line carry its number; a text without any header has no line to blame
        // and names only the file. A clash gives the later row's line first and the earlier row's
        // in brackets.
        std::string error;
    } rows[] = {
        { "# the map\n\n" + head + "1,holding,0,f23,x\n",
          "registers.csv:4: type \"f23\" is not one of u16, i16, u32, i32, f32, u64, i64, f64, str:N, bits, hex" },
        { "# pumps\ntable,address,type,name\nholding,106,f32,flow\nholding,100,u16,a\nholding,101,u16,b\n"
          "holding,102,u16,c\nholding,107,u16,level\n",
          "registers.csv:7: holding 107 is already \"flow\" (line 3)" },
        // Every register of a value counts, whichever row comes first.
        { head + "1,holding,107,u16,flow\n1,holding,105,str:4,name\n",
          "registers.csv:3: slave 1 holding 107 is already \"flow\" (line 2)" },
        { head + "*,holding,0,u16,a\n17,holding,0,u16,b\n",
          "registers.csv:3: slave 17 holding 0 is already \"a\" (line 2)" },
        { head + "17,holding,0,f64,a\n*,holding,3,u16,b\n",
          "registers.csv:3: slave 17 holding 3 is already \"a\" (line 2)" },
        { head + "17,coil,5,,a\n17,coil,5,,b\n", "registers.csv:3: slave 17 coil 5 is already \"a\" (line 2)" },
        { "address_base,1\n" + head + "*,holding,108,f32,a\n*,holding,109,u16,b\n",
          "registers.csv:4: holding 109 is already \"a\" (line 3)" },
        // The first line that clashes with one before it, not the first pair in address order.
        { head + "*,holding,100,str:10,s\n*,holding,105,u16,later\n*,holding,101,u16,latest\n",
          "registers.csv:3: holding 105 is already \"s\" (line 2)" },
        { head + "*,holding,0,u16,flow\n*,holding,1,u16,flow\n",
          "registers.csv:3: name \"flow\" is already holding 0 (line 2)" },
        { head + "*,holding,0,u16," + std::string(1001, 'n') + "\n", "registers.csv:2: name is longer than 1000 characters" },
        { "name,address,unit\nok,40001," + std::string(1000, 'u') + "\nx,40002," + std::string(1001, 'u') + "\n",
          "registers.csv:3: unit is longer than 1000 characters" },
        { head + "17,holding,0,u16,flow\n*,input,1,u16,flow\n",
          "registers.csv:3: name \"flow\" is already slave 17 holding 0 (line 2)" },
        // The first bad line wins, a clash or a bad row.
        { head + "*,holding,0,u16,a\n*,holding,1,u16,b\n*,holding,0,u16,c\n*,holding,2,f23,d\n",
          "registers.csv:4: holding 0 is already \"a\" (line 2)" },
        { head + "*,holding,0,u16,a\n*,holding,1,f23,b\n*,holding,0,u16,c\n",
          "registers.csv:3: type \"f23\" is not one of u16, i16, u32, i32, f32, u64, i64, f64, str:N, bits, hex" },
        // The header.
        { "# only comments\n\n", "registers.csv: no header line, such as slave,table,address,type,name,unit" },
        { "", "registers.csv: no header line, such as slave,table,address,type,name,unit" },
        { "slave,table,adress,name\n", "registers.csv:1: column \"adress\" is not one of slave, table, address, type, "
                                       "name, unit, scale, offset, value" },
        { "name,address,Name\n", "registers.csv:1: column \"name\" is given twice" },
        { "slave,table,type,name\n", "registers.csv:1: the header has no column \"address\" (columns: slave, table, "
                                     "address, type, name, unit, scale, "
                                     "offset, value)" },
        { "address\n", "registers.csv:1: the header has no column \"name\" (columns: slave, table, address, type, "
                       "name, unit, scale, "
                       "offset, value)" },
        { head + "1,holding,0,u16,x,extra\n", "registers.csv:2: 6 fields, where the header has 5" },
        { std::string(65, ',') + "\n", "registers.csv:1: more than 64 fields" },
        // The address base.
        { "address_base,2\n" + head,
          "registers.csv:1: address_base takes 0 or 1: address_base,1 where addresses count from 1" },
        { "address_base\n" + head,
          "registers.csv:1: address_base takes 0 or 1: address_base,1 where addresses count from 1" },
        { "address_base,1\naddress_base,1\n" + head, "registers.csv:2: address_base is already given (line 1)" },
        { head + "address_base,1\n", "registers.csv:2: address_base goes before the header" },
        // Rows.
        { head + "0,holding,0,u16,x\n", "registers.csv:2: slave \"0\" is not a number from 1 to 255, or *" },
        { head + "256,holding,0,u16,x\n", "registers.csv:2: slave \"256\" is not a number from 1 to 255, or *" },
        { head + "all,holding,0,u16,x\n", "registers.csv:2: slave \"all\" is not a number from 1 to 255, or *" },
        { head + "1,holdings,0,u16,x\n",
          "registers.csv:2: table \"holdings\" is not one of coil, discrete, input, holding" },
        { head + "1,holding,65536,u16,x\n", "registers.csv:2: address \"65536\" is not a number from 0 to 65535" },
        { head + "1,holding,-1,u16,x\n", "registers.csv:2: address \"-1\" is not a number from 0 to 65535" },
        { head + "1,holding,,u16,x\n", "registers.csv:2: address \"\" is not a number from 0 to 65535" },
        { "address_base,1\n" + head + "1,holding,0,u16,x\n",
          "registers.csv:3: address \"0\" is not a number from 1 to 65536" },
        { head + "1,,107,u16,x\n",
          "registers.csv:2: address \"107\" is no reference such as 40001 or 400001, and the table column is empty" },
        { head + "1,,4010a,u16,x\n",
          "registers.csv:2: address \"4010a\" is no reference such as 40001 or 400001, and the table column is empty" },
        { head + "1,,50001,u16,x\n",
          "registers.csv:2: reference \"50001\" begins with no table's digit: 0 coil, 1 discrete, 3 input, 4 holding" },
        { head + "1,,40000,u16,x\n",
          "registers.csv:2: reference \"40000\" is not 4 and a number from 1 to 9999 in 4 digits" },
        { head + "1,,465537,u16,x\n",
          "registers.csv:2: reference \"465537\" is not 4 and a number from 1 to 65536 in 5 digits" },
        { head + "1,coil,3,u16,x\n",
          "registers.csv:2: slave 1 coil 3 is a bit: coils and discrete inputs take no type, scale or offset" },
        { "name,address,scale\nx,10001,2\n",
          "registers.csv:2: discrete 0 is a bit: coils and discrete inputs take no type, scale or offset" },
        { "name,table,address,type,scale\nx,holding,0,u16*0.1,0.1\n",
          "registers.csv:2: type \"u16*0.1\" has its scale or offset already: not in the type and in a column too" },
        { "name,table,address,type,scale\nx,holding,0,str:4,2\n",
          "registers.csv:2: type \"str:4\" takes no scale or offset: only numbers do" },
        { "name,table,address,offset\nx,holding,0,5\n",
          "registers.csv:2: type \"hex\" takes no scale or offset: only numbers do" },
        { "name,table,address,type,scale\nx,holding,0,u16,0\n",
          "registers.csv:2: scale \"0\" is not a decimal number other than 0 of up to 15 digits (such as 0.1)" },
        { "name,table,address,type,offset\nx,holding,0,u16,+-4\n",
          "registers.csv:2: offset \"+-4\" is not a decimal number of up to 15 digits (such as -40)" },
        { head + "1,holding,65535,f32,x\n",
          "registers.csv:2: f32/ABCD at holding 65535 runs past the last address, 65535" },
        { "address_base,1\n" + head + "1,holding,65534,u64,x\n",
          "registers.csv:3: u64/ABCDEFGH at holding 65534 runs past the last address, 65536" },
        { head + "1,holding,0,u16,\n", "registers.csv:2: the name is empty: every row names what it holds" },
        { head + "1,holding,0,u16\n", "registers.csv:2: the name is empty: every row names what it holds" },
        { head + "1,holding,0,u16,1st\n",
          "registers.csv:2: name \"1st\" begins with a digit: it would read as an address" },
        { head + "1,holding,0,u16,-x\n", "registers.csv:2: name \"-x\" begins with a -: it would read as an address" },
        { head + "1,holding,0,u16,flow rate\n",
          "registers.csv:2: name \"flow rate\" is not one word: no spaces or quotes" },
        { head + "1,holding,0,u16,\"flow\"\n",
          "registers.csv:2: name \"\"flow\"\" is not one word: no spaces or quotes" },
        { "name,table,address,type,value\nx,holding,0,u16,70000\n",
          "registers.csv:2: value: u16 takes 0 to 65535, not 70000" },
        { "name,table,address,type,value\nx,holding,0,str:1,abc\n",
          "registers.csv:2: value: str:1 takes up to 2 characters, not 3" },
        { "name,table,address,value\nx,coil,0,maybe\n",
          "registers.csv:2: value: a bit takes on, off, 1 or 0, not maybe" },
    };
    for (const auto& row : rows) {
        // A fresh map for each case, so that entries seen below could come only from the refused
        // text itself.
        RegisterMap map;
        std::string error;
        EXPECT_FALSE(map.Read(MapName, row.text, error)) << row.text;
        EXPECT_EQ(error, row.error) << row.text;
        // Several cases have good rows before the bad line; those must not stay behind as half a
        // map.
        EXPECT_TRUE(map.Entries().empty()) << row.text << ": a refused map holds nothing";
        // The lookup is checked apart from the list: Find on a map that holds nothing must end at
        // once, not come upon rows read before the refusal.
        EXPECT_EQ(Found(map, 1, RegisterHoldingRegisters, 0, 125), "") << row.text;
    }
}

TEST(RegisterMaps, LoadedFromAFile)
{
    // A name of its own: the test binary runs twice at once under CTest.
    const std::string path = ::testing::TempDir() + "register_map_test-" +
                             std::to_string(std::random_device()()) + "-" +
                             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".csv";
    {
        // Binary keeps the line ends as written on every platform. The block closes the stream,
        // and so flushes it, before the file is loaded.
        std::ofstream file(path, std::ios::binary);
        file << "slave,table,address,type,name,unit\n17,holding,107,f32/CDAB,flow,l/min\n";
    }
    RegisterMap map;
    std::string error;
    const bool loaded = map.Load(path, error);
    // The file goes before the result is asserted, because a failed ASSERT returns from the test
    // and would leave it in the temporary folder.
    std::remove(path.c_str());
    ASSERT_TRUE(loaded) << error;
    EXPECT_EQ(Described(map), std::vector<std::string>{ "17 holding 107 f32/CDAB flow [l/min] (line 2)" });
    // Moved, its names still read.
    RegisterMap moved = std::move(map);
    // Looked up only after the move, so both the search by name and the texts of the entry it
    // finds must work from the new map.
    const RegisterMapEntry* flow = moved.FindName(17, "flow");
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(flow->unit, "l/min");

    const std::string missing = ::testing::TempDir() + "no-such-folder/registers.csv";
    // The map still holds the flow row here. A load that fails must empty it, not leave the old
    // rows looking like the new file's.
    EXPECT_FALSE(moved.Load(missing, error));
    EXPECT_EQ(error, "cannot read " + missing + ": No such file or directory");
    EXPECT_TRUE(moved.Entries().empty());
}

}  // namespace
