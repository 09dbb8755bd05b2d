// What a person debugging the bus reads off a frame, on one line.
#include <array>
#include <cstring>
#include <string_view>

#include "crc16.h"
#include "number_text.h"
#include "modbus_functions.h"
#include "rtu_fields.h"
#include "rtu_frames.h"
#include "rtu_match.h"

namespace {

// How much of a long answer is listed before "(N more)".
constexpr unsigned ShownRegisters = 8;
constexpr unsigned ShownBits = 32;

// "10110011" for every byte of bits, the first in bit 0.
struct BitTexts {
    char text[256][8];

    constexpr BitTexts() : text()
    {
        for (unsigned b = 0; b < 256; ++b)
            for (unsigned i = 0; i < 8; ++i) text[b][i] = static_cast<char>('0' + ((b >> i) & 1));
    }
};

constexpr BitTexts BitText;

// Each Put writes at out and returns the end of what it wrote.
char* Put(char* out, std::string_view s)
{
    return PutText(out, s);
}

char* Put(char* out, char c)
{
    return PutChar(out, c);
}

unsigned Word(const unsigned char* at)
{
    return LoadBig16(at);
}

char* PutMore(char* out, unsigned shown, unsigned total)
{
    if (total <= shown) return out;
    out = PutDecimal(Put(out, " ("), total - shown);
    return Put(out, " more)");
}

// The description's spelling of the fields (rtu_fields.h): what a person
// reads, the first values of a long list and how many more.
struct TextSpell {
    char* Literal(char* out, std::string_view text) { return Put(out, text); }

    char* Count(char* out, unsigned value) { return PutDecimal(out, value); }

    char* Role(char* out, const char*, std::string_view lead, RtuRole role)
    {
        return PutRtuWord(Put(out, lead), RtuRoleWords[role]);
    }

    char* Key(char* out, const char*, std::string_view) { return out; }

    char* KeyNumber(char* out, const char*, unsigned) { return out; }

    char* Flag(char* out, const char*) { return out; }

    // "HH HH".
    char* Bytes(char* out, const char*, std::string_view lead, const unsigned char* bytes, unsigned count)
    {
        out = Put(out, lead);
        for (unsigned i = 0; i < count; ++i) out = PutHexByte(i ? Put(out, ' ') : out, bytes[i]);
        return out;
    }

    char* Number(char* out, const char*, std::string_view lead, unsigned value)
    {
        return PutDecimal(Put(out, lead), value);
    }

    char* Hex(char* out, const char*, std::string_view lead, unsigned value, unsigned digits)
    {
        out = Put(out, lead);
        return digits == 2 ? PutHexByte(out, value) : PutHexWord(out, value);
    }

    char* Choice(char* out, const char*, std::string_view lead, std::string_view word)
    {
        return Put(Put(out, lead), word);
    }

    // "HHHH HHHH ...".
    char* Registers(char* out, const char*, std::string_view lead, const unsigned char* values, unsigned count)
    {
        out = Put(out, lead);
        const unsigned shown = count < ShownRegisters ? count : ShownRegisters;
        for (unsigned i = 0; i < shown; ++i) {
            if (i) *out++ = ' ';
            out = PutHexWord(out, Word(values + 2 * i));
        }
        return PutMore(out, shown, count);
    }

    // "10110011 101".
    char* Bits(char* out, const char*, std::string_view lead, const unsigned char* bits, unsigned count)
    {
        out = Put(out, lead);
        const unsigned shown = count < ShownBits ? count : ShownBits;
        // A byte's eight characters at a time; those past the last bit shown
        // are left past the end.
        for (unsigned i = 0; i < shown; i += 8) {
            if (i) *out++ = ' ';
            std::memcpy(out, BitText.text[bits[i / 8]], 8);
            out += shown - i < 8 ? shown - i : 8;
        }
        return PutMore(out, shown, count);
    }

    char* Data(char* out, const char*, const unsigned char*, unsigned) { return out; }

    char* Objects(char* out, const char*) { return out; }

    // 0 "Nuvak", with what is not plain text as \xHH.
    char* Object(char* out, unsigned index, unsigned id, const unsigned char* text, unsigned length)
    {
        out = PutDecimal(Put(out, index ? ", " : ": "), id);
        out = Put(out, " \"");
        for (unsigned i = 0; i < length; ++i) {
            const unsigned char c = text[i];
            if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
                out = Put(out, static_cast<char>(c));
            else
                out = PutHexByte(Put(out, "\\x"), c);
        }
        return Put(out, '"');
    }

    char* EndObjects(char* out) { return out; }
};

}  // namespace

char* DescribeRtuFrame(const unsigned char* frame, unsigned count, RtuRole role, const RtuPendingRequest& pending,
                       RtuCrcNote crc, char* text)
{
    TextSpell spell;
    return PutRtuFrame(text, frame, count, role, pending, crc, spell);
}

char* WriteRtuByteError(const RtuByteErrors& errors, unsigned i, char* text)
{
    return PutDecimal(Put(Put(text, UartErrorWords[errors.list[i].error]), " at byte "), errors.list[i].at);
}

char* DescribeRtuByteErrors(const RtuByteErrors& errors, char* text)
{
    char* out = text;
    for (unsigned i = 0; i < errors.Listed(); ++i) out = WriteRtuByteError(errors, i, Put(out, i ? "; " : " ("));
    if (errors.count > errors.Listed()) out = Put(PutDecimal(Put(out, "; and "), errors.count - errors.Listed()), " more");
    return Put(out, ')');
}

char* DescribeRtuViolations(const RtuViolations& violations, char* text)
{
    char* out = text;
    for (unsigned i = 0; i < violations.count; ++i)
        out = WriteRtuViolation(violations.list[i], Put(out, i ? "; " : " (breaks the protocol: "));
    return Put(out, ')');
}
