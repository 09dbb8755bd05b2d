// A register map: which coils, inputs and registers of which slaves hold
// what, by name, read from a CSV file (--map FILE). Its lines:
//
//   # the flow meters on line 2
//   address_base,1
//   slave,table,address,type,name,unit,scale
//   17,holding,108,f32/CDAB,flow,l/min,
//   *,,300001,i16,temperature,°C,0.1
//
//   - A # starts a comment, wherever it stands, to the end of the line.
//     Empty lines and spaces around a field are not read; a UTF-8 byte
//     order mark and CR LF line ends are taken. Fields are the plain text
//     between commas: no quoting (a value's text takes \xHH for a comma).
//   - Before the header, the line `address_base,1` says the address column
//     counts from 1 (address 1 is the protocol's 0); `address_base,0`, the
//     protocol's own count from 0, is what holds where none is given.
//   - The header names the columns, in any order, in any case:
//       address  required; a number in the file's base, or, where the table
//                is empty, a Modicon reference: 5 digits (40108: holding
//                107, the four after the table's digit counting from 1 to
//                9999) or 6 (400108, from 1 to 65536); the table's digits
//                are 0 coil, 1 discrete, 3 input, 4 holding. A reference
//                counts from 1 whatever the address base.
//       name     required; one word, not beginning with a digit or a -
//                (so that it never reads as an address), unique among the
//                names a slave sees.
//       slave    1 to 255, or * (or empty) for every slave.
//       table    coil, discrete, input or holding; empty where the address
//                is a reference.
//       type     a type as register_values.h reads it, order and scale with
//                it; empty for hex. Coils and discrete inputs are bits and
//                take no type, scale or offset.
//       unit     any text.
//     A name and a unit hold at most RegisterMapMostText characters.
//       scale    a decimal, as *SCALE in a type (not both).
//       offset   a decimal, as +OFFSET or -OFFSET in a type (not both).
//       value    a first value, as a write takes it (for a slave that plays
//                the map), checked against the type; on, off, 1 or 0 for a
//                bit.
//     Columns with an empty name are not read. A row has at most as many
//     fields as the header; those it lacks are empty.
//   - Two rows may not hold the same address of a slave's table, a value's
//     every register counting, nor give a slave one name twice; a row of
//     every slave (*) meets those of each slave.
//
// A bad map is refused whole, with the first bad line: its file name, its
// line and what it wanted ("registers.csv:4: type \"f23\" is not one of
// u16, ...", "registers.csv:7: holding 107 is already \"flow\" (line 3)").
// Addresses in messages are in the file's base.
//
// Once read, the map answers from sorted tables, with nothing allocated:
// what it names in a range of addresses a request read or wrote, in
// address order, those that straddle the range's ends among them; and the
// entry of a name. No window system, no platform.
#ifndef DULMEX_MODBUS_REGISTER_MAP_H
#define DULMEX_MODBUS_REGISTER_MAP_H

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "modbus_functions.h"
#include "register_values.h"

// The four tables of a slave (RegisterTable, modbus_functions.h), as the map
// and the messages name them, in the order of their Modicon digits.
struct RegisterTableRow {
    std::string_view name;  // as the map and the messages say it
    char reference;         // the first digit of its Modicon references
    bool bits;              // coils and discrete inputs
};

constexpr RegisterTableRow RegisterTableRows[] = {
    { "coil", '0', true },
    { "discrete", '1', true },
    { "input", '3', false },
    { "holding", '4', false },
};
constexpr unsigned RegisterTableCount = std::size(RegisterTableRows);
static_assert(RegisterTableCount == RegisterNoTable, "a row for each table of RegisterTable");

// The longest name or unit a row may have: more than any line shows well.
constexpr size_t RegisterMapMostText = 1000;

// The slave of a row for every slave.
constexpr unsigned RegisterAnySlave = 256;
constexpr unsigned RegisterHighestSlave = 255;
// The addresses of a table: 0 to 65535.
constexpr unsigned RegisterAddresses = 65536;

struct RegisterMapEntry {
    unsigned slave;  // 1 to 255, or RegisterAnySlave
    RegisterTable table;
    unsigned address;   // the protocol's, from 0
    unsigned count;     // the addresses it takes: its type's registers, 1 for a bit
    RegisterType type;  // for registers (hex where none is given)
    std::string_view name;
    std::string_view unit;   // empty where none
    std::string_view value;  // its first value as the map gives it, checked; empty where none
    unsigned line;           // in the map's file

    unsigned End() const { return address + count; }
    // Whether it lies wholly inside count addresses from start; where not,
    // it straddles one of their ends.
    bool Within(unsigned start, unsigned quantity) const { return address >= start && End() <= start + quantity; }
};

// The entries a lookup found, handed out one by one in address order.
class RegisterMapView {
public:
    // The next entry, or nullptr after the last.
    const RegisterMapEntry* Next();
    // How many entries are left to hand out.
    size_t Left() const { return static_cast<size_t>((ownEnd_ - own_) + (anyEnd_ - any_)); }

private:
    friend class RegisterMap;
    // The slave's own entries and those of every slave, each in address order.
    const RegisterMapEntry* own_ = nullptr;
    const RegisterMapEntry* ownEnd_ = nullptr;
    const RegisterMapEntry* any_ = nullptr;
    const RegisterMapEntry* anyEnd_ = nullptr;
};

class RegisterMap {
public:
    RegisterMap() = default;
    // The entries' texts point into the map's own copy of the file.
    RegisterMap(const RegisterMap&) = delete;
    RegisterMap& operator=(const RegisterMap&) = delete;
    RegisterMap(RegisterMap&&) = default;
    RegisterMap& operator=(RegisterMap&&) = default;

    // Reads the map in the file at path. Returns false, with error set to
    // what was wrong ("registers.csv:4: ...", or "cannot read
    // registers.csv: No such file or directory"), and the map left empty,
    // where it cannot be read or is refused.
    bool Load(const std::string& path, std::string& error);
    // The same, from the file's text, named fileName in messages.
    bool Read(std::string_view fileName, std::string_view text, std::string& error);

    // The entries of slave's table (slave 0, a broadcast, sees those of
    // every slave) that hold any of count addresses from start, in address
    // order: wholly inside, or straddling an end.
    RegisterMapView Find(unsigned slave, RegisterTable table, unsigned start, unsigned count) const;

    // The entry named name that slave sees (its own, or one for every
    // slave), or nullptr.
    const RegisterMapEntry* FindName(unsigned slave, std::string_view name) const;

    // All entries, by slave (every slave's last), table and address.
    const std::vector<RegisterMapEntry>& Entries() const { return entries_; }
    unsigned AddressBase() const { return base_; }

private:
    bool Parse(std::string_view fileName, std::string& error);
    // The rows up to the first bad line, if any.
    bool ReadLines(std::string_view fileName, std::string& error);
    bool Check(std::string_view fileName, std::string& error) const;
    void Index();
    static unsigned Group(unsigned slave, RegisterTable table) { return slave * RegisterTableCount + table; }

    std::vector<char> text_;
    unsigned base_ = 0;
    std::vector<RegisterMapEntry> entries_;
    // Each entry's addresses, from the first to past the last, in the order
    // of entries_: what a lookup searches.
    struct Span {
        unsigned address;
        unsigned end;
    };
    std::vector<Span> spans_;
    // Where to begin a search, a page of addresses at a time: for each
    // group with entries, PageCount + 1 indexes into spans_ (groupPages_
    // says where its begin in pages_, NoPages for a group of none).
    static constexpr unsigned PageAddresses = 256;
    static constexpr unsigned PageCount = RegisterAddresses / PageAddresses;
    static constexpr unsigned NoPages = ~0u;
    std::vector<unsigned> pages_;
    std::vector<unsigned> groupPages_;
    // Where each slave's and table's entries begin in entries_, one more
    // for the end.
    std::vector<unsigned> groups_;
    std::vector<unsigned> byName_;  // into entries_, by name, then slave
};

#endif
