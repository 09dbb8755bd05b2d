/*
 * Finds what the values carried by Modbus frames mean, writes them as text and tallies them by
 * address. TakeMap flattens a register map once into lines, texts and shared types, so that
 * writing stays quick. BuildRequest remembers each request under its exact frame bytes; Sending,
 * given those bytes, sets or clears the type that Read applies to matching frames. Read returns a
 * reading that points back into this state, and the room functions size the buffer that
 * WriteFrameValues fills unchecked. FrameValueTally keeps its values as raw bytes and decodes them
 * to compare or write.
 */
#include "frame_values.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "byte_order.h"
#include "crc16.h"
#include "number_text.h"
#include "request_words.h"

namespace {

constexpr std::string_view ValueLead = ", ";
constexpr std::string_view NameIs = " = ";
constexpr std::string_view BitWords[] = { "off", "on" };
constexpr std::string_view OfIts = " of its ";
constexpr std::string_view ReadWords = " read";
constexpr std::string_view WrittenWords = " written";
// The most digits of an address or a count of them.
constexpr size_t AddressDigits = 10;
// What a straddling value says after its name: ": N of its M registers
// written".
constexpr size_t StraddleTextLength = 2 + AddressDigits + OfIts.size() + AddressDigits + 10 + WrittenWords.size();
// A record's fields of a value by the map, less its texts:
// {"name":,"value":,"unit":,"table":"discrete","address":N,"straddles":true,"registers_carried":N}
constexpr size_t MapJsonFields = 128 + 2 * AddressDigits;
// The most a JSON string of n bytes takes.
constexpr size_t JsonTextRoom(size_t n)
{
    return JsonTextByteLength * n + TextQuotes;
}

char* Put(char* out, std::string_view s)
{
    return PutText(out, s);
}

// A text of the map's, kept with CopyStep bytes to spare, copied a step at
// a time: as many names are written as values, and a copy of a length known
// only then costs more than the steps.
constexpr size_t CopyStep = 16;

// Copies whole steps, so up to 15 bytes past length are read and written: a length of 20 copies 32
// bytes and returns out + 20, where the next text overwrites the excess. Both buffers need that
// room to spare. A length of 0 copies nothing.
char* PutStepped(char* out, const char* text, size_t length)
{
    for (size_t at = 0; at < length; at += CopyStep) std::memcpy(out + at, text + at, CopyStep);
    return out + length;
}

// A bit's word, four bytes copied where it is two or three long.
constexpr char BitTexts[2][4] = { { 'o', 'f', 'f', ' ' }, { 'o', 'n', ' ', ' ' } };

// Writes four bytes but moves on by the word's own length, 3 for "off" and 2 for "on", so the
// padding is overwritten by what follows or lies past the end.
char* PutBit(char* out, bool on)
{
    std::memcpy(out, BitTexts[on], sizeof BitTexts[on]);
    return out + BitWords[on].size();
}

bool SameDecimal(const RegisterDecimal& a, const RegisterDecimal& b)
{
    return a.digits == b.digits && a.places == b.places;
}

// Equal only if every field matches, scale and offset included. TakeMap and TypeIndex use it to
// keep one copy of each type.
bool SameType(const RegisterType& a, const RegisterType& b)
{
    return a.kind == b.kind && a.order == b.order && a.registers == b.registers && a.scaled == b.scaled &&
           SameDecimal(a.scale, b.scale) && SameDecimal(a.offset, b.offset);
}

// A value as a number to compare: a whole one exactly, a real one (and a
// scaled one) as what it is worth; false for text and NaN, which have no
// order.
struct Ordered {
    // Where whole is set, raw holds the value, and isSigned says how to compare it; otherwise
    // number does. Whole values stay out of double, which can't hold every 64-bit integer exactly.
    bool whole;
    bool isSigned;
    uint64_t raw;
    double number;
};

// kept holds the bytes as AddValue stored them: one byte, 0 or 1, for a bit (no type), otherwise
// two for each register.
bool OrderOf(const RegisterType* type, const std::string& kept, Ordered& ordered)
{
    if (!type) {
        ordered = { true, false, static_cast<uint64_t>(kept[0]), 0 };
        return true;
    }
    const RegisterForm form = type->Row().form;
    if (form == RegisterText) return false;
    const RegisterValue value = DecodeRegisterValue(*type, reinterpret_cast<const unsigned char*>(kept.data()));
    if (type->scaled || form == RegisterReal) {
        if (std::isnan(value.number)) return false;
        ordered = { false, false, 0, value.number };
        return true;
    }
    uint64_t raw = value.raw;
    const bool isSigned = form == RegisterSigned;
    // With one register holding 0xFFFE, unused is 48: the shift left brings the sign to bit 63 and
    // the shift back fills with it, giving -2. Four registers leave unused at 0.
    if (isSigned) {
        // Sign-extended from the value's top bit, for a signed compare.
        const unsigned unused = 64 - 16 * type->registers;
        raw = static_cast<uint64_t>(static_cast<int64_t>(raw << unused) >> unused);
    }
    ordered = { true, isSigned, raw, 0 };
    return true;
}

// Looks only at a's flags, so both sides must come from the same type, as the values of one tally
// row do.
bool Less(const Ordered& a, const Ordered& b)
{
    if (!a.whole) return a.number < b.number;
    if (a.isSigned) return static_cast<int64_t>(a.raw) < static_cast<int64_t>(b.raw);
    return a.raw < b.raw;
}

}  // namespace

bool FrameValues::LoadMap(const std::string& path, std::string& error)
{
    // Loaded into a map of its own, so a file that fails leaves the present map and its lines in
    // use.
    auto map = std::make_unique<RegisterMap>();
    if (!map->Load(path, error)) return false;
    TakeMap(std::move(map));
    return true;
}

bool FrameValues::ReadMap(std::string_view fileName, std::string_view text, std::string& error)
{
    auto map = std::make_unique<RegisterMap>();
    if (!map->Read(fileName, text, error)) return false;
    TakeMap(std::move(map));
    return true;
}

// Builds one line for each entry, in the order of Entries(); WriteFrameValues relies on that to
// get from an entry to its line.
void FrameValues::TakeMap(std::unique_ptr<RegisterMap> map)
{
    map_ = std::move(map);
    // The longest line and record a value takes: its name, its value or
    // what a straddling one says, its unit.
    longestMapText_ = longestMapJson_ = 0;
    mapLines_.clear();
    mapTexts_.clear();
    mapTypes_.clear();
    const std::vector<RegisterMapEntry>& entries = map_->Entries();
    // Counts a space for each unit, even an empty one, so the sum is never too small. The buffer
    // must not grow during the second pass, as out points into it.
    size_t texts = CopyStep;
    for (const RegisterMapEntry& entry : entries)
        texts += ValueLead.size() + entry.name.size() + NameIs.size() + 1 + entry.unit.size();
    mapTexts_.resize(texts);
    mapLines_.reserve(entries.size());
    char* out = mapTexts_.data();
    for (const RegisterMapEntry& entry : entries) {
        const bool bit = RegisterTableRows[entry.table].bits;
        // ", NAME = " and " UNIT" (or nothing).
        MapLine line = { static_cast<uint32_t>(out - mapTexts_.data()), entry.address, 0, 0, NoMapType,
                         static_cast<uint16_t>(entry.count) };
        // Lead and unit lie side by side, and only their lengths are kept. "Speed" in "rpm" gives
        // ", Speed = " with a lead of 10 and " rpm" with a unit of 4.
        out = Put(Put(Put(out, ValueLead), entry.name), NameIs);
        line.lead = static_cast<uint16_t>(out - mapTexts_.data() - line.at);
        if (!entry.unit.empty()) out = Put(PutChar(out, ' '), entry.unit);
        line.unit = static_cast<uint16_t>(out - mapTexts_.data() - line.at - line.lead);
        if (!bit) {
            // Entries of the same type share one copy. Bits skip this and keep NoMapType, by which
            // the writing tells them apart.
            size_t type = 0;
            while (type < mapTypes_.size() && !SameType(mapTypes_[type], entry.type)) ++type;
            if (type == mapTypes_.size()) mapTypes_.push_back(entry.type);
            line.type = static_cast<uint16_t>(type);
        }
        mapLines_.push_back(line);
        const size_t value = bit ? sizeof BitTexts[0] : RegisterValueTextRoom(entry.type);
        // A value is followed by its unit, or replaced by the straddling words, so the longer of
        // the two counts. The CopyStep added here and to the lead covers what PutStepped writes
        // past the end.
        const size_t said = std::max(value + line.unit + CopyStep, StraddleTextLength);
        longestMapText_ = std::max(longestMapText_, line.lead + CopyStep + said);
        const size_t json = JsonTextRoom(entry.name.size()) + JsonTextRoom(entry.unit.size()) +
                            (bit ? 1 : RegisterValueJsonRoom(entry.type)) + RegisterTypeJsonRoom + MapJsonFields;
        longestMapJson_ = std::max(longestMapJson_, json);
    }
    // The last text is copied a step at a time too: the step's room is left
    // after it.
    mapTexts_.resize(static_cast<size_t>(out - mapTexts_.data()) + CopyStep);
}

// The key is taken and the CRC worked out before the two CRC bytes are added, so the CRC covers
// the request alone. made_ is keyed by the complete frame, which is what Sending looks up. The
// frame is moved out last, once nothing else needs it.
bool FrameValues::BuildRequest(std::string_view words, std::vector<unsigned char>& frame, std::string& error)
{
    WordsRequest request;
    if (!ReadRequestWords(words, map_.get(), request, error)) return false;
    const RequestKey key{ request.frame[0], request.frame[1], request.start, request.count };
    const std::array<unsigned char, 2> crc = CrcAsCarried(ModbusCrc16(request.frame.data(), request.frame.size()));
    request.frame.insert(request.frame.end(), crc.begin(), crc.end());
    made_[request.frame].made.push_back({ key, request.typed, request.type });
    frame = std::move(request.frame);
    return true;
}

// Frames that weren't built here are ignored. Where the same bytes were built more than once,
// perhaps with different types, the requests take turns in the order they were built: with two of
// them, first, second, then first again.
void FrameValues::Sending(const unsigned char* frame, size_t count)
{
    if (made_.empty()) return;
    const auto found = made_.find(std::vector<unsigned char>(frame, frame + count));
    if (found == made_.end()) return;
    MadeRequests& requests = found->second;
    const MadeRequest& request = requests.made[requests.next];
    requests.next = (requests.next + 1) % requests.made.size();
    // An untyped request clears the type that an earlier one left under the same key, so its
    // answer isn't read by a stale type.
    if (request.typed)
        typed_[request.key] = request.type;
    else
        typed_.erase(request.key);
}

// A type given with the request comes first, then the one type set for all registers, then the
// map. The reading holds pointers into this object, so it must be used before the next Sending or
// change of map.
FrameReading FrameValues::Read(const RtuItem& item) const
{
    FrameReading reading;
    if (item.status != RtuOk || (!type_ && !map_ && typed_.empty())) return reading;
    const RtuCarriedValues carried = RtuCarried(item.bytes, item.count, item.role, item.pending);
    if (carried.table == RegisterNoTable) return reading;
    reading.slave = item.bytes[0];
    reading.request = item.role == RtuRequest;
    reading.carried = carried;
    if (!typed_.empty()) {
        // Made of the same four parts as in BuildRequest: the frame's first two bytes, start and
        // count. A request and its answer thus find the same type.
        const auto typed = typed_.find(RequestKey{ item.bytes[0], item.bytes[1], carried.start, carried.count });
        if (typed != typed_.end()) {
            reading.values = this;
            reading.type = &typed->second;
            return reading;
        }
    }
    // Returns in either case, so the map isn't asked once a type is set, not even for bits.
    if (type_) {
        // Coils and inputs stay bits.
        if (carried.Bits()) return reading;
        reading.values = this;
        reading.type = type_.get();
        return reading;
    }
    if (!map_) return reading;
    reading.named = map_->Find(reading.slave, carried.table, carried.start, carried.count);
    if (reading.named.Left()) reading.values = this;
    return reading;
}

// An upper bound for the map's values: the number of entries left times the longest line, which
// spares a walk through them.
size_t FrameValuesTextRoom(const FrameReading& reading)
{
    if (!reading.Any()) return 0;
    if (reading.type) return RegisterValuesTextRoom(*reading.type, reading.carried.count);
    return reading.named.Left() * reading.values->LongestMapText();
}

size_t FrameValuesJsonRoom(const FrameReading& reading)
{
    if (!reading.Any()) return 0;
    if (reading.type) return RegisterValuesJsonRoom(*reading.type, reading.carried.count);
    return 16 + reading.named.Left() * reading.values->LongestMapJson();
}

// Returns the end of what it wrote and adds no terminating zero. text needs the room that
// FrameValuesTextRoom gives, since nothing here checks it.
char* WriteFrameValues(const FrameReading& reading, char* text)
{
    if (!reading.Any()) return text;
    const RtuCarriedValues& carried = reading.carried;
    if (reading.type) return WriteRegisterValues(*reading.type, carried.start, carried.values, carried.count, text);
    // The walk of ForEachFrameValue, but from the map's lines, not its
    // entries, which lie far apart.
    char* out = text;
    const FrameValues& values = *reading.values;
    const RegisterMapEntry* const entries = values.map_->Entries().data();
    const unsigned end = carried.start + carried.count;
    RegisterMapView view = reading.named;
    for (const RegisterMapEntry* entry = view.Next(); entry; entry = view.Next()) {
        const FrameValues::MapLine& line = values.mapLines_[static_cast<size_t>(entry - entries)];
        const char* lead = values.mapTexts_.data() + line.at;
        // Works out how much of the entry the frame carries. An entry at 10 of 2 registers, in a
        // frame carrying 11 to 14, has first 11 and end 15, so min(12, 15) - 11 leaves 1 of its 2.
        const unsigned first = std::max(line.address, carried.start);
        const unsigned carriedCount = std::min(line.address + line.count, end) - first;
        if (carriedCount < line.count) {
            // Leaves the " = " off the lead, as no value follows: ", NAME: 1 of its 2 registers
            // read".
            out = PutStepped(out, lead, line.lead - NameIs.size());
            out = PutDecimal(Put(out, ": "), carriedCount);
            out = Put(PutDecimal(Put(out, OfIts), line.count), line.count == 1 ? " register" : " registers");
            out = Put(out, reading.request ? WrittenWords : ReadWords);
            continue;
        }
        out = PutStepped(out, lead, line.lead);
        // Can't go below zero: an entry that begins before the frame's start is carried in part
        // and was dealt with above.
        const unsigned at = line.address - carried.start;
        if (line.type == FrameValues::NoMapType) {
            // Bits are packed from the lowest up: at 10 is bit 2 of byte 1.
            out = PutBit(out, carried.values[at / 8] >> at % 8 & 1);
        } else {
            const RegisterType& type = values.mapTypes_[line.type];
            out = WriteRegisterValue(type, DecodeRegisterValue(type, carried.values + 2 * at), out);
        }
        out = PutStepped(out, lead + line.lead, line.unit);
    }
    return out;
}

// Rows point at these types, so each is held by its own unique_ptr and stays in place when the
// vector grows.
unsigned FrameValueTally::TypeIndex(const RegisterType& type)
{
    for (unsigned i = 0; i < types_.size(); ++i)
        if (SameType(*types_[i], type)) return i;
    types_.push_back(std::make_unique<RegisterType>(type));
    return static_cast<unsigned>(types_.size() - 1);
}

void FrameValueTally::Add(const FrameReading& reading)
{
    ForEachFrameValue(reading, [this](const FrameValue& value) {
        // A straddling value is left out, since its carried part can't be decoded as the whole.
        if (!value.Straddles()) AddValue(value);
    });
}

void FrameValueTally::AddValue(const FrameValue& value)
{
    // A bit has no type of its own.
    constexpr unsigned BitType = ~0u;
    const unsigned type = value.type ? TypeIndex(*value.type) : BitType;
    // The type is part of the key, so one address read as two types gets two rows, and their
    // values are never compared with each other.
    const Key key{ value.slave, value.table, value.address, type };
    auto found = rows_.find(key);
    if (found == rows_.end()) {
        // At the limit, rows already there go on counting. leftOut_ counts values, not addresses:
        // one address turned away three times adds 3.
        if (rows_.size() >= MostValueRows) {
            ++leftOut_;
            return;
        }
        Row row;
        row.slave = value.slave;
        row.table = value.table;
        row.address = value.address;
        row.type = value.type ? types_[type].get() : nullptr;
        row.entry = value.entry;
        found = rows_.emplace(key, std::move(row)).first;
    }
    Row& row = found->second;
    const std::string kept = value.type ? std::string(reinterpret_cast<const char*>(value.registers), 2 * value.count)
                                        : std::string(1, static_cast<char>(value.on));
    // Compares raw bytes with the value just before, and the first value is no change: 5, 5, 7, 5
    // is seen 4 times with 2 changes.
    if (row.seen && kept != row.last) ++row.changes;
    ++row.seen;
    row.last = kept;
    Ordered now;
    // Text and NaN leave here, already counted and kept as last but without touching the range.
    if (!OrderOf(row.type, kept, now)) return;
    Ordered least, most;
    // The first value that has an order becomes both least and most. After that the kept bytes are
    // decoded again for each comparison, and an equal value replaces neither.
    if (!row.ranged || (OrderOf(row.type, row.least, least) && Less(now, least))) row.least = kept;
    if (!row.ranged || (OrderOf(row.type, row.most, most) && Less(most, now))) row.most = kept;
    row.ranged = true;
}

// The pointers lead into rows_, so they are good no longer than the tally itself.
std::vector<const FrameValueTally::Row*> FrameValueTally::Rows() const
{
    std::vector<const Row*> rows;
    rows.reserve(rows_.size());
    for (const auto& [key, row] : rows_) rows.push_back(&row);
    return rows;
}

size_t FrameValueRoom(const FrameValueTally::Row& row)
{
    // "on" and one more make 3 bytes, which is what "off" takes; the JSON form needs a single
    // digit.
    if (!row.type) return BitWords[1].size() + 1;
    return std::max(RegisterValueTextRoom(*row.type), RegisterValueJsonRoom(*row.type));
}

// kept is one of the row's own values. least and most are empty until ranged is set, so for a
// typed row pass them only then: decoding reads the registers' full length.
char* WriteTallyValue(const FrameValueTally::Row& row, const std::string& kept, char* text)
{
    if (!row.type) return Put(text, BitWords[kept[0] != 0]);
    return WriteRegisterValue(*row.type,
                              DecodeRegisterValue(*row.type, reinterpret_cast<const unsigned char*>(kept.data())), text);
}

char* WriteTallyValueJson(const FrameValueTally::Row& row, const std::string& kept, char* text)
{
    // A bit is the number 1 or 0 in JSON, where the text form has a word.
    if (!row.type) return PutChar(text, kept[0] ? '1' : '0');
    return WriteRegisterValueJson(*row.type,
                                  DecodeRegisterValue(*row.type, reinterpret_cast<const unsigned char*>(kept.data())),
                                  text);
}
