/*
 * Turns a typed read or write request into the bytes of a Modbus RTU frame, leaving the CRC off.
 * The text is checked to begin with read or write, split into words, and resolved to a slave,
 * table and address, either given directly or looked up by name in a register map. The words that
 * remain become a type and a count or values, and the function code is picked by searching the
 * function table. Each failing step sets one shared error text and returns false, which the
 * callers pass straight up. The result is built in a local object and handed over only when every
 * step has succeeded.
 */
#include "request_words.h"

#include "modbus_functions.h"
#include "plain_text.h"

namespace {

constexpr std::string_view ReadWord = "read";
constexpr std::string_view WriteWord = "write";
constexpr std::string_view Blanks = " \t";
constexpr char Quote = '"';
constexpr unsigned TableAddresses = RegisterAddresses;
// The most words a request holds: a write of as many coils as one takes,
// and its lead.
constexpr size_t MostWords = 2048;
// A coil written on, as a single write carries it.
constexpr unsigned CoilOnWord = 0xFF00;

// The words of a text, split at blanks; a word that begins with a quote
// runs to the next quote, blanks and all. False for a quote left open or
// too many words.
bool SplitWords(std::string_view text, std::vector<std::string_view>& words)
{
    for (size_t at = text.find_first_not_of(Blanks); at != std::string_view::npos;
         at = text.find_first_not_of(Blanks, at)) {
        size_t end = text.find_first_of(Blanks, at);
        // Only a quote at the start of a word opens a quoted one; inside a word it is an ordinary
        // character. The word keeps both its quotes, and its end is just past the closing one, so
        // text that follows directly, as in "a"b, starts another word.
        if (text[at] == Quote) {
            const size_t close = text.find(Quote, at + 1);
            if (close == std::string_view::npos) return false;
            end = close + 1;
        }
        if (end == std::string_view::npos) end = text.size();
        if (words.size() == MostWords) return false;
        // The words are views into the request's text, not copies, so they hold only while that
        // text lives.
        words.push_back(text.substr(at, end - at));
        at = end;
    }
    return true;
}

std::string Quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

// Decimal digits only, at most 10, from least to most.
bool ReadNumber(std::string_view text, unsigned least, unsigned most, unsigned& number)
{
    unsigned long long value = 0;
    // The length is checked before the digits are read. ReadDecimal is given the upper bound, and
    // the lower one is checked here; number is written only on success, so a failed read leaves
    // the caller's value as it was.
    if (text.size() > 10 || !ReadDecimal(text, most, value) || value < least) return false;
    number = static_cast<unsigned>(value);
    return true;
}

// The function a master uses on the table with a request of that layout:
// from the function table, the one row that reads or writes it so.
const ModbusFunction* FunctionFor(RegisterTable table, RtuLayout requestLayout)
{
    // Codes from RtuExceptionBit up mark exception answers, so the search stops below it. Codes
    // without a row give null and are passed over.
    for (unsigned code = 1; code < RtuExceptionBit; ++code) {
        const ModbusFunction* function = FindModbusFunction(static_cast<unsigned char>(code));
        // A request of a start and a quantity does not by itself show that values come back, so
        // for that layout the answer must also carry bits or registers. Other layouts are matched
        // on table and request alone.
        if (function && function->values.table == table && function->requestLayout == requestLayout &&
            (requestLayout != RtuLayoutStartQuantity || function->answerLayout == RtuLayoutBits ||
             function->answerLayout == RtuLayoutRegisters))
            return function;
    }
    return nullptr;
}

// High byte first, the order Modbus sends addresses and quantities in: 107 goes out as 00 6B.
void PutWord(std::vector<unsigned char>& frame, unsigned word)
{
    frame.push_back(static_cast<unsigned char>(word >> 8));
    frame.push_back(static_cast<unsigned char>(word));
}

// The row's index is also the table's enum value, so the rows must stay in the order of
// RegisterTable. The table is left unset when no row has that name.
const RegisterTableRow* TableOf(std::string_view word, RegisterTable& table)
{
    for (unsigned t = 0; t < RegisterTableCount; ++t)
        if (word == RegisterTableRows[t].name) {
            table = static_cast<RegisterTable>(t);
            return &RegisterTableRows[t];
        }
    return nullptr;
}

std::string TableNames()
{
    std::string names;
    // The last name is joined with " or " and those between with a comma, giving text such as
    // "coil, discrete, input or holding" for error messages.
    for (unsigned t = 0; t < RegisterTableCount; ++t)
        names += std::string(t == 0 ? "" : t + 1 == RegisterTableCount ? " or " : ", ") +
                 std::string(RegisterTableRows[t].name);
    return names;
}

// What a read or a write asks of: its slave, table, address, and the type
// where the words or the map give one.
struct Target {
    unsigned slave = 0;
    RegisterTable table = RegisterNoTable;
    unsigned address = 0;
    bool typed = false;
    // Stays at its default when the words give no type; its register count sizes both reads and
    // writes.
    RegisterType type;
    // Set only when the target was given by name, and null for a table and address. It points into
    // the map, which keeps ownership.
    const RegisterMapEntry* entry = nullptr;
};

// Holds references to the caller's request and error, so both must outlive it. The request is
// first touched in Begin, after the last check that can fail.
class WordsReader {
public:
    WordsReader(const RegisterMap* map, WordsRequest& request, std::string& error)
        : map_(map), request_(request), error_(error)
    {
    }

    bool Read(std::string_view text)
    {
        std::vector<std::string_view> words;
        if (!SplitWords(text, words)) return Fail("a quote is left open, or there are too many words: " + std::string(text));
        // There is at least one word here, because ReadRequestWords has already checked the first.
        // Whatever is not read is therefore write.
        const bool reading = words[0] == ReadWord;
        const std::string_view form = reading ? "read SLAVE TABLE ADDRESS [TYPE] [COUNT], or read SLAVE NAME [COUNT]"
                                              : "write SLAVE TABLE ADDRESS [TYPE] VALUE..., or write SLAVE NAME VALUE";
        // Three words are the shortest form, a verb, a slave and a name. This check is what lets
        // ReadTarget take the slave and the word after it without testing the size again.
        if (words.size() < 3) return Fail("a request in words is " + std::string(form));
        Target target;
        size_t at = 1;
        if (!ReadTarget(words, at, reading, target)) return false;
        // ReadTarget has moved at past the slave and the table with its address, or past the name,
        // so what is left is the optional type and the count or values.
        const std::vector<std::string_view> rest(words.begin() + static_cast<std::ptrdiff_t>(at), words.end());
        return reading ? MakeRead(target, rest, form) : MakeWrite(target, rest, form);
    }

private:
    bool Fail(const std::string& what)
    {
        error_ = what;
        return false;
    }

    bool ReadTarget(const std::vector<std::string_view>& words, size_t& at, bool reading, Target& target)
    {
        const unsigned least = reading ? 1 : RtuBroadcastSlave;
        // Tested ahead of the range so that 0 gets the reason it is refused; the range check alone
        // would only say that it is not from 1 up.
        if (reading && words[at] == "0")
            return Fail("a read cannot go to slave 0, the broadcast address: no answer would come");
        if (!ReadNumber(words[at], least, RtuHighestSlave, target.slave))
            return Fail("slave " + Quoted(words[at]) + " is not a number from " + std::to_string(least) + " to " +
                        std::to_string(RtuHighestSlave) + (reading ? "" : " (0 broadcasts)"));
        ++at;
        const std::string_view where = words[at++];
        // Table words are tried before the map, so a map name spelled like a table is never looked
        // up.
        if (TableOf(where, target.table)) {
            if (at == words.size()) return Fail(std::string(where) + " needs its address");
            if (!ReadNumber(words[at], 0, TableAddresses - 1, target.address))
                return Fail("address " + Quoted(words[at]) + " is not a number from 0 to " +
                            std::to_string(TableAddresses - 1));
            ++at;
            return true;
        }
        // Names are looked up per slave, so the same name can be known for one slave and refused
        // for another.
        target.entry = map_ ? map_->FindName(target.slave, where) : nullptr;
        if (!target.entry)
            return Fail(Quoted(where) + " is not " + TableNames() +
                        (map_ ? ", nor a name the map gives slave " + std::to_string(target.slave)
                              : ", and no register map names anything"));
        target.table = target.entry->table;
        target.address = target.entry->address;
        target.type = target.entry->type;
        return true;
    }

    // A type's word, for registers only; false, with error set where a
    // table of bits is given one.
    bool ReadType(std::string_view word, const Target& target, RegisterType& type, bool& isType)
    {
        std::string ignored;
        // A word that is no type is not an error here, since it may be a count or a value. The
        // reader's complaint goes to a throwaway string so that it does not end up in error_.
        isType = ReadRegisterType(word, type, ignored);
        if (isType && RegisterTableRows[target.table].bits)
            return Fail("the " + std::string(RegisterTableRows[target.table].name) +
                        " table holds bits: it takes no type, not " + Quoted(word));
        return true;
    }

    // The quantity the function allows, and the addresses left in the table.
    bool Fits(const ModbusFunction& function, const Target& target, unsigned quantity)
    {
        const RtuQuantityLimit& limit = function.requestLimits.quantities[0];
        const RtuValues& values = function.values;
        if (quantity < limit.least || quantity > limit.most)
            return Fail(std::string(function.name) + " takes " + std::to_string(limit.least) + " to " +
                        std::to_string(limit.most) + " " + std::string(values.many) + ", not " +
                        std::to_string(quantity));
        // Compared with what is left of the table rather than by adding quantity to the address.
        // From the last address one is left, so a quantity of 2 is refused.
        if (quantity > TableAddresses - target.address)
            return Fail(std::to_string(quantity) + " " + std::string(quantity == 1 ? values.one : values.many) +
                        " from " + std::string(RegisterTableRows[target.table].name) + " " +
                        std::to_string(target.address) + " run past the last address, " +
                        std::to_string(TableAddresses - 1));
        return true;
    }

    // Starts the frame with the slave and function code, replacing anything in it. The callers
    // append the rest, and set count themselves because it is in registers or coils, not values.
    void Begin(const Target& target, const ModbusFunction& function)
    {
        request_.frame = { static_cast<unsigned char>(target.slave), function.code };
        request_.start = target.address;
        request_.typed = target.typed;
        request_.type = target.type;
    }

    // The type word an address may have first (a name's entry has its
    // own type), taken where there is one.
    bool TakeType(Target& target, const std::vector<std::string_view>& rest, size_t& at)
    {
        if (target.entry || at >= rest.size()) return true;
        bool isType = false;
        if (!ReadType(rest[at], target, target.type, isType)) return false;
        // Stays false for a name, whose type comes from its map entry, and for an address followed
        // directly by a count or value.
        target.typed = isType;
        at += isType;
        return true;
    }

    bool MakeRead(Target& target, const std::vector<std::string_view>& rest, std::string_view form)
    {
        size_t at = 0;
        if (!TakeType(target, rest, at)) return false;
        unsigned count = 1;
        // The index moves on inside the condition, so the message looks back one word. With no
        // word left, the count stays 1.
        if (at < rest.size() && !ReadNumber(rest[at++], 1, TableAddresses, count))
            return Fail("count " + Quoted(rest[at - 1]) + " is not a number of values from 1");
        if (at < rest.size()) return Fail("a read is " + std::string(form) + ": " + Quoted(rest[at]) + " is one word too many");
        const ModbusFunction* function = FunctionFor(target.table, RtuLayoutStartQuantity);
        if (!function) return Fail("no function reads " + std::string(RegisterTableRows[target.table].name));
        const bool bits = RegisterTableRows[target.table].bits;
        // The frame asks for registers, not values: 4 values of f32, two registers each, make a
        // quantity of 8. A bit table has one address per value.
        const unsigned quantity = bits ? count : count * target.type.registers;
        if (!Fits(*function, target, quantity)) return false;
        Begin(target, *function);
        request_.count = quantity;
        // For read 17 holding 107 2 the finished frame is 11 03 00 6B 00 02.
        PutWord(request_.frame, target.address);
        PutWord(request_.frame, quantity);
        return true;
    }

    bool MakeWrite(Target& target, const std::vector<std::string_view>& rest, std::string_view form)
    {
        const RegisterTableRow& table = RegisterTableRows[target.table];
        const bool bits = table.bits;
        const ModbusFunction* single = FunctionFor(target.table, bits ? RtuLayoutCoilValue : RtuLayoutRegisterValue);
        const ModbusFunction* multiple = FunctionFor(target.table, bits ? RtuLayoutWriteBits : RtuLayoutWriteRegisters);
        // Both functions are required before any value is read, so a table that lacks either is
        // refused whatever the number of values.
        if (!single || !multiple)
            return Fail((target.entry ? Quoted(target.entry->name) + " is in the " : std::string("the ")) +
                        std::string(table.name) + " table, which cannot be written: the protocol writes coils and "
                        "holding registers");
        size_t at = 0;
        if (!TakeType(target, rest, at)) return false;
        const std::vector<std::string_view> values(rest.begin() + static_cast<std::ptrdiff_t>(at), rest.end());
        if (values.empty()) return Fail("a write is " + std::string(form) + ": it needs a value");
        if (target.entry && values.size() > 1)
            return Fail("a write by name is " + std::string(form) + ": " + Quoted(values[1]) + " is one word too many");
        std::vector<unsigned char> data;
        if (bits) {
            // Eight coils to a byte, rounded up and cleared first, so unused high bits of the last
            // byte stay 0. Ten coils take (10 + 7) / 8 = 2 bytes, and the tenth, i = 9, sets bit 1
            // of byte 1.
            data.assign((values.size() + 7) / 8, 0);
            for (size_t i = 0; i < values.size(); ++i) {
                bool on = false;
                if (!ReadBitValue(values[i], on, error_)) return false;
                if (on) data[i / 8] = static_cast<unsigned char>(data[i / 8] | 1u << i % 8);
            }
        } else {
            // Two bytes a register, sized before the loop so that each value is encoded straight
            // into its own slice. Two f32 values take 8 bytes, the second starting at byte 4.
            data.resize(2 * target.type.registers * values.size());
            for (size_t i = 0; i < values.size(); ++i)
                if (!EncodeRegisterValue(target.type, values[i], &data[2 * target.type.registers * i], error_))
                    return false;
        }
        // Counts registers rather than values, so a single f32 gives 2 and goes out as a multiple
        // write.
        const unsigned quantity = static_cast<unsigned>(bits ? values.size() : data.size() / 2);
        const ModbusFunction& function = quantity == 1 ? *single : *multiple;
        // A single write carries no quantity to hold to a limit, and one value at an address
        // inside the table cannot run past its end.
        if (quantity > 1 && !Fits(function, target, quantity)) return false;
        Begin(target, function);
        request_.count = quantity;
        PutWord(request_.frame, target.address);
        if (quantity == 1) {
            if (bits) {
                // A single coil is sent as a whole word, not a packed bit; data[0] is 1 or 0 here,
                // as only one coil was read into it.
                PutWord(request_.frame, data[0] ? CoilOnWord : 0);
            } else {
                request_.frame.insert(request_.frame.end(), data.begin(), data.end());
            }
            return true;
        }
        PutWord(request_.frame, quantity);
        // The multiple write has a byte count between its quantity and its data. It fits one byte
        // because Fits has already held the quantity to the function's limit.
        request_.frame.push_back(static_cast<unsigned char>(data.size()));
        request_.frame.insert(request_.frame.end(), data.begin(), data.end());
        return true;
    }

    const RegisterMap* map_;
    WordsRequest& request_;
    std::string& error_;
};

}  // namespace

bool IsRequestWords(std::string_view text)
{
    const size_t at = text.find_first_not_of(Blanks);
    if (at == std::string_view::npos) return false;
    // With no blank after the word, the search gives npos and the length is far too large, which
    // substr cuts to the end of the text. The whole word must match, so "reading" is not taken for
    // read.
    const std::string_view first = text.substr(at, text.find_first_of(Blanks, at) - at);
    return first == ReadWord || first == WriteWord;
}

bool ReadRequestWords(std::string_view text, const RegisterMap* map, WordsRequest& request, std::string& error)
{
    // Built aside and moved over at the end, so a failure leaves the caller's request as it was.
    WordsRequest made;
    if (!IsRequestWords(text)) {
        error = "a request in words begins with read or write";
        return false;
    }
    WordsReader reader(map, made, error);
    if (!reader.Read(text)) return false;
    request = std::move(made);
    return true;
}
