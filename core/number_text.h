// Numbers written into text, the one place for every writer of the program:
// decimal, fixed-width decimal, and upper-case hex bytes and words. Each
// writes at out and returns the end of what it wrote; nothing is
// terminated. Inline, as the writers of a capture's items call them for
// every field. No window system.
#ifndef DULMEX_CORE_NUMBER_TEXT_H
#define DULMEX_CORE_NUMBER_TEXT_H

#include <cstring>
#include <string_view>

constexpr char HexDigitsUpper[] = "0123456789ABCDEF";

// "00" to "99", for writing numbers two digits at a time.
struct DecimalPairs {
    char text[200];

    constexpr DecimalPairs() : text()
    {
        for (int i = 0; i < 100; ++i) {
            text[2 * i] = static_cast<char>('0' + i / 10);
            text[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};

inline constexpr DecimalPairs DecimalPairTable;

// A literal's length is known where it is written, and copied as such.
inline char* PutText(char* out, std::string_view s)
{
    std::memcpy(out, s.data(), s.size());
    return out + s.size();
}

inline char* PutChar(char* out, char c)
{
    *out = c;
    return out + 1;
}

// How many digits value is written with in decimal.
inline unsigned DecimalLength(unsigned value)
{
    unsigned length = 1;
    for (unsigned long long bound = 10; value >= bound; bound *= 10) ++length;
    return length;
}

inline char* PutDecimal(char* out, unsigned value)
{
    char* const end = out + DecimalLength(value);
    char* at = end;
    for (; value >= 100; value /= 100) {
        at -= 2;
        std::memcpy(at, DecimalPairTable.text + 2 * (value % 100), 2);
    }
    if (value >= 10) {
        at -= 2;
        std::memcpy(at, DecimalPairTable.text + 2 * value, 2);
    } else {
        *--at = static_cast<char>('0' + value);
    }
    return end;
}

// A count past 32 bits: its high digits, then the low nine, so that a
// 32-bit processor divides as little as it can.
inline char* PutLongDecimal(char* out, unsigned long long value)
{
    constexpr unsigned long long Billion = 1000000000;
    if (value <= 0xFFFFFFFFull) return PutDecimal(out, static_cast<unsigned>(value));
    out = PutDecimal(out, value / Billion);
    unsigned low = static_cast<unsigned>(value % Billion);
    for (int i = 8; i >= 0; --i, low /= 10) out[i] = static_cast<char>('0' + low % 10);
    return out + 9;
}

// value in exactly digits decimal digits, leading zeros kept.
inline char* PutDigits(char* out, unsigned value, int digits)
{
    for (int i = digits - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
    return out + digits;
}

// The one writer of hex digits: the byte tables of the hex kernels are
// built with it too, so it is constexpr.
constexpr char* PutHexByte(char* out, unsigned value)
{
    out[0] = HexDigitsUpper[(value >> 4) & 0xF];
    out[1] = HexDigitsUpper[value & 0xF];
    return out + 2;
}

inline char* PutHexWord(char* out, unsigned value)
{
    return PutHexByte(PutHexByte(out, value >> 8), value);
}

#endif
