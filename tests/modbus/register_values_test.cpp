// Register values as a person reads and writes them: type texts and their
// refusals, the line a request's registers make, the records, the values
// written and those refused. The decoding of every type in every order is
// checked against pymodbus by payload_reference.py.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "register_values.h"

namespace {

// "41CC 0000" as the bytes of big-endian words.
std::vector<unsigned char> Words(const std::string& text)
{
    // Stays empty for an empty text, which is how the rows without registers are made.
    std::vector<unsigned char> bytes;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        // Base 16 is given explicitly, so digits without a prefix read as hex: "0010" becomes the
        // bytes 00 10.
        const unsigned long value = std::stoul(word, nullptr, 16);
        bytes.push_back(static_cast<unsigned char>(value >> 8));
        bytes.push_back(static_cast<unsigned char>(value));
    }
    return bytes;
}

// The reverse of Words, so that a mismatch shows up in a failure message as readable words instead
// of a list of bytes.
std::string WordsText(const std::vector<unsigned char>& bytes)
{
    std::string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // Exactly a space, four hex digits and the NUL. The first word goes without the space, so
        // the result compares equal to a row's text.
        char word[6];
        std::snprintf(word, sizeof word, "%s%02X%02X", i ? " " : "", bytes[i], bytes[i + 1]);
        text += word;
    }
    return text;
}

// For the value tests, whose type texts are expected to be readable. EXPECT_TRUE is used because
// the ASSERT macros return without a value and so cannot stand in a function that returns one;
// after a refusal the failure is recorded and the caller goes on with whatever type holds.
RegisterType TypeOf(const std::string& text)
{
    RegisterType type;
    std::string error;
    EXPECT_TRUE(ReadRegisterType(text, type, error)) << text << ": " << error;
    return type;
}

std::string TypeText(const RegisterType& type)
{
    // The string is built from the buffer's start and the result of WriteRegisterType, so it does
    // not depend on a NUL in the buffer.
    char text[RegisterTypeTextCapacity];
    return std::string(text, WriteRegisterType(type, text));
}

// Reads each text and writes the type back, which yields one normal form. An order left out comes
// back as the big-endian one where the type has orders (u32 becomes u32/ABCD), and needless zeros
// in a scale go: 000.100 becomes 0.1 and 2.50 becomes 2.5.
TEST(RegisterTypes, ReadAsWritten)
{
    const struct {
        const char* text;
        // The normal form, which differs from text where a default order is filled in or a number
        // is shortened.
        const char* shown;
        // Registers one value takes. The other tests size their buffers from this field, two bytes
        // to a register.
        unsigned registers;
    } rows[] = {
        { "u16", "u16", 1 },
        { "i16", "i16", 1 },
        { "u32", "u32/ABCD", 2 },
        { "f32/CDAB", "f32/CDAB", 2 },
        { "i32/BADC", "i32/BADC", 2 },
        { "u32/DCBA", "u32/DCBA", 2 },
        { "f64", "f64/ABCDEFGH", 4 },
        { "u64/GHEFCDAB", "u64/GHEFCDAB", 4 },
        { "i64/BADCFEHG", "i64/BADCFEHG", 4 },
        { "f64/HGFEDCBA", "f64/HGFEDCBA", 4 },
        { "str:8", "str:8/AB", 8 },
        { "str:8/BA", "str:8/BA", 8 },
        { "str:125", "str:125/AB", 125 },
        { "bits", "bits", 1 },
        { "hex", "hex", 1 },
        { "u16*0.1", "u16*0.1", 1 },
        { "i16*0.1-40", "i16*0.1-40", 1 },
        { "i16*-0.5+10", "i16*-0.5+10", 1 },
        { "u16+5", "u16+5", 1 },
        { "f32/CDAB*2.50", "f32/CDAB*2.5", 2 },
        { "u32*0.001-0.5", "u32/ABCD*0.001-0.5", 2 },
        { "u16*000.100", "u16*0.1", 1 },
        { "i16*0.000000000000001", "i16*0.000000000000001", 1 },
    };
    for (const auto& row : rows) {
        RegisterType type;
        std::string error;
        // ASSERT ends the test at the first refused text, since a type that was not read has
        // nothing worth comparing.
        ASSERT_TRUE(ReadRegisterType(row.text, type, error)) << row.text << ": " << error;
        EXPECT_EQ(TypeText(type), row.shown) << row.text;
        EXPECT_EQ(type.registers, row.registers) << row.text;
    }
}

// The messages are compared whole, so a change of wording in the library has to be made here too.
// The rows also fix how a text is split: the offset runs from its first sign to the end, so
// i16-4-4 has the offset "-4-4", whereas a sign directly after * belongs to the scale, as in the
// accepted i16*-0.5+10. For the scale, 15 decimal places are accepted in the test above and 16 are
// refused here.
TEST(RegisterTypes, RefusedWithWhatIsAllowed)
{
    // Shared by the rows with an unknown type name. A new type in the library's list has to be
    // added here in the same position.
    const std::string types = "u16, i16, u32, i32, f32, u64, i64, f64, str:N, bits, hex";
    const struct {
        const char* text;
        // A std::string rather than a const char*, because some rows are joined with types at run
        // time.
        std::string error;
    } rows[] = {
        { "f23", "type \"f23\" is not one of " + types },
        { "", "type \"\" is not one of " + types },
        { "F32", "type \"F32\" is not one of " + types },
        { "u16x", "type \"u16x\" is not one of " + types },
        { "f32/ABDC", "order \"ABDC\" of f32 is not one of ABCD, CDAB, BADC, DCBA" },
        { "f32/ABCDEFGH", "order \"ABCDEFGH\" of f32 is not one of ABCD, CDAB, BADC, DCBA" },
        { "f64/CDAB", "order \"CDAB\" of f64 is not one of ABCDEFGH, GHEFCDAB, BADCFEHG, HGFEDCBA" },
        { "str:4/CDAB", "order \"CDAB\" of str is not one of AB, BA" },
        { "f32/", "order \"\" of f32 is not one of ABCD, CDAB, BADC, DCBA" },
        { "u16/BA", "type \"u16/BA\" takes no order: it is one register" },
        { "bits/AB", "type \"bits/AB\" takes no order: it is one register" },
        { "str", "type \"str\" takes its length in registers: str:N, N from 1 to 125" },
        { "str:0", "type \"str:0\" takes its length in registers: str:N, N from 1 to 125" },
        { "str:126", "type \"str:126\" takes its length in registers: str:N, N from 1 to 125" },
        { "str:x/AB", "type \"str:x/AB\" takes its length in registers: str:N, N from 1 to 125" },
        { "str/BA", "type \"str/BA\" takes its length in registers: str:N, N from 1 to 125" },
        { "u16:2", "type \"u16:2\" takes no length: only str:N does" },
        { "str:4*2", "type \"str:4*2\" takes no scale or offset: only numbers do" },
        { "bits+1", "type \"bits+1\" takes no scale or offset: only numbers do" },
        { "hex*0.1", "type \"hex*0.1\" takes no scale or offset: only numbers do" },
        { "u16*0", "scale \"0\" in \"u16*0\" is not a decimal number other than 0 of up to 15 digits (such as 0.1)" },
        { "u16*", "scale \"\" in \"u16*\" is not a decimal number other than 0 of up to 15 digits (such as 0.1)" },
        { "u16*1e3",
          "scale \"1e3\" in \"u16*1e3\" is not a decimal number other than 0 of up to 15 digits (such as 0.1)" },
        { "u16*.5",
          "scale \".5\" in \"u16*.5\" is not a decimal number other than 0 of up to 15 digits (such as 0.1)" },
        { "u16*0.1x",
          "scale \"0.1x\" in \"u16*0.1x\" is not a decimal number other than 0 of up to 15 digits (such as 0.1)" },
        { "u16*1234567890123456", "scale \"1234567890123456\" in \"u16*1234567890123456\" is not a decimal number "
                                  "other than 0 of up to 15 digits "
                                  "(such as 0.1)" },
        { "u16*0.0000000000000001",
          "scale \"0.0000000000000001\" in \"u16*0.0000000000000001\" is not a decimal number other than 0 of up to 15 "
          "digits (such as 0.1)" },
        { "i16*0.1+-40",
          "offset \"+-40\" in \"i16*0.1+-40\" is not + or - and a decimal number of up to 15 digits (such as -40)" },
        { "i16*0.1-",
          "offset \"-\" in \"i16*0.1-\" is not + or - and a decimal number of up to 15 digits (such as -40)" },
        { "i16-4-4",
          "offset \"-4-4\" in \"i16-4-4\" is not + or - and a decimal number of up to 15 digits (such as -40)" },
        { "f32/CDAB/CDAB", "order \"CDAB/CDAB\" of f32 is not one of ABCD, CDAB, BADC, DCBA" },
    };
    for (const auto& row : rows) {
        RegisterType type;
        // A kind that none of the refused texts names, set beforehand so that a parser storing its
        // result before it has finished checking is noticed below.
        type.kind = RegisterU64;
        std::string error;
        // EXPECT rather than ASSERT, so one wrong message does not hide the rows after it.
        EXPECT_FALSE(ReadRegisterType(row.text, type, error)) << row.text;
        EXPECT_EQ(error, row.error) << row.text;
        EXPECT_EQ(type.kind, RegisterU64) << row.text << ": a refused text leaves the type as it was";
    }
}

// The orders with their other names, as the help and the README give them.
TEST(RegisterTypes, OrdersByTheirOtherNames)
{
    const struct {
        // The kind is enough here, since the names depend on the kind of type and not on a
        // particular order, scale or length.
        RegisterKind kind;
        const char* names;
    } rows[] = {
        { RegisterF32,
          "ABCD big-endian (mbpoll -B), CDAB word swap (mbpoll without -B), BADC byte swap, DCBA little-endian" },
        { RegisterU32,
          "ABCD big-endian (mbpoll -B), CDAB word swap (mbpoll without -B), BADC byte swap, DCBA little-endian" },
        { RegisterI64, "ABCDEFGH big-endian, GHEFCDAB word swap, BADCFEHG byte swap, HGFEDCBA little-endian" },
        { RegisterStr, "AB big-endian, BA byte swap" },
        { RegisterU16, "" },
        { RegisterBits, "" },
    };
    // RegisterTypeRows is indexed by the kind, so its rows have to stay in the order of the
    // RegisterKind values. Kinds that take no order give an empty text.
    for (const auto& row : rows)
        EXPECT_EQ(RegisterOrderNames(RegisterTypeRows[row.kind]), row.names) << RegisterTypeRows[row.kind].name;
}

// The line a request's registers add, from its start address.
TEST(RegisterValues, LineOfARequestsRegisters)
{
    // The words are given as they arrive, and the order in the type says how to put them together:
    // 7856 3412 as DCBA is 0x12345678, which is 305419896, and FFFF FEFF as BADC is 0xFFFFFFFE,
    // which is -2 as an i32. A NaN is shown as nan whatever its sign and payload, while a negative
    // zero keeps its sign.
    const struct {
        const char* type;
        // Address of the first register. Each following value is placed by the registers before
        // it, so f32 values from 107 are at 107, 109 and so on.
        unsigned start;
        const char* words;
        // The whole addition, with its leading " = ". Registers too few for another value are
        // counted at the end with their address, and no registers at all add nothing.
        const char* line;
    } rows[] = {
        { "f32/CDAB", 107, "0000 41CC 0000 BFA0 1234", " = f32/CDAB 107: 25.5, 109: -1.25, 111: 1 register left" },
        { "f32", 107, "41CC 0000 BFA0 0000", " = f32/ABCD 107: 25.5, 109: -1.25" },
        { "f32", 107, "41CC", " = f32/ABCD 107: 1 register left" },
        { "f64", 0, "41CC 0000 BFA0 0000 0000 0000", " = f64/ABCDEFGH 0: 939524479.25, 4: 2 registers left" },
        { "f32", 107, "", "" },
        { "f32", 0, "7FC0 0000 FFC0 0001 7F80 0000 FF80 0000 8000 0000 0000 0001 0080 0000",
          " = f32/ABCD 0: nan, 2: nan, 4: inf, 6: -inf, 8: -0, 10: 1e-45, 12: 1.1754944e-38" },
        { "f64/HGFEDCBA", 0, "0000 0000 0000 F03F 0100 0000 0000 0000", " = f64/HGFEDCBA 0: 1, 4: 5e-324" },
        { "u16", 0, "0000 FFFF 8000", " = u16 0: 0, 1: 65535, 2: 32768" },
        { "i16", 0, "0000 FFFF 8000 7FFF", " = i16 0: 0, 1: -1, 2: -32768, 3: 32767" },
        { "u32/DCBA", 0, "7856 3412", " = u32/DCBA 0: 305419896" },
        { "i32/BADC", 0, "FFFF FEFF", " = i32/BADC 0: -2" },
        { "i32/CDAB", 0, "0000 8000 FFFF 7FFF", " = i32/CDAB 0: -2147483648, 2: 2147483647" },
        { "u64/GHEFCDAB", 0, "0708 0506 0304 0102", " = u64/GHEFCDAB 0: 72623859790382856" },
        { "u64", 0, "FFFF FFFF FFFF FFFF", " = u64/ABCDEFGH 0: 18446744073709551615" },
        { "i64", 0, "8000 0000 0000 0000 FFFF FFFF FFFF FFFF", " = i64/ABCDEFGH 0: -9223372036854775808, 4: -1" },
        // Scaled in decimal places: 3 at *0.1 is 0.3.
        { "u16*0.1", 0, "0003 00FD FFFF", " = u16*0.1 0: 0.3, 1: 25.3, 2: 6553.5" },
        { "i16*0.1-40", 10, "0000 FFFF 0190 0003", " = i16*0.1-40 10: -40, 11: -40.1, 12: 0, 13: -39.7" },
        { "i16*-0.5+10", 0, "0004 FFFE", " = i16*-0.5+10 0: 8, 1: 11" },
        { "f32*0.5", 0, "41CC 0000", " = f32/ABCD*0.5 0: 12.75" },
        // Text: NULs that end it are padding; the rest of what is not plain, \xHH.
        { "str:3", 0, "4142 0043 0000", " = str:3/AB 0: \"AB\\x00C\"" },
        { "str:2/BA", 0, "4241 4443", " = str:2/BA 0: \"ABCD\"" },
        { "str:2/BA", 0, "4100 4342", " = str:2/BA 0: \"\\x00ABC\"" },
        { "str:1", 0, "225C", " = str:1/AB 0: \"\\x22\\x5C\"" },
        { "str:2", 0, "0000 0000", " = str:2/AB 0: \"\"" },
        { "str:2", 5, "E94C 0A7F 4142", " = str:2/AB 5: \"\\xE9L\\x0A\\x7F\", 7: 1 register left" },
        { "bits", 0, "0005 8000 0000 FFFF",
          " = bits 0: 0x0005 (bits 0 2), 1: 0x8000 (bit 15), 2: 0x0000 (no bits), "
          "3: 0xFFFF (bits 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15)" },
        { "hex", 107, "41CC 0000", " = hex 107: 41CC, 108: 0000" },
    };
    for (const auto& row : rows) {
        const RegisterType type = TypeOf(row.type);
        const std::vector<unsigned char> registers = Words(row.words);
        // The writers count in registers, not in bytes.
        const unsigned count = static_cast<unsigned>(registers.size() / 2);
        // Sized by the library's own room function, as a caller would do it; whether that room is
        // enough for the longest values is tested in LongestValuesFitTheirRoom.
        std::string text(RegisterValuesTextRoom(type, count), '\0');
        char* end = WriteRegisterValues(type, row.start, registers.data(), count, &text[0]);
        // Compares up to the returned end only, so the unused NULs behind it do not matter.
        EXPECT_EQ(std::string(text.data(), end), row.line) << row.type << " " << row.words;
    }
}

TEST(RegisterValues, RecordsOfARequestsRegisters)
{
    const struct {
        const char* type;
        unsigned start;
        const char* words;
        // If there are registers but too few for a value, "values" is still there as an empty
        // array, followed by "values_left"; without registers the fragment is empty.
        const char* json;
    } rows[] = {
        { "f32/CDAB", 107, "0000 41CC 0000 7FC0 1234",
          ",\"values\":[{\"address\":107,\"type\":\"f32\",\"order\":\"CDAB\",\"value\":25.5},"
          "{\"address\":109,\"type\":\"f32\",\"order\":\"CDAB\",\"value\":\"nan\"}],"
          "\"values_left\":{\"address\":111,\"registers\":1}" },
        { "f64", 0, "7FF0 0000 0000 0000 FFF0 0000 0000 0000 8000 0000 0000 0000",
          ",\"values\":[{\"address\":0,\"type\":\"f64\",\"order\":\"ABCDEFGH\",\"value\":\"inf\"},"
          "{\"address\":4,\"type\":\"f64\",\"order\":\"ABCDEFGH\",\"value\":\"-inf\"},"
          "{\"address\":8,\"type\":\"f64\",\"order\":\"ABCDEFGH\",\"value\":-0}]" },
        { "f32", 3, "0001", ",\"values\":[],\"values_left\":{\"address\":3,\"registers\":1}" },
        { "u16", 0, "", "" },
        { "i16*0.1-40", 0, "0003",
          ",\"values\":[{\"address\":0,\"type\":\"i16\",\"scale\":0.1,\"offset\":-40,\"value\":-39.7}]" },
        { "u64", 0, "FFFF FFFF FFFF FFFF",
          ",\"values\":[{\"address\":0,\"type\":\"u64\",\"order\":\"ABCDEFGH\",\"value\":18446744073709551615}]" },
        { "str:2/BA", 0, "4100 4342",
          ",\"values\":[{\"address\":0,\"type\":\"str:2\",\"order\":\"BA\",\"value\":\"\\u0000ABC\"}]" },
        { "str:2", 0, "225C E90A",
          ",\"values\":[{\"address\":0,\"type\":\"str:2\",\"order\":\"AB\",\"value\":\"\\\"\\\\\\u00E9\\u000A\"}]" },
        { "bits", 0, "0005", ",\"values\":[{\"address\":0,\"type\":\"bits\",\"value\":5}]" },
        { "hex", 0, "41CC", ",\"values\":[{\"address\":0,\"type\":\"hex\",\"value\":16844}]" },
    };
    for (const auto& row : rows) {
        const RegisterType type = TypeOf(row.type);
        const std::vector<unsigned char> registers = Words(row.words);
        const unsigned count = static_cast<unsigned>(registers.size() / 2);
        // Whole registers, as for the text form; the writer works out from this count how many
        // values fit and what is left over.
        std::string text(RegisterValuesJsonRoom(type, count), '\0');
        char* end = WriteRegisterValuesJson(type, row.start, registers.data(), count, &text[0]);
        // The comparison is on exact text, so the order of the members counts as well as their
        // content.
        EXPECT_EQ(std::string(text.data(), end), row.json) << row.type << " " << row.words;
    }
}

// The longest values of each type, as many as a read brings, stay inside
// the room the writers set aside for them.
TEST(RegisterValues, LongestValuesFitTheirRoom)
{
    // Also the longest str the type texts allow, so the str:125 rows make a single value out of
    // the whole read.
    constexpr unsigned MostRegisters = 125;
    // Bytes added behind the room, where a writer that goes too far leaves a trace instead of
    // damaging other memory.
    constexpr size_t Guard = 64;
    // Each pattern is meant to give long output for its type: FFFF makes bits list sixteen bit
    // numbers, and 01, 80 and FF are bytes that need an escape, four characters each in the text
    // form and six in JSON.
    const struct {
        const char* type;
        const char* words;  // repeated
    } rows[] = {
        { "bits", "FFFF" },
        { "str:125", "0101" },
        { "str:125/BA", "80FF" },
        { "f64", "8010 0000 0000 0000" },  // -2.2250738585072014e-308
        { "f32", "FF7F FFFF" },
        { "i64", "8000 0000 0000 0000" },
        { "u64", "FFFF FFFF FFFF FFFF" },
        { "i32", "8000 0000" },
        { "i16", "8000" },
        { "f64*-0.000000000000001-0.000000000000001", "8010 0000 0000 0000" },
        { "u16*0.000000000000001-999999999999999", "FFFF" },
        { "hex", "FFFF" },
    };
    for (const auto& row : rows) {
        const RegisterType type = TypeOf(row.type);
        const std::vector<unsigned char> value = Words(row.words);
        // Filled with whole values until there are at least 250 bytes. An eight-byte f64
        // overshoots to 256, but the writers are told 125 registers, so they write 31 values and
        // one register left over. That puts the text about leftovers into the measured length too.
        std::vector<unsigned char> registers;
        while (registers.size() < 2 * MostRegisters) registers.insert(registers.end(), value.begin(), value.end());
        // The two forms have separate room functions, so each is measured against its own.
        for (const bool json : { false, true }) {
            const size_t room =
                json ? RegisterValuesJsonRoom(type, MostRegisters) : RegisterValuesTextRoom(type, MostRegisters);
            // Filled with '#', a character that does not occur in the output of these rows, so a
            // changed guard byte can only come from the writer.
            std::string text(room + Guard, '#');
            // The start address 65535 is the highest of a 16-bit register address, so the
            // addresses take up five digits.
            char* end = json ? WriteRegisterValuesJson(type, 65535, registers.data(), MostRegisters, &text[0])
                             : WriteRegisterValues(type, 65535, registers.data(), MostRegisters, &text[0]);
            // Checks the end the writer reports; the next check looks at the bytes themselves,
            // which would also show a write past the room that the returned end does not reveal.
            EXPECT_LE(static_cast<size_t>(end - text.data()), room) << row.type << (json ? " as JSON" : "");
            EXPECT_EQ(text.substr(room), std::string(Guard, '#')) << row.type << (json ? " as JSON" : "");
        }
    }
}

// The way back from text to registers. A scaled number has its offset taken off and is then
// divided by the scale: 21.5 at *0.1 is 215, or 00D7, and 11 at *-0.5+10 is -2, or FFFE. For str,
// a pair of quotes around the text is dropped but a single quote mark is a character, \xHH gives
// one byte, and short text is padded with NULs. Bits reads plain digits as decimal and hex reads
// them as hex.
TEST(RegisterValues, WrittenFromText)
{
    const struct {
        const char* type;
        const char* text;
        // The registers in the order they would be sent, after the type's order has been applied:
        // "AB" in str:3/BA starts with 4241.
        const char* words;
    } rows[] = {
        { "f32/CDAB", "25.5", "0000 41CC" },
        { "f32", "-1.25", "BFA0 0000" },
        { "f32", "nan", "7FC0 0000" },
        { "f32", "-inf", "FF80 0000" },
        { "f32", "-0", "8000 0000" },
        { "f32", "1e-45", "0000 0001" },
        { "f32", "1E-45", "0000 0001" },
        { "f32", "0.1", "3DCC CCCD" },
        { "f32", "3.4028235e+38", "7F7F FFFF" },
        { "f64/HGFEDCBA", "1", "0000 0000 0000 F03F" },
        { "f64", "5e-324", "0000 0000 0000 0001" },
        { "u16", "65535", "FFFF" },
        { "i16", "-32768", "8000" },
        { "i16", "-1", "FFFF" },
        { "u32/BADC", "305419896", "3412 7856" },
        { "i64/HGFEDCBA", "-2", "FEFF FFFF FFFF FFFF" },
        { "u64", "18446744073709551615", "FFFF FFFF FFFF FFFF" },
        { "i64", "-9223372036854775808", "8000 0000 0000 0000" },
        { "u16*0.1", "21.5", "00D7" },
        { "u16*0.1", "0.3", "0003" },
        { "u16*0.1", "6553.5", "FFFF" },
        { "i16*0.1-40", "-39.7", "0003" },
        { "i16*0.1-40", "-40.1", "FFFF" },
        { "i16*-0.5+10", "11", "FFFE" },
        { "f32*0.5", "12.75", "41CC 0000" },
        { "str:3/BA", "AB", "4241 0000 0000" },
        { "str:2", "\"A\\x00B\"", "4100 4200" },
        { "str:2", "a,b", "612C 6200" },
        { "str:2", "\\xe9\\x22", "E922 0000" },
        { "str:1", "\"", "2200" },
        { "str:2", "", "0000 0000" },
        { "bits", "0x0005", "0005" },
        { "bits", "5", "0005" },
        { "bits", "0XFFFF", "FFFF" },
        { "hex", "41cc", "41CC" },
        { "hex", "0x7", "0007" },
    };
    for (const auto& row : rows) {
        const RegisterType type = TypeOf(row.type);
        // Filled with AA so that a byte the encoder fails to set, such as the padding after a
        // short text, shows up in the comparison instead of passing as zero.
        std::vector<unsigned char> registers(2 * type.registers, 0xAA);
        std::string error;
        // The refusal message is printed on failure, which tells why a value expected to fit was
        // turned down.
        EXPECT_TRUE(EncodeRegisterValue(type, row.text, registers.data(), error))
            << row.type << " " << row.text << ": " << error;
        EXPECT_EQ(WordsText(registers), row.words) << row.type << " " << row.text;
    }
}

// Limits are given in the units the person writes, after scale and offset: u16*0.1 ends at 65535 *
// 0.1 = 6553.5. A negative scale swaps the ends, so i16*-0.1 runs from 32767 * -0.1 = -3276.7 to
// -32768 * -0.1 = 3276.8. A number inside the limits but between two steps gets a message of its
// own: 21.55 would need 215.5.
TEST(RegisterValues, WritesThatDoNotFitAreRefused)
{
    const struct {
        const char* type;
        const char* text;
        // The full message. It names the type without its order, so u32/CDAB appears as u32, and
        // an empty number is called "nothing". For str the count is of bytes after quotes and
        // escapes are resolved, so "ABCD\x00" in quotes counts as 5.
        const char* error;
    } rows[] = {
        { "u16", "70000", "u16 takes 0 to 65535, not 70000" },
        { "i16", "-40000", "i16 takes -32768 to 32767, not -40000" },
        { "u16", "-1", "u16 takes 0 to 65535, not -1" },
        { "u16", "1.5", "u16 takes 0 to 65535, not 1.5" },
        { "u16", "+5", "u16 takes 0 to 65535, not +5" },
        { "u16", "", "u16 takes 0 to 65535, not nothing" },
        { "u16", "0x10", "u16 takes 0 to 65535, not 0x10" },
        { "u32/CDAB", "4294967296", "u32 takes 0 to 4294967295, not 4294967296" },
        { "i64", "9223372036854775808",
          "i64 takes -9223372036854775808 to 9223372036854775807, not 9223372036854775808" },
        { "u64", "18446744073709551616", "u64 takes 0 to 18446744073709551615, not 18446744073709551616" },
        { "f32", "1e39", "f32 takes a decimal number up to 3.4028235e+38 in size, nan, inf or -inf, not 1e39" },
        { "f32", "-3.5e38", "f32 takes a decimal number up to 3.4028235e+38 in size, nan, inf or -inf, not -3.5e38" },
        { "f64", "1e309",
          "f64 takes a decimal number up to 1.7976931348623157e+308 in size, nan, inf or -inf, not 1e309" },
        { "f32", "abc", "f32 takes a decimal number up to 3.4028235e+38 in size, nan, inf or -inf, not abc" },
        { "f32", "0x1p3", "f32 takes a decimal number up to 3.4028235e+38 in size, nan, inf or -inf, not 0x1p3" },
        { "f32", "infinity", "f32 takes a decimal number up to 3.4028235e+38 in size, nan, inf or -inf, not infinity" },
        { "f32*2", "1e39", "f32*2 takes a decimal number up to 3.4028235e+38 in size, nan, inf or -inf, not 1e39" },
        { "u16*0.1", "21.55", "u16*0.1 takes multiples of 0.1, not 21.55" },
        { "i16*0.1-40", "0.05", "i16*0.1-40 takes -40 plus multiples of 0.1, not 0.05" },
        { "u16*0.1", "7000", "u16*0.1 takes 0 to 6553.5, not 7000" },
        { "u16*0.1", "-0.1", "u16*0.1 takes 0 to 6553.5, not -0.1" },
        { "u16*0.1", "nan", "u16*0.1 takes 0 to 6553.5, not nan" },
        { "i16*-0.1", "5000", "i16*-0.1 takes -3276.7 to 3276.8, not 5000" },
        { "str:2", "ABCDE", "str:2 takes up to 4 characters, not 5" },
        { "str:2", "\"ABCD\\x00\"", "str:2 takes up to 4 characters, not 5" },
        { "str:2", "A\\qB", "str:2 takes text, with \\xHH for a byte, not A\\qB" },
        { "str:2", "A\\x4", "str:2 takes text, with \\xHH for a byte, not A\\x4" },
        { "bits", "0x10000", "bits takes 0x0000 to 0xFFFF, or 0 to 65535, not 0x10000" },
        { "bits", "65536", "bits takes 0x0000 to 0xFFFF, or 0 to 65535, not 65536" },
        { "bits", "bits 0 2", "bits takes 0x0000 to 0xFFFF, or 0 to 65535, not bits 0 2" },
        { "hex", "12345", "hex takes 0000 to FFFF, not 12345" },
        { "hex", "GG", "hex takes 0000 to FFFF, not GG" },
    };
    for (const auto& row : rows) {
        const RegisterType type = TypeOf(row.type);
        // The same fill as for the accepted values, but here it has to survive: it stands for what
        // a caller had in the buffer before.
        std::vector<unsigned char> registers(2 * type.registers, 0xAA);
        std::string error;
        EXPECT_FALSE(EncodeRegisterValue(type, row.text, registers.data(), error)) << row.type << " " << row.text;
        EXPECT_EQ(error, row.error) << row.type << " " << row.text;
        // A refused value must not leave part of itself behind, so the encoder has to finish its
        // checks before it stores the first byte.
        EXPECT_EQ(registers, std::vector<unsigned char>(2 * type.registers, 0xAA))
            << row.type << " " << row.text << ": the registers are left as they were";
    }
}

// The accepted words are matched exactly, case included: "on" is taken and "ON" is not.
TEST(RegisterValues, BitsWrittenOnOrOff)
{
    const struct {
        const char* text;
        bool valid;
        // Has no meaning in the rows with valid false, where the value is not compared.
        bool on;
    } rows[] = {
        { "on", true, true },   { "1", true, true },     { "off", true, false }, { "0", true, false },
        { "ON", false, false }, { "yes", false, false }, { "", false, false },   { "2", false, false },
    };
    for (const auto& row : rows) {
        // Starts as the opposite of the expected value, so a reader that returns true without
        // setting it fails the test.
        bool on = !row.on;
        std::string error;
        EXPECT_EQ(ReadBitValue(row.text, on, error), row.valid) << row.text;
        // A refused text is judged by its message, which repeats the text as given. What the flag
        // holds after a refusal is left open here, unlike the registers in the test above.
        if (row.valid)
            EXPECT_EQ(on, row.on) << row.text;
        else
            EXPECT_EQ(error, "a bit takes on, off, 1 or 0, not " + std::string(row.text)) << row.text;
    }
}

}  // namespace
