// JSON strings, the one escaper of every JSON writer (the items' JSON
// Lines and their values, the --stats summary, the report of --baud auto,
// a scan's records): quotes and
// backslashes escaped, control characters and DEL as \u00XX, and each byte
// from 0x80 up as the code point of that value, so that any bytes (a
// device's identification objects) make valid JSON. Inline, as the item
// writer calls it for every field. No state.
#ifndef DULMEX_CORE_JSON_STRING_H
#define DULMEX_CORE_JSON_STRING_H

#include <cstddef>
#include <string>
#include <string_view>

#include "number_text.h"

// The most a string of count bytes takes: \u00XX a byte, and the quotes.
constexpr size_t JsonStringRoom(size_t count)
{
    return 6 * count + 2;
}

// Writes the bytes at out as a JSON string, quotes and all, and returns its
// end, within JsonStringRoom(count) characters. Nothing is terminated.
inline char* PutJsonString(char* out, const unsigned char* bytes, size_t count)
{
    *out++ = '"';
    for (size_t i = 0; i < count; ++i) {
        const unsigned char c = bytes[i];
        if (c == '"' || c == '\\') {
            *out++ = '\\';
            *out++ = static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            *out++ = static_cast<char>(c);
        } else {
            out = PutHexByte(PutText(out, "\\u00"), c);
        }
    }
    *out++ = '"';
    return out;
}

inline char* PutJsonString(char* out, std::string_view text)
{
    return PutJsonString(out, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// The same as a string, for the writers that build their text as one.
inline std::string JsonString(std::string_view text)
{
    std::string json(JsonStringRoom(text.size()), '\0');
    json.resize(static_cast<size_t>(PutJsonString(&json[0], text) - json.data()));
    return json;
}

#endif
