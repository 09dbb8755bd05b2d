// Hex byte-string codec: reads the text a user types ("01 03 0a", pairs of hex
// digits with spaces anywhere between pairs) into bytes, and writes bytes back
// as upper-case hex pairs each followed by a space ("0A 84 ").
// Free functions over caller-owned buffers; no state, no window system.
#ifndef DULMEX_CORE_HEX_CODEC_H
#define DULMEX_CORE_HEX_CODEC_H

enum ParseResult {
    ParseOk = 0,           // the terminator was reached and at least one byte was read
    ParseTooLong = 1,      // limit characters were scanned without reaching the terminator
    ParseSyntaxError = 2,  // a character other than a space does not begin a hex pair
    ParseEmpty = 3         // the terminator was reached with no byte read (empty or spaces only)
};

// Returns 1 when text[0] and text[1] are both hex digits ("0"-"9", "a"-"f",
// "A"-"F"), else 0. Characters at or above 0x80 are never digits. text[1] is
// read only when text[0] is a digit, so a terminated text is never overrun.
int IsHexPair(const char* text);

// When text[0] and text[1] are hex digits, stores their value (first * 16 +
// second) in *byte and returns 1; otherwise returns 0 and leaves *byte alone.
int HexPairToByte(const char* text, unsigned char* byte);

// Scans the terminated text once for hex pairs, storing one byte per pair in
// bytes. Spaces (0x20 only) may stand before, between and after pairs; pairs
// need no separator. At most limit characters are scanned, except that a pair
// starting at limit - 1 is still read. The first problem found decides the
// result. *count receives the bytes read on ParseOk and 0 on every other
// result; bytes must hold (limit + 1) / 2 bytes, any of which may be written
// (only the first *count are the result). With limit 0 the result is always
// ParseTooLong.
ParseResult ParseHexBytes(const char* text, unsigned char* bytes, unsigned* count, unsigned limit);

// Writes *byte as two upper-case hex digits and a terminator (3 characters).
void ByteToHex(const unsigned char* byte, char* text);

// Writes count bytes as "HH " each, then a terminator: 3 * count + 1
// characters in all. A count of 0 writes the empty text.
void BytesToSpacedHex(const unsigned char* bytes, char* text, unsigned count);

#endif
