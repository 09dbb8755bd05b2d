/*
 * Converts between hex text and bytes through the shared digit table, scan and hex writer, keeping
 * no state between calls.
 */
#include "hex_codec.h"

#include "hex_scan.h"
#include "number_text.h"

namespace {

int HexDigitValue(char ch)
{
    return HexDigits.value[static_cast<unsigned char>(ch)];
}

}  // namespace

int IsHexPair(const char* text)
{
    return HexDigitValue(text[0]) >= 0 && HexDigitValue(text[1]) >= 0;
}

// *byte is written only once both digits are known to be good.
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
    // False admits the space alone as a separator.
    return ScanHexPairs<false>(text, bytes, count, limit);
}

void ByteToHex(const unsigned char* byte, char* text)
{
    *PutHexByte(text, *byte) = '\0';
}

void BytesToSpacedHex(const unsigned char* bytes, char* text, unsigned count)
{
    // Terminated before the loop, so that a count of 0 still leaves an empty text.
    text[0] = '\0';
    for (unsigned i = 0; i < count; ++i) {
        // The terminator this writes at 3 * i + 2 is replaced by the space on the next line.
        ByteToHex(&bytes[i], text + 3 * i);
        text[3 * i + 2] = ' ';
        text[3 * i + 3] = '\0';
    }
}
