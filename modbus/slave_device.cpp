/*
 * Decides which addresses a slave's tables have, stores their values sparsely in pages, and reads
 * start values and the identity text. LoadSlaveValues takes a file into memory and hands it to
 * ReadSlaveValues, which checks each line with Has and writes with Set once the whole text has
 * passed. Limit a table first, OnlyRanges then AddRange, and load values after: OnlyRanges
 * discards the pages, and Has refuses addresses outside the ranges. The readers return false with
 * a message in error and then leave the device or identity as it was.
 */
#include "slave_device.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace {

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
constexpr char CommentMark = '#';
constexpr char FieldMark = ',';
// The value a bit may hold.
constexpr unsigned MostBit = 1;
constexpr unsigned MostWord = 0xFFFF;

// Strips spaces and tabs only, so a carriage return must be gone before this is called. Text that
// is all blanks gives an empty view.
std::string_view Trim(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The value of a digit in base, or base where c is none.
unsigned DigitValue(char c, unsigned base)
{
    const unsigned value = c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
                           : c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                           : c >= 'A' && c <= 'F' ? static_cast<unsigned>(c - 'A' + 10)
                                                  : base;
    // A hex letter is no digit in base 10: 'a' gives 10, which is not below the base, so base
    // comes back.
    return value < base ? value : base;
}

// A number from 0 to most: decimal digits, or 0x and hex digits.
bool ReadNumber(std::string_view text, unsigned most, unsigned& value)
{
    unsigned base = 10;
    // A bare "0x" is too short for the prefix, stays decimal and fails at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    unsigned long number = 0;
    for (const char c : text) {
        const unsigned digit = DigitValue(c, base);
        if (digit == base) return false;
        number = number * base + digit;
        // Checked after every digit, so a long run of digits is refused before number can
        // overflow. value is written only on success.
        if (number > most) return false;
    }
    value = static_cast<unsigned>(number);
    return true;
}

// A line's fields between commas, trimmed; false where it has more than
// the room for.
template <size_t Room>
bool SplitFields(std::string_view text, std::string_view (&field)[Room], unsigned& count)
{
    count = 0;
    for (;;) {
        // Reached with the room used up only when a comma followed the last field: with room for
        // three, "a,b,c" passes and "a,b,c,d" does not. A trailing comma counts as one more, empty
        // field.
        if (count == Room) return false;
        const size_t comma = text.find(FieldMark);
        field[count++] = Trim(text.substr(0, comma));
        if (comma == std::string_view::npos) return true;
        text.remove_prefix(comma + 1);
    }
}

std::string TableWords()
{
    std::string words;
    for (unsigned t = 0; t < SlaveTableCount; ++t) {
        if (t) words += t + 1 == SlaveTableCount ? " or " : ", ";
        words += SlaveTableRows[t].name;
    }
    return words;
}

struct Value {
    SlaveTable table;
    unsigned address;
    unsigned value;
};

}  // namespace

void SlaveTableData::OnlyRanges()
{
    every_ = false;
    ranges_.clear();
    for (auto& page : pages_) page.reset();
}

// Keeps ranges_ sorted, with a gap between neighbours, which the searches here and in Has rely on.
// With 0-9 and 20-24 held, adding start 10, count 10 touches both, and the three become start 0,
// count 25.
void SlaveTableData::AddRange(unsigned start, unsigned count)
{
    // While every_ is set there is nothing to add, so OnlyRanges has to come first.
    if (every_ || count == 0 || start >= SlaveAddresses) return;
    unsigned end = std::min(start + count, SlaveAddresses);
    // Every range that overlaps or touches the new one is merged into it.
    auto first = std::lower_bound(ranges_.begin(), ranges_.end(), start,
                                  [](const SlaveAddressRange& r, unsigned at) { return r.start + r.count < at; });
    auto last = first;
    for (; last != ranges_.end() && last->start <= end; ++last) {
        start = std::min(start, last->start);
        end = std::max(end, last->start + last->count);
    }
    first = ranges_.erase(first, last);
    ranges_.insert(first, { start, end - start });
}

bool SlaveTableData::Has(unsigned start, unsigned count) const
{
    // Comparing count with the room left after start avoids a sum that could wrap round, and keeps
    // the one at the end of this method small.
    if (start > SlaveAddresses || count > SlaveAddresses - start) return false;
    if (every_ || count == 0) return true;
    // The range that holds start, if any: the last that begins at or before it.
    auto after = std::upper_bound(ranges_.begin(), ranges_.end(), start,
                                  [](unsigned at, const SlaveAddressRange& r) { return at < r.start; });
    if (after == ranges_.begin()) return false;
    const SlaveAddressRange& range = *(after - 1);
    // One range is enough to look at, because touching ranges are merged: 0-9 and 10-19 are held
    // as start 0, count 20, so start 8, count 4 passes with 12 <= 20.
    return start + count <= range.start + range.count;
}

// Does not ask whether the table has the address: callers check with Has first. Only the low 16
// bits of value are kept.
void SlaveTableData::Set(unsigned address, unsigned value)
{
    std::unique_ptr<Page>& page = pages_[address / PageSize];
    if (!page) {
        if (value == 0) return;  // as it reads already
        page.reset(new Page());
    }
    page->values[address % PageSize] = static_cast<uint16_t>(value);
}

bool ReadSlaveIdentity(std::string_view text, SlaveIdentity& identity, std::string& error)
{
    constexpr unsigned Fields = 3;
    if (text.size() > SlaveIdentityMostText) {
        error = "an identity takes at most " + std::to_string(SlaveIdentityMostText) + " characters, not " +
                std::to_string(text.size());
        return false;
    }
    for (const char c : text) {
        // Bytes past ASCII fail whether char is signed or not: they are either negative or above
        // '~'.
        if (c < ' ' || c > '~') {
            error = "an identity takes printable ASCII characters only";
            return false;
        }
    }
    std::string_view field[Fields];
    std::string_view rest = text;
    for (unsigned i = 0; i < Fields; ++i) {
        const size_t comma = i + 1 < Fields ? rest.find(FieldMark) : std::string_view::npos;
        // A missing comma empties this field, so the check below refuses it: "A,B" gives "A", then
        // an empty second field.
        if (i + 1 < Fields && comma == std::string_view::npos) rest = std::string_view();
        field[i] = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        // The last field takes all the text left, so a fourth field shows up as a comma inside it.
        if (field[i].empty() || field[i].find(FieldMark) != std::string_view::npos) {
            error = "an identity is VENDOR,PRODUCT,VERSION, three fields none empty, not \"" + std::string(text) + "\"";
            return false;
        }
        if (field[i].size() > SlaveIdentityMostObject) {
            error = "each field of an identity takes at most " + std::to_string(SlaveIdentityMostObject) + " characters";
            return false;
        }
    }
    identity = { std::string(field[0]), std::string(field[1]), std::string(field[2]) };
    return true;
}

bool LoadSlaveValues(SlaveDevice& device, const std::string& path, std::string& error)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    char block[16384];
    for (size_t read; (read = std::fread(block, 1, sizeof block, file)) > 0;) text.append(block, read);
    const bool failed = std::ferror(file);
    // Saved before fclose, which may change errno.
    const int failure = errno;
    std::fclose(file);
    if (failed) {
        error = "cannot read " + path + ": " + std::strerror(failure);
        return false;
    }
    return ReadSlaveValues(device, path, text, error);
}

// Works in two passes: lines are parsed and checked into values, and the tables are touched only
// after the last one passes. Addresses the text does not name keep their values.
bool ReadSlaveValues(SlaveDevice& device, std::string_view fileName, std::string_view whole, std::string& error)
{
    std::vector<Value> values;
    // The line each address was given on, by table and address.
    std::unordered_map<unsigned, unsigned> given;
    unsigned line = 0;
    auto fail = [&](const std::string& what) {
        error = std::string(fileName) + ":" + std::to_string(line) + ": " + what;
        return false;
    };
    for (size_t at = 0; at < whole.size();) {
        const size_t end = whole.find('\n', at);
        std::string_view text = whole.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? whole.size() : end + 1;
        ++line;
        if (line == 1 && text.substr(0, ByteOrderMark.size()) == ByteOrderMark) text.remove_prefix(ByteOrderMark.size());
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        // The comment is cut before trimming, so "10,5 # note" leaves "10,5" and a line with only
        // a comment counts as blank.
        text = Trim(text.substr(0, text.find(CommentMark)));
        if (text.empty()) continue;

        std::string_view field[3];
        unsigned fields = 0;
        if (!SplitFields(text, field, fields) || fields < 2)
            return fail("expected address,value or table,address,value, not \"" + std::string(text) + "\"");

        // A line of two fields means holding registers.
        Value value = { SlaveHoldingRegisters, 0, 0 };
        const std::string_view* next = field;
        if (fields == 3) {
            unsigned t = 0;
            while (t < SlaveTableCount && SlaveTableRows[t].name != *next) ++t;
            if (t == SlaveTableCount)
                return fail("table \"" + std::string(*next) + "\" is not one of " + TableWords());
            value.table = static_cast<SlaveTable>(t);
            // Past the table's name, next[0] is the address and next[1] the value in both forms.
            ++next;
        }
        const SlaveTableRow& row = SlaveTableRows[value.table];
        if (!ReadNumber(next[0], SlaveAddresses - 1, value.address))
            return fail("address \"" + std::string(next[0]) + "\" is not 0 to " + std::to_string(SlaveAddresses - 1));
        const std::string place = std::string(row.name) + " " + std::to_string(value.address);
        const unsigned most = row.bits ? MostBit : MostWord;
        if (!ReadNumber(next[1], most, value.value))
            return fail("value " + std::string(next[1]) + " of " + place + " is not 0 to " + std::to_string(most));
        if (!device.tables[value.table].Has(value.address, 1)) return fail(place + " is not an address of the slave");
        // Unique per table and address, as address is below SlaveAddresses. It is built from the
        // number, so 16 and 0x10 count as the same address.
        const unsigned key = value.table * SlaveAddresses + value.address;
        // emplace keeps an existing entry, so earlier holds the line that gave the address first.
        // A repeat is refused even with the same value.
        const auto [earlier, first] = given.emplace(key, line);
        if (!first) return fail(place + " is already given (line " + std::to_string(earlier->second) + ")");
        values.push_back(value);
    }
    for (const Value& v : values) device.tables[v.table].Set(v.address, v.value);
    return true;
}
