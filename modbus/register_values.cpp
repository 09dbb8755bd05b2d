/*
 * Reads and writes register types as text, and turns register bytes into values and values into
 * register bytes, in plain text or JSON. Decoding undoes the type's byte order to get a raw
 * number, then applies sign, float layout and scale; encoding goes the other way and stores the
 * bytes last, so a refused value leaves the registers as they were. Texts skip the raw number and
 * go byte by byte. The writers are not told how large their buffer is and return the end of what
 * they wrote, with no NUL after it, so the caller must size it first with the matching room
 * function or capacity.
 */
#include "register_values.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "json_string.h"
#include "number_text.h"

namespace {

// Where a type's text parts begin: ":N", "/ORDER", "*SCALE", "+OFFSET" or
// "-OFFSET".
constexpr char LengthMark = ':';
constexpr char OrderMark = '/';
constexpr char ScaleMark = '*';
constexpr std::string_view OffsetMarks = "+-";
constexpr std::string_view PartMarks = ":/*+-";  // in their order: each part ends at a later one's mark
constexpr std::string_view AfterLength = PartMarks.substr(1);
constexpr std::string_view AfterOrder = PartMarks.substr(2);

// 10^0 to 10^(2 * RegisterMostDecimalDigits), exact in a double up to 10^22.
struct PowersOfTen {
    double value[2 * RegisterMostDecimalDigits + 1];

    constexpr PowersOfTen() : value()
    {
        double power = 1;
        for (double& v : value) {
            // Stored before it is multiplied, so that index i holds 10^i, beginning with 1 at
            // index 0.
            v = power;
            power *= 10;
        }
    }
};
constexpr PowersOfTen PowerOfTen;

// The most digits of an unsigned whole number.
constexpr unsigned AddressDigits = 10;
constexpr std::string_view RegisterLeft = " register left";
constexpr std::string_view RegistersLeft = " registers left";

char* Put(char* out, std::string_view s)
{
    return PutText(out, s);
}

char* Put(char* out, char c)
{
    return PutChar(out, c);
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A whole number of decimal digits only, at most most; false for none.
bool ReadDigits(std::string_view text, unsigned most, unsigned& number)
{
    if (text.empty()) return false;
    unsigned long long value = 0;
    for (char c : text) {
        if (!IsDigit(c)) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Tested after every digit, so value is never more than most before the next
        // multiplication and cannot overflow, however long the text. On a refusal number keeps
        // what it had.
        if (value > most) return false;
    }
    number = static_cast<unsigned>(value);
    return true;
}

// [-]D+[.D+][(e|E)[+-]D+]: the decimal numbers a value is read from,
// with the exponent where exponent.
bool IsNumberText(std::string_view text, bool exponent)
{
    // The position moves through the grammar part by part, and digits() wants at least one digit
    // wherever it is called. So "-1.5" is taken, while "+5", ".5" and "1." are not.
    size_t at = 0;
    auto digits = [&] {
        const size_t from = at;
        while (at < text.size() && IsDigit(text[at])) ++at;
        return at > from;
    };
    if (at < text.size() && text[at] == '-') ++at;
    if (!digits()) return false;
    if (at < text.size() && text[at] == '.') {
        ++at;
        if (!digits()) return false;
    }
    if (exponent && at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        if (!digits()) return false;
    }
    // Whatever is left over refuses the text: a blank after the number, a unit, or an exponent
    // where none is allowed.
    return at == text.size();
}

unsigned ValueBytes(const RegisterType& type)
{
    return 2 * type.registers;
}

// The value's bytes from the line's, in the type's order: each group of as
// many bytes as the order has letters. A value of one group is its raw
// number, A the most significant.
uint64_t RawOf(const RegisterOrder& order, const unsigned char* at)
{
    const size_t width = order.letters.size();
    uint64_t raw = 0;
    // Letter A goes to the top byte. With CDAB the bytes 00 00 41 C8 are shifted by 8, 0, 24 and
    // 16 bits, which gives 0x41C80000, the float 25. The byte is widened before the shift, as an
    // int would be too narrow for an order of eight letters.
    for (size_t j = 0; j < width; ++j) raw |= uint64_t { at[j] } << 8 * (width - 1 - (order.letters[j] - 'A'));
    return raw;
}

// The reverse of RawOf with the same shifts: 0x41C80000 in CDAB is stored as 00 00 41 C8. It
// writes as many bytes as the order has letters, and bits of raw above those are dropped.
void PutRaw(const RegisterOrder& order, uint64_t raw, unsigned char* at)
{
    const size_t width = order.letters.size();
    for (size_t j = 0; j < width; ++j)
        at[j] = static_cast<unsigned char>(raw >> 8 * (width - 1 - (order.letters[j] - 'A')));
}

// A text's byte i, the first character A of the first register.
unsigned char TextByte(const RegisterOrder& order, const unsigned char* at, unsigned i)
{
    const unsigned width = static_cast<unsigned>(order.letters.size());
    // The group the byte belongs to begins at a multiple of the width; inside it the letter is
    // searched that stands for the byte. With an order BA, byte 3 is in the group from 2, is its
    // B, and so is found at place 2.
    const unsigned group = i / width * width;
    for (unsigned j = 0; j < width; ++j)
        if (static_cast<unsigned>(order.letters[j] - 'A') == i - group) return at[group + j];
    return 0;
}

int64_t Signed(uint64_t raw, unsigned bytes)
{
    // Sign-extended from the value's top bit.
    const unsigned unused = 64 - 8 * bytes;
    // The left shift is unsigned and the right one signed, so the right one fills with copies of
    // the top bit: 0xFFFE of two bytes goes up by 48 bits and comes back as -2. For eight bytes
    // nothing moves. A length of 0 would shift by 64, which is undefined.
    return static_cast<int64_t>(raw << unused) >> unused;
}

double RealOf(uint64_t raw, unsigned bytes)
{
    // Four bytes are a float, and any other length is taken as a double. The bits are copied, not
    // cast, as reading an integer through a float pointer is undefined; a float widens to a double
    // without loss.
    if (bytes == sizeof(float)) {
        const uint32_t bits = static_cast<uint32_t>(raw);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    double d;
    std::memcpy(&d, &raw, sizeof d);
    return d;
}

uint64_t RawOfReal(double value, unsigned bytes)
{
    if (bytes == sizeof(float)) {
        // This rounds to the nearest float. EncodeReal has by then refused a finite number that
        // would become infinite here.
        const float f = static_cast<float>(value);
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        return bits;
    }
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The least and the most raw values of a whole type.
struct WholeRange {
    // The least is signed and the most unsigned, so that one struct can hold both -2^63 and 2^64 -
    // 1.
    int64_t least;
    uint64_t most;
    uint64_t all;  // the value's bits
};

WholeRange RangeOf(const RegisterType& type)
{
    const unsigned bits = 8 * ValueBytes(type);
    // A shift by 64 bits is undefined, so the eight-byte types get their mask in another way.
    const uint64_t all = bits == 64 ? ~uint64_t { 0 } : (uint64_t { 1 } << bits) - 1;
    if (type.Row().form == RegisterUnsigned) return { 0, all, all };
    // Every form but the unsigned one is taken as signed, so this is for whole types alone. For
    // two bytes all is 0xFFFF, the most 32767 and the least -32767 - 1. Taking the 1 off last
    // keeps the eight-byte case from overflowing.
    return { -static_cast<int64_t>(all >> 1) - 1, all >> 1, all };
}

template <class Number> char* PutNumber(char* out, Number value)
{
    // The bound is the length of a double's longest text, not the end of the caller's buffer, and
    // the error code is not looked at. The caller must have the room beforehand.
    return std::to_chars(out, out + DoubleTextLength, value).ptr;
}

// The shortest text that reads back as the same float or double; one
// spelling of NaN.
template <class Real> char* PutReal(char* out, Real value)
{
    // The library's spelling of NaN may carry a sign or more; ReadReal takes just this one back.
    if (std::isnan(value)) return Put(out, "nan");
    return PutNumber(out, value);
}

char* PutJsonReal(char* out, double value)
{
    // JSON has no number for NaN or infinity, so these go out as strings: "nan", "inf", "-inf".
    if (std::isnan(value) || std::isinf(value)) return Put(PutReal(Put(out, '"'), value), '"');
    return PutNumber(out, value);
}

// Where the NULs that pad a text begin.
unsigned TextLength(const RegisterType& type, const unsigned char* at)
{
    // Counted from the end, so a NUL in the middle of a text stays and only those after its last
    // other byte are dropped. The bytes are taken through TextByte, since the order may store the
    // last character before others. A text of nothing but NULs has length 0.
    unsigned length = ValueBytes(type);
    while (length && TextByte(type.Order(), at, length - 1) == 0) --length;
    return length;
}

char* PutText(const RegisterType& type, const unsigned char* at, char* out)
{
    out = Put(out, '"');
    const unsigned length = TextLength(type, at);
    for (unsigned i = 0; i < length; ++i) {
        const unsigned char c = TextByte(type.Order(), at, i);
        // Quotes and backslashes are written as \xHH too, so that EncodeText can read the text
        // back: there a backslash begins an escape and nothing else. The NULs dropped at the end
        // come back as well, as it pads with them.
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
            out = Put(out, static_cast<char>(c));
        else
            out = PutHexByte(Put(out, "\\x"), c);
    }
    return Put(out, '"');
}

char* PutJsonText(const RegisterType& type, const unsigned char* at, char* out)
{
    // PutJsonString wants the bytes in a row and in reading order, so they are gathered here
    // first. The buffer holds the longest text ReadRegisterType lets through.
    unsigned char bytes[2 * RegisterMostText];
    const unsigned length = TextLength(type, at);
    for (unsigned i = 0; i < length; ++i) bytes[i] = TextByte(type.Order(), at, i);
    return PutJsonString(out, bytes, length);
}

// "0x0005 (bits 0 2)".
char* PutBits(uint64_t raw, char* out)
{
    constexpr unsigned FlagCount = 16;
    out = PutHexWord(Put(out, "0x"), static_cast<unsigned>(raw));
    unsigned set = 0;
    // The bits are counted before any is written, since the choice between bit and bits stands in
    // front of the list. Bit 0 is the least significant.
    for (unsigned i = 0; i < FlagCount; ++i) set += (raw >> i) & 1;
    if (set == 0) return Put(out, " (no bits)");
    out = Put(out, set == 1 ? " (bit" : " (bits");
    for (unsigned i = 0; i < FlagCount; ++i)
        if ((raw >> i) & 1) out = PutDecimal(Put(out, ' '), i);
    return Put(out, ')');
}

// The type as it is read, its order where asked and it has a choice.
char* PutType(const RegisterType& type, bool withOrder, char* out)
{
    const RegisterTypeRow& row = type.Row();
    out = Put(out, row.name);
    // A row with 0 registers marks a type whose length the user chooses, so the length belongs to
    // its text, as in str:4.
    if (row.registers == 0) out = PutDecimal(Put(out, LengthMark), type.registers);
    if (withOrder && row.orderCount > 1) out = Put(Put(out, OrderMark), type.Order().letters);
    if (!type.scaled) return out;
    // A scale of exactly 1 is left out, so a type with an offset alone reads i16-40 and not
    // i16*1-40.
    if (type.scale.digits != 1 || type.scale.places != 0) out = WriteRegisterDecimal(type.scale, Put(out, ScaleMark));
    // A negative offset brings its own minus from WriteRegisterDecimal, so just the plus has to be
    // added here; an offset of 0 is not written.
    if (type.offset.digits > 0) out = Put(out, '+');
    if (type.offset.digits != 0) out = WriteRegisterDecimal(type.offset, out);
    return out;
}

std::string TypeWords(const RegisterType& type)
{
    char text[RegisterTypeTextCapacity];
    return std::string(text, PutType(type, false, text));
}

template <class Number> std::string NumberText(Number value)
{
    char text[DoubleTextLength];
    return std::string(text, std::is_floating_point<Number>::value ? PutReal(text, value) : PutNumber(text, value));
}

// Returns false in every case, so that an encoder can set its message and leave in one statement:
// "u16 takes 0 to 65535, not 70000".
bool Refuse(std::string& error, const RegisterType& type, const std::string& takes, std::string_view text)
{
    error =
        TypeWords(type) + " takes " + takes + ", not " + (text.empty() ? std::string("nothing") : std::string(text));
    return false;
}

// The raw number of a scaled whole type that is worth value, nearest.
double RawWorth(const RegisterType& type, double value)
{
    // ScaledRegisterValue solved for the raw number, with scale and offset brought to the same
    // number of places so that they enter as whole numbers. For scale 0.1 and offset -40 the
    // places are 1, the scale 1 and the offset -400, and 25.5 gives (255 + 400) / 1 = 655. The
    // result may have a fraction; rounding is left to the caller.
    const unsigned places = type.scale.places > type.offset.places ? type.scale.places : type.offset.places;
    const double scale = static_cast<double>(type.scale.digits) * PowerOfTen.value[places - type.scale.places];
    const double offset = static_cast<double>(type.offset.digits) * PowerOfTen.value[places - type.offset.places];
    return (value * PowerOfTen.value[places] - offset) / scale;
}

// A number for a real or a scaled type: the decimal grammar, nan, inf, -inf.
bool ReadReal(std::string_view text, bool single, double& value)
{
    // The three words count in this spelling only: "NaN" and "+inf" go on to the grammar and are
    // refused there.
    if (text == "nan") {
        value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (text == "inf" || text == "-inf") {
        value = text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    // The grammar comes before the library call because strtod would take more than is meant here:
    // leading blanks, hexadecimal floats, "infinity".
    if (!IsNumberText(text, true)) return false;
    // strtof and strtod round the decimal once, to the float or the double;
    // numbers too small for either come out as their nearest, 0 among them.
    const std::string copy(text);
    errno = 0;
    value = single ? std::strtof(copy.c_str(), nullptr) : std::strtod(copy.c_str(), nullptr);
    // A number too large for the type comes back as infinity and is refused, so 1e999 does not
    // pass for inf. Here value has already been overwritten.
    return !std::isinf(value);
}

bool EncodeWhole(const RegisterType& type, std::string_view text, uint64_t& raw, std::string& error)
{
    const WholeRange range = RangeOf(type);
    const bool isSigned = type.Row().form == RegisterSigned;
    // What the type takes, said only when refused.
    auto refuse = [&](double least, double most) {
        // An unscaled type names its raw range and ignores the two arguments, which is why its
        // callers pass zeros.
        if (!type.scaled)
            return Refuse(error, type,
                          (isSigned ? NumberText(range.least) : NumberText(uint64_t { 0 })) + " to " +
                              (isSigned ? NumberText(static_cast<int64_t>(range.most)) : NumberText(range.most)),
                          text);
        // A negative scale turns the range round: with a scale of -1 the least raw i16 is worth
        // 32768 and the most -32767. The smaller end is named first either way.
        return Refuse(error, type,
                      NumberText(least < most ? least : most) + " to " + NumberText(least < most ? most : least), text);
    };
    if (!type.scaled) {
        // from_chars takes no blanks and no plus, and no minus for an unsigned number, so "-1" is
        // refused for u16. Since it stops at the first character it cannot use, read.ptr must have
        // reached the end, or "12a" would pass as 12.
        const char* const end = text.data() + text.size();
        if (isSigned) {
            int64_t value = 0;
            const auto read = std::from_chars(text.data(), end, value);
            if (read.ec != std::errc() || read.ptr != end || value < range.least ||
                value > static_cast<int64_t>(range.most))
                return refuse(0, 0);
            // The mask cuts the sign extension off, so that raw is the number RawOf would read: -2
            // as i16 is 0xFFFE.
            raw = static_cast<uint64_t>(value) & range.all;
        } else {
            uint64_t value = 0;
            const auto read = std::from_chars(text.data(), end, value);
            if (read.ec != std::errc() || read.ptr != end || value > range.most) return refuse(0, 0);
            raw = value;
        }
        return true;
    }
    // Scaled: the nearest raw number, if it is worth the value given.
    double value = 0;
    const double least = ScaledRegisterValue(type, static_cast<double>(range.least));
    const double most = ScaledRegisterValue(type, isSigned ? static_cast<double>(static_cast<int64_t>(range.most))
                                                           : static_cast<double>(range.most));
    // NaN is worth no raw number and is stopped here. An infinity passes this line and fails the
    // range test below.
    if (!ReadReal(text, false, value) || std::isnan(value)) return refuse(least, most);
    // Halves go to the even neighbour in the usual rounding mode. Whether the number was close
    // enough is settled further down, by turning it back.
    const double worth = std::nearbyint(RawWorth(type, value));
    // Beyond the ends: 2^64 and 2^63 are doubles; the largest raw numbers
    // below them are not all.
    const double beyond = std::ldexp(1.0, static_cast<int>(8 * ValueBytes(type)) - (isSigned ? 1 : 0));
    // As a double the most of u64 rounds up to 2^64, so a test against it would let 2^64 through,
    // and the cast at the end would be undefined. Testing below the power itself avoids this. The
    // condition is written as a negation so that a NaN is refused too.
    if (!(worth >= static_cast<double>(range.least) && worth < beyond)) return refuse(least, most);
    // The rounded raw number is turned back and must show what was typed. With a scale of 0.1,
    // 25.5 is raw 255 and comes back as 25.5; 25.53 also rounds to 255 but comes back as 25.5 and
    // is refused, rather than stored as another number.
    const double shown = ScaledRegisterValue(type, worth);
    // Where the raw numbers are past a double's exact ones, the last bit
    // may differ.
    constexpr double Rounding = 0x1p-50;
    // The tolerance is relative to the value, about four units in a double's last place. For a
    // value of 0 it is 0, so there the match has to be exact.
    if (shown != value && !(std::fabs(shown - value) <= std::fabs(value) * Rounding)) {
        char step[RegisterDecimalTextCapacity];
        char offset[RegisterDecimalTextCapacity];
        const std::string steps = "multiples of " + std::string(step, WriteRegisterDecimal(type.scale, step));
        // With an offset of -40 and a scale of 0.1 the message says "-40 plus multiples of 0.1".
        return Refuse(error, type,
                      type.offset.digits
                          ? std::string(offset, WriteRegisterDecimal(type.offset, offset)) + " plus " + steps
                          : steps,
                      text);
    }
    // A negative double must pass through int64_t, since casting it straight to an unsigned type
    // is undefined.
    raw = isSigned ? static_cast<uint64_t>(static_cast<int64_t>(worth)) & range.all : static_cast<uint64_t>(worth);
    return true;
}

bool EncodeReal(const RegisterType& type, std::string_view text, uint64_t& raw, std::string& error)
{
    const bool single = ValueBytes(type) == sizeof(float);
    double value = 0;
    auto refuse = [&] {
        const std::string largest =
            single ? NumberText(std::numeric_limits<float>::max()) : NumberText(std::numeric_limits<double>::max());
        return Refuse(error, type, "a decimal number up to " + largest + " in size, nan, inf or -inf", text);
    };
    // An unscaled float is read as a float at once, which spares it a second rounding. A scaled
    // one is read as a double, because the scale is still to be taken out and RawOfReal rounds
    // after that.
    if (!ReadReal(text, single && !type.scaled, value)) return refuse();
    if (type.scaled) value = RawWorth(type, value);
    // Taking the scale out can push a number past the largest float: 1e38 with a scale of 0.1
    // needs a raw value of 1e39 and is refused. An infinity the user typed is kept.
    if (single && std::isinf(static_cast<float>(value)) && !std::isinf(value)) return refuse();
    raw = RawOfReal(value, ValueBytes(type));
    return true;
}

int HexDigit(char c)
{
    if (IsDigit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// One to four hex digits.
bool ReadHexWord(std::string_view text, uint64_t& raw)
{
    constexpr size_t WordDigits = 4;
    // Up to four digits cannot exceed 0xFFFF, so no range test is needed; fewer stand for the low
    // ones, "5" for 0x0005. After a refusal raw may hold part of the number.
    if (text.empty() || text.size() > WordDigits) return false;
    raw = 0;
    for (char c : text) {
        if (HexDigit(c) < 0) return false;
        raw = raw << 4 | static_cast<unsigned>(HexDigit(c));
    }
    return true;
}

bool HasHexPrefix(std::string_view text)
{
    // Something must follow the prefix. A bare "0x" counts as having none, and both callers then
    // refuse it for its x.
    return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

bool EncodeText(const RegisterType& type, std::string_view text, unsigned char* registers, std::string& error)
{
    // Kept with its quotes for the message, as text loses them on the next line.
    const std::string_view given = text;
    // Quotes come off as a pair only. A text without them is taken as it stands, and a single
    // quote at one end is a character of the text.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    // Zeroed, so that a text shorter than its registers is padded with NULs.
    unsigned char bytes[2 * RegisterMostText] = {};
    const unsigned room = ValueBytes(type);
    unsigned count = 0;
    // The position moves by one character or by a whole escape of four, while count moves by one
    // byte for either. "a\x2C" is two bytes.
    for (size_t i = 0; i < text.size(); ++count) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            // An escape must be complete, and a backslash that begins none is refused, so a
            // backslash in the text itself has to be given as \x5C.
            if (i + 3 >= text.size() || text[i + 1] != 'x' || HexDigit(text[i + 2]) < 0 || HexDigit(text[i + 3]) < 0)
                return Refuse(error, type, "text, with \\xHH for a byte", given);
            c = static_cast<unsigned char>(HexDigit(text[i + 2]) << 4 | HexDigit(text[i + 3]));
            i += 4;
        } else {
            ++i;
        }
        // Bytes past the room are counted but not stored, so that the message below can say how
        // long the text was. The count is of bytes: a character of two bytes in UTF-8 takes two.
        if (count < room) bytes[count] = c;
    }
    if (count > room)
        return Refuse(error, type, "up to " + std::to_string(room) + " characters", std::to_string(count));
    for (unsigned r = 0; r < type.registers; ++r)
        PutRaw(type.Order(), RawOf(OneRegisterOrders[0], bytes + 2 * r), registers + 2 * r);
    return true;
}

}  // namespace

std::string RegisterTypeNames()
{
    std::string names;
    for (const RegisterTypeRow& row : RegisterTypeRows) {
        if (!names.empty()) names += ", ";
        names += row.name;
        if (row.registers == 0) names += ":N";
    }
    return names;
}

std::string RegisterOrderNames(const RegisterTypeRow& row)
{
    std::string names;
    // A type with a single order has no choice to list, and the result stays empty.
    for (unsigned i = 0; row.orderCount > 1 && i < row.orderCount; ++i) {
        const RegisterOrder& order = row.orders[i];
        names += std::string(i ? ", " : "") + std::string(order.letters) + " " + std::string(order.name);
        if (!order.mbpoll.empty()) names += " (" + std::string(order.mbpoll) + ")";
    }
    return names;
}

bool ReadRegisterDecimal(std::string_view text, RegisterDecimal& number)
{
    if (!IsNumberText(text, false)) return false;
    const bool negative = text[0] == '-';
    int64_t digits = 0;
    unsigned count = 0;
    unsigned places = 0;
    bool fraction = false;
    for (char c : text.substr(negative ? 1 : 0)) {
        if (c == '.') {
            fraction = true;
            continue;
        }
        // Adds 1 for a digit after the point and 0 for one before it.
        places += fraction;
        // Zeros in front of a whole part do not use up digits, so 007 counts one. Zeros after the
        // point do count, since they set the places: 0.001 is digits 1 with places 3 and uses
        // three.
        if (digits == 0 && c == '0' && !fraction) continue;
        if (++count > RegisterMostDecimalDigits) return false;
        digits = digits * 10 + (c - '0');
    }
    // Zeros that end a fraction say nothing.
    while (places && digits % 10 == 0) {
        // 2.50 is read as 250 with 2 places and becomes 25 with 1, so equal numbers have one form.
        // For 0.0 the places run out first and leave a plain 0.
        digits /= 10;
        --places;
    }
    if (places > RegisterMostDecimalDigits) return false;
    // The sign is put on last, which lets the loop above work on a number that is not negative.
    number = { negative ? -digits : digits, places };
    return true;
}

char* WriteRegisterDecimal(const RegisterDecimal& number, char* text)
{
    char digits[RegisterMostDecimalDigits + 1];
    // Negated as an unsigned number, because the least int64_t has no positive counterpart.
    const uint64_t magnitude =
        number.digits < 0 ? 0 - static_cast<uint64_t>(number.digits) : static_cast<uint64_t>(number.digits);
    char* const end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    const unsigned length = static_cast<unsigned>(end - digits);
    char* out = number.digits < 0 ? Put(text, '-') : text;
    // With no digit left before the point, a zero stands there and more fill the gap: digits 5
    // with 3 places is written 0.005. Otherwise the digits are cut in two, 25 with 1 place giving
    // 2.5.
    if (length <= number.places) {
        out = Put(out, "0.");
        for (unsigned i = length; i < number.places; ++i) out = Put(out, '0');
        return Put(out, std::string_view(digits, length));
    }
    out = Put(out, std::string_view(digits, length - number.places));
    if (number.places) out = Put(Put(out, '.'), std::string_view(end - number.places, number.places));
    return out;
}

bool ReadRegisterType(std::string_view text, RegisterType& type, std::string& error)
{
    const std::string_view given = text;
    // The name ends at the first mark, and the parts follow in fixed order. "f32/CDAB*0.1-40" is
    // taken apart as f32, no length, order CDAB, scale 0.1 and offset -40.
    const size_t nameEnd = text.find_first_of(PartMarks);
    const std::string_view name = text.substr(0, nameEnd);
    const RegisterTypeRow* row = nullptr;
    for (const RegisterTypeRow& r : RegisterTypeRows)
        if (r.name == name) row = &r;
    if (!row) {
        error = "type \"" + std::string(given) + "\" is not one of " + RegisterTypeNames();
        return false;
    }
    // Filled in step by step and handed over at the very end, so a refused text leaves the
    // caller's type as it was.
    RegisterType read;
    // The kind is the row's index, so the rows and RegisterKind must keep the same order.
    read.kind = static_cast<RegisterKind>(row - RegisterTypeRows);
    read.registers = row->registers;
    std::string_view rest = nameEnd == std::string_view::npos ? std::string_view() : text.substr(nameEnd);
    // Each part from its mark to the next part's.
    auto part = [&](char mark, std::string_view ends) {
        // A part that is not there gives an empty view and takes nothing from rest. One that is
        // there is returned with its mark, so that a mark with nothing behind it still counts as
        // given and is refused by its reader.
        if (rest.empty() || rest[0] != mark) return std::string_view();
        const size_t end = rest.find_first_of(ends, 1);
        const std::string_view value = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        return value;
    };
    const std::string_view length = part(LengthMark, AfterLength);
    if (!length.empty() && row->registers) {
        error = "type \"" + std::string(given) + "\" takes no length: only str:N does";
        return false;
    }
    if (!row->registers &&
        (!ReadDigits(length.substr(length.empty() ? 0 : 1), RegisterMostText, read.registers) || read.registers == 0)) {
        error = "type \"" + std::string(given) + "\" takes its length in registers: str:N, N from 1 to " +
                std::to_string(RegisterMostText);
        return false;
    }
    const std::string_view order = part(OrderMark, AfterOrder);
    if (!order.empty()) {
        if (row->orderCount == 1) {
            error = "type \"" + std::string(given) + "\" takes no order: it is one register";
            return false;
        }
        // The count itself, which is no valid index, stands for not found.
        unsigned found = row->orderCount;
        for (unsigned i = 0; i < row->orderCount; ++i)
            if (row->orders[i].letters == order.substr(1)) found = i;
        if (found == row->orderCount) {
            error = "order \"" + std::string(order.substr(1)) + "\" of " + std::string(row->name) + " is not one of ";
            for (unsigned i = 0; i < row->orderCount; ++i)
                error += std::string(i ? ", " : "") + std::string(row->orders[i].letters);
            return false;
        }
        read.order = found;
    }
    // The scale may begin with its sign; the offset is the rest.
    std::string_view scaleText;
    if (!rest.empty() && rest[0] == ScaleMark) {
        // The search begins past the character after the *, which may be the scale's own minus. In
        // "*-0.1+5" it finds the plus at 5 and the scale is "-0.1"; from 1 it would have stopped
        // at that minus with an empty scale.
        const size_t end = rest.find_first_of(OffsetMarks, 2);
        scaleText = rest.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        // A scale of 0 is refused because RawWorth divides by it, and no raw number could be found
        // for a value.
        if (!ReadRegisterDecimal(scaleText, read.scale) || read.scale.digits == 0) {
            error = "scale \"" + std::string(scaleText) + "\" in \"" + std::string(given) +
                    "\" is not a decimal number other than 0 of up to " + std::to_string(RegisterMostDecimalDigits) +
                    " digits (such as 0.1)";
            return false;
        }
        read.scaled = true;
    } else if (!rest.empty() && OffsetMarks.find(rest[0]) == std::string_view::npos) {
        error = "type \"" + std::string(given) + "\" is not one of " + RegisterTypeNames();
        return false;
    }
    if (!rest.empty()) {
        // After its sign, digits: "+-40" is no offset.
        const std::string_view digits = rest.substr(1);
        if (digits.empty() || !IsDigit(digits[0]) || !ReadRegisterDecimal(digits, read.offset)) {
            error = "offset \"" + std::string(rest) + "\" in \"" + std::string(given) +
                    "\" is not + or - and a decimal number of up to " + std::to_string(RegisterMostDecimalDigits) +
                    " digits (such as -40)";
            return false;
        }
        // The digits were read without their sign, so a minus is applied here.
        if (rest[0] == '-') read.offset.digits = -read.offset.digits;
        read.scaled = true;
    }
    // Asked once both parts are read, so one test covers a scale, an offset or both.
    if (read.scaled && !row->scalable) {
        error = "type \"" + std::string(given) + "\" takes no scale or offset: only numbers do";
        return false;
    }
    type = read;
    return true;
}

char* WriteRegisterType(const RegisterType& type, char* text)
{
    return PutType(type, true, text);
}

double ScaledRegisterValue(const RegisterType& type, double raw)
{
    // Without a scale the number is passed on untouched, NaN and infinity included.
    if (!type.scaled) return raw;
    // In the finer of the two decimals' places: one rounding, the last.
    const unsigned places = type.scale.places > type.offset.places ? type.scale.places : type.offset.places;
    const double scale = static_cast<double>(type.scale.digits) * PowerOfTen.value[places - type.scale.places];
    const double offset = static_cast<double>(type.offset.digits) * PowerOfTen.value[places - type.offset.places];
    // A raw 655 with scale 0.1 and offset -40 gives (655 * 1 - 400) / 10 = 25.5. Multiplying by
    // 0.1 instead would bring in that number's own error, as no double is exactly 0.1.
    return (raw * scale + offset) / PowerOfTen.value[places];
}

RegisterValue DecodeRegisterValue(const RegisterType& type, const unsigned char* registers)
{
    // The value keeps a pointer to the caller's registers and no copy, so they must outlive it
    // where its text is written later. A text has no number, and NaN stands in its place.
    RegisterValue value = { 0, std::numeric_limits<double>::quiet_NaN(), registers };
    const RegisterTypeRow& row = type.Row();
    if (row.form == RegisterText) return value;
    value.raw = RawOf(type.Order(), registers);
    const unsigned bytes = ValueBytes(type);
    const double raw = row.form == RegisterSigned ? static_cast<double>(Signed(value.raw, bytes))
                       : row.form == RegisterReal ? RealOf(value.raw, bytes)
                                                  : static_cast<double>(value.raw);
    // As a double, a whole number past 2^53 may be rounded. That is why an unscaled one is written
    // from raw and not from number.
    value.number = ScaledRegisterValue(type, raw);
    return value;
}

size_t RegisterValueTextRoom(const RegisterType& type)
{
    const RegisterTypeRow& row = type.Row();
    if (row.form == RegisterText) return TextQuotes + TextByteLength * ValueBytes(type);
    // A scaled value is written as a double whatever its type, so the row's own longest text no
    // longer bounds it.
    return type.scaled ? DoubleTextLength : row.longestText;
}

size_t RegisterValueJsonRoom(const RegisterType& type)
{
    const RegisterTypeRow& row = type.Row();
    if (row.form == RegisterText) return TextQuotes + JsonTextByteLength * ValueBytes(type);
    // The quotes are added for numbers too, since nan and inf are written as strings.
    return (type.scaled ? DoubleTextLength : row.longestJson) + TextQuotes;
}

char* WriteRegisterValue(const RegisterType& type, const RegisterValue& value, char* text)
{
    const RegisterTypeRow& row = type.Row();
    const unsigned bytes = ValueBytes(type);
    // Comes before the switch because a scale overrides the form: a scaled whole number may have a
    // fraction, and it is in number, not in raw.
    if (type.scaled) return PutReal(text, value.number);
    switch (row.form) {
    case RegisterUnsigned:
        return PutNumber(text, value.raw);
    case RegisterSigned:
        return PutNumber(text, Signed(value.raw, bytes));
    case RegisterReal:
        // Narrowed to a float again so that the shortest text is sought among floats: 0.1 is
        // written as 0.1 and not as 0.10000000149011612.
        return bytes == sizeof(float) ? PutReal(text, static_cast<float>(RealOf(value.raw, bytes)))
                                      : PutReal(text, RealOf(value.raw, bytes));
    case RegisterText:
        return PutText(type, value.text, text);
    case RegisterFlags:
        return PutBits(value.raw, text);
    case RegisterWord:
        return PutHexWord(text, static_cast<unsigned>(value.raw));
    }
    return text;
}

char* WriteRegisterValueJson(const RegisterType& type, const RegisterValue& value, char* text)
{
    const RegisterTypeRow& row = type.Row();
    if (row.form == RegisterText) return PutJsonText(type, value.text, text);
    if (type.scaled || row.form == RegisterReal) {
        // Left to itself the plain writer would give nan or inf without quotes, which no JSON
        // reader takes.
        if (std::isnan(value.number) || std::isinf(value.number)) return PutJsonReal(text, value.number);
        return WriteRegisterValue(type, value, text);
    }
    // The plain text of these is no JSON number, so the word goes out in decimal: 0x0005 as 5.
    if (row.form == RegisterFlags || row.form == RegisterWord) return PutNumber(text, value.raw);
    return WriteRegisterValue(type, value, text);
}

bool EncodeRegisterValue(const RegisterType& type, std::string_view text, unsigned char* registers, std::string& error)
{
    const RegisterTypeRow& row = type.Row();
    uint64_t raw = 0;
    switch (row.form) {
    case RegisterUnsigned:
    case RegisterSigned:
        if (!EncodeWhole(type, text, raw, error)) return false;
        break;
    case RegisterReal:
        if (!EncodeReal(type, text, raw, error)) return false;
        break;
    case RegisterText:
        // A text stores its own registers, since it may be longer than any raw number, and so does
        // not reach the common end.
        return EncodeText(type, text, registers, error);
    case RegisterFlags: {
        unsigned number = 0;
        // Without the prefix the digits are decimal here, so "10" is ten and "0x10" sixteen.
        // ReadDigits bounds the first kind, the four digits of ReadHexWord the second.
        if (HasHexPrefix(text) ? !ReadHexWord(text.substr(2), raw) : !ReadDigits(text, 0xFFFF, number))
            return Refuse(error, type, "0x0000 to 0xFFFF, or 0 to 65535", text);
        if (!HasHexPrefix(text)) raw = number;
        break;
    }
    case RegisterWord:
        // Hexadecimal with or without the prefix, unlike flags: "10" is sixteen here.
        if (!ReadHexWord(HasHexPrefix(text) ? text.substr(2) : text, raw))
            return Refuse(error, type, "0000 to FFFF", text);
        break;
    }
    PutRaw(type.Order(), raw, registers);
    return true;
}

bool ReadBitValue(std::string_view text, bool& on, std::string& error)
{
    constexpr std::string_view Words[][2] = { { "off", "0" }, { "on", "1" } };
    // The index of the pair is the value of the bit. The words count in lower case only, and on
    // keeps its value if none matches.
    for (unsigned value = 0; value < 2; ++value)
        if (text == Words[value][0] || text == Words[value][1]) {
            on = value;
            return true;
        }
    error = "a bit takes on, off, 1 or 0, not " + std::string(text);
    return false;
}

char* WriteRegisterValues(const RegisterType& type, unsigned start, const unsigned char* registers, unsigned count,
                          char* text)
{
    if (count == 0) return text;
    char* out = Put(WriteRegisterType(type, Put(text, " = ")), ' ');
    unsigned i = 0;
    // i counts registers, so the bytes are at 2 * i, and a value is written only if all its
    // registers are there. Five registers from 107 read as f32 give values at 107 and 109, then
    // "111: 1 register left". The type must have at least one register, or the loop would not end.
    for (; i + type.registers <= count; i += type.registers) {
        out = Put(PutDecimal(i ? Put(out, ", ") : out, start + i), ": ");
        out = WriteRegisterValue(type, DecodeRegisterValue(type, registers + 2 * i), out);
    }
    if (i == count) return out;
    out = PutDecimal(Put(PutDecimal(i ? Put(out, ", ") : out, start + i), ": "), count - i);
    return Put(out, count - i == 1 ? RegisterLeft : RegistersLeft);
}

size_t RegisterValuesTextRoom(const RegisterType& type, unsigned count)
{
    // ", ADDRESS: " before each value, and what is left.
    constexpr size_t Lead = 2 + AddressDigits + 2;
    // The 3 is for " = " and the 1 for the blank after the type. The second Lead and what follows
    // it are for the registers left over.
    return 3 + RegisterTypeTextCapacity + 1 + count / type.registers * (Lead + RegisterValueTextRoom(type)) + Lead +
           AddressDigits + RegistersLeft.size();
}

char* WriteRegisterValuesJson(const RegisterType& type, unsigned start, const unsigned char* registers, unsigned count,
                              char* text)
{
    if (count == 0) return text;
    // Begins with a comma, so this goes into an object that already has a member. With no
    // registers nothing is added at all.
    char* out = Put(text, ",\"values\":[");
    unsigned i = 0;
    for (; i + type.registers <= count; i += type.registers) {
        out = Put(PutDecimal(Put(out, i ? ",{\"address\":" : "{\"address\":"), start + i), ",\"type\":\"");
        const RegisterTypeRow& row = type.Row();
        out = Put(out, row.name);
        // The name and length alone, as order, scale and offset have members of their own below.
        if (row.registers == 0) out = PutDecimal(Put(out, LengthMark), type.registers);
        out = Put(out, '"');
        if (row.orderCount > 1) out = Put(Put(Put(out, ",\"order\":\""), type.Order().letters), '"');
        if (type.scaled) {
            out = WriteRegisterDecimal(type.scale, Put(out, ",\"scale\":"));
            out = WriteRegisterDecimal(type.offset, Put(out, ",\"offset\":"));
        }
        out = Put(WriteRegisterValueJson(type, DecodeRegisterValue(type, registers + 2 * i), Put(out, ",\"value\":")),
                  '}');
    }
    out = Put(out, ']');
    if (i == count) return out;
    // Registers too few for a value are told in a member of their own after the array: five from
    // 107 as f32 end in address 111 and registers 1. Where not even one value fits, the array is
    // empty and this still follows.
    out = PutDecimal(Put(out, ",\"values_left\":{\"address\":"), start + i);
    return Put(PutDecimal(Put(out, ",\"registers\":"), count - i), '}');
}

size_t RegisterValuesJsonRoom(const RegisterType& type, unsigned count)
{
    // {"address":A,"type":"T","order":"O","scale":S,"offset":F,"value":V}
    constexpr size_t Fields = 64;
    // The fixed text of an object with all its members is 61 characters, 62 with the comma before
    // it, which Fields covers. The type's capacity stands for its name, length and order together.
    const size_t each = Fields + AddressDigits + RegisterTypeTextCapacity + 2 * RegisterDecimalTextCapacity;
    // The 12 is the opening of the array and its closing bracket. The 48 covers the 40 fixed
    // characters of values_left, whose two numbers are counted apart.
    return 12 + count / type.registers * (each + RegisterValueJsonRoom(type)) + 48 + 2 * AddressDigits;
}
