/*
 * Feeds texts to CalculateCrcText and checks the outcome's kind and text. One loop runs the table
 * of inputs, covering good texts, each error message and lengths around 1024. Two further tests
 * cover what the table does not: that a change in the last byte of the longest input reaches the
 * CRC, and that the caller's text is unchanged.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "calculate.h"

namespace {

struct CalcCase {
    const char* name;
    std::string input;
    CalcKind kind;
    // Null when just the kind and the layout of the result are checked, as in the row of 1022
    // digits.
    const char* text;
};

std::string HexDigits(size_t n) { return std::string(n, '7'); }

const CalcCase kCases[] = {
    { "spaced frame", "01 03 00 00 00 01", CalcResult, "0A 84 " },
    { "unspaced frame", "010300000001", CalcResult, "0A 84 " },
    { "check string", "31 32 33 34 35 36 37 38 39", CalcResult, "4B 37 " },
    { "lower case in, upper case out", "ab cd", CalcResult, "15 BF " },
    { "leading zero digits kept", "00", CalcResult, "40 BF " },
    { "high byte zero", "FF", CalcResult, "00 FF " },
    { "longest text the field holds", HexDigits(1022), CalcResult, nullptr },
    { "empty", "", CalcError, "Input are invalid!" },
    { "spaces only", "   ", CalcError, "Input are invalid!" },
    { "single digit", "1", CalcError, "Input Syntax Error!" },
    { "lone last digit", "12 3", CalcError, "Input Syntax Error!" },
    { "0x prefix", "0x12", CalcError, "Input Syntax Error!" },
    { "odd length at the field's limit", HexDigits(1023), CalcError, "Input Syntax Error!" },
    { "ANSI text", "01 \xB0\xA1", CalcError, "Input Syntax Error!" },
    { "no terminator within the limit", HexDigits(1024), CalcError, "Input characters are more than 1024!" },
};

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

TEST(CalculateCrcText, TableOfInputs)
{
    for (const CalcCase& c : kCases) {
        SCOPED_TRACE(c.name);
        CalcOutcome outcome = CalculateCrcText(c.input.c_str());
        EXPECT_EQ(outcome.kind, c.kind);
        if (c.text) {
            EXPECT_STREQ(outcome.text, c.text);
        }
        // The length is asserted first because the next check indexes t[0] to t[5]; a failure
        // there ends the whole test, leaving later rows unrun.
        if (outcome.kind == CalcResult) {
            const char* t = outcome.text;
            ASSERT_EQ(std::strlen(t), 6u) << t;
            EXPECT_TRUE(IsUpperHex(t[0]) && IsUpperHex(t[1]) && t[2] == ' ' &&
                        IsUpperHex(t[3]) && IsUpperHex(t[4]) && t[5] == ' ') << t;
        }
    }
}

TEST(CalculateCrcText, LongestInputIsComputedOverAllItsBytes)
{
    // 511 bytes of 0x77 and the same bytes with the last one changed must differ.
    std::string text = HexDigits(1022);
    CalcOutcome a = CalculateCrcText(text.c_str());
    // Index 1021 is the low digit of byte 511, so 0x77 becomes 0x76.
    text[1021] = '6';
    CalcOutcome b = CalculateCrcText(text.c_str());
    ASSERT_EQ(a.kind, CalcResult);
    ASSERT_EQ(b.kind, CalcResult);
    EXPECT_STRNE(a.text, b.text);
}

TEST(CalculateCrcText, LeavesTheInputAsItWas)
{
    // Blanks at both ends, so that trimming in place would show.
    char input[] = "  01 03 00 00 00 01  ";
    const std::string before = input;
    CalculateCrcText(input);
    EXPECT_EQ(before, input);
}

}  // namespace
