/*
 * Turns a register map, a comma-separated text of one row a line, into sorted tables that answer
 * which rows cover an address range and which row has a name. Load and Read both empty the map and
 * hand its text to Parse, which reads the lines through MapLines, builds the lookup tables in
 * Index, then looks for clashing rows in Check. Check works on what Index has sorted, and Find
 * relies on Check having found no overlap, so that order must stay. A failure at any step leaves
 * an empty map and a message. Rows for one slave and rows for every slave are kept apart in groups
 * and joined again at lookup.
 */
#include "register_map.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "plain_text.h"

namespace {

// The map's columns, as the header names them.
enum MapColumn {
    // These values index MapColumns and the column_ array of MapLines, so the enum and the table
    // must keep the same order.
    ColumnSlave,
    ColumnTable,
    ColumnAddress,
    ColumnType,
    ColumnName,
    ColumnUnit,
    ColumnScale,
    ColumnOffset,
    ColumnValue
};

struct MapColumnRow {
    std::string_view name;
    bool required;
};

// Only address and name must stand in the header. Without a slave a row holds for every slave, and
// without a table the address is read as a reference.
constexpr MapColumnRow MapColumns[] = {
    { "slave", false }, { "table", false }, { "address", true }, { "type", false },  { "name", true },
    { "unit", false },  { "scale", false }, { "offset", false }, { "value", false },
};
constexpr unsigned MapColumnCount = std::size(MapColumns);

constexpr std::string_view AddressBaseWord = "address_base";
constexpr std::string_view AnySlaveWord = "*";
// The UTF-8 byte order mark. Left on the first line it would become part of the first field, which
// would then match no column name.
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
constexpr char CommentMark = '#';
constexpr char FieldMark = ',';
// A carriage return is not among these, so Trim leaves one in place and ReadLines takes it off
// itself.
constexpr std::string_view Blanks = " \t";
// The most fields a line may have.
constexpr unsigned MostFields = 64;
// A Modicon reference: the table's digit, then 4 digits counting from 1 to
// 9999, or 5 from 1 to 65536.
constexpr size_t ShortReference = 5;
// The size picks the range: 40001 and 400001 both mean holding register address 0, while 465536
// needs the long form to reach address 65535.
constexpr size_t LongReference = 6;
constexpr unsigned ShortReferenceMost = 9999;
// What a name may not hold, that it stays one word on a command line.
constexpr std::string_view NotInNames = " \t\"";

std::string_view Trim(std::string_view text)
{
    const size_t first = text.find_first_not_of(Blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(Blanks) - first + 1);
}

char Lower(char c)
{
    // ASCII letters only, so that the match does not change with the locale.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameWord(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Decimal digits only, at most most.
bool ReadNumber(std::string_view text, unsigned long most, unsigned long& number)
{
    // ReadDecimal works in unsigned long long. The cast back loses nothing, as the value is at
    // most most, which is itself an unsigned long.
    unsigned long long value = 0;
    if (!ReadDecimal(text, most, value)) return false;
    number = static_cast<unsigned long>(value);
    return true;
}

// The fields are views into the line they were split from, so they hold only as long as the map's
// text stays where it is.
struct Fields {
    std::string_view field[MostFields];
    unsigned count;
};

// The fields of a line, trimmed; false where it has more than MostFields.
bool Split(std::string_view line, Fields& fields)
{
    fields.count = 0;
    for (size_t at = 0;;) {
        // Checked before a field is stored, so a line of exactly MostFields fields passes and the
        // next field fails it. There is no quoting: every comma splits, and "a,,b," gives four
        // fields, the second and the fourth empty.
        if (fields.count == MostFields) return false;
        const size_t mark = line.find(FieldMark, at);
        fields.field[fields.count++] =
            Trim(line.substr(at, mark == std::string_view::npos ? std::string_view::npos : mark - at));
        if (mark == std::string_view::npos) return true;
        at = mark + 1;
    }
}

std::string Quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

std::string ColumnNames()
{
    std::string names;
    for (const MapColumnRow& column : MapColumns) names += (names.empty() ? "" : ", ") + std::string(column.name);
    return names;
}

std::string TableNames()
{
    std::string names;
    for (const RegisterTableRow& table : RegisterTableRows)
        names += (names.empty() ? "" : ", ") + std::string(table.name);
    return names;
}

// "0 coil, 1 discrete, 3 input, 4 holding".
std::string ReferenceDigits()
{
    std::string digits;
    for (const RegisterTableRow& table : RegisterTableRows)
        digits += (digits.empty() ? "" : ", ") + std::string(1, table.reference) + " " + std::string(table.name);
    return digits;
}

// Whether two rows meet: they name one slave, or one names every slave.
bool SlavesMeet(const RegisterMapEntry& a, const RegisterMapEntry& b)
{
    // Two different slaves may use the same address or name. A row for every slave meets all
    // others, so it can clash with any of them.
    return a.slave == b.slave || a.slave == RegisterAnySlave || b.slave == RegisterAnySlave;
}

bool Overlap(const RegisterMapEntry& a, const RegisterMapEntry& b)
{
    // End() counts as one past the row's last address: rows at 10 to 11 and at 12 do not overlap,
    // as 12 < 12 is false.
    return SlavesMeet(a, b) && a.table == b.table && a.address < b.End() && b.address < a.End();
}

bool SameName(const RegisterMapEntry& a, const RegisterMapEntry& b)
{
    return SlavesMeet(a, b) && a.name == b.name;
}

// Whether two lists in address order, each without overlaps, overlap.
bool ListsOverlap(const RegisterMapEntry* a, const RegisterMapEntry* aEnd, const RegisterMapEntry* b,
                  const RegisterMapEntry* bEnd)
{
    // Each step drops the row that ends at or before the other begins. No later row of the other
    // list can reach it, so one pass over both lists is enough.
    while (a != aEnd && b != bEnd) {
        if (a->End() <= b->address)
            ++a;
        else if (b->End() <= a->address)
            ++b;
        else
            return true;
    }
    return false;
}

// The key entries are sorted by.
bool Before(const RegisterMapEntry& a, const RegisterMapEntry& b)
{
    // The slave and table come first so that the rows of one group lie side by side, which is what
    // lets Index describe a group by a start and an end.
    if (a.slave != b.slave) return a.slave < b.slave;
    if (a.table != b.table) return a.table < b.table;
    return a.address < b.address;
}

}  // namespace

const RegisterMapEntry* RegisterMapView::Next()
{
    // Merges the slave's own rows with those for every slave, the lower address first. Both ranges
    // are in address order and do not overlap each other in a map that passed Check, so the rows
    // come out in order. Returns nullptr when both are used up.
    const bool own = own_ != ownEnd_;
    const bool any = any_ != anyEnd_;
    if (own && (!any || own_->address < any_->address)) return own_++;
    return any ? any_++ : nullptr;
}

bool RegisterMap::Load(const std::string& path, std::string& error)
{
    *this = RegisterMap();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    constexpr size_t Chunk = 65536;
    for (size_t got = 0;;) {
        // Room for a whole chunk is made before each read. A short read ends the loop at the end
        // of the file and on an error alike, and ferror below tells the two apart. A file of
        // exactly 65536 bytes takes a second read, of 0 bytes.
        text_.resize(got + Chunk);
        const size_t read = std::fread(text_.data() + got, 1, Chunk, file);
        got += read;
        if (read < Chunk) {
            text_.resize(got);
            break;
        }
    }
    const bool failed = std::ferror(file);
    std::fclose(file);
    if (failed) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        *this = RegisterMap();
        return false;
    }
    if (Parse(path, error)) return true;
    *this = RegisterMap();
    return false;
}

bool RegisterMap::Read(std::string_view fileName, std::string_view text, std::string& error)
{
    *this = RegisterMap();
    // The text is copied into the map first, so that the fields parsed from it point into the
    // map's own buffer and not into the caller's.
    text_.assign(text.begin(), text.end());
    if (Parse(fileName, error)) return true;
    *this = RegisterMap();
    return false;
}

bool RegisterMap::Parse(std::string_view fileName, std::string& error)
{
    // The lines stop at the first bad one, so entries_ then holds just the rows before it. These
    // are still indexed and checked, and a clash among them replaces the later line's message.
    // With no clash, the message from ReadLines stands.
    const bool read = ReadLines(fileName, error);
    Index();
    // A clash among the rows before a bad line is the first bad line.
    std::string clash;
    if (!Check(fileName, clash)) {
        error = clash;
        return false;
    }
    return read;
}

namespace {

// Reads a map's lines in turn: the address base, the header, then a row a
// line. Each step returns what is wrong with its line, or nothing.
class MapLines {
public:
    // Holds a reference to the map's base, so an address_base line changes the map itself and
    // Check can later print addresses in the same base. A column stays at -1 until the header
    // names it.
    explicit MapLines(unsigned& base) : base_(base) { std::fill(std::begin(column_), std::end(column_), -1); }

    bool HeaderRead() const { return header_; }

    // A line of fields, numbered line: a row where the header came, into
    // entry (taken where its line is set).
    std::string Read(const Fields& fields, unsigned line, RegisterMapEntry& entry)
    {
        entry.line = 0;
        // Tested before the header is looked for, so that an address_base line after the header
        // gets its own message instead of being read as a row.
        if (SameWord(fields.field[0], AddressBaseWord)) return ReadBase(fields, line);
        if (!header_) return ReadHeader(fields);
        // A row may have fewer fields than the header, and Field gives the missing ones as empty.
        // With more, the extra fields would belong to no column.
        if (fields.count > headerFields_)
            return std::to_string(fields.count) + " fields, where the header has " + std::to_string(headerFields_);
        fields_ = &fields;
        entry = {};
        entry.line = line;
        // The order matters: ReadType needs the table to know whether the row is a bit, and names
        // the slave and address in its messages, and ReadValue needs the finished type. The first
        // step that finds something wrong stops the rest.
        std::string why = ReadSlave(entry);
        if (why.empty()) why = Field(ColumnTable).empty() ? ReadReference(entry) : ReadTableAddress(entry);
        if (why.empty()) why = ReadType(entry);
        if (why.empty()) why = ReadName(entry);
        if (why.empty()) why = ReadValue(entry);
        return why;
    }

private:
    std::string ReadBase(const Fields& fields, unsigned line)
    {
        if (header_) return "address_base goes before the header";
        // Lines count from 1, so a baseLine_ of 0 means that no base was given.
        if (baseLine_) return "address_base is already given (line " + std::to_string(baseLine_) + ")";
        if (fields.count != 2 || (fields.field[1] != "0" && fields.field[1] != "1"))
            return "address_base takes 0 or 1: address_base,1 where addresses count from 1";
        // The comparison gives 1 or 0, which is the base itself. Without this line the base stays
        // as the map had it.
        base_ = fields.field[1] == "1";
        baseLine_ = line;
        return {};
    }

    std::string ReadHeader(const Fields& fields)
    {
        for (unsigned i = 0; i < fields.count; ++i) {
            // An empty heading leaves its column out of column_, so whatever the rows hold there
            // is ignored.
            if (fields.field[i].empty()) continue;  // a column not read
            unsigned found = MapColumnCount;
            for (unsigned c = 0; c < MapColumnCount; ++c)
                if (SameWord(fields.field[i], MapColumns[c].name)) found = c;
            if (found == MapColumnCount) return "column " + Quoted(fields.field[i]) + " is not one of " + ColumnNames();
            if (column_[found] >= 0) return "column " + Quoted(MapColumns[found].name) + " is given twice";
            // Keeps the field's place in the line, so the columns may come in any order: after
            // "name,address" ColumnName is 0 and ColumnAddress is 1.
            column_[found] = static_cast<int>(i);
        }
        for (unsigned c = 0; c < MapColumnCount; ++c)
            if (MapColumns[c].required && column_[c] < 0)
                return "the header has no column " + Quoted(MapColumns[c].name) + " (columns: " + ColumnNames() + ")";
        headerFields_ = fields.count;
        header_ = true;
        return {};
    }

    std::string_view Field(MapColumn c) const
    {
        // Empty both for a column the header lacks and for a row that ends before it. The readers
        // below therefore treat a missing column like an empty field.
        return column_[c] < 0 || static_cast<unsigned>(column_[c]) >= fields_->count ? std::string_view()
                                                                                  : fields_->field[column_[c]];
    }

    // What a row's address says in messages, in the file's base.
    std::string Place(unsigned slave, RegisterTable table, unsigned address) const
    {
        std::string text = slave == RegisterAnySlave ? std::string() : "slave " + std::to_string(slave) + " ";
        return text + std::string(RegisterTableRows[table].name) + " " + std::to_string(address + base_);
    }

    std::string ReadSlave(RegisterMapEntry& entry) const
    {
        const std::string_view slave = Field(ColumnSlave);
        unsigned long number = 0;
        // Slave 0 is refused, as it is the broadcast address and not a slave that holds registers.
        if (slave.empty() || slave == AnySlaveWord)
            entry.slave = RegisterAnySlave;
        else if (ReadNumber(slave, RegisterHighestSlave, number) && number > 0)
            entry.slave = static_cast<unsigned>(number);
        else
            return "slave " + Quoted(slave) + " is not a number from 1 to " + std::to_string(RegisterHighestSlave) +
                   ", or *";
        return {};
    }

    std::string ReadTableAddress(RegisterMapEntry& entry) const
    {
        const std::string_view table = Field(ColumnTable);
        const std::string_view address = Field(ColumnAddress);
        unsigned found = RegisterTableCount;
        for (unsigned t = 0; t < RegisterTableCount; ++t)
            if (SameWord(table, RegisterTableRows[t].name)) found = t;
        if (found == RegisterTableCount) return "table " + Quoted(table) + " is not one of " + TableNames();
        entry.table = static_cast<RegisterTable>(found);
        unsigned long number = 0;
        // The file's numbers are shifted by the base. With base 1 they run from 1 to 65536 and are
        // stored as 0 to 65535, so address 0 is refused there by the test against base_.
        if (!ReadNumber(address, RegisterAddresses - 1 + base_, number) || number < base_)
            return "address " + Quoted(address) + " is not a number from " + std::to_string(base_) + " to " +
                   std::to_string(RegisterAddresses - 1 + base_);
        entry.address = static_cast<unsigned>(number - base_);
        return {};
    }

    // A Modicon reference: its table's digit, then the number from 1.
    std::string ReadReference(RegisterMapEntry& entry) const
    {
        const std::string_view address = Field(ColumnAddress);
        unsigned long number = 0;
        // Here only the size and the digits are tested; six digits at most cannot pass the limit.
        // The range is tested further down, once the size has told which one applies.
        if ((address.size() != ShortReference && address.size() != LongReference) ||
            !ReadNumber(address, ~0ul, number))
            return "address " + Quoted(address) +
                   " is no reference such as 40001 or 400001, and the table column is empty";
        unsigned found = RegisterTableCount;
        for (unsigned t = 0; t < RegisterTableCount; ++t)
            if (address[0] == RegisterTableRows[t].reference) found = t;
        if (found == RegisterTableCount)
            return "reference " + Quoted(address) + " begins with no table's digit: " + ReferenceDigits();
        const unsigned long most = address.size() == ShortReference ? ShortReferenceMost : RegisterAddresses;
        if (!ReadNumber(address.substr(1), most, number) || number == 0)
            return "reference " + Quoted(address) + " is not " + std::string(1, address[0]) +
                   " and a number from 1 to " + std::to_string(most) + " in " + std::to_string(address.size() - 1) +
                   " digits";
        entry.table = static_cast<RegisterTable>(found);
        // A reference counts from 1 whatever address_base says, so base_ plays no part: 40010 is
        // holding register address 9 in either base.
        entry.address = static_cast<unsigned>(number - 1);
        return {};
    }

    std::string ReadType(RegisterMapEntry& entry) const
    {
        const std::string_view type = Field(ColumnType);
        const std::string_view scale = Field(ColumnScale);
        const std::string_view offset = Field(ColumnOffset);
        if (RegisterTableRows[entry.table].bits) {
            if (!type.empty() || !scale.empty() || !offset.empty())
                return Place(entry.slave, entry.table, entry.address) +
                       " is a bit: coils and discrete inputs take no type, scale or offset";
            // A bit takes one address, and its type is left at the default, as the table alone
            // says how its value is read.
            entry.count = 1;
            return {};
        }
        // An empty type keeps the default that the fresh entry came with. Scale and offset come
        // after the type, as whether they are allowed depends on it.
        std::string why;
        if (!type.empty() && !ReadRegisterType(type, entry.type, why)) return why;
        if (!scale.empty() || !offset.empty()) {
            why = ReadScaleOffset(type, scale, offset, entry.type);
            if (!why.empty()) return why;
        }
        // The count must be set before End() is asked. A row may end exactly at RegisterAddresses:
        // a type of two registers fits at address 65534 but not at 65535.
        entry.count = entry.type.registers;
        if (entry.End() <= RegisterAddresses) return {};
        char typeText[RegisterTypeTextCapacity];
        return std::string(typeText, WriteRegisterType(entry.type, typeText)) + " at " +
               Place(RegisterAnySlave, entry.table, entry.address) + " runs past the last address, " +
               std::to_string(RegisterAddresses - 1 + base_);
    }

    static std::string ReadScaleOffset(std::string_view typeText, std::string_view scale, std::string_view offset,
                                       RegisterType& type)
    {
        // The type's own text may carry a scale or offset. Refusing a second one from the columns
        // leaves no question of which would win.
        if (type.scaled)
            return "type " + Quoted(typeText) + " has its scale or offset already: not in the type and in a column too";
        if (!type.Row().scalable)
            return "type " + Quoted(typeText.empty() ? type.Row().name : typeText) +
                   " takes no scale or offset: only numbers do";
        // A scale of 0 would make every register read alike and could not be undone when writing.
        // An empty scale or offset leaves that part of the type as it was.
        if (!scale.empty() && (!ReadRegisterDecimal(scale, type.scale) || type.scale.digits == 0))
            return "scale " + Quoted(scale) + " is not a decimal number other than 0 of up to " +
                   std::to_string(RegisterMostDecimalDigits) + " digits (such as 0.1)";
        // A sign, where given, and the number: "+-40" is none.
        const bool plus = !offset.empty() && offset[0] == '+';
        // The plus is cut off before the number is read, so "+40" is read as "40". The digit
        // required after it is what refuses "+-40", whose remainder "-40" would be a number by
        // itself.
        if (!offset.empty() && (!ReadRegisterDecimal(offset.substr(plus), type.offset) ||
                                (plus && (offset.size() < 2 || offset[1] < '0' || offset[1] > '9'))))
            return "offset " + Quoted(offset) + " is not a decimal number of up to " +
                   std::to_string(RegisterMostDecimalDigits) + " digits (such as -40)";
        type.scaled = true;
        return {};
    }

    std::string ReadName(RegisterMapEntry& entry) const
    {
        entry.name = Field(ColumnName);
        if (entry.name.empty()) return "the name is empty: every row names what it holds";
        // entry.name[0] is read only after the test for an empty name above.
        if ((entry.name[0] >= '0' && entry.name[0] <= '9') || entry.name[0] == '-')
            return "name " + Quoted(entry.name) + " begins with " + (entry.name[0] == '-' ? "a -" : "a digit") +
                   ": it would read as an address";
        if (entry.name.find_first_of(NotInNames) != std::string_view::npos)
            return "name " + Quoted(entry.name) + " is not one word: no spaces or quotes";
        entry.unit = Field(ColumnUnit);
        if (entry.name.size() > RegisterMapMostText || entry.unit.size() > RegisterMapMostText)
            return std::string(entry.name.size() > RegisterMapMostText ? "name" : "unit") + " is longer than " +
                   std::to_string(RegisterMapMostText) + " characters";
        return {};
    }

    // A first value, where given, must fit the row's type.
    std::string ReadValue(RegisterMapEntry& entry) const
    {
        // The text is kept as the row's value. The conversion below only tests it, and the bit or
        // registers it makes are dropped.
        entry.value = Field(ColumnValue);
        if (entry.value.empty()) return {};
        bool on = false;
        unsigned char registers[2 * RegisterMostText];
        std::string why;
        if (RegisterTableRows[entry.table].bits ? !ReadBitValue(entry.value, on, why)
                                                : !EncodeRegisterValue(entry.type, entry.value, registers, why))
            return "value: " + why;
        return {};
    }

    unsigned& base_;
    unsigned baseLine_ = 0;
    bool header_ = false;
    // For each MapColumn its field's place in a line, or -1 where the header does not have it.
    int column_[MapColumnCount];
    unsigned headerFields_ = 0;
    // Points at the caller's Fields, which are filled anew for each line, so it holds only during
    // one call of Read.
    const Fields* fields_ = nullptr;
};

}  // namespace

bool RegisterMap::ReadLines(std::string_view fileName, std::string& error)
{
    const std::string_view whole(text_.data(), text_.size());
    // One more than the line ends, for a last line without one. Comments and blank lines make this
    // an upper bound, so the entries do not move while they are added.
    entries_.reserve(static_cast<size_t>(std::count(whole.begin(), whole.end(), '\n')) + 1);
    MapLines lines(base_);
    Fields fields;
    unsigned line = 0;
    for (size_t at = 0; at < whole.size();) {
        const size_t end = whole.find('\n', at);
        std::string_view text = whole.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? whole.size() : end + 1;
        // Blank and comment lines are counted too, so the numbers in messages are those of the
        // file.
        ++line;
        if (line == 1 && text.substr(0, ByteOrderMark.size()) == ByteOrderMark)
            text.remove_prefix(ByteOrderMark.size());
        // Taken off before the comment is cut and the blanks trimmed: behind the last field it
        // would stick to that field, and a line holding nothing else would not count as empty.
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        // The mark starts a comment wherever it stands, so no name, unit or value can hold a #.
        // Without one, find gives npos and the whole line is kept.
        text = Trim(text.substr(0, text.find(CommentMark)));
        if (text.empty()) continue;
        RegisterMapEntry entry;
        const std::string why = Split(text, fields) ? lines.Read(fields, line, entry)
                                                    : "more than " + std::to_string(MostFields) + " fields";
        if (!why.empty()) {
            error = std::string(fileName) + ":" + std::to_string(line) + ": " + why;
            return false;
        }
        if (entry.line) entries_.push_back(entry);
    }
    if (!lines.HeaderRead()) {
        error = std::string(fileName) + ": no header line, such as slave,table,address,type,name,unit";
        return false;
    }
    return true;
}

void RegisterMap::Index()
{
    std::sort(entries_.begin(), entries_.end(),
              [](const RegisterMapEntry& a, const RegisterMapEntry& b) { return Before(a, b); });
    // One slot for each group and one more for the end of the last. Counts go in one slot late,
    // and the running sum turns them into starts: groups of 2, 0 and 3 rows give 0, 2, 2, 5, so
    // group g is the rows from groups_[g] up to groups_[g + 1].
    groups_.assign(Group(RegisterAnySlave, RegisterHoldingRegisters) + 2, 0);
    for (const RegisterMapEntry& entry : entries_) ++groups_[Group(entry.slave, entry.table) + 1];
    for (size_t g = 1; g < groups_.size(); ++g) groups_[g] += groups_[g - 1];
    spans_.resize(entries_.size());
    // A span has the same index as its entry, which lets Find search the spans and step from there
    // to the entries.
    for (size_t i = 0; i < entries_.size(); ++i) spans_[i] = { entries_[i].address, entries_[i].End() };
    // Each group's pages: where the entries that end past each page's
    // start begin.
    pages_.clear();
    groupPages_.assign(groups_.size() - 1, NoPages);
    for (unsigned g = 0; g + 1 < groups_.size(); ++g) {
        if (groups_[g] == groups_[g + 1]) continue;
        groupPages_[g] = static_cast<unsigned>(pages_.size());
        unsigned at = groups_[g];
        // One mark past the last page is stored, as Find reads the mark after the page it is in.
        // The position never goes back within a group, as ends rise with starts there. Were a page
        // 100 addresses, rows ending at 50, 120 and 300 would give the marks 0, 1, 2, 3 for the
        // starts 0, 100, 200, 300.
        for (unsigned page = 0; page <= PageCount; ++page) {
            while (at < groups_[g + 1] && spans_[at].end <= page * PageAddresses) ++at;
            pages_.push_back(at);
        }
    }
    // Indices sorted by name, then slave, so the entries can stay in address order. FindName
    // searches with the same order, and the two must change together.
    byName_.resize(entries_.size());
    for (unsigned i = 0; i < byName_.size(); ++i) byName_[i] = i;
    std::sort(byName_.begin(), byName_.end(), [this](unsigned a, unsigned b) {
        const RegisterMapEntry& x = entries_[a];
        const RegisterMapEntry& y = entries_[b];
        const int order = x.name.compare(y.name);
        return order ? order < 0 : x.slave < y.slave;
    });
}

bool RegisterMap::Check(std::string_view fileName, std::string& error) const
{
    // Whether any two rows clash, from the sorted tables: neighbours in a
    // slave's table, a slave's table against every slave's, and neighbours
    // by name (every slave's sorting last).
    bool clash = false;
    const RegisterMapEntry* const first = entries_.data();
    // In a group sorted by address, if any two rows overlap then some two neighbours do, so
    // comparing neighbours is enough.
    for (unsigned g = 0; g + 1 < groups_.size() && !clash; ++g)
        for (unsigned i = groups_[g] + 1; i < groups_[g + 1] && !clash; ++i)
            clash = entries_[i].address < entries_[i - 1].End();
    for (unsigned t = 0; t < RegisterTableCount && !clash; ++t) {
        const unsigned any = Group(RegisterAnySlave, static_cast<RegisterTable>(t));
        for (unsigned slave = 1; slave <= RegisterHighestSlave && !clash; ++slave) {
            const unsigned own = Group(slave, static_cast<RegisterTable>(t));
            // Reached only while no group overlaps within itself, which ListsOverlap requires of
            // both its lists.
            clash = ListsOverlap(first + groups_[own], first + groups_[own + 1], first + groups_[any],
                                 first + groups_[any + 1]);
        }
    }
    for (size_t i = 1; i < byName_.size() && !clash; ++i)
        clash = SameName(entries_[byName_[i]], entries_[byName_[i - 1]]);
    if (!clash) return true;

    // Which is the first line that clashes with one before it, and with which.
    std::vector<const RegisterMapEntry*> byLine(entries_.size());
    // Lines are compared pair by pair from here on, which is slow for a large map but happens only
    // when there is a clash to report.
    for (size_t i = 0; i < entries_.size(); ++i) byLine[i] = &entries_[i];
    std::sort(byLine.begin(), byLine.end(),
              [](const RegisterMapEntry* a, const RegisterMapEntry* b) { return a->line < b->line; });
    // Names the slave of whichever row has one, as a clash between slave 3's row and one for every
    // slave happens at slave 3.
    auto place = [this](const RegisterMapEntry& a, const RegisterMapEntry& b, unsigned address) {
        const unsigned slave = a.slave != RegisterAnySlave ? a.slave : b.slave;
        std::string text = slave == RegisterAnySlave ? std::string() : "slave " + std::to_string(slave) + " ";
        return text + std::string(RegisterTableRows[a.table].name) + " " + std::to_string(address + base_);
    };
    for (size_t r = 1; r < byLine.size(); ++r) {
        const RegisterMapEntry& later = *byLine[r];
        for (size_t q = 0; q < r; ++q) {
            const RegisterMapEntry& earlier = *byLine[q];
            std::string what;
            if (Overlap(later, earlier)) {
                // The higher of the two starts is the first address both rows hold: a row at 10 to
                // 11 and one at 11 clash at 11.
                what = place(later, earlier, std::max(later.address, earlier.address)) + " is already " +
                       Quoted(earlier.name);
            } else if (SameName(later, earlier)) {
                what = "name " + Quoted(later.name) + " is already " + place(earlier, later, earlier.address);
            } else {
                continue;
            }
            error = std::string(fileName) + ":" + std::to_string(later.line) + ": " + what + " (line " +
                    std::to_string(earlier.line) + ")";
            return false;
        }
    }
    return true;
}

RegisterMapView RegisterMap::Find(unsigned slave, RegisterTable table, unsigned start, unsigned count) const
{
    RegisterMapView view;
    // A map that was never filled has no groups, and indexing them would read past the end. Such a
    // map, a count of 0 and a start past the last address all give an empty view.
    if (groups_.empty() || count == 0 || start >= RegisterAddresses) return view;
    // Compared by subtraction, as start + count could wrap for a large count. A range that runs
    // over is cut: start 65530 with count 10 ends at 65536.
    const unsigned end = count < RegisterAddresses - start ? start + count : RegisterAddresses;
    // In a table without overlaps, the entries' ends rise with their
    // starts: the first that ends past start is among those of its page,
    // and the first that begins at end or later at most one past the first
    // of the page after end's that ends past that page. Searched in the
    // spans, which lie closer together than the entries.
    auto narrow = [&](unsigned group, const RegisterMapEntry*& from, const RegisterMapEntry*& to) {
        if (groupPages_[group] == NoPages) return;
        const Span* const spans = spans_.data();
        const unsigned* const pages = pages_.data() + groupPages_[group];
        const Span* const last = spans + groups_[group + 1];
        const unsigned page = start / PageAddresses;
        // Searched by end and not by start, so a row that begins before the range but reaches into
        // it is found: a value at 10 to 11 is returned for start 11.
        const Span* const first = std::partition_point(spans + pages[page], spans + pages[page + 1],
                                                       [start](const Span& e) { return e.end <= start; });
        const Span* const bound = std::min(last, spans + pages[(end - 1) / PageAddresses + 1] + 1);
        const Span* const after =
            std::partition_point(first, std::max(first, bound), [end](const Span& e) { return e.address < end; });
        from = entries_.data() + (first - spans);
        to = entries_.data() + (after - spans);
    };
    // A higher slave number has no group of its own and would index outside groups_, so it gets
    // just the rows for every slave.
    if (slave <= RegisterHighestSlave) narrow(Group(slave, table), view.own_, view.ownEnd_);
    narrow(Group(RegisterAnySlave, table), view.any_, view.anyEnd_);
    return view;
}

const RegisterMapEntry* RegisterMap::FindName(unsigned slave, std::string_view name) const
{
    auto find = [&](unsigned who) -> const RegisterMapEntry* {
        // Searches for the pair of name and slave. The comparison takes both from the capture, so
        // its second argument goes unused.
        const auto at = std::lower_bound(byName_.begin(), byName_.end(), who, [&](unsigned i, unsigned) {
            const RegisterMapEntry& e = entries_[i];
            return e.name != name ? e.name < name : e.slave < who;
        });
        // lower_bound gives the first pair not below the one sought, which may be another name or
        // slave, or the end, so the match is tested here.
        if (at == byName_.end() || entries_[*at].name != name || entries_[*at].slave != who) return nullptr;
        return &entries_[*at];
    };
    const RegisterMapEntry* own = slave <= RegisterHighestSlave ? find(slave) : nullptr;
    // Check allows no name to stand both for a slave and for every slave, so the order of the two
    // searches hides no row. The pointer is into entries_ and holds until the map is next loaded
    // or read.
    return own ? own : find(RegisterAnySlave);
}
