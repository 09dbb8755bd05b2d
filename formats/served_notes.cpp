/*
 * Tells what a request changed in the slaves that took it, once as words for the item's line and
 * once as JSON fields. WriteServedNote runs ChangesOf for each slave, which goes through the
 * recorded writes in order and gives each address to NamedChange where the map has an entry for
 * it, else to PlainChange. Both compare the value before the first recorded write with what the
 * device holds now, so the note has to be made after the write took effect and before another one.
 * The words are cut to a fixed capacity; the JSON lists every change found.
 */
#include "served_notes.h"

#include <algorithm>

#include "json_string.h"
#include "number_text.h"

namespace {

constexpr char NoteSeparator[] = "; ";
constexpr char ChangeSeparator[] = ", ";
constexpr char Arrow[] = " \xE2\x86\x92 ";  // " → "
constexpr char BitOn[] = "on";
constexpr char BitOff[] = "off";
// Room kept at the end of the line's note for the count of the changes
// left out and for the fault.
constexpr size_t MoreRoom = 24;
// Taken off the capacity before any change is added, so the count and the fault still fit after
// the last one. Of the 24 characters for the count, " (" and " more)" use 8 and leave 16 for
// digits.
constexpr size_t ReservedRoom = MoreRoom + SlaveFaultTextCapacity + sizeof NoteSeparator;
constexpr char Ellipsis[] = "...";
// A UTF-8 byte that goes on a character: 10xxxxxx.
constexpr unsigned char Utf8Follows = 0xC0;
constexpr unsigned char Utf8Continuation = 0x80;
// The longest address and number texts.
constexpr size_t NumberRoom = 24;

// NamedChange and ChangesOf cast between the two enums by number, so reordering either one has to
// stop the build here, or changes would be looked up in the wrong table.
static_assert(SlaveCoils == int(RegisterCoils) && SlaveDiscreteInputs == int(RegisterDiscreteInputs) &&
                  SlaveInputRegisters == int(RegisterInputRegisters) &&
                  SlaveHoldingRegisters == int(RegisterHoldingRegisters),
              "a slave's tables in the map's order");

std::string Number(unsigned long long value)
{
    char text[NumberRoom];
    return std::string(text, static_cast<size_t>(PutLongDecimal(text, value) - text));
}

std::string Word(unsigned value)
{
    // Exactly four hex digits with no terminating zero, hence the explicit length below: 258 gives
    // 0102.
    char text[4];
    PutHexByte(PutHexByte(text, static_cast<unsigned char>(value >> 8)), static_cast<unsigned char>(value));
    return std::string(text, sizeof text);
}

// One value a write changed: its words for the line and its record.
struct ChangeText {
    std::string line;
    std::string json;
};

// The value before the write at an address: the first change's before
// where the write changed it, else what it holds.
unsigned Before(const SlaveDevice& device, SlaveTable table, unsigned address, const std::vector<SlaveChange>& changes)
{
    // The records stand in the order written, so the first match is the oldest: after 1 to 2 and
    // then 2 to 3 at one address, the answer is 1. An address with no record was not changed, so
    // its present value is also its earlier one.
    for (const SlaveChange& change : changes)
        if (change.table == table && change.address == address) return change.before;
    return device.tables[table].Get(address);
}

// The JSON fields every change begins with.
std::string Head(const SlaveDevice& device, SlaveTable table, unsigned address)
{
    return "{\"slave\":" + Number(device.slave) + ",\"table\":" + JsonString(SlaveTableRows[table].name) +
           ",\"address\":" + Number(address);
}

// A value the map names, where it changed.
bool NamedChange(const SlaveDevice& device, const RegisterMapEntry& entry, const std::vector<SlaveChange>& changes,
                 ChangeText& out)
{
    const SlaveTable table = static_cast<SlaveTable>(entry.table);
    const SlaveTableData& data = device.tables[table];
    std::string head = "{\"slave\":" + Number(device.slave) + ",\"name\":" + JsonString(entry.name) +
                       ",\"table\":" + JsonString(SlaveTableRows[table].name) + ",\"address\":" + Number(entry.address);
    const std::string unit = entry.unit.empty() ? std::string() : " " + std::string(entry.unit);
    const std::string unitJson = entry.unit.empty() ? std::string() : ",\"unit\":" + JsonString(entry.unit);
    if (SlaveTableRows[table].bits) {
        const unsigned before = Before(device, table, entry.address, changes), after = data.Get(entry.address);
        // A bit switched and then switched back by the same request is no change, and the caller
        // adds nothing for it.
        if (before == after) return false;
        out.line = std::string(entry.name) + " " + (before ? BitOn : BitOff) + Arrow + (after ? BitOn : BitOff) + unit;
        out.json = head + ",\"before\":" + Number(before) + ",\"after\":" + Number(after) + unitJson + "}";
        return true;
    }
    // Both images cover the whole value and not just the registers written. If only the second
    // register of a pair was written, Before takes the first from the device, and the images
    // differ in the second alone.
    std::vector<unsigned char> before(2 * entry.count), after(2 * entry.count);
    for (unsigned i = 0; i < entry.count; ++i) {
        const unsigned b = Before(device, table, entry.address + i, changes), a = data.Get(entry.address + i);
        // High byte first, as registers stand in a frame: 258 becomes 01 02.
        before[2 * i] = static_cast<unsigned char>(b >> 8);
        before[2 * i + 1] = static_cast<unsigned char>(b);
        after[2 * i] = static_cast<unsigned char>(a >> 8);
        after[2 * i + 1] = static_cast<unsigned char>(a);
    }
    // The raw registers are compared, not the decoded values, so the test is the same for every
    // type.
    if (before == after) return false;
    const RegisterValue was = DecodeRegisterValue(entry.type, before.data());
    const RegisterValue is = DecodeRegisterValue(entry.type, after.data());
    // One buffer serves both spellings, so it has the size of the longer. Each call of spelled
    // copies its text out before the next one overwrites it.
    std::vector<char> text(std::max(RegisterValueTextRoom(entry.type), RegisterValueJsonRoom(entry.type)));
    const auto spelled = [&](const RegisterValue& value, bool json) {
        char* end = json ? WriteRegisterValueJson(entry.type, value, text.data())
                               : WriteRegisterValue(entry.type, value, text.data());
        return std::string(text.data(), static_cast<size_t>(end - text.data()));
    };
    out.line = std::string(entry.name) + " " + spelled(was, false) + Arrow + spelled(is, false) + unit;
    out.json = head + ",\"before\":" + spelled(was, true) + ",\"after\":" + spelled(is, true) + unitJson + "}";
    return true;
}

// An address the map does not name, where it changed.
bool PlainChange(const SlaveDevice& device, const SlaveChange& change, const std::vector<SlaveChange>& changes,
                 ChangeText& out)
{
    const unsigned before = Before(device, change.table, change.address, changes);
    const unsigned after = device.tables[change.table].Get(change.address);
    if (before == after) return false;
    const SlaveTableRow& row = SlaveTableRows[change.table];
    const std::string place = std::string(row.name) + " " + Number(change.address) + " ";
    // The line shows registers as four hex digits, since no map entry gives them a type; the JSON
    // below has the same values in decimal.
    out.line = row.bits ? place + (before ? BitOn : BitOff) + Arrow + (after ? BitOn : BitOff)
                        : place + Word(before) + Arrow + Word(after);
    out.json = Head(device, change.table, change.address) + ",\"before\":" + Number(before) + ",\"after\":" +
               Number(after) + "}";
    return true;
}

// The changes of one slave, in the order written.
void ChangesOf(const SlaveDevice& device, const std::vector<SlaveChange>& changes, const RegisterMap* map,
               std::vector<ChangeText>& found)
{
    std::vector<const RegisterMapEntry*> told;
    for (const SlaveChange& change : changes) {
        // Each address once, its last value standing.
        bool again = false;
        for (const SlaveChange& earlier : changes) {
            // The search ends at the change itself, found by its place in the vector, so only
            // earlier records of the same address make it a repeat.
            if (&earlier == &change) break;
            again = again || (earlier.table == change.table && earlier.address == change.address);
        }
        if (again) continue;
        const RegisterMapEntry* entry = nullptr;
        if (map) {
            // Asks for the entry that covers this one address, and only the first found is used.
            RegisterMapView view = map->Find(device.slave, static_cast<RegisterTable>(change.table), change.address, 1);
            entry = view.Next();
        }
        ChangeText text;
        if (entry) {
            // A value over several registers is met once for each one written but told once: with
            // registers 100 and 101 of one entry both changed, the second is passed over here. The
            // entry is marked before it is compared, so a value that ended as it was is not
            // compared again.
            if (std::find(told.begin(), told.end(), entry) != told.end()) continue;
            told.push_back(entry);
            if (NamedChange(device, *entry, changes, text)) found.push_back(std::move(text));
        } else if (PlainChange(device, change, changes, text)) {
            found.push_back(std::move(text));
        }
    }
}

}  // namespace

void WriteServedNote(const unsigned char* request, unsigned count, const ServedChanges* takes, unsigned takeCount,
                     const SlaveFaultRule* fault, const RegisterMap* map, std::string& text, std::string& json)
{
    text.clear();
    json.clear();
    // The count is tested first, so an empty request is never read. A broadcast may change several
    // slaves, so each line then names its own; the JSON names the slave in every change anyway.
    const bool broadcast = count && request[0] == RtuBroadcastSlave;
    std::vector<ChangeText> changes;
    for (unsigned i = 0; i < takeCount; ++i) {
        const size_t first = changes.size();
        ChangesOf(*takes[i].device, *takes[i].changes, map, changes);
        if (broadcast)
            for (size_t c = first; c < changes.size(); ++c)
                changes[c].line = "slave " + Number(takes[i].device->slave) + " " + changes[c].line;
    }
    if (!changes.empty()) {
        text = NoteSeparator;
        json = ",\"changes\":[";
        size_t told = 0;
        for (const ChangeText& change : changes) {
            std::string part = (told ? ChangeSeparator : "") + change.line;
            // The text's length already includes the leading separator and the changes told so
            // far. Each part added fits the room left, so the subtraction cannot go below zero on
            // the next round.
            const size_t room = RtuServedTextCapacity - ReservedRoom - text.size();
            if (part.size() > room && told) break;
            // The first alone may be longer (a text of 125 registers): cut
            // where no character is split.
            if (part.size() > room) {
                // The size of Ellipsis counts its terminating zero, so the cut falls at the room
                // less 3: a room of 100 keeps at most 97 bytes and the three dots. If the byte at
                // the cut goes on a character, the cut moves back to that character's first byte
                // and the whole character is dropped.
                size_t cut = room - sizeof Ellipsis + 1;
                while (cut && (static_cast<unsigned char>(part[cut]) & Utf8Follows) == Utf8Continuation) --cut;
                part = part.substr(0, cut) + Ellipsis;
            }
            text += part;
            ++told;
        }
        // With 5 changes of which 3 fitted, this adds " (2 more)".
        if (told < changes.size()) text += " (" + Number(changes.size() - told) + " more)";
        // Not bounded by the line's capacity: the changes left out of the text are listed here
        // too.
        for (size_t c = 0; c < changes.size(); ++c) json += (c ? "," : "") + changes[c].json;
        json += "]";
    }
    if (fault) {
        char words[SlaveFaultTextCapacity];
        const std::string said(words, static_cast<size_t>(DescribeSlaveFault(*fault, request, words) - words));
        // Begins with the separator whether or not changes came before, because the note is
        // appended to a description that already stands on the line.
        text += NoteSeparator + said;
        json += ",\"fault\":" + JsonString(said);
    }
}
