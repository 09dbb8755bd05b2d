// What a person debugging the bus reads off a frame, on one line.
#include <array>
#include <cstring>

#include "crc16.h"
#include "modbus_functions.h"
#include "rtu_frames.h"

namespace {

// How much of a long answer is listed before "(N more)".
constexpr unsigned ShownRegisters = 8;
// Four whole bytes, so only a count below this limit can end the listing within a byte.
constexpr unsigned ShownBits = 32;

const char HexDigits[] = "0123456789ABCDEF";

// "00" to "99", for writing numbers two digits at a time.
struct DigitPairs {
    // The pair for n starts at 2 * n, without terminators: 42 is at text[84] and text[85].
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
    // Eight characters a row and no terminator, so a row has to be copied by length. Row 0xCD is
    // "10110011", its bits read from bit 0 up.
    char text[256][8];

    constexpr BitTexts() : text()
    {
        for (unsigned b = 0; b < 256; ++b)
            for (unsigned i = 0; i < 8; ++i) text[b][i] = static_cast<char>('0' + ((b >> i) & 1));
    }
};

constexpr BitTexts Bits;

// How many digits value is written with in decimal.
unsigned DecimalLength(unsigned value)
{
    unsigned length = 1;
    // bound is wider than value: for a ten-digit value it must reach 10000000000, which would wrap
    // in 32 bits and keep the loop going.
    for (unsigned long long bound = 10; value >= bound; bound *= 10) ++length;
    return length;
}

// Works from the last digit back, which is why the length has to be known first: 12345 puts "45",
// then "23", then a single "1" into five reserved characters.
void AppendDecimal(RtuText& text, unsigned value)
{
    const unsigned length = DecimalLength(value);
    char* const out = text.Reserve(length);
    char* at = out + length;
    for (; value >= 100; value /= 100) {
        at -= 2;
        std::memcpy(at, Pairs.text + 2 * (value % 100), 2);
    }
    // One or two digits are left here. Zero comes this way too and gives "0", matching the length
    // of 1 that DecimalLength returns for it.
    if (value >= 10) {
        at -= 2;
        std::memcpy(at, Pairs.text + 2 * value, 2);
    } else {
        *--at = static_cast<char>('0' + value);
    }
    text.Commit(out + length);
}

// Writes four digits, highest first, and drops any bits above the sixteenth. The caller must have
// reserved the room, and goes on from the returned position or commits it.
char* PutHexWord(char* out, unsigned value)
{
    out[0] = HexDigits[(value >> 12) & 0xF];
    out[1] = HexDigits[(value >> 8) & 0xF];
    out[2] = HexDigits[(value >> 4) & 0xF];
    out[3] = HexDigits[value & 0xF];
    return out + 4;
}

void AppendHexByte(RtuText& text, unsigned value)
{
    text += HexDigits[(value >> 4) & 0xF];
    text += HexDigits[value & 0xF];
}

void AppendHexWord(RtuText& text, unsigned value)
{
    text.Commit(PutHexWord(text.Reserve(4), value));
}

// The 16-bit fields of a frame have their high byte first: 0x01 0x2C is 300.
unsigned Word(const unsigned char* at)
{
    return static_cast<unsigned>(at[0] << 8 | at[1]);
}

// The early return also keeps the unsigned subtraction from wrapping when everything was shown.
void AppendMore(RtuText& text, unsigned shown, unsigned total)
{
    if (total <= shown) return;
    text += " (";
    AppendDecimal(text, total - shown);
    text += " more)";
}

// count registers from values: "HHHH HHHH ...".
void AppendRegisters(RtuText& text, const unsigned char* values, unsigned count)
{
    const unsigned shown = count < ShownRegisters ? count : ShownRegisters;
    // Four digits and a space for each. The first takes no space, so 8 registers reserve 40
    // characters and fill 39.
    char* out = text.Reserve(5 * shown);
    for (unsigned i = 0; i < shown; ++i) {
        if (i) *out++ = ' ';
        out = PutHexWord(out, Word(values + 2 * i));
    }
    text.Commit(out);
    AppendMore(text, shown, count);
}

// count bits from bits, the first in bit 0 of the first byte: "10110011 101".
void AppendBits(RtuText& text, const unsigned char* bits, unsigned count)
{
    const unsigned shown = count < ShownBits ? count : ShownBits;
    // A byte's eight characters at a time; those past the last bit shown
    // are left past the end.
    char* out = text.Reserve(shown + shown / 8 + 8);
    for (unsigned i = 0; i < shown; i += 8) {
        if (i) *out++ = ' ';
        std::memcpy(out, Bits.text[bits[i / 8]], 8);
        // The last byte moves out on only by its shown bits. 19 bits make 8 + 1 + 8 + 1 + 3 = 21
        // characters, and the five surplus ones lie beyond what is committed.
        out += shown - i < 8 ? shown - i : 8;
    }
    text.Commit(out);
    AppendMore(text, shown, count);
}

void AppendStartQuantity(RtuText& text, const unsigned char* at)
{
    text += "start ";
    AppendDecimal(text, Word(at));
    text += ", quantity ";
    AppendDecimal(text, Word(at + 2));
}

const char* ItemNoun(unsigned char code, unsigned count)
{
    switch (code) {
    case 1: return count == 1 ? " coil" : " coils";
    case 2: return count == 1 ? " input" : " inputs";
    }
    return count == 1 ? " register" : " registers";
}

// "19 coils from 20: ..." where the request before says which; else
// "3 bytes: ..." of bits or "3 registers: ...".
void AppendReadValues(RtuText& text, const unsigned char* frame, unsigned count, bool bits,
                      const RtuPendingRequest& pending)
{
    const unsigned byteCount = frame[2];
    // The 5 are the slave, the function, the byte count and the two CRC bytes. Without this test a
    // byte count larger than the frame would lead the listing past its end.
    if (byteCount + 5u > count) return;
    const unsigned char* values = frame + 3;
    const bool asked = AnswersPending(frame, count, pending);
    // 19 coils come in 3 bytes. With the request known 19 bits are listed, without it all 24,
    // padding included.
    const unsigned quantity = asked ? pending.quantity : bits ? 8 * byteCount : byteCount / 2;
    if (bits && !asked) {
        // How many of the bits are coils or inputs only the request says.
        AppendDecimal(text, byteCount);
        text += byteCount == 1 ? " byte of" : " bytes of";
        text += ItemNoun(frame[1], 2);
    } else {
        AppendDecimal(text, quantity);
        text += ItemNoun(frame[1] == 23 ? 3 : frame[1], quantity);
    }
    if (asked) {
        text += " from ";
        AppendDecimal(text, pending.start);
    }
    text += ": ";
    if (bits)
        AppendBits(text, values, quantity);
    else
        AppendRegisters(text, values, quantity);
}

// The fixed fields end at frame[7], the number of objects. From frame[8] on, each object is an id,
// a length and that many characters.
void AppendObjects(RtuText& text, const unsigned char* frame, unsigned count)
{
    text += "conformity ";
    AppendHexByte(text, frame[4]);
    text += ", ";
    AppendDecimal(text, frame[7]);
    text += frame[7] == 1 ? " object" : " objects";
    unsigned at = 8;
    // The frame's end stops the loop as well as the object count. The last two bytes are the CRC,
    // so an object's id and length must both lie before count - 2.
    for (unsigned object = 0; object < frame[7] && at + 2 <= count - 2; ++object) {
        text += object ? ", " : ": ";
        AppendDecimal(text, frame[at]);
        text += " \"";
        const unsigned length = frame[at + 1];
        for (unsigned i = 0; i < length && at + 2 + i < count - 2; ++i) {
            const unsigned char c = frame[at + 2 + i];
            // Quotes and backslashes are escaped like unprintable bytes, so that the quoted text
            // has one reading: a quote inside it comes out as \x22.
            if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
                text += static_cast<char>(c);
            } else {
                text += "\\x";
                AppendHexByte(text, c);
            }
        }
        text += '"';
        // Skips the length as claimed, not as shown, so an object cut off by the frame's end also
        // ends the outer loop.
        at += 2 + length;
    }
    if (frame[5] == 0xFF) {
        text += ", more follows from object ";
        AppendDecimal(text, frame[6]);
    }
}

// The fields of a frame whose length its function's rule gave.
void AppendFields(RtuText& text, const unsigned char* frame, unsigned count, RtuLayout layout,
                  const RtuPendingRequest& pending)
{
    // data[0] is the frame's third byte. Most cases index from here without looking at count, so
    // the frame must already have the length its layout calls for.
    const unsigned char* data = frame + 2;
    // A case that returns has written its own fields; one that breaks gets the byte count line
    // after the switch.
    switch (layout) {
    case RtuLayoutNone:
        return;
    case RtuLayoutStartQuantity:
        text += ": ";
        AppendStartQuantity(text, data);
        return;
    case RtuLayoutBits:
    case RtuLayoutRegisters:
        text += ": ";
        AppendReadValues(text, frame, count, layout == RtuLayoutBits, pending);
        return;
    case RtuLayoutCoilValue:
        text += ": coil ";
        AppendDecimal(text, Word(data));
        if (Word(data + 2) == 0xFF00) {
            text += " on";
        } else if (Word(data + 2) == 0x0000) {
            text += " off";
        } else {
            text += " value ";
            AppendHexWord(text, Word(data + 2));
        }
        return;
    case RtuLayoutRegisterValue:
        text += ": register ";
        AppendDecimal(text, Word(data));
        text += " = ";
        AppendHexWord(text, Word(data + 2));
        return;
    case RtuLayoutStatusByte:
        text += ": status ";
        AppendHexByte(text, data[0]);
        return;
    case RtuLayoutDiagnostic:
        text += ": sub-function ";
        AppendDecimal(text, Word(data));
        text += ", data ";
        AppendHexWord(text, Word(data + 2));
        return;
    case RtuLayoutEventCounter:
        text += ": status ";
        AppendHexWord(text, Word(data));
        text += ", event count ";
        AppendDecimal(text, Word(data + 2));
        return;
    case RtuLayoutEventLog:
        // The counted bytes start with a status, an event count and a message count of two bytes
        // each, then hold one byte per event: 8 means 2 events. Below 6 those fields are not all
        // there, and only the byte count is told.
        if (data[0] < 6) break;
        text += ": status ";
        AppendHexWord(text, Word(data + 1));
        text += ", event count ";
        AppendDecimal(text, Word(data + 3));
        text += ", message count ";
        AppendDecimal(text, Word(data + 5));
        text += ", ";
        AppendDecimal(text, data[0] - 6u);
        text += data[0] - 6u == 1 ? " event" : " events";
        return;
    case RtuLayoutWriteBits:
        text += ": ";
        AppendStartQuantity(text, data);
        text += ": ";
        // Lists no more bits than the byte count covers: quantity 10 in 2 bytes lists 10, quantity
        // 20 in 2 bytes lists 16.
        AppendBits(text, data + 5, Word(data + 2) < 8u * data[4] ? Word(data + 2) : 8u * data[4]);
        return;
    case RtuLayoutWriteRegisters:
        text += ": ";
        AppendStartQuantity(text, data);
        text += ": ";
        // The byte count decides how many registers are listed, not the quantity printed before;
        // an odd last byte is left out.
        AppendRegisters(text, data + 5, data[4] / 2u);
        return;
    case RtuLayoutCountedBytes:
        break;
    case RtuLayoutMaskWrite:
        text += ": register ";
        AppendDecimal(text, Word(data));
        text += ", AND mask ";
        AppendHexWord(text, Word(data + 2));
        text += ", OR mask ";
        AppendHexWord(text, Word(data + 4));
        return;
    case RtuLayoutReadWrite:
        text += ": read start ";
        AppendDecimal(text, Word(data));
        text += ", quantity ";
        AppendDecimal(text, Word(data + 2));
        text += ", write start ";
        AppendDecimal(text, Word(data + 4));
        text += ", quantity ";
        AppendDecimal(text, Word(data + 6));
        text += ": ";
        // Four words and the write's byte count come first, so the values start at data + 9.
        AppendRegisters(text, data + 9, data[8] / 2u);
        return;
    case RtuLayoutFifoAddress:
        text += ": FIFO address ";
        AppendDecimal(text, Word(data));
        return;
    case RtuLayoutFifoValues: {
        const unsigned values = Word(data + 2);
        // The 8 are the slave, the function, two bytes of byte count, two of value count and the
        // CRC. The line tells the count the frame claims, but lists only the values there is room
        // for.
        const unsigned room = (count - 8) / 2;
        text += ": ";
        AppendDecimal(text, values);
        text += values == 1 ? " value" : " values";
        if (values) {
            text += ": ";
            AppendRegisters(text, data + 4, values < room ? values : room);
        }
        return;
    }
    case RtuLayoutDeviceIdRequest:
        text += ": read device id code ";
        AppendDecimal(text, data[1]);
        text += ", object ";
        AppendDecimal(text, data[2]);
        return;
    case RtuLayoutDeviceIdAnswer:
        text += ": ";
        AppendObjects(text, frame, count);
        return;
    }
    // A byte count and bytes.
    text += ": ";
    AppendDecimal(text, data[0]);
    text += data[0] == 1 ? " byte" : " bytes";
}

}  // namespace

// A read's answer must also have the size the request asked for, or the start and quantity of the
// request would be put to values they do not describe. With a valid pending, frame needs at least
// two bytes.
bool AnswersPending(const unsigned char* frame, unsigned count, const RtuPendingRequest& pending)
{
    if (!pending.valid || pending.slave != frame[0] || pending.code != frame[1]) return false;
    if (!pending.read) return true;
    // 19 coils make (19 + 7) / 8 = 3 bytes, 10 registers make 20. A quantity needing more than 255
    // bytes cannot match, as frame[2] is a single byte.
    const unsigned asked = pending.code <= 2 ? (pending.quantity + 7) / 8 : 2 * pending.quantity;
    return count >= 3 && frame[2] == asked;
}

// Any frame but a request gives a result with valid false, so a caller that keeps the result after
// each frame also drops a request once another frame has followed it.
RtuPendingRequest PendingAfter(const unsigned char* frame, unsigned count, RtuRole role)
{
    RtuPendingRequest pending = {};
    if (role != RtuRequest || count < RtuMinFrame) return pending;
    pending.valid = true;
    pending.slave = frame[0];
    pending.code = frame[1];
    const ModbusFunction* function = FindModbusFunction(frame[1]);
    // The 8 bytes are the slave, the function, two words and the CRC. A read-write request has its
    // read part first, so the same two offsets serve both layouts.
    if (function && (function->requestLayout == RtuLayoutStartQuantity || function->requestLayout == RtuLayoutReadWrite) &&
        (function->answerLayout == RtuLayoutBits || function->answerLayout == RtuLayoutRegisters) && count >= 8) {
        pending.read = true;
        pending.start = Word(frame + 2);
        pending.quantity = Word(frame + 4);
    }
    return pending;
}

void DescribeRtuFrame(const unsigned char* frame, unsigned count, RtuRole role, const RtuPendingRequest& pending,
                      bool crcFails, RtuText& text)
{
    text.Clear();
    text += "slave ";
    AppendDecimal(text, frame[0]);
    // An exception answer carries the function's code with the exception bit set; clearing the bit
    // finds the function that was refused.
    const ModbusFunction* function = FindModbusFunction(static_cast<unsigned char>(frame[1] & ~RtuExceptionBit));
    if (role == RtuOtherFunction || !function) {
        text += " function ";
        AppendDecimal(text, frame[1]);
        return;
    }
    switch (role) {
    case RtuRequest: text += crcFails ? " " : " request "; break;
    case RtuAnswer: text += crcFails ? " " : " answer "; break;
    case RtuExceptionAnswer: text += " exception "; break;
    case RtuOtherFunction: break;
    }
    text += function->name;
    if (crcFails) {
        // The CRC covers everything before its own two bytes. The fields are not described after a
        // mismatch, since any of their bytes may be the wrong one.
        const std::array<unsigned char, 2> crc = ModbusCrc16(frame, count - 2);
        text += ": CRC should be ";
        AppendHexByte(text, crc[1]);
        text += ' ';
        AppendHexByte(text, crc[0]);
        return;
    }
    if (role == RtuExceptionAnswer) {
        text += ": ";
        if (const char* name = ModbusExceptionName(frame[2])) {
            text += name;
        } else {
            text += "exception code ";
            AppendDecimal(text, frame[2]);
        }
        return;
    }
    // Only requests and answers get here, and the same function usually lays the two out
    // differently.
    AppendFields(text, frame, count, role == RtuRequest ? function->requestLayout : function->answerLayout, pending);
}
