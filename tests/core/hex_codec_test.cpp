/*
 * Tests the conversions between hex text and bytes, in both directions. Texts to parse go mostly
 * through Parse, which wraps ParseHexBytes with guard bytes and a junk count, so the table and the
 * longest-text test also check the output bounds and the count on failure. The remaining tests
 * call the functions directly on small buffers pre-filled with known values, where a stray write
 * or a missing terminator shows.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hex_codec.h"

namespace {

// Lets a failed comparison print the name of the result instead of its number.
const char* ResultName(ParseResult r)
{
    switch (r) {
    case ParseOk: return "ParseOk";
    case ParseTooLong: return "ParseTooLong";
    case ParseSyntaxError: return "ParseSyntaxError";
    case ParseEmpty: return "ParseEmpty";
    }
    return "?";
}

struct Parsed {
    ParseResult result;
    std::vector<unsigned char> bytes;
};

// Parses into a buffer just big enough for the limit, followed by guard bytes
// that must survive, and with a count pre-set to junk that must be replaced.
Parsed Parse(const std::string& text, unsigned limit = 1024)
{
    // Rounded up because a pair that starts just below the limit is still read whole: limit 1
    // needs room for 1 byte, limit 3 for 2 and limit 1024 for 512.
    const unsigned capacity = (limit + 1) / 2;
    std::vector<unsigned char> buffer(capacity + 8, 0xA5);
    unsigned count = 0xDEAD;
    ParseResult result = ParseHexBytes(text.c_str(), buffer.data(), &count, limit);
    for (unsigned i = capacity; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], 0xA5) << "guard byte " << i - capacity << " overwritten";
    EXPECT_LE(count, capacity);
    if (result != ParseOk) {
        EXPECT_EQ(count, 0u) << "count must be 0 unless ParseOk";
    }
    // A count beyond the capacity has already failed the check above; returning no bytes then
    // keeps the copy inside the buffer.
    return { result, std::vector<unsigned char>(buffer.begin(), buffer.begin() + (count <= capacity ? count : 0)) };
}

struct ParseCase {
    const char* name;
    std::string text;
    unsigned limit;
    ParseResult result;
    // Left empty in a ParseOk row when the bytes are not to be compared, as for 1022 digits.
    std::vector<unsigned char> bytes;
};

std::string Repeat(char c, size_t n) { return std::string(n, c); }
std::string Digits(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "0123456789abcdefABCDEF"[i % 22];
    return s;
}

// The limit rows fix which result wins. A terminator must come at an index below the limit: 1023
// spaces are ParseEmpty, 1024 are ParseTooLong. A pair starting at index 1023 is consumed whole
// and then the limit is met, so it is ParseTooLong, whereas a lone digit there meets the
// terminator and is ParseSyntaxError. With limit 0 even the empty text is ParseTooLong. Literals
// such as "\x80" "1" are split so that the hex escape does not take in the digit after it.
const ParseCase kParseCases[] = {
    { "spaced", "01 03 00 00 00 01", 1024, ParseOk, { 0x01, 0x03, 0x00, 0x00, 0x00, 0x01 } },
    { "unspaced", "010300000001", 1024, ParseOk, { 0x01, 0x03, 0x00, 0x00, 0x00, 0x01 } },
    { "spaces around and between", " 01  03 ", 1024, ParseOk, { 0x01, 0x03 } },
    { "both cases", "ab CD", 1024, ParseOk, { 0xAB, 0xCD } },
    { "case mixed in a pair", "aF", 1024, ParseOk, { 0xAF } },
    { "every digit", "0123456789abcdefABCDEF", 1024, ParseOk,
      { 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF } },
    { "empty", "", 1024, ParseEmpty, {} },
    { "one space", " ", 1024, ParseEmpty, {} },
    { "1023 spaces", Repeat(' ', 1023), 1024, ParseEmpty, {} },
    { "single digit", "1", 1024, ParseSyntaxError, {} },
    { "odd digits", "123", 1024, ParseSyntaxError, {} },
    { "lone last digit", "12 3", 1024, ParseSyntaxError, {} },
    { "space inside a pair", "1 2", 1024, ParseSyntaxError, {} },
    { "0x prefix", "0x12", 1024, ParseSyntaxError, {} },
    { "letter past F", "G1", 1024, ParseSyntaxError, {} },
    { "letter past f second", "1g", 1024, ParseSyntaxError, {} },
    { "tab separator", "12\t34", 1024, ParseSyntaxError, {} },
    { "comma separator", "12,34", 1024, ParseSyntaxError, {} },
    { "byte 0x80 first", "\x80" "1", 1024, ParseSyntaxError, {} },
    { "byte 0xB1 second", "1\xB1", 1024, ParseSyntaxError, {} },
    { "byte 0xFF alone", "12 \xFF", 1024, ParseSyntaxError, {} },
    { "double-byte text", "\xCB\xCE\xCC\xE5", 1024, ParseSyntaxError, {} },
    { "1022 digits", Digits(1022), 1024, ParseOk, {} },
    { "1023 digits", Digits(1023), 1024, ParseSyntaxError, {} },
    { "1024 digits", Digits(1024), 1024, ParseTooLong, {} },
    { "1024 spaces", Repeat(' ', 1024), 1024, ParseTooLong, {} },
    { "1022 digits then 2 spaces", Digits(1022) + "  ", 1024, ParseTooLong, {} },
    { "pair at limit - 1 is read", Repeat(' ', 1023) + "12", 1024, ParseTooLong, {} },
    { "digit at limit - 1 meets terminator", Repeat(' ', 1023) + "1", 1024, ParseSyntaxError, {} },
    { "first error wins over length", "zz" + Digits(2000), 1024, ParseSyntaxError, {} },
    { "limit 0, empty", "", 0, ParseTooLong, {} },
    { "limit 0, pair", "12", 0, ParseTooLong, {} },
    { "limit 1 reads a whole pair", "12", 1, ParseTooLong, {} },
    { "small limit, ends inside", "12", 3, ParseOk, { 0x12 } },
};

TEST(ParseHexBytes, TableOfTexts)
{
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.name);
        Parsed got = Parse(c.text, c.limit);
        EXPECT_STREQ(ResultName(got.result), ResultName(c.result));
        // An empty list in a ParseOk row means that just the result is checked, so a new row that
        // expects bytes must list them.
        if (c.result == ParseOk && !c.bytes.empty()) {
            EXPECT_EQ(got.bytes, c.bytes);
        }
    }
}

TEST(ParseHexBytes, LongestTextTheFieldHoldsGives511Bytes)
{
    std::string text;
    std::vector<unsigned char> expected;
    for (int i = 0; i < 511; ++i) {
        char pair[3];
        // 37 is odd, so the values run through all 256 bytes before repeating: i = 0 gives 0x0B,
        // and i = 7 gives 270, stored as 0x0E.
        unsigned char b = static_cast<unsigned char>(i * 37 + 11);
        snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
        expected.push_back(b);
    }
    Parsed got = Parse(text);
    EXPECT_EQ(got.result, ParseOk);
    EXPECT_EQ(got.bytes, expected);
}

TEST(ParseHexBytes, BytesBeforeAnErrorMayStayButAreNotCounted)
{
    // Both whole pairs are stored before the lone 5 fails the parse, so the count alone tells the
    // caller that nothing is valid.
    unsigned char bytes[4] = { 0, 0, 0, 0 };
    unsigned count = 99;
    EXPECT_EQ(ParseHexBytes("12 34 5", bytes, &count, 1024), ParseSyntaxError);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(bytes[1], 0x34);
}

TEST(HexPair, TestsAndConvertsTwoDigits)
{
    // The last rows sit at the edges of the digit ranges: '/' and ':' lie on either side of '0' to
    // '9', '@' and '`' just before 'A' and 'a'. 0xB0 and 0xB9 are '0' and '9' with the top bit
    // set, which a parser that masks that bit would accept.
    struct { const char* text; int isPair; unsigned char value; } cases[] = {
        { "00", 1, 0x00 }, { "9f", 1, 0x9F }, { "Fa", 1, 0xFA }, { "FF", 1, 0xFF },
        { "1", 0, 0 }, { "1 ", 0, 0 }, { " 1", 0, 0 }, { "g0", 0, 0 }, { "0G", 0, 0 },
        { "\xB0" "0", 0, 0 }, { "0\xB9", 0, 0 }, { "/0", 0, 0 }, { ":0", 0, 0 }, { "@0", 0, 0 }, { "`0", 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsHexPair(c.text), c.isPair);
        // Not the value of any row, so a store on failure cannot go unnoticed.
        unsigned char byte = 0x5A;
        EXPECT_EQ(HexPairToByte(c.text, &byte), c.isPair);
        EXPECT_EQ(byte, c.isPair ? c.value : 0x5A) << "a failed conversion must store nothing";
    }
}

TEST(IsHexPair, DoesNotReadPastATerminatorInFirstPlace)
{
    // A one-character buffer: reading a second character would be outside it
    // (caught by the sanitizer builds).
    char* text = new char[1];
    text[0] = '\0';
    EXPECT_EQ(IsHexPair(text), 0);
    delete[] text;
}

TEST(ByteToHex, WritesTwoUpperCaseDigitsAndATerminator)
{
    struct { unsigned char byte; const char* text; } cases[] = {
        { 0x00, "00" }, { 0x0A, "0A" }, { 0x9F, "9F" }, { 0xA0, "A0" }, { 0xFF, "FF" },
    };
    for (const auto& c : cases) {
        // Two digits, a terminator and one guard character.
        char text[4] = { 'x', 'x', 'x', 'x' };
        ByteToHex(&c.byte, text);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(text[3], 'x') << "wrote past its three characters";
    }
}

TEST(BytesToSpacedHex, EachByteFollowedByASpace)
{
    const unsigned char bytes[] = { 0x4B, 0x37, 0x00, 0xFE };
    char text[16];
    std::memset(text, 'x', sizeof text);
    // Two bytes take 3 * 2 + 1 = 7 characters, indexes 0 to 6, which leaves index 7 as the first
    // that must stay 'x'.
    BytesToSpacedHex(bytes, text, 2);
    EXPECT_STREQ(text, "4B 37 ");
    EXPECT_EQ(text[7], 'x') << "wrote past 3 * count + 1 characters";

    BytesToSpacedHex(bytes, text, 4);
    EXPECT_STREQ(text, "4B 37 00 FE ");
}

TEST(BytesToSpacedHex, CountZeroGivesTheEmptyText)
{
    char text[4] = { 'x', 'x', 'x', 'x' };
    // With a null source, reading even one byte would fault; the terminator is still written.
    BytesToSpacedHex(nullptr, text, 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(text[1], 'x');
}

}  // namespace
