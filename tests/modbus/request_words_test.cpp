// Requests in words as a user types them on --send's line: the frame each
// makes, as a master's call would (the CRC is --send's), the type its
// values are read as, and every refusal with its message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "number_text.h"
#include "request_words.h"

namespace {

// Puts a space before each pair but the first, so 0x11 and 0x03 give "11 03" with nothing
// trailing, and no bytes give an empty string. That is the exact spacing the frame column is
// written in, since the two are compared as text.
std::string Hex(const std::vector<unsigned char>& bytes)
{
    std::string hex;
    for (unsigned char b : bytes) {
        // Two characters leave no room for a terminator, so the string below is built with its
        // length of 2 given.
        char pair[2];
        PutHexByte(pair, b);
        hex += std::string(hex.empty() ? "" : " ") + std::string(pair, 2);
    }
    return hex;
}

// The register map both table tests look names up in. Its rows cover a two-register value in CDAB
// order, a scaled one, a row with * for the slave, which is how "read 5 temperature" finds its
// address, and two bit tables whose type is left empty. Changing a row here changes the frames and
// messages expected below.
RegisterMap Map()
{
    RegisterMap map;
    std::string error;
    // The CSV comes as text, and the first argument is just the name that goes with it. EXPECT is
    // used since gtest's ASSERT macros return without a value and do not compile in a function
    // that returns one.
    EXPECT_TRUE(map.Read("registers.csv",
                         "slave,table,address,type,name,unit\n"
                         "17,holding,107,f32/CDAB,flow,l/min\n"
                         "17,holding,109,u16*0.1,setpoint,°C\n"
                         "*,input,0,i16,temperature,°C\n"
                         "17,coil,10,,pump,\n"
                         "17,discrete,3,,door,\n",
                         error))
        << error;
    return map;
}

TEST(RequestWords, MadeAsAMasterMakesThem)
{
    const RegisterMap map = Map();
    // Counts are of values, so four f32 ask for 8 registers and two str:5 for 10 (0A). One
    // register is written with function 06, several with 10. With no type the value is hex: 00D7
    // and u16 215 make the same frame, and 0xF32 is a value where f32 is a type. Text shorter than
    // its registers is filled with zeros. Coils are packed lowest bit first: on off on 1 1 0 0 0
    // is 1 + 4 + 8 + 16 = 1D, and the ninth goes into a second byte, 01.
    const struct {
        const char* words;
        const char* frame;
        // Rows that go by a name from the map expect "" here although the map has a type for flow:
        // the type still shapes the frame, as in -1.25 sent as 00 00 BF A0 in CDAB order, but the
        // request is not marked as typed.
        const char* type;  // the type the words give; "" for none
    } rows[] = {
        { "read 17 holding 107 2", "11 03 00 6B 00 02", "" },
        { "read 17 input 0 f32/CDAB 4", "11 04 00 00 00 08", "f32/CDAB" },
        { "read 17 holding 107 f64", "11 03 00 6B 00 04", "f64/ABCDEFGH" },
        { "read 17 holding 107", "11 03 00 6B 00 01", "" },
        { "read 17 holding 0 str:5 2", "11 03 00 00 00 0A", "str:5/AB" },
        { "read 17 coil 0 16", "11 01 00 00 00 10", "" },
        { "read 247 discrete 65535", "F7 02 FF FF 00 01", "" },
        { "read 17 holding 0 125", "11 03 00 00 00 7D", "" },
        { "read 17 coil 0 2000", "11 01 00 00 07 D0", "" },
        { "  read\t17  holding 65534 2 ", "11 03 FF FE 00 02", "" },
        { "write 17 holding 107 f32 25.5", "11 10 00 6B 00 02 04 41 CC 00 00", "f32/ABCD" },
        { "write 17 holding 107 f32/CDAB 25.5", "11 10 00 6B 00 02 04 00 00 41 CC", "f32/CDAB" },
        { "write 17 holding 107 u16 215", "11 06 00 6B 00 D7", "u16" },
        { "write 17 holding 107 00D7", "11 06 00 6B 00 D7", "" },
        { "write 17 holding 107 0xF32", "11 06 00 6B 0F 32", "" },
        { "write 17 holding 107 i16 -1 2 -3", "11 10 00 6B 00 03 06 FF FF 00 02 FF FD", "i16" },
        { "write 17 holding 0 str:3 \"A B\"", "11 10 00 00 00 03 06 41 20 42 00 00 00", "str:3/AB" },
        { "write 17 holding 0 str:1/BA AB", "11 06 00 00 42 41", "str:1/BA" },
        { "write 17 holding 0 u16*0.1 21.5", "11 06 00 00 00 D7", "u16*0.1" },
        { "write 17 holding 0 f64 -0", "11 10 00 00 00 04 08 80 00 00 00 00 00 00 00", "f64/ABCDEFGH" },
        { "write 17 coil 10 on", "11 05 00 0A FF 00", "" },
        { "write 17 coil 10 0", "11 05 00 0A 00 00", "" },
        { "write 17 coil 10 on off on 1 1 0 0 0 1", "11 0F 00 0A 00 09 02 1D 01", "" },
        { "write 0 holding 7 u16 9", "00 06 00 07 00 09", "u16" },
        // Names from the map: its table, address and type.
        { "read 17 flow", "11 03 00 6B 00 02", "" },
        { "read 17 flow 3", "11 03 00 6B 00 06", "" },
        { "read 5 temperature", "05 04 00 00 00 01", "" },
        { "read 17 pump", "11 01 00 0A 00 01", "" },
        { "read 17 door", "11 02 00 03 00 01", "" },
        { "write 17 setpoint 21.5", "11 06 00 6D 00 D7", "" },
        { "write 17 flow -1.25", "11 10 00 6B 00 02 04 00 00 BF A0", "" },
        { "write 17 pump off", "11 05 00 0A 00 00", "" },
    };
    for (const auto& row : rows) {
        // A new request for each row, so a type or frame from the row before cannot make this one
        // pass.
        WordsRequest request;
        std::string error;
        // ASSERT ends the test at the first refused row, because the frame and type checked below
        // mean something only once a request has been made.
        ASSERT_TRUE(ReadRequestWords(row.words, &map, request, error)) << row.words << ": " << error;
        EXPECT_EQ(Hex(request.frame), row.frame) << row.words;
        char type[RegisterTypeTextCapacity];
        // The type is read only when typed is set. WriteRegisterType's result is used as the
        // length of the text in the buffer, so no terminator is relied on.
        EXPECT_EQ(request.typed ? std::string(type, WriteRegisterType(request.type, type)) : "", row.type) << row.words;
    }
}

// Each row breaks one rule, and several sit one step past a limit. 63 f32 values are 126 registers
// where a read takes 125, 62 u32 values are 124 where a write takes 123, and 2 registers from
// 65535 would need address 65536. The scaled limit comes from the raw one: 65535 * 0.1 is 6553.5,
// so 7000 is refused.
TEST(RequestWords, RefusedWithWhatWasWrong)
{
    const RegisterMap map = Map();
    const struct {
        const char* words;
        const char* error;
        // False passes no map at all, which has a message of its own: an unknown name is then not
        // blamed on the slave's entries.
        bool withMap;
    } rows[] = {
        { "read 17", "a request in words is read SLAVE TABLE ADDRESS [TYPE] [COUNT], or read SLAVE NAME [COUNT]", true },
        { "write 17 holding", "holding needs its address", true },
        { "read 0 holding 1", "a read cannot go to slave 0, the broadcast address: no answer would come", true },
        { "read 248 holding 1", "slave \"248\" is not a number from 1 to 247", true },
        { "write x holding 1 5", "slave \"x\" is not a number from 0 to 247 (0 broadcasts)", true },
        { "read 17 holdings 1", "\"holdings\" is not coil, discrete, input or holding, nor a name the map gives slave 17",
          true },
        { "read 17 flow", "\"flow\" is not coil, discrete, input or holding, and no register map names anything", false },
        { "read 18 flow", "\"flow\" is not coil, discrete, input or holding, nor a name the map gives slave 18", true },
        { "read 17 holding 65536", "address \"65536\" is not a number from 0 to 65535", true },
        { "read 17 holding -1", "address \"-1\" is not a number from 0 to 65535", true },
        { "read 17 holding 0 126", "read holding registers takes 1 to 125 registers, not 126", true },
        { "read 17 holding 0 f32 63", "read holding registers takes 1 to 125 registers, not 126", true },
        { "read 17 coil 0 2001", "read coils takes 1 to 2000 coils, not 2001", true },
        { "read 17 holding 0 0", "count \"0\" is not a number of values from 1", true },
        { "read 17 holding 65535 2", "2 registers from holding 65535 run past the last address, 65535", true },
        { "read 17 holding 0 f32 2 3", "a read is read SLAVE TABLE ADDRESS [TYPE] [COUNT], or read SLAVE NAME [COUNT]: "
                                      "\"3\" is one word too many", true },
        { "read 17 flow f32", "count \"f32\" is not a number of values from 1", true },
        { "read 17 coil 0 u16", "the coil table holds bits: it takes no type, not \"u16\"", true },
        { "read 17 holding 0 f23", "count \"f23\" is not a number of values from 1", true },
        { "write 17 holding 107 u16 70000", "u16 takes 0 to 65535, not 70000", true },
        { "write 17 holding 107 i16 -40000", "i16 takes -32768 to 32767, not -40000", true },
        { "write 17 holding 107 u16*0.1 0.05", "u16*0.1 takes multiples of 0.1, not 0.05", true },
        { "write 17 holding 107 f32 1e39", "f32 takes a decimal number up to 3.4028235e+38 in size, nan, inf or -inf, not 1e39",
          true },
        { "write 17 holding 107 GHIJ", "hex takes 0000 to FFFF, not GHIJ", true },
        { "write 17 holding 107 f32", "a write is write SLAVE TABLE ADDRESS [TYPE] VALUE..., or write SLAVE NAME VALUE: "
                                      "it needs a value", true },
        { "write 17 holding 0 str:2 \"ABCDE\"", "str:2 takes up to 4 characters, not 5", true },
        { "write 17 holding 0 str:2 \"AB", "a quote is left open, or there are too many words: write 17 holding 0 str:2 \"AB",
          true },
        { "write 17 coil 1 maybe", "a bit takes on, off, 1 or 0, not maybe", true },
        { "write 17 coil 1 u16 1", "the coil table holds bits: it takes no type, not \"u16\"", true },
        { "write 17 input 0 u16 5", "the input table, which cannot be written: the protocol writes coils and holding "
                                    "registers", true },
        { "write 17 discrete 0 on", "the discrete table, which cannot be written: the protocol writes coils and holding "
                                    "registers", true },
        { "write 17 temperature 5", "\"temperature\" is in the input table, which cannot be written: the protocol writes "
                                    "coils and holding registers", true },
        { "write 17 setpoint 1 2", "a write by name is write SLAVE TABLE ADDRESS [TYPE] VALUE..., or write SLAVE NAME "
                                   "VALUE: \"2\" is one word too many", true },
        { "write 17 setpoint 7000", "u16*0.1 takes 0 to 6553.5, not 7000", true },
        { "write 17 holding 65535 u16 1 2", "2 registers from holding 65535 run past the last address, 65535", true },
        { "write 17 holding 0 u32 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32 "
          "33 34 35 36 37 38 39 40 41 42 43 44 45 46 47 48 49 50 51 52 53 54 55 56 57 58 59 60 61 62",
          "write multiple registers takes 1 to 123 registers, not 124", true },
        { "send 17 holding 0", "a request in words begins with read or write", true },
    };
    for (const auto& row : rows) {
        WordsRequest request;
        // A marker byte put in beforehand. If a refused request had cleared or half built the
        // frame, the last check of the loop would see it.
        request.frame = { 0xAA };
        std::string error;
        EXPECT_FALSE(ReadRequestWords(row.words, row.withMap ? &map : nullptr, request, error)) << row.words;
        // The whole message is compared, so a change of wording in the reader has to be made in
        // this table too.
        EXPECT_EQ(error, row.error) << row.words;
        EXPECT_EQ(request.frame, std::vector<unsigned char>{ 0xAA }) << row.words << ": nothing made";
    }
}

// Only the first word decides, after leading spaces and tabs, and the rest need not make a valid
// request: "read" alone counts as words. The match is on the whole word and its case, so "reads
// 17" and "READ 17 holding 0" do not count.
TEST(RequestWords, TellsWordsFromHex)
{
    for (const char* words : { "read 17 holding 0", "write 1 coil 0 on", " \tread" }) EXPECT_TRUE(IsRequestWords(words));
    // Empty and blank lines belong on this side as well: with no first word there is nothing to
    // recognise.
    for (const char* hex : { "11 03 00 00 00 01", "reads 17", "", "  ", "READ 17 holding 0" })
        EXPECT_FALSE(IsRequestWords(hex)) << hex;
}

}  // namespace
