// The values the frames of a bus carry, read as the user asks: the
// registers a request reads or writes as consecutive values of one type
// from its start address (--as), where coils and inputs stay bits; or what
// a register map names, by name, with its unit (--map), where what it does
// not name stays words; and for a request made from words with a type
// (request_words.h), its registers and its answer's as that type, whatever
// else is asked. Which values a frame carries, from which address of which
// table, follows from the function table (RtuCarried, rtu_match.h): a
// read's answer, a write's request; only a frame that checks carries any.
//
// An item is read once (ReadFrameValues), and what that found is written
// for its line (WriteFrameValues), walked value by value for the records
// (ForEachFrameValue), and summed up for --stats (FrameValueTally):
//
//   ... 2 registers from 107: 41CC 0000 = f32/ABCD 107: 25.5
//   ... 3 registers from 106: 0001 41CC 0000, flow = 25.5 l/min
//   ... register 7 = 00D7, setpoint = 21.5 °C
//   ... 2 registers from 108: 0000 0001, flow: 1 of its 2 registers read
//
// No window system, no platform.
#ifndef DULMEX_MODBUS_FRAME_VALUES_H
#define DULMEX_MODBUS_FRAME_VALUES_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "register_map.h"
#include "register_values.h"
#include "rtu_frames.h"
#include "rtu_match.h"

class FrameValues;

// What an item carries and how it is read: nothing, its registers as one
// type, or by the map.
struct FrameReading {
    const FrameValues* values = nullptr;  // nullptr: nothing to read
    const RegisterType* type = nullptr;   // the registers as this type; nullptr: by the map
    unsigned slave = 0;
    bool request = false;  // a write's request; else a read's answer
    RtuCarriedValues carried = { RegisterNoTable, 0, 0, nullptr };
    RegisterMapView named;  // by the map: what it names of them

    bool Any() const { return values != nullptr; }
};

// One value a frame carries.
struct FrameValue {
    unsigned slave;
    RegisterTable table;
    unsigned address;                // its first
    const RegisterType* type;        // nullptr for a coil or an input, a bit
    const RegisterMapEntry* entry;   // the map's row that names it; nullptr for none
    const unsigned char* registers;  // a type's registers as the frame carries them; nullptr where it straddles
    bool on;                         // a bit's value
    unsigned count;                  // the addresses it takes
    unsigned carried;                // of them, those the frame carries

    bool Straddles() const { return carried < count; }
};

class FrameValues {
public:
    // Reads nothing but the requests in words that give a type.
    FrameValues() = default;

    // Every register read or written as values of the type (--as).
    void ReadAs(const RegisterType& type) { type_ = std::make_unique<RegisterType>(type); }
    // What the map in the file names, by name (--map). False, with error
    // set as RegisterMap::Load sets it, for a map refused.
    bool LoadMap(const std::string& path, std::string& error);
    // The same from the map's text (for the tests).
    bool ReadMap(std::string_view fileName, std::string_view text, std::string& error);
    const RegisterMap* Map() const { return map_.get(); }
    // Whether any values are read, other than those of requests in words.
    bool Reads() const { return type_ || map_; }

    // Makes the request in words (request_words.h), with the map's names,
    // into frame, its CRC appended as the line carries it; where its words
    // give a type, its registers and those of its answer are read as that
    // type once it is sent (Sending). False, with error set, for words that
    // make no request.
    bool BuildRequest(std::string_view words, std::vector<unsigned char>& frame, std::string& error);
    // The frame is sent now (again where it is retried, which changes
    // nothing): where requests in words made these bytes, the next of them
    // in the order they were made (from the first again after the last)
    // says how its registers and its answer's are read, until another
    // request of the same slave, function and registers is sent.
    void Sending(const unsigned char* frame, size_t count);

    // What the item carries and how it is read: nothing for an item that
    // carries no values, for coils and inputs without the map, and for a
    // frame the map names nothing of.
    FrameReading Read(const RtuItem& item) const;

    // The most a value by the map takes in a line and in a record, its
    // name and unit with it.
    size_t LongestMapText() const { return longestMapText_; }
    size_t LongestMapJson() const { return longestMapJson_; }

private:
    void TakeMap(std::unique_ptr<RegisterMap> map);

    // What a request reads or writes: slave, function code, start and count.
    using RequestKey = std::tuple<unsigned, unsigned, unsigned, unsigned>;
    struct MadeRequest {
        RequestKey key;
        bool typed;
        RegisterType type;
    };
    // The requests in words, by their bytes, in the order they were made,
    // and which of them goes next.
    struct MadeRequests {
        std::vector<MadeRequest> made;
        size_t next = 0;
    };
    std::map<std::vector<unsigned char>, MadeRequests> made_;
    // How the registers of the requests sent are read, by what they read or
    // write: as the type of the last sent, where its words gave one.
    std::map<RequestKey, RegisterType> typed_;
    std::unique_ptr<RegisterType> type_;
    std::unique_ptr<RegisterMap> map_;
    size_t longestMapText_ = 0;
    size_t longestMapJson_ = 0;
    // What a line says of each of the map's entries, in their order, apart
    // from the entries themselves: as every value named in a line is one,
    // kept small and together. Its ", NAME = " and " UNIT" (or nothing) in
    // mapTexts_, one after the other, the last with room to spare
    // (frame_values.cpp), and its type among the types the map has. A map
    // of texts longer than a line record counts (4 GiB, names and units of
    // 64 KiB) is refused as it is read.
    struct MapLine {
        uint32_t at;        // its lead in mapTexts_, its unit right after
        uint32_t address;
        uint16_t lead;
        uint16_t unit;
        uint16_t type;   // into mapTypes_; NoMapType for a bit
        uint16_t count;  // the addresses it takes
    };
    static constexpr uint16_t NoMapType = 0xFFFF;
    std::vector<MapLine> mapLines_;
    std::vector<char> mapTexts_;
    std::vector<RegisterType> mapTypes_;
    friend char* WriteFrameValues(const FrameReading& reading, char* text);
};

// The most WriteFrameValues writes for the reading, and the most its record
// takes (by a type, WriteRegisterValuesJson; by the map, a value as
// {"name":...,"value":...,"unit":...,"table":...,"address":...,"type":...}
// each, its texts escaped as JSON strings take them at most).
size_t FrameValuesTextRoom(const FrameReading& reading);
size_t FrameValuesJsonRoom(const FrameReading& reading);

// Writes what the reading found for the item's line at text, and returns
// its end, within FrameValuesTextRoom(reading): " = f32/CDAB 107: 25.5,
// 109: -1.25, 111: 1 register left" for a type; ", flow = 25.5 l/min,
// pump = on, level: 1 of its 2 registers read" by the map. Nothing for a
// reading of nothing.
char* WriteFrameValues(const FrameReading& reading, char* text);

// Calls visit(const FrameValue&) for each value the reading found, in
// address order: by a type, each whole value (what is left over is no
// value); by the map, each that it names, those that straddle the frame's
// registers among them.
template <class Visit>
void ForEachFrameValue(const FrameReading& reading, Visit visit)
{
    if (!reading.Any()) return;
    const RtuCarriedValues& carried = reading.carried;
    FrameValue value = { reading.slave, carried.table, 0, reading.type, nullptr, nullptr, false, 0, 0 };
    if (reading.type) {
        const unsigned size = reading.type->registers;
        for (unsigned i = 0; i + size <= carried.count; i += size) {
            value.address = carried.start + i;
            value.registers = carried.values + 2 * i;
            value.count = value.carried = size;
            visit(static_cast<const FrameValue&>(value));
        }
        return;
    }
    RegisterMapView view = reading.named;
    const bool bits = carried.Bits();
    const unsigned end = carried.start + carried.count;
    for (const RegisterMapEntry* entry = view.Next(); entry; entry = view.Next()) {
        value.entry = entry;
        value.address = entry->address;
        value.type = bits ? nullptr : &entry->type;
        value.count = entry->count;
        const unsigned first = entry->address > carried.start ? entry->address : carried.start;
        const unsigned last = entry->End() < end ? entry->End() : end;
        value.carried = last - first;
        const unsigned at = entry->address - carried.start;
        value.registers = value.Straddles() || bits ? nullptr : carried.values + 2 * at;
        value.on = bits && !value.Straddles() && (carried.values[at / 8] >> at % 8 & 1);
        visit(static_cast<const FrameValue&>(value));
    }
}

// The values seen, summed up: a row a value's slave, table, address and
// type (a map's row, or the type it was read as), with how often it was
// seen, how often it changed from the value before, the last, and for
// numbers the least and the most (NaN left out of those). Values are kept
// as their registers, to be written as the type writes them. At most
// MostValueRows rows: the values of more are counted, not tabled.
class FrameValueTally {
public:
    static constexpr size_t MostValueRows = 10000;

    struct Row {
        unsigned slave = 0;
        RegisterTable table = RegisterNoTable;
        unsigned address = 0;
        const RegisterType* type = nullptr;       // nullptr for a bit
        const RegisterMapEntry* entry = nullptr;  // nullptr where no map names it
        unsigned long long seen = 0;
        unsigned long long changes = 0;
        std::string last;      // its registers, or for a bit 0 or 1
        bool ranged = false;   // least and most hold numbers
        std::string least;
        std::string most;
    };

    void Add(const FrameReading& reading);
    // The rows, by slave, table, address and type.
    std::vector<const Row*> Rows() const;
    // Values seen at more places than the rows hold.
    unsigned long long LeftOut() const { return leftOut_; }
    bool Any() const { return !rows_.empty() || leftOut_; }

private:
    void AddValue(const FrameValue& value);
    unsigned TypeIndex(const RegisterType& type);

    // Slave, table, address, type (its index in types_; a bit's is none).
    using Key = std::tuple<unsigned, unsigned, unsigned, unsigned>;
    std::map<Key, Row> rows_;
    // The types seen, each once, for the rows to point at.
    std::vector<std::unique_ptr<RegisterType>> types_;
    unsigned long long leftOut_ = 0;
};

// Writes a row's value (its last, least or most, as kept) as text, or as a
// JSON value, at text and returns its end, within FrameValueRoom(row).
size_t FrameValueRoom(const FrameValueTally::Row& row);
char* WriteTallyValue(const FrameValueTally::Row& row, const std::string& kept, char* text);
char* WriteTallyValueJson(const FrameValueTally::Row& row, const std::string& kept, char* text);

#endif
