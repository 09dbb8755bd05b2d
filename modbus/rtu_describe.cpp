// What a person debugging the bus reads off a frame, on one line.
#include <array>
#include <cstring>
#include <string_view>

#include "crc16.h"
#include "modbus_functions.h"
#include "rtu_frames.h"

namespace {

// How much of a long answer is listed before "(N more)".
constexpr unsigned ShownRegisters = 8;
constexpr unsigned ShownBits = 32;

const char HexDigits[] = "0123456789ABCDEF";

// "00" to "99", for writing numbers two digits at a time.
struct DigitPairs {
    char text[200];

    constexpr DigitPairs() : text()
    {
        for (int i = 0; i < 100; ++i) {
            text[2 * i] = static_cast<char>('0' + i / 10);
            text[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};

constexpr DigitPairs Pairs;

// "10110011" for every byte of bits, the first in bit 0.
struct BitTexts {
    char text[256][8];

    constexpr BitTexts() : text()
    {
        for (unsigned b = 0; b < 256; ++b)
            for (unsigned i = 0; i < 8; ++i) text[b][i] = static_cast<char>('0' + ((b >> i) & 1));
    }
};

constexpr BitTexts Bits;

// Each Put writes at out and returns the end of what it wrote.

// A literal's length is known where it is written, and copied as such.
char* Put(char* out, std::string_view s)
{
    std::memcpy(out, s.data(), s.size());
    return out + s.size();
}

char* Put(char* out, char c)
{
    *out = c;
    return out + 1;
}

// How many digits value is written with in decimal.
unsigned DecimalLength(unsigned value)
{
    unsigned length = 1;
    for (unsigned long long bound = 10; value >= bound; bound *= 10) ++length;
    return length;
}

char* PutDecimal(char* out, unsigned value)
{
    char* const end = out + DecimalLength(value);
    char* at = end;
    for (; value >= 100; value /= 100) {
        at -= 2;
        std::memcpy(at, Pairs.text + 2 * (value % 100), 2);
    }
    if (value >= 10) {
        at -= 2;
        std::memcpy(at, Pairs.text + 2 * value, 2);
    } else {
        *--at = static_cast<char>('0' + value);
    }
    return end;
}

char* PutHexByte(char* out, unsigned value)
{
    out[0] = HexDigits[(value >> 4) & 0xF];
    out[1] = HexDigits[value & 0xF];
    return out + 2;
}

char* PutHexWord(char* out, unsigned value)
{
    out[0] = HexDigits[(value >> 12) & 0xF];
    out[1] = HexDigits[(value >> 8) & 0xF];
    out[2] = HexDigits[(value >> 4) & 0xF];
    out[3] = HexDigits[value & 0xF];
    return out + 4;
}

unsigned Word(const unsigned char* at)
{
    return static_cast<unsigned>(at[0] << 8 | at[1]);
}

char* PutMore(char* out, unsigned shown, unsigned total)
{
    if (total <= shown) return out;
    out = PutDecimal(Put(out, " ("), total - shown);
    return Put(out, " more)");
}

// count registers from values: "HHHH HHHH ...".
char* PutRegisters(char* out, const unsigned char* values, unsigned count)
{
    const unsigned shown = count < ShownRegisters ? count : ShownRegisters;
    for (unsigned i = 0; i < shown; ++i) {
        if (i) *out++ = ' ';
        out = PutHexWord(out, Word(values + 2 * i));
    }
    return PutMore(out, shown, count);
}

// count bits from bits, the first in bit 0 of the first byte: "10110011 101".
char* PutBits(char* out, const unsigned char* bits, unsigned count)
{
    const unsigned shown = count < ShownBits ? count : ShownBits;
    // A byte's eight characters at a time; those past the last bit shown
    // are left past the end.
    for (unsigned i = 0; i < shown; i += 8) {
        if (i) *out++ = ' ';
        std::memcpy(out, Bits.text[bits[i / 8]], 8);
        out += shown - i < 8 ? shown - i : 8;
    }
    return PutMore(out, shown, count);
}

char* PutStartQuantity(char* out, const unsigned char* at)
{
    out = PutDecimal(Put(out, "start "), Word(at));
    return PutDecimal(Put(out, ", quantity "), Word(at + 2));
}

std::string_view ItemNoun(unsigned char code, unsigned count)
{
    switch (code) {
    case 1: return count == 1 ? " coil" : " coils";
    case 2: return count == 1 ? " input" : " inputs";
    }
    return count == 1 ? " register" : " registers";
}

// "19 coils from 20: ..." where the request before says which; else
// "3 bytes: ..." of bits or "3 registers: ...".
char* PutReadValues(char* out, const unsigned char* frame, unsigned count, bool bits, const RtuPendingRequest& pending)
{
    const unsigned byteCount = frame[2];
    if (byteCount + 5u > count) return out;
    const unsigned char* values = frame + 3;
    const bool asked = AnswersPending(frame, count, pending);
    const unsigned quantity = asked ? pending.quantity : bits ? 8 * byteCount : byteCount / 2;
    if (bits && !asked) {
        // How many of the bits are coils or inputs only the request says.
        out = PutDecimal(out, byteCount);
        out = Put(out, byteCount == 1 ? " byte of" : " bytes of");
        out = Put(out, ItemNoun(frame[1], 2));
    } else {
        out = PutDecimal(out, quantity);
        out = Put(out, ItemNoun(frame[1] == 23 ? 3 : frame[1], quantity));
    }
    if (asked) out = PutDecimal(Put(out, " from "), pending.start);
    out = Put(out, ": ");
    return bits ? PutBits(out, values, quantity) : PutRegisters(out, values, quantity);
}

char* PutObjects(char* out, const unsigned char* frame, unsigned count)
{
    out = PutHexByte(Put(out, "conformity "), frame[4]);
    out = PutDecimal(Put(out, ", "), frame[7]);
    out = Put(out, frame[7] == 1 ? " object" : " objects");
    unsigned at = 8;
    for (unsigned object = 0; object < frame[7] && at + 2 <= count - 2; ++object) {
        out = PutDecimal(Put(out, object ? ", " : ": "), frame[at]);
        out = Put(out, " \"");
        const unsigned length = frame[at + 1];
        for (unsigned i = 0; i < length && at + 2 + i < count - 2; ++i) {
            const unsigned char c = frame[at + 2 + i];
            if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
                out = Put(out, static_cast<char>(c));
            else
                out = PutHexByte(Put(out, "\\x"), c);
        }
        out = Put(out, '"');
        at += 2 + length;
    }
    if (frame[5] == 0xFF) out = PutDecimal(Put(out, ", more follows from object "), frame[6]);
    return out;
}

// The fields of a frame whose length its function's rule gave.
char* PutFields(char* out, const unsigned char* frame, unsigned count, RtuLayout layout, const RtuPendingRequest& pending)
{
    const unsigned char* data = frame + 2;
    switch (layout) {
    case RtuLayoutNone:
        return out;
    case RtuLayoutStartQuantity:
        return PutStartQuantity(Put(out, ": "), data);
    case RtuLayoutBits:
    case RtuLayoutRegisters:
        return PutReadValues(Put(out, ": "), frame, count, layout == RtuLayoutBits, pending);
    case RtuLayoutCoilValue:
        out = PutDecimal(Put(out, ": coil "), Word(data));
        if (Word(data + 2) == 0xFF00) return Put(out, " on");
        if (Word(data + 2) == 0x0000) return Put(out, " off");
        return PutHexWord(Put(out, " value "), Word(data + 2));
    case RtuLayoutRegisterValue:
        out = PutDecimal(Put(out, ": register "), Word(data));
        return PutHexWord(Put(out, " = "), Word(data + 2));
    case RtuLayoutStatusByte:
        return PutHexByte(Put(out, ": status "), data[0]);
    case RtuLayoutDiagnostic:
        out = PutDecimal(Put(out, ": sub-function "), Word(data));
        return PutHexWord(Put(out, ", data "), Word(data + 2));
    case RtuLayoutEventCounter:
        out = PutHexWord(Put(out, ": status "), Word(data));
        return PutDecimal(Put(out, ", event count "), Word(data + 2));
    case RtuLayoutEventLog:
        if (data[0] < 6) break;
        out = PutHexWord(Put(out, ": status "), Word(data + 1));
        out = PutDecimal(Put(out, ", event count "), Word(data + 3));
        out = PutDecimal(Put(out, ", message count "), Word(data + 5));
        out = PutDecimal(Put(out, ", "), data[0] - 6u);
        return Put(out, data[0] - 6u == 1 ? " event" : " events");
    case RtuLayoutWriteBits:
        out = PutStartQuantity(Put(out, ": "), data);
        return PutBits(Put(out, ": "), data + 5, Word(data + 2) < 8u * data[4] ? Word(data + 2) : 8u * data[4]);
    case RtuLayoutWriteRegisters:
        out = PutStartQuantity(Put(out, ": "), data);
        return PutRegisters(Put(out, ": "), data + 5, data[4] / 2u);
    case RtuLayoutCountedBytes:
        break;
    case RtuLayoutMaskWrite:
        out = PutDecimal(Put(out, ": register "), Word(data));
        out = PutHexWord(Put(out, ", AND mask "), Word(data + 2));
        return PutHexWord(Put(out, ", OR mask "), Word(data + 4));
    case RtuLayoutReadWrite:
        out = PutDecimal(Put(out, ": read start "), Word(data));
        out = PutDecimal(Put(out, ", quantity "), Word(data + 2));
        out = PutDecimal(Put(out, ", write start "), Word(data + 4));
        out = PutDecimal(Put(out, ", quantity "), Word(data + 6));
        return PutRegisters(Put(out, ": "), data + 9, data[8] / 2u);
    case RtuLayoutFifoAddress:
        return PutDecimal(Put(out, ": FIFO address "), Word(data));
    case RtuLayoutFifoValues: {
        const unsigned values = Word(data + 2);
        const unsigned room = (count - 8) / 2;
        out = PutDecimal(Put(out, ": "), values);
        out = Put(out, values == 1 ? " value" : " values");
        if (values) out = PutRegisters(Put(out, ": "), data + 4, values < room ? values : room);
        return out;
    }
    case RtuLayoutDeviceIdRequest:
        out = PutDecimal(Put(out, ": read device id code "), data[1]);
        return PutDecimal(Put(out, ", object "), data[2]);
    case RtuLayoutDeviceIdAnswer:
        return PutObjects(Put(out, ": "), frame, count);
    }
    // A byte count and bytes.
    out = PutDecimal(Put(out, ": "), data[0]);
    return Put(out, data[0] == 1 ? " byte" : " bytes");
}

}  // namespace

bool AnswersPending(const unsigned char* frame, unsigned count, const RtuPendingRequest& pending)
{
    if (!pending.valid || pending.slave != frame[0] || pending.code != frame[1]) return false;
    if (!pending.read) return true;
    const unsigned asked = pending.code <= 2 ? (pending.quantity + 7) / 8 : 2 * pending.quantity;
    return count >= 3 && frame[2] == asked;
}

RtuPendingRequest PendingAfter(const unsigned char* frame, unsigned count, RtuRole role)
{
    RtuPendingRequest pending = {};
    if (role != RtuRequest || count < RtuMinFrame) return pending;
    pending.valid = true;
    pending.slave = frame[0];
    pending.code = frame[1];
    const ModbusFunction* function = FindModbusFunction(frame[1]);
    if (function && (function->requestLayout == RtuLayoutStartQuantity || function->requestLayout == RtuLayoutReadWrite) &&
        (function->answerLayout == RtuLayoutBits || function->answerLayout == RtuLayoutRegisters) && count >= 8) {
        pending.read = true;
        pending.start = Word(frame + 2);
        pending.quantity = Word(frame + 4);
    }
    return pending;
}

char* DescribeRtuFrame(const unsigned char* frame, unsigned count, RtuRole role, const RtuPendingRequest& pending,
                       bool crcFails, char* text)
{
    char* out = PutDecimal(Put(text, "slave "), frame[0]);
    const ModbusFunction* function = FindModbusFunction(static_cast<unsigned char>(frame[1] & ~RtuExceptionBit));
    if (role == RtuOtherFunction || !function) return PutDecimal(Put(out, " function "), frame[1]);
    switch (role) {
    case RtuRequest: out = Put(out, crcFails ? " " : " request "); break;
    case RtuAnswer: out = Put(out, crcFails ? " " : " answer "); break;
    case RtuExceptionAnswer: out = Put(out, " exception "); break;
    case RtuOtherFunction: break;
    }
    out = Put(out, function->name);
    if (crcFails) {
        const std::array<unsigned char, 2> crc = ModbusCrc16(frame, count - 2);
        out = PutHexByte(Put(out, ": CRC should be "), crc[1]);
        return PutHexByte(Put(out, ' '), crc[0]);
    }
    if (role == RtuExceptionAnswer) {
        out = Put(out, ": ");
        if (const char* name = ModbusExceptionName(frame[2])) return Put(out, name);
        return PutDecimal(Put(out, "exception code "), frame[2]);
    }
    return PutFields(out, frame, count, role == RtuRequest ? function->requestLayout : function->answerLayout, pending);
}

char* DescribeRtuItem(const RtuItem& item, char* text)
{
    if (item.status == RtuNoise) return text;
    char* out = DescribeRtuFrame(item.bytes, item.count, item.role, item.pending, item.status == RtuBad, text);
    if (!item.violations) return out;
    for (unsigned i = 0; i < item.violations->count; ++i)
        out = WriteRtuViolation(item.violations->list[i], Put(out, i ? "; " : " (breaks the protocol: "));
    return Put(out, ')');
}
