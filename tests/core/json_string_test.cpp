/*
 * Compares JsonString's quoted and escaped output with the expected JSON, and checks that
 * JsonStringRoom allows enough characters for it.
 */
#include <gtest/gtest.h>

#include <string>

#include "json_string.h"

namespace {

// What every JSON writer makes of a text: valid JSON whatever its bytes.
TEST(JsonString, EscapesWhatJsonCannotCarryAsItIs)
{
    const struct {
        const char* name;
        // Texts holding a zero byte need an explicit length, or they would end at it.
        std::string text;
        std::string json;
    } cases[] = {
        { "plain words", "read coils", "\"read coils\"" },
        { "empty", "", "\"\"" },
        { "a quote and a backslash", "a\"b\\c", "\"a\\\"b\\\\c\"" },
        { "control characters", std::string("\x01\n\x1F", 3), "\"\\u0001\\u000A\\u001F\"" },
        { "a zero byte", std::string("a\0b", 3), "\"a\\u0000b\"" },
        { "DEL", "\x7F", "\"\\u007F\"" },
        { "bytes from 0x80 up, as the code point of their value", "\x80\xE9\xFF", "\"\\u0080\\u00E9\\u00FF\"" },
        { "the printable ends", " ~", "\" ~\"" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JsonString(c.text), c.json);
        // Escapes take six characters each: three control characters need 3 * 6 + 2 = 20 with the
        // quotes.
        EXPECT_LE(c.json.size(), JsonStringRoom(c.text.size()));
    }
}

}  // namespace
