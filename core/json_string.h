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
// One byte of a JSON string.
inline char* PutJsonByte(char* out, unsigned char c)
{
    if (c == '"' || c == '\\') {
        *out++ = '\\';
        *out++ = static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
        *out++ = static_cast<char>(c);
    } else {
        out = PutHexByte(PutText(out, "\\u00"), c);
    }
    return out;
}

inline char* PutJsonString(char* out, const unsigned char* bytes, size_t count)
{
    *out++ = '"';
    for (size_t i = 0; i < count; ++i) out = PutJsonByte(out, bytes[i]);
    *out++ = '"';
    return out;
}

inline char* PutJsonString(char* out, std::string_view text)
{
    return PutJsonString(out, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// The length of the UTF-8 sequence that starts at bytes[0], of at most left
// bytes: 2 to 4 where it is a whole one of a character (no overlong form,
// no surrogate, nothing past U+10FFFF), else 0.
inline size_t Utf8SequenceLength(const unsigned char* bytes, size_t left)
{
    const unsigned char lead = bytes[0];
    const size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4                                     ? 4
                                                                                             : 0;
    if (length == 0 || length > left) return 0;
    // The second byte's range is narrower after E0, ED, F0 and F4.
    const unsigned char least = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char most = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (bytes[1] < least || bytes[1] > most) return 0;
    for (size_t i = 2; i < length; ++i)
        if (bytes[i] < 0x80 || bytes[i] > 0xBF) return 0;
    return length;
}

// The same for a text a person wrote (a register map's names and units, a
// UTF-8 file): its characters from U+0080 up kept as they are, as JSON
// takes them; a byte that begins no whole character is written as
// PutJsonString writes it. Within JsonStringRoom(text.size()).
inline char* PutJsonText(char* out, std::string_view text)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    *out++ = '"';
    for (size_t i = 0; i < text.size();) {
        const size_t length = bytes[i] < 0x80 ? 0 : Utf8SequenceLength(bytes + i, text.size() - i);
        if (length) {
            out = PutText(out, text.substr(i, length));
            i += length;
        } else {
            out = PutJsonByte(out, bytes[i++]);
        }
    }
    *out++ = '"';
    return out;
}

// The same as strings, for the writers that build their text as one.
inline std::string JsonString(std::string_view text)
{
    std::string json(JsonStringRoom(text.size()), '\0');
    json.resize(static_cast<size_t>(PutJsonString(&json[0], text) - json.data()));
    return json;
}

inline std::string JsonText(std::string_view text)
{
    std::string json(JsonStringRoom(text.size()), '\0');
    json.resize(static_cast<size_t>(PutJsonText(&json[0], text) - json.data()));
    return json;
}

#endif
