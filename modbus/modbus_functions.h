// The Modbus function codes a serial line carries, as a table of one row a
// code: its standard name, how long its request and its normal answer are
// on an RTU line (slave address, code, data and the two CRC bytes), their
// layouts and limits, and what it reads or writes; with the exception
// codes' names. What the rest of the program knows of a code it takes from
// its row. Lengths and limits follow the public Modbus application
// protocol. No window system, no state.
#ifndef DULMEX_MODBUS_MODBUS_FUNCTIONS_H
#define DULMEX_MODBUS_MODBUS_FUNCTIONS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "byte_order.h"

// The longest RTU frame: address, code, 252 data bytes and the CRC.
constexpr unsigned RtuMaxFrame = 256;
// The shortest: address, code and the CRC.
constexpr unsigned RtuMinFrame = 4;
// An exception answer: address, code + 0x80, exception code, CRC.
constexpr unsigned RtuExceptionFrame = 5;
constexpr unsigned char RtuExceptionBit = 0x80;
// Read device identification rides on code 43 with this MEI type.
constexpr unsigned char RtuDeviceIdentificationCode = 43;
constexpr unsigned char RtuDeviceIdentificationMei = 14;

// What a frame is, as far as its bytes and the frames before it tell.
enum RtuRole { RtuRequest, RtuAnswer, RtuExceptionAnswer, RtuOtherFunction };

// A short word of a table, padded so that it is written at one fixed
// length, cheaper than a copy of its own length: writing it touches
// RtuWordRoom characters, of which length count.
constexpr size_t RtuWordRoom = 16;
struct RtuWordText {
    char text[RtuWordRoom];
    size_t length;
};

inline char* PutRtuWord(char* out, const RtuWordText& word)
{
    std::memcpy(out, word.text, RtuWordRoom);
    return out + word.length;
}

// The word for a role in the lines and records.
constexpr RtuWordText RtuRoleWords[] = { { "request", 7 }, { "answer", 6 }, { "exception", 9 }, { "other", 5 } };
inline std::string_view RtuRoleWord(RtuRole role)
{
    return { RtuRoleWords[role].text, RtuRoleWords[role].length };
}

// How a frame's length follows from its first bytes.
enum RtuLengthKind {
    RtuLengthFixed,       // always `length` bytes
    RtuLengthCountByte,   // frame[at] + length bytes
    RtuLengthCountWord,   // (frame[at] << 8 | frame[at + 1]) + length bytes
    RtuLengthObjects,     // read device identification's answer: its objects walked
    // length bytes, or where the words at 2 and 4 (a sub-function and its
    // operation) are `form`, a second form of `secondLength` bytes: a count
    // word at `at`, the bytes it should count, and the CRC. The count word
    // does not decide the length: a device that writes it wrong still sends
    // the whole form, and its CRC tells.
    RtuLengthSubFunction
};

struct RtuLengthRule {
    RtuLengthKind kind;
    unsigned at;
    unsigned length;
    uint32_t form;  // RtuLengthSubFunction: the words at 2 and 4 as one, the first high
    unsigned secondLength = 0;  // RtuLengthSubFunction: the second form's
};

// Whether a frame's words at 2 and 4 select the second form of a
// RtuLengthSubFunction rule, where they are among the available bytes.
inline bool RtuSecondForm(const RtuLengthRule& rule, const unsigned char* frame, size_t available)
{
    return rule.kind == RtuLengthSubFunction && available >= 6 &&
           LoadBig32(frame + 2) == rule.form;
}

// What the data of a frame holds, for its description.
enum RtuLayout {
    RtuLayoutNone,             // nothing past the code
    RtuLayoutStartQuantity,    // start address, quantity
    RtuLayoutBits,             // byte count, bits (coils, inputs)
    RtuLayoutRegisters,        // byte count, registers
    RtuLayoutCoilValue,        // address, FF00 on or 0000 off
    RtuLayoutRegisterValue,    // address, value
    RtuLayoutStatusByte,       // one status byte
    RtuLayoutDiagnostic,       // sub-function, data
    RtuLayoutEventCounter,     // status, event count
    RtuLayoutEventLog,         // byte count, status, event count, message count, events
    RtuLayoutWriteBits,        // start, quantity, byte count, bits
    RtuLayoutWriteRegisters,   // start, quantity, byte count, registers
    RtuLayoutCountedBytes,     // byte count, bytes
    RtuLayoutMaskWrite,        // address, AND mask, OR mask
    RtuLayoutReadWrite,        // read start, quantity, write start, quantity, byte count, registers
    RtuLayoutFifoAddress,      // FIFO pointer address
    RtuLayoutFifoValues,       // byte count (2), FIFO count (2), registers
    RtuLayoutDeviceIdRequest,  // MEI type, read device id code, object id
    RtuLayoutDeviceIdAnswer    // MEI type, code, conformity, more follows, next id, objects
};

// What the protocol allows in a frame of a function beyond its length: the
// range of each quantity it carries, how its byte count follows from them,
// and the values a coil write may carry. Whether the values counted are
// bits or registers is the function's own (its RtuValues).
enum RtuByteCountRule {
    RtuCountFree,        // no byte count to check
    RtuCountOfQuantity,  // the byte count holds the values of the quantity at quantityAt
    RtuCountOfRead       // a read's answer: the bytes of 1 to 2000 bits, or of 1 to 125 registers
};

// A quantity word at `at`, between least and most; at 0 for none.
struct RtuQuantityLimit {
    unsigned at;
    unsigned least;
    unsigned most;
    std::string_view name;
};

struct RtuFrameLimits {
    RtuQuantityLimit quantities[2];
    RtuByteCountRule countRule;
    unsigned countAt;     // where the byte count is
    unsigned quantityAt;  // the quantity it follows, for RtuCountOfQuantity
    bool coilValue;       // the word at 4 is FF00 (on) or 0000 (off)
};

// A word of a request that its answer repeats, to tell an answer that does
// not match its request; at 0 for none.
struct RtuEchoedWord {
    unsigned at;
    std::string_view name;
    bool hex;
};

constexpr unsigned RtuMostEchoedWords = 3;

// A request the protocol leaves unanswered: the word at `at` holds `value`
// (diagnostics' force listen only); at 0 for none.
struct RtuUnansweredWord {
    unsigned at;
    unsigned value;
};

// What a function reads or writes, with the noun a person reads (one and
// many) and the key of the values in JSON.
enum RtuValueKind { RtuValuesNone, RtuValuesBits, RtuValuesRegisters };

struct RtuValues {
    RtuValueKind kind;
    std::string_view one;
    std::string_view many;
    const char* key;
};

// The bytes that quantity values of the kind take: bits eight to a byte,
// registers two bytes each.
constexpr unsigned RtuValueBytes(RtuValueKind kind, unsigned quantity)
{
    return kind == RtuValuesBits ? (quantity + 7) / 8 : 2 * quantity;
}

// Everything known of a function code, in one row: its standard name, how
// long its request and answer are, how their data is laid out, what it
// reads or writes, what the protocol allows in its frames, whether it may
// be broadcast, which words of its request its answer repeats, and which
// of its requests get no answer.
struct ModbusFunction {
    unsigned char code;
    std::string_view name;
    RtuLengthRule request;
    RtuLengthRule answer;
    RtuLayout requestLayout;
    RtuLayout answerLayout;
    RtuValues values;
    RtuFrameLimits requestLimits;
    RtuFrameLimits answerLimits;
    // A request may go to slave 0, every slave at once: a write, or
    // diagnostics. A broadcast read gets no answer, so it can read nothing.
    bool broadcast;
    RtuEchoedWord echoed[RtuMostEchoedWords];
    RtuUnansweredWord unanswered = {};
};

// The slaves a frame may come from or go to; 0, the broadcast address, only
// in requests.
constexpr unsigned char RtuHighestSlave = 247;
constexpr unsigned char RtuBroadcastSlave = 0;

// The table's entries by function code, for FindModbusFunction.
struct ModbusFunctionIndex {
    const ModbusFunction* byCode[128];
};
extern const ModbusFunctionIndex ModbusFunctionsByCode;

// The entry for a function code (without the exception bit), or nullptr for
// a code the table does not hold. For code 43 the entry is read device
// identification, whose frames carry RtuDeviceIdentificationMei at [2].
// Inline, as recovery asks at every byte.
inline const ModbusFunction* FindModbusFunction(unsigned char code)
{
    return code < 128 ? ModbusFunctionsByCode.byCode[code] : nullptr;
}

// Whether the protocol has a request of count bytes answered: not a
// broadcast, nor one its function's row leaves unanswered. A request too
// short to tell, or of a code the table does not hold, is answered.
inline bool RtuAnswerDue(const unsigned char* request, size_t count)
{
    if (count && request[0] == RtuBroadcastSlave) return false;
    const ModbusFunction* function = count >= 2 ? FindModbusFunction(request[1]) : nullptr;
    if (!function || !function->unanswered.at) return true;
    const unsigned at = function->unanswered.at;
    return count < at + 2 || (unsigned{ request[at] } << 8 | request[at + 1]) != function->unanswered.value;
}

// The length of read device identification's answer at frame, by its
// objects, where available bytes of it can be read; 0 when they are not all
// there or it runs past RtuMaxFrame.
unsigned RtuObjectsLength(const unsigned char* frame, size_t available);

// The length of the frame that starts at frame under rule, where available
// bytes of it can be read: 0 when the bytes that tell it are not all there,
// or it comes out shorter than RtuMinFrame or longer than RtuMaxFrame. For
// a rule of two forms, the form its words select.
inline unsigned RtuFrameLength(const RtuLengthRule& rule, const unsigned char* frame, size_t available)
{
    // The rules most frames have first, without a jump through a table.
    if (rule.kind == RtuLengthFixed) return rule.length >= RtuMinFrame && rule.length <= RtuMaxFrame ? rule.length : 0;
    if (rule.kind == RtuLengthCountByte) {
        if (rule.at >= available) return 0;
        const unsigned length = frame[rule.at] + rule.length;
        return length >= RtuMinFrame && length <= RtuMaxFrame ? length : 0;
    }
    size_t length = 0;
    switch (rule.kind) {
    case RtuLengthFixed:
        length = rule.length;
        break;
    case RtuLengthCountByte:
        if (rule.at >= available) return 0;
        length = frame[rule.at] + rule.length;
        break;
    case RtuLengthCountWord:
        if (rule.at + 1 >= available) return 0;
        length = LoadBig16(frame + rule.at) + rule.length;
        break;
    case RtuLengthObjects:
        length = RtuObjectsLength(frame, available);
        break;
    case RtuLengthSubFunction:
        if (available < 6) return 0;
        if (!RtuSecondForm(rule, frame, available)) {
            length = rule.length;
            break;
        }
        length = rule.secondLength;
        break;
    }
    return length >= RtuMinFrame && length <= RtuMaxFrame ? static_cast<unsigned>(length) : 0;
}

// The rule's first form where a frame's words select its second one: a
// frame of either form whose CRC checks is taken at its length. 0 for a
// rule of one form, or where the words select the first.
inline unsigned RtuFirstFormLength(const RtuLengthRule& rule, const unsigned char* frame, size_t available)
{
    return RtuSecondForm(rule, frame, available) ? rule.length : 0;
}

// The standard name of an exception code ("illegal data address"), or
// nullptr for a code the protocol does not name.
struct ModbusExceptionNameIndex {
    const char* byCode[256];
};
extern const ModbusExceptionNameIndex ModbusExceptionNamesByCode;

inline const char* ModbusExceptionName(unsigned char code)
{
    return ModbusExceptionNamesByCode.byCode[code];
}

// The one spelling of a function and of an exception code the tables do
// not name: "function 65", "exception code 9".
constexpr std::string_view UnknownFunctionWord = "function ";
constexpr std::string_view UnknownExceptionWord = "exception code ";

#endif
