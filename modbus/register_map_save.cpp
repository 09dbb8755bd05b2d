/*
 * Puts the values of a slave's table into words and copies a map's text with such words set into
 * its rows. The text is walked line by line; a line is taken apart into marks, content and
 * comment, and the content of the header or of a row is the one piece that may change before they
 * are joined again. Rows meet their entries by line number alone, so the text must be the very one
 * the map was read from. The words a row gets come from the callback and are put in as given,
 * without a check.
 */
#include "register_map_save.h"

#include <unordered_map>
#include <vector>

#include "number_text.h"
#include "plain_text.h"

namespace {

// The map's marks, as its reader takes them (register_map.h).
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
constexpr char CommentMark = '#';
constexpr char FieldMark = ',';
constexpr std::string_view Blanks = " \t";
constexpr std::string_view AddressBaseWord = "address_base";
constexpr std::string_view ValueColumn = "value";
constexpr std::string_view BitWords[] = { "off", "on" };
// What a text's value may not hold as it is, that the line stays one row:
// a field's end and a comment's start.
constexpr std::string_view EscapedInText = ",#";

// A text of nothing but blanks gives an empty view. CR is not among the blanks, so a line's CR
// must be off before its content comes here.
std::string_view Trim(std::string_view text)
{
    const size_t first = text.find_first_not_of(Blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(Blanks) - first + 1);
}

// Only a is folded to lower case, so b has to be in lower case already, as the constants here are:
// "Value" matches ValueColumn, the other way round it would not.
bool SameWord(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

std::vector<std::string_view> Split(std::string_view content)
{
    return SplitAtMarks(content, FieldMark);
}

// The fields joined again, the one at column (added where the line has
// fewer) set to value; the blanks after the last kept after it.
std::string WithField(std::string_view content, size_t column, const std::string& value)
{
    // The blanks at the end are cut off before the split, so that an added field lands before
    // them: "17,108,flow  " with 25.5 at column 3 gives "17,108,flow,25.5  ". Blanks inside the
    // other fields stay, as those fields are not trimmed.
    const size_t last = content.find_last_not_of(Blanks);
    const std::string_view blanks = last == std::string_view::npos ? content : content.substr(last + 1);
    std::vector<std::string_view> fields = Split(content.substr(0, content.size() - blanks.size()));
    while (fields.size() <= column) fields.push_back({});
    std::string joined;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) joined += FieldMark;
        joined += i == column ? std::string_view(value) : fields[i];
    }
    return joined + std::string(blanks);
}

}  // namespace

std::string MapValueText(const RegisterMapEntry& entry, const SlaveTableData& table)
{
    if (RegisterTableRows[entry.table].bits) return std::string(BitWords[table.Get(entry.address) ? 1 : 0]);
    // Two bytes for a register, the high one first, which is how DecodeRegisterValue expects them.
    std::vector<unsigned char> registers(2 * entry.count);
    for (unsigned i = 0; i < entry.count; ++i) {
        const unsigned word = table.Get(entry.address + i);
        registers[2 * i] = static_cast<unsigned char>(word >> 8);
        registers[2 * i + 1] = static_cast<unsigned char>(word);
    }
    const RegisterValue value = DecodeRegisterValue(entry.type, registers.data());
    const RegisterTypeRow& row = entry.type.Row();
    if (row.form == RegisterFlags) {
        // Its flags' text does not read back; the word does.
        char word[6] = { '0', 'x' };
        // The inner call writes the high byte and returns where the low one goes: 5 becomes
        // 0x0005.
        PutHexByte(PutHexByte(word + 2, static_cast<unsigned char>(value.raw >> 8)), static_cast<unsigned char>(value.raw));
        return std::string(word, sizeof word);
    }
    std::vector<char> text(RegisterValueTextRoom(entry.type));
    const std::string written(text.data(), static_cast<size_t>(WriteRegisterValue(entry.type, value, text.data()) - text.data()));
    // For a text, written already has its quotes, and \xHH for quotes, backslashes and unprintable
    // bytes. What remains is to hide the map's own marks: a # goes out as \x23, which EncodeText
    // turns back into the same byte.
    if (row.form != RegisterText) return written;
    std::string escaped;
    for (const char c : written) {
        if (EscapedInText.find(c) == std::string_view::npos) {
            escaped += c;
            continue;
        }
        char hex[4] = { '\\', 'x' };
        PutHexByte(hex + 2, static_cast<unsigned char>(c));
        escaped.append(hex, sizeof hex);
    }
    return escaped;
}

std::string MapTextWithValues(std::string_view text, const RegisterMap& map,
                              const std::function<bool(const RegisterMapEntry&, std::string&)>& valueOf)
{
    // The pointers lead into the map's entries, so the map must stay unchanged until the loop is
    // done.
    std::unordered_map<unsigned, const RegisterMapEntry*> byLine;
    for (const RegisterMapEntry& entry : map.Entries()) byLine[entry.line] = &entry;

    std::string out;
    bool header = false;
    size_t column = 0;
    bool addColumn = false;
    unsigned line = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        std::string_view whole = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        const bool newline = end != std::string_view::npos;
        ++line;
        // The marks around the line's own text go back as they were.
        std::string_view lead, tail;
        if (line == 1 && whole.substr(0, ByteOrderMark.size()) == ByteOrderMark) {
            lead = whole.substr(0, ByteOrderMark.size());
            whole.remove_prefix(ByteOrderMark.size());
        }
        // The CR comes off before the content is cut out, or it would count as part of the last
        // field and a new value would be put after it.
        if (!whole.empty() && whole.back() == '\r') {
            tail = whole.substr(whole.size() - 1);
            whole.remove_suffix(1);
        }
        const size_t comment = whole.find(CommentMark);
        const std::string_view content = whole.substr(0, comment);
        const std::string_view rest = comment == std::string_view::npos ? std::string_view() : whole.substr(comment);
        std::string rewritten(content);
        const std::string_view trimmed = Trim(content);
        const std::vector<std::string_view> fields = Split(trimmed);
        // The test for an empty line comes first, so fields[0] is looked at only where the line
        // has text.
        if (trimmed.empty() || SameWord(Trim(fields[0]), AddressBaseWord)) {
            // Neither header nor row.
        } else if (!header) {
            header = true;
            // One past the last field stands for no value column; if the loop leaves it so, the
            // header gets the name there, and WithField later fills up shorter rows to the same
            // column.
            column = fields.size();
            for (size_t i = 0; i < fields.size(); ++i)
                if (SameWord(Trim(fields[i]), ValueColumn)) column = i;
            addColumn = column == fields.size();
            if (addColumn) rewritten = WithField(content, column, std::string(ValueColumn));
        } else {
            const auto found = byLine.find(line);
            std::string value;
            // A line without an entry, or one valueOf declines, goes out with its content
            // untouched, even if it has fewer fields than the header.
            if (found != byLine.end() && valueOf(*found->second, value)) rewritten = WithField(content, column, value);
        }
        out += lead;
        out += rewritten;
        // A field set where a comment followed: a space between them.
        if (!rest.empty() && rewritten != content && !rewritten.empty() && Blanks.find(rewritten.back()) == std::string_view::npos)
            out += ' ';
        out += rest;
        out += tail;
        // A last line without a line end does not gain one.
        if (newline) out += '\n';
    }
    return out;
}
