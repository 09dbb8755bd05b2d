// A frame, its header and its fields, walked once for every way they are
// written: the description a person reads (rtu_describe.cpp) and the
// records scripts read (dulmex-crc's JSON). A spelling is a class with a
// member for each kind of field, each writing at a cursor and returning the
// end:
//   Literal(out, text)                    words between fields, for people only
//   Count(out, value)                     a number for people only
//   Key(out, key, word) / KeyNumber(out, key, value)
//                                         a word or number for scripts only
//   Bytes(out, key, lead, at, count)      bytes as spaced hex
//   Number(out, key, lead, value)         a number, in decimal to people
//   Hex(out, key, lead, value, digits)    a number, in hex to people
//   Choice(out, key, lead, word)          one of a few words
//   Role(out, key, lead, role)            a frame's role
//   Flag(out, key)                        a truth, for scripts only
//   Registers(out, key, lead, at, count)  big-endian words from at
//   Bits(out, key, lead, at, count)       coils or inputs, the first in bit 0
//   Data(out, key, at, count)             bytes, for scripts only
//   Objects(out, key) / Object(out, index, id, at, length) / EndObjects(out)
//                                         device identification's objects
// key names the field for scripts; lead is what a person reads before it.
// People see the first values of a long list; scripts get them all.
#ifndef DULMEX_MODBUS_RTU_FIELDS_H
#define DULMEX_MODBUS_RTU_FIELDS_H

#include <array>
#include <string_view>

#include "byte_order.h"
#include "crc16.h"
#include "modbus_functions.h"
#include "rtu_frames.h"

// What a function's values are called, one or many.
inline std::string_view RtuValueNoun(const RtuValues& values, unsigned count)
{
    return count == 1 ? values.one : values.many;
}

// A read's answer: "19 coils from 20: ..." where the request before says
// which; else "3 bytes of coils: ..." or "3 registers: ...".
template <class Spell>
char* PutRtuReadValues(char* out, const unsigned char* frame, unsigned count, const RtuValues& read,
                       const RtuPendingRequest& pending, Spell& spell)
{
    const unsigned byteCount = frame[2];
    if (byteCount + 5u > count) return out;
    const unsigned char* values = frame + 3;
    const bool bits = read.kind == RtuValuesBits;
    const bool asked = FitOfAnswer(frame, count, pending) >= RtuFitsAnswer;
    const unsigned quantity = asked ? pending.quantity : bits ? 8 * byteCount : byteCount / 2;
    if (bits && !asked) {
        // How many of the bits are coils or inputs only the request says.
        out = spell.Number(out, "byte_count", ": ", byteCount);
        out = spell.Literal(out, byteCount == 1 ? " byte of " : " bytes of ");
        out = spell.Literal(out, read.many);
    } else {
        out = spell.Number(out, "quantity", ": ", quantity);
        out = spell.Literal(out, " ");
        out = spell.Literal(out, RtuValueNoun(read, quantity));
    }
    if (asked) out = spell.Number(out, "start", " from ", pending.start);
    return bits ? spell.Bits(out, read.key, ": ", values, quantity) : spell.Registers(out, read.key, ": ", values, quantity);
}

template <class Spell>
char* PutRtuObjects(char* out, const unsigned char* frame, unsigned count, Spell& spell)
{
    out = spell.Hex(out, "conformity", ": conformity ", frame[4], 2);
    out = spell.Number(out, "object_count", ", ", frame[7]);
    out = spell.Literal(out, frame[7] == 1 ? " object" : " objects");
    out = spell.Objects(out, "objects");
    unsigned at = 8;
    for (unsigned object = 0; object < frame[7] && at + 2 <= count - 2; ++object) {
        const unsigned length = frame[at + 1];
        const unsigned shown = at + 2 + length <= count - 2 ? length : count - 2 - (at + 2);
        out = spell.Object(out, object, frame[at], frame + at + 2, shown);
        at += 2 + length;
    }
    out = spell.EndObjects(out);
    if (frame[5] == 0xFF) out = spell.Number(out, "next_object", ", more follows from object ", frame[6]);
    return out;
}

template <class Spell>
char* PutRtuStartQuantity(char* out, const unsigned char* at, Spell& spell)
{
    out = spell.Number(out, "start", ": start ", LoadBig16(at));
    return spell.Number(out, "quantity", ", quantity ", LoadBig16(at + 2));
}

// A byte count and the bytes it counts, as many as the frame holds.
template <class Spell>
char* PutRtuCountedBytes(char* out, const unsigned char* data, unsigned count, Spell& spell)
{
    out = spell.Number(out, "byte_count", ": ", data[0]);
    out = spell.Literal(out, data[0] == 1 ? " byte" : " bytes");
    const unsigned held = count - 5 < data[0] ? count - 5 : data[0];
    return spell.Data(out, "data", data + 1, held);
}

template <class Spell>
char* PutRtuCoilValue(char* out, const unsigned char* data, Spell& spell)
{
    out = spell.Number(out, "coil", ": coil ", LoadBig16(data));
    const unsigned value = LoadBig16(data + 2);
    if (value == 0xFF00) return spell.Choice(out, "state", " ", "on");
    if (value == 0x0000) return spell.Choice(out, "state", " ", "off");
    return spell.Hex(out, "value", " value ", value, 4);
}

// A sub-function and its data word; for an answer of the rule's second
// form, its count word too.
template <class Spell>
char* PutRtuDiagnostic(char* out, const unsigned char* frame, unsigned count, Spell& spell)
{
    const unsigned char* data = frame + 2;
    out = spell.Number(out, "sub_function", ": sub-function ", LoadBig16(data));
    out = spell.Hex(out, "data", ", data ", LoadBig16(data + 2), 4);
    const RtuLengthRule& answer = FindModbusFunction(frame[1])->answer;
    if (!RtuSecondForm(answer, frame, count) || count < answer.at + 2 + 2) return out;
    // The bytes the frame holds, whatever its count word says.
    const unsigned counted = count - (answer.at + 2 + 2);
    out = spell.Number(out, "byte_count", ": ", counted);
    return spell.Literal(out, counted == 1 ? " byte" : " bytes");
}

// A comm event log's words and its events; a byte count too short to hold
// the words is only a count and bytes.
template <class Spell>
char* PutRtuEventLog(char* out, const unsigned char* data, unsigned count, Spell& spell)
{
    if (data[0] < 6) return PutRtuCountedBytes(out, data, count, spell);
    out = spell.Hex(out, "status_word", ": status ", LoadBig16(data + 1), 4);
    out = spell.Number(out, "event_count", ", event count ", LoadBig16(data + 3));
    out = spell.Number(out, "message_count", ", message count ", LoadBig16(data + 5));
    out = spell.Number(out, "events", ", ", data[0] - 6u);
    out = spell.Literal(out, data[0] - 6u == 1 ? " event" : " events");
    return spell.Data(out, "event_bytes", data + 7, data[0] - 6u);
}

template <class Spell>
char* PutRtuMaskWrite(char* out, const unsigned char* data, Spell& spell)
{
    out = spell.Number(out, "register", ": register ", LoadBig16(data));
    out = spell.Hex(out, "and_mask", ", AND mask ", LoadBig16(data + 2), 4);
    return spell.Hex(out, "or_mask", ", OR mask ", LoadBig16(data + 4), 4);
}

template <class Spell>
char* PutRtuReadWrite(char* out, const unsigned char* data, Spell& spell)
{
    out = spell.Number(out, "read_start", ": read start ", LoadBig16(data));
    out = spell.Number(out, "read_quantity", ", quantity ", LoadBig16(data + 2));
    out = spell.Number(out, "write_start", ", write start ", LoadBig16(data + 4));
    out = spell.Number(out, "write_quantity", ", quantity ", LoadBig16(data + 6));
    return spell.Registers(out, "registers", ": ", data + 9, data[8] / 2u);
}

template <class Spell>
char* PutRtuFifoValues(char* out, const unsigned char* data, unsigned count, Spell& spell)
{
    const unsigned values = LoadBig16(data + 2);
    const unsigned room = (count - 8) / 2;
    out = spell.Number(out, "fifo_count", ": ", values);
    out = spell.Literal(out, values == 1 ? " value" : " values");
    if (values) out = spell.Registers(out, "registers", ": ", data + 4, values < room ? values : room);
    return out;
}

// The fields of a frame of count bytes whose length its function's rule
// gave, laid out as layout says.
template <class Spell>
char* PutRtuFields(char* out, const unsigned char* frame, unsigned count, RtuLayout layout,
                   const RtuPendingRequest& pending, Spell& spell)
{
    const unsigned char* data = frame + 2;
    switch (layout) {
    case RtuLayoutNone: return out;
    case RtuLayoutStartQuantity: return PutRtuStartQuantity(out, data, spell);
    case RtuLayoutBits:
    case RtuLayoutRegisters:
        return PutRtuReadValues(out, frame, count, FindModbusFunction(frame[1])->values, pending, spell);
    case RtuLayoutCoilValue: return PutRtuCoilValue(out, data, spell);
    case RtuLayoutRegisterValue:
        out = spell.Number(out, "register", ": register ", LoadBig16(data));
        return spell.Hex(out, "value", " = ", LoadBig16(data + 2), 4);
    case RtuLayoutStatusByte: return spell.Hex(out, "exception_status", ": status ", data[0], 2);
    case RtuLayoutDiagnostic: return PutRtuDiagnostic(out, frame, count, spell);
    case RtuLayoutEventCounter:
        out = spell.Hex(out, "status_word", ": status ", LoadBig16(data), 4);
        return spell.Number(out, "event_count", ", event count ", LoadBig16(data + 2));
    case RtuLayoutEventLog: return PutRtuEventLog(out, data, count, spell);
    case RtuLayoutWriteBits:
        out = PutRtuStartQuantity(out, data, spell);
        return spell.Bits(out, "coils", ": ", data + 5,
                          LoadBig16(data + 2) < 8u * data[4] ? LoadBig16(data + 2) : 8u * data[4]);
    case RtuLayoutWriteRegisters:
        out = PutRtuStartQuantity(out, data, spell);
        return spell.Registers(out, "registers", ": ", data + 5, data[4] / 2u);
    case RtuLayoutCountedBytes: return PutRtuCountedBytes(out, data, count, spell);
    case RtuLayoutMaskWrite: return PutRtuMaskWrite(out, data, spell);
    case RtuLayoutReadWrite: return PutRtuReadWrite(out, data, spell);
    case RtuLayoutFifoAddress: return spell.Number(out, "fifo_address", ": FIFO address ", LoadBig16(data));
    case RtuLayoutFifoValues: return PutRtuFifoValues(out, data, count, spell);
    case RtuLayoutDeviceIdRequest:
        out = spell.Number(out, "read_device_id_code", ": read device id code ", data[1]);
        return spell.Number(out, "object_id", ", object ", data[2]);
    case RtuLayoutDeviceIdAnswer: return PutRtuObjects(out, frame, count, spell);
    }
    return PutRtuCountedBytes(out, data, count, spell);
}

// An exception answer's code: its name, or the code the protocol does not
// name.
template <class Spell>
char* PutRtuException(char* out, const unsigned char* frame, Spell& spell)
{
    out = spell.KeyNumber(out, "exception", frame[2]);
    if (const char* name = ModbusExceptionName(frame[2])) return spell.Choice(out, "exception_name", ": ", name);
    return spell.Count(spell.Literal(spell.Literal(out, ": "), UnknownExceptionWord), frame[2]);
}

// A frame of count bytes in role, after the request pending: "slave N",
// then request, answer or exception, the function's standard name and its
// fields; where its CRC fails (crc) the slave, exception where it is one,
// the function and the CRC it should end with; for a function the table
// does not list, its code, and an exception of it as such.
template <class Spell>
char* PutRtuFrame(char* out, const unsigned char* frame, unsigned count, RtuRole role, const RtuPendingRequest& pending,
                  RtuCrcNote crc, Spell& spell)
{
    const unsigned char code = static_cast<unsigned char>(frame[1] & ~RtuExceptionBit);
    const ModbusFunction* function = FindModbusFunction(code);
    out = spell.Number(out, "slave", "slave ", frame[0]);
    if (role == RtuOtherFunction || !function) {
        // An exception answer of a function the table does not list.
        if (role == RtuExceptionAnswer) {
            out = spell.Role(out, "role", " ", role);
            out = spell.Count(spell.Literal(spell.Literal(out, " "), UnknownFunctionWord), code);
            out = spell.KeyNumber(out, "function", code);
            return PutRtuException(out, frame, spell);
        }
        out = spell.Key(out, "role", RtuRoleWord(RtuOtherFunction));
        out = spell.Literal(out, " ");
        return spell.Number(out, "function", UnknownFunctionWord, frame[1]);
    }
    // A bad frame's role is a guess, except an exception's, which its code
    // tells.
    if (crc == RtuCrcChecks)
        out = spell.Role(out, "role", " ", role);
    else if (role == RtuExceptionAnswer)
        out = spell.Literal(spell.Literal(out, " "), RtuRoleWord(RtuExceptionAnswer));
    out = spell.KeyNumber(out, "function", code);
    out = spell.Choice(out, "name", " ", function->name);
    if (crc != RtuCrcChecks) {
        const std::array<unsigned char, 2> wire = CrcAsCarried(ModbusCrc16(frame, count - 2));
        if (crc == RtuCrcFails) return spell.Bytes(out, "crc_should_be", ": CRC should be ", wire.data(), 2);
        out = spell.Bytes(out, "crc_should_be", ": CRC sent high byte first, should be ", wire.data(), 2);
        return spell.Flag(out, "crc_swapped");
    }
    if (role == RtuExceptionAnswer) return PutRtuException(out, frame, spell);
    return PutRtuFields(out, frame, count, role == RtuRequest ? function->requestLayout : function->answerLayout, pending,
                        spell);
}

#endif
