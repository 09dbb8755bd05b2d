#include "hex_codec.h"

namespace {

constexpr signed char NotADigit = -1;

// The value of every character as a hex digit, or NotADigit; indexed by the
// unsigned byte, so that text at or above 0x80 is refused whatever the
// signedness of char. A table, since a capture checked from the command line
// passes every character through here.
struct DigitTable {
    signed char value[256];

    constexpr DigitTable() : value()
    {
        for (int c = 0; c < 256; ++c) {
            value[c] = NotADigit;
            if (c >= '0' && c <= '9') value[c] = static_cast<signed char>(c - '0');
            if (c >= 'a' && c <= 'f') value[c] = static_cast<signed char>(c - 'a' + 10);
            if (c >= 'A' && c <= 'F') value[c] = static_cast<signed char>(c - 'A' + 10);
        }
    }
};

constexpr DigitTable Digits;

int HexDigitValue(char ch)
{
    return Digits.value[static_cast<unsigned char>(ch)];
}

char NibbleToHex(unsigned nibble)
{
    return static_cast<char>(nibble < 10 ? '0' + nibble : 'A' + (nibble - 10));
}

}  // namespace

int IsHexPair(const char* text)
{
    return HexDigitValue(text[0]) >= 0 && HexDigitValue(text[1]) >= 0;
}

int HexPairToByte(const char* text, unsigned char* byte)
{
    int high = HexDigitValue(text[0]);
    if (high < 0) return 0;
    int low = HexDigitValue(text[1]);
    if (low < 0) return 0;
    *byte = static_cast<unsigned char>(high * 16 + low);
    return 1;
}

ParseResult ParseHexBytes(const char* text, unsigned char* bytes, unsigned* count, unsigned limit)
{
    enum { EndNone, EndReached, EndSyntaxError } end = EndNone;
    unsigned read = 0;

    for (unsigned pos = 0; pos < limit;) {
        if (text[pos] == ' ') {
            ++pos;
        } else if (text[pos] == '\0') {
            end = EndReached;
            break;
        } else if (HexPairToByte(text + pos, &bytes[read])) {
            ++read;
            pos += 2;
        } else {
            end = EndSyntaxError;
            break;
        }
    }

    *count = 0;
    switch (end) {
    case EndNone:
        return ParseTooLong;
    case EndSyntaxError:
        return ParseSyntaxError;
    case EndReached:
        break;
    }
    if (read == 0) return ParseEmpty;
    *count = read;
    return ParseOk;
}

void ByteToHex(const unsigned char* byte, char* text)
{
    text[0] = NibbleToHex(*byte >> 4);
    text[1] = NibbleToHex(*byte & 0x0F);
    text[2] = '\0';
}

void BytesToSpacedHex(const unsigned char* bytes, char* text, unsigned count)
{
    text[0] = '\0';
    for (unsigned i = 0; i < count; ++i) {
        ByteToHex(&bytes[i], text + 3 * i);
        text[3 * i + 2] = ' ';
        text[3 * i + 3] = '\0';
    }
}
