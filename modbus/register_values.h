// Registers read as the values they hold: whole and real numbers of one,
// two or four registers in any of their byte orders, text, a register's
// sixteen flags, or the plain word. A type is written as
//
//   NAME[:N][/ORDER][*SCALE][+OFFSET | -OFFSET]
//
//   u16  i16  bits  hex      one register, no order
//   u32  i32  f32            two registers:  ABCD CDAB BADC DCBA
//   u64  i64  f64            four registers: ABCDEFGH GHEFCDAB BADCFEHG HGFEDCBA
//   str:N                    N registers (1 to 125), two characters each: AB or BA
//
// Letters name a value's bytes from the most significant (A), and the
// order says how they stand on the line: ABCD is the protocol's own
// big-endian order, CDAB has the words swapped. An order left out is the
// first of its row. SCALE and OFFSET, for numbers only, are decimal numbers
// of up to 15 digits (no exponent; SCALE not 0, and signed where negative):
// a value is worth raw * SCALE + OFFSET, so `i16*0.1-40` reads 653 as 25.3.
// The arithmetic is done in decimal places, so that 3 at *0.1 is 0.3, not
// 0.30000000000000004. A unit belongs to the register map (register_map.h).
//
// A value is written as text
//   - whole numbers in decimal; real numbers and scaled values as the
//     shortest text that reads back as the same float or double
//     (25.5, -1.25, 1e+16, 1e-05, -0); every NaN as nan, and inf, -inf;
//   - text in double quotes, the printable ASCII characters as they are and
//     every other byte, '"' and '\' too, as \xHH; the NULs that end it are
//     padding and are left out, those inside are \x00;
//   - bits as "0x0005 (bits 0 2)", "0x0004 (bit 2)", "0x0000 (no bits)",
//     bit 0 the least significant;
//   - hex as the word's four upper-case digits, as the frames show it.
// and as a JSON value: numbers and bits as JSON numbers (u64 and i64 in
// full, whatever a reader's own numbers hold), NaN and the infinities as
// the strings "nan", "inf", "-inf", text as a JSON string (bytes from 0x80
// as the code points of their values, as the records write bytes), hex as
// the word's number.
//
// A value to be written is read from the same text: whole numbers in
// decimal; real numbers in decimal with an exponent where wanted, nan, inf
// or -inf; scaled whole numbers as a decimal that is a whole number of
// steps from the offset; text with or without its double quotes, \xHH for
// any byte, padded with NULs; bits as 0xHHHH or a decimal; hex as one to
// four hex digits, 0x before them or not. What does not fit its type is
// refused with what the type takes.
//
// Registers are given as they stand in a frame: big-endian 16-bit words,
// two bytes each. No window system, no platform.
#ifndef DULMEX_MODBUS_REGISTER_VALUES_H
#define DULMEX_MODBUS_REGISTER_VALUES_H

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

// An order of a value's bytes, with its other names for the help and the
// README: what it is usually called, and which of mbpoll's readings it is
// (mbpoll reads 32-bit values with the words swapped unless given -B).
struct RegisterOrder {
    std::string_view letters;  // the value's bytes, A the most significant, as they stand on the line
    std::string_view name;
    std::string_view mbpoll;  // empty where mbpoll has no such reading
};

constexpr RegisterOrder OneRegisterOrders[] = { { "AB", "big-endian", "" } };
constexpr RegisterOrder TwoRegisterOrders[] = {
    { "ABCD", "big-endian", "mbpoll -B" },
    { "CDAB", "word swap", "mbpoll without -B" },
    { "BADC", "byte swap", "" },
    { "DCBA", "little-endian", "" },
};
constexpr RegisterOrder FourRegisterOrders[] = {
    { "ABCDEFGH", "big-endian", "" },
    { "GHEFCDAB", "word swap", "" },
    { "BADCFEHG", "byte swap", "" },
    { "HGFEDCBA", "little-endian", "" },
};
// A text's order is that of each of its registers' two characters.
constexpr RegisterOrder TextOrders[] = {
    { "AB", "big-endian", "" },
    { "BA", "byte swap", "" },
};

// How a type's bytes are read.
enum RegisterForm {
    RegisterUnsigned,
    RegisterSigned,  // two's complement
    RegisterReal,    // IEEE 754, single in 4 bytes, double in 8
    RegisterText,
    RegisterFlags,  // bits
    RegisterWord    // hex
};

enum RegisterKind {
    RegisterU16,
    RegisterI16,
    RegisterU32,
    RegisterI32,
    RegisterF32,
    RegisterU64,
    RegisterI64,
    RegisterF64,
    RegisterStr,
    RegisterBits,
    RegisterHex
};

// "0xFFFF (bits 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15)".
constexpr unsigned BitsTextLength = 51;
// The longest shortest text of a double: "-2.2250738585072014e-308".
constexpr unsigned DoubleTextLength = 24;
// A text's longest in the lines and in JSON: its quotes, and \xHH or \u00HH
// a byte.
constexpr unsigned TextQuotes = 2;
constexpr unsigned TextByteLength = 4;
constexpr unsigned JsonTextByteLength = 6;

// Everything known of a type, in one row: its name, how its bytes are read,
// how many registers a value takes (0 for text, whose length comes with
// the name), its orders, the first the default, whether it takes a scale,
// and the longest text of an unscaled value, in the lines and in JSON.
struct RegisterTypeRow {
    std::string_view name;
    RegisterForm form;
    unsigned registers;
    const RegisterOrder* orders;
    unsigned orderCount;
    bool scalable;
    unsigned longestText;
    unsigned longestJson;
};

constexpr RegisterTypeRow RegisterTypeRows[] = {
    { "u16", RegisterUnsigned, 1, OneRegisterOrders, std::size(OneRegisterOrders), true, 5, 5 },
    { "i16", RegisterSigned, 1, OneRegisterOrders, std::size(OneRegisterOrders), true, 6, 6 },
    { "u32", RegisterUnsigned, 2, TwoRegisterOrders, std::size(TwoRegisterOrders), true, 10, 10 },
    { "i32", RegisterSigned, 2, TwoRegisterOrders, std::size(TwoRegisterOrders), true, 11, 11 },
    { "f32", RegisterReal, 2, TwoRegisterOrders, std::size(TwoRegisterOrders), true, 15, 15 },
    { "u64", RegisterUnsigned, 4, FourRegisterOrders, std::size(FourRegisterOrders), true, 20, 20 },
    { "i64", RegisterSigned, 4, FourRegisterOrders, std::size(FourRegisterOrders), true, 20, 20 },
    { "f64", RegisterReal, 4, FourRegisterOrders, std::size(FourRegisterOrders), true, DoubleTextLength,
      DoubleTextLength },
    { "str", RegisterText, 0, TextOrders, std::size(TextOrders), false, 0, 0 },
    { "bits", RegisterFlags, 1, OneRegisterOrders, std::size(OneRegisterOrders), false, BitsTextLength, 5 },
    { "hex", RegisterWord, 1, OneRegisterOrders, std::size(OneRegisterOrders), false, 4, 5 },
};
constexpr size_t RegisterTypeCount = std::size(RegisterTypeRows);

// The most registers a text takes: as many as one read brings.
constexpr unsigned RegisterMostText = 125;
// The most digits of a scale or an offset: all of them exact in a double.
constexpr unsigned RegisterMostDecimalDigits = 15;

// A decimal number: digits * 10^-places.
struct RegisterDecimal {
    int64_t digits;
    unsigned places;
};

struct RegisterType {
    RegisterKind kind = RegisterHex;
    unsigned order = 0;      // into its row's orders
    unsigned registers = 1;  // a value's
    bool scaled = false;     // a scale or an offset was given
    RegisterDecimal scale = { 1, 0 };
    RegisterDecimal offset = { 0, 0 };

    const RegisterTypeRow& Row() const { return RegisterTypeRows[kind]; }
    const RegisterOrder& Order() const { return Row().orders[order]; }
};

// Reads a type's text ("f32/CDAB", "str:8/BA", "u16*0.1", "i16*0.1-40").
// Returns false, with error set to what was wrong and what is allowed, for
// a text that is no type:
//   type "f23" is not one of u16, i16, u32, i32, f32, u64, i64, f64, str:N, bits, hex
//   order "ABDC" of f32 is not one of ABCD, CDAB, BADC, DCBA
bool ReadRegisterType(std::string_view text, RegisterType& type, std::string& error);

// Reads a scale or an offset ("0.1", "-40"): true where text is such a
// decimal number.
bool ReadRegisterDecimal(std::string_view text, RegisterDecimal& number);

// "u16, i16, u32, i32, f32, u64, i64, f64, str:N, bits, hex": the types,
// for messages and the help.
std::string RegisterTypeNames();

// A row's orders with their other names, for the help and the README:
// "ABCD big-endian (mbpoll -B), CDAB word swap (mbpoll without -B), BADC
// byte swap, DCBA little-endian"; empty for a row of one order.
std::string RegisterOrderNames(const RegisterTypeRow& row);

// Writes a type as it is read, its order always where it has a choice of
// them ("f32/ABCD", "str:8/BA", "i16*0.1-40"), at text and returns its end:
// at most RegisterTypeTextCapacity characters, not terminated.
constexpr size_t RegisterTypeTextCapacity = 64;
char* WriteRegisterType(const RegisterType& type, char* text);

// Writes a decimal number ("0.1", "-40") at text and returns its end: at
// most RegisterDecimalTextCapacity characters.
constexpr size_t RegisterDecimalTextCapacity = RegisterMostDecimalDigits + 3;
char* WriteRegisterDecimal(const RegisterDecimal& number, char* text);

// A value decoded from its registers.
struct RegisterValue {
    uint64_t raw;               // its bytes in value order, A the most significant (numbers, bits, hex)
    double number;              // what it is worth, scale and offset applied; NaN for text
    const unsigned char* text;  // text: its registers as they stand in the frame
};

// The value of type in the type's registers at registers (type.registers
// big-endian words).
RegisterValue DecodeRegisterValue(const RegisterType& type, const unsigned char* registers);

// What a raw value of type is worth, scale and offset applied.
double ScaledRegisterValue(const RegisterType& type, double raw);

// The longest text and JSON of a value of type, for room to write them.
size_t RegisterValueTextRoom(const RegisterType& type);
size_t RegisterValueJsonRoom(const RegisterType& type);

// Write a value of type at text, as text or as a JSON value, and return its
// end: within the room above, not terminated.
char* WriteRegisterValue(const RegisterType& type, const RegisterValue& value, char* text);
char* WriteRegisterValueJson(const RegisterType& type, const RegisterValue& value, char* text);

// Encodes a value given as text into type.registers big-endian words at
// registers, for a write. Returns false, with error set, for a value that
// is no value of the type or does not fit it ("u16 takes 0 to 65535, not
// 70000"); registers are then left as they were.
bool EncodeRegisterValue(const RegisterType& type, std::string_view text, unsigned char* registers, std::string& error);

// Reads a coil's or a discrete input's value: on, off, 1 or 0. Returns
// false, with error set, for any other text.
bool ReadBitValue(std::string_view text, bool& on, std::string& error);

// Writes a type for a record, its order where it has a choice of them and
// its scale and offset where it has them: ,"type":"f32","order":"CDAB"
// (,"scale":0.1,"offset":-40). Returns the end, within
// RegisterTypeJsonRoom characters of text.
constexpr size_t RegisterTypeJsonRoom = 64 + RegisterTypeTextCapacity + 2 * RegisterDecimalTextCapacity;
char* WriteRegisterTypeJson(const RegisterType& type, char* text);

// Writes the registers a request read or wrote, from its start address, as
// consecutive values of type: " = f32/CDAB 107: 25.5, 109: -1.25", and
// registers left over that make no whole value as ", 111: 1 register left"
// (" = f32/ABCD 107: 1 register left" where they make none). Addresses
// count on from start. Writes nothing for no registers. Returns the end,
// within RegisterValuesTextRoom(type, count) characters of text.
char* WriteRegisterValues(const RegisterType& type, unsigned start, const unsigned char* registers, unsigned count,
                          char* text);
size_t RegisterValuesTextRoom(const RegisterType& type, unsigned count);

// The same for the records: ,"values":[{"address":107,"type":"f32",
// "order":"CDAB","value":25.5},...] (with "scale" and "offset" where the
// type has them), and registers left over as
// ,"values_left":{"address":111,"registers":1}. Writes nothing for no
// registers. Returns the end, within RegisterValuesJsonRoom(type, count).
char* WriteRegisterValuesJson(const RegisterType& type, unsigned start, const unsigned char* registers, unsigned count,
                              char* text);
size_t RegisterValuesJsonRoom(const RegisterType& type, unsigned count);

#endif
