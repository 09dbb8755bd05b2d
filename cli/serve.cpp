/*
 * Answers as one or more slaves on a line until a stop, the count, a broken output or the line's
 * loss. The slaves' tables are filled first, from the map and then the values file, so a bad file
 * is refused before the line is opened. RunServeLoop then does the serving and calls back into
 * ServedItems, which counts each event and hands it to the writers. The tally and the slaves
 * outlive the writers: once the line is closed, the values are saved from the slaves and the
 * counts are printed.
 */
#include "serve.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console_stop.h"
#include "dulmex_crc.h"
#include "frames_output.h"
#include "open_line.h"
#include "register_map.h"
#include "register_map_save.h"
#include "serve_loop.h"
#include "served_notes.h"

namespace {

// The words of what went wrong with an answer, for its line and record.
struct MissWords {
    ServeMiss miss;
    std::string_view word;
    const char* text;
};
// OnMissed looks a miss up here by its value, so the order of the rows is free, but a miss without
// a row is told nowhere.
constexpr MissWords MissRows[] = {
    { ServeLineBusy, "line busy", "not answered: bytes came within the gap after the request" },
    { ServeEchoDiffers, "collision", "the echo differs from what was sent: another sender on the line" },
    { ServeEchoUntold, "echo found",
      "a copy of the answer came back at once: the adapter reads back what it sends (--echo), and its echo is "
      "never a request" },
};

// The counts overlap: an exception is also an answer, and a broadcast or a faulted request is also
// a request. Ten answers with two exceptions among them read answered 10, exceptions 2.
struct ServeTally {
    unsigned long long requests = 0, answered = 0, exceptions = 0, broadcasts = 0, faults = 0, busy = 0;
};

// The slave's tables hold only what the map names for it (its rows and
// those of every slave), each with its first value where the map gives one.
void GiveMap(const RegisterMap& map, SlaveDevice& device)
{
    // Every table is narrowed before a row is looked at, so a table without rows for this slave is
    // narrowed too.
    for (SlaveTableData& table : device.tables) table.OnlyRanges();
    for (const RegisterMapEntry& entry : map.Entries()) {
        if (entry.slave != device.slave && entry.slave != RegisterAnySlave) continue;
        // The row's table number picks both the slave's table here and its description in
        // RegisterTableRows below, so the two must keep one order.
        SlaveTableData& table = device.tables[entry.table];
        table.AddRange(entry.address, entry.count);
        // The address range is already added at this point: a row without a value still makes its
        // addresses exist.
        if (entry.value.empty()) continue;
        // The map checked each value against its type as it was read.
        std::string unused;
        if (RegisterTableRows[entry.table].bits) {
            bool on = false;
            if (ReadBitValue(entry.value, on, unused)) table.Set(entry.address, on);
            continue;
        }
        // Each register takes two bytes, high byte first. A row of 2 registers encoded as 00 01 86
        // A0 sets 0x0001 at its address and 0x86A0 at the next.
        std::vector<unsigned char> registers(2 * entry.count);
        if (!EncodeRegisterValue(entry.type, entry.value, registers.data(), unused)) continue;
        for (unsigned i = 0; i < entry.count; ++i)
            table.Set(entry.address + i, static_cast<unsigned>(registers[2 * i] << 8 | registers[2 * i + 1]));
    }
}

// The slaves of the command line, with their tables, identity and faults;
// false, with the reason, where the values file cannot be read.
bool SetUpSlaves(const ToolOptions& options, const RegisterMap* map, ServedSlaves& slaves, std::string& error)
{
    // The identity and the faults were checked as they were read.
    SlaveIdentity identity;
    // Read once and copied into each device below, so every served slave has the same identity.
    if (!options.identity.empty()) ReadSlaveIdentity(options.identity, identity, error);
    for (const std::string& rule : options.faults) slaves.faults.Add(rule, error);
    // With room for all slaves reserved, adding one does not move those already built.
    slaves.devices.reserve(options.servedSlaves.size());
    for (const unsigned char slave : options.servedSlaves) {
        slaves.devices.emplace_back(slave);
        SlaveDevice& device = slaves.devices.back();
        device.identity = identity;
        // The values file is loaded after the map, when the map's addresses and first values are
        // already in place.
        if (map) GiveMap(*map, device);
        if (!options.registersPath.empty() && !LoadSlaveValues(device, options.registersPath, error)) return false;
    }
    return true;
}

// The loop's items to the writers, each request served with what it did.
class ServedItems : public ServeOutput {
public:
    // The writers, the map and the tally are borrowed, not owned, and must outlive this object;
    // the map is null when none was given.
    ServedItems(FramesOutput& output, LineItems& items, const RegisterMap* map, ServeTally& tally)
        : output_(output), items_(items), map_(map), tally_(tally)
    {
    }

    void OnBytes(const unsigned char* bytes, size_t count) override { items_.OnBytes(bytes, count); }
    void OnBatch() override { items_.OnBatch(); }

    void OnItem(const RtuItem& item, int64_t timeUs) override
    {
        // Only the item that opens a sent answer is counted. The length is tested before byte 1 is
        // read, and the bit then tells an exception from a normal answer of the same length:
        // function 3 refused comes back as 0x83.
        if (item.sent && item.opens) {
            ++tally_.answered;
            if (item.count == RtuExceptionFrame && (item.bytes[1] & RtuExceptionBit)) ++tally_.exceptions;
        }
        items_.OnItem(item, timeUs);
    }

    void OnServed(const RtuItem& item, int64_t timeUs, const ServedRequest& served) override
    {
        ++tally_.requests;
        if (item.bytes[0] == RtuBroadcastSlave) ++tally_.broadcasts;
        if (served.fault) ++tally_.faults;
        // The list is a member that is emptied and refilled, which keeps its memory from one
        // request to the next.
        changes_.clear();
        for (unsigned i = 0; i < served.takeCount; ++i) changes_.push_back({ served.takes[i].device, served.takes[i].changes });
        WriteServedNote(served.request, served.count, changes_.data(), static_cast<unsigned>(changes_.size()),
                        served.fault, map_, text_, json_);
        // With nothing to say about the request, the item goes on unchanged and no copy is made.
        if (text_.empty() && json_.empty()) return items_.OnItem(item, timeUs);
        const RtuServedNote note = { text_, json_ };
        // The item is const, so the note is hung on a copy. The note is a local, and the pointer
        // to it holds only until OnItem returns.
        RtuItem noted = item;
        noted.served = &note;
        items_.OnItem(noted, timeUs);
    }

    // A miss goes to the output directly, as no frame was sent that could carry it. Just the busy
    // line has a count of its own in the tally.
    void OnMissed(ServeMiss miss, const unsigned char* request, unsigned count, int64_t timeUs) override
    {
        if (miss == ServeLineBusy) ++tally_.busy;
        for (const MissWords& row : MissRows)
            if (row.miss == miss) {
                const SendNote note = { row.word, row.text, timeUs, request, count };
                output_.Outcome(&note, 1);
            }
    }

private:
    FramesOutput& output_;
    LineItems& items_;
    const RegisterMap* map_;
    ServeTally& tally_;
    std::vector<ServedChanges> changes_;
    std::string text_, json_;
};

// --save-values: the map's file again, each row's value as its slave
// holds it (a row of every slave: as the first slave holds it).
bool SaveValues(const ToolOptions& options, const RegisterMap& map, const ServedSlaves& slaves, std::string& error)
{
    // The map file is read whole and closed before the output is opened, so both options may name
    // the same file.
    std::string text;
    std::FILE* in = std::fopen(options.mapFile.c_str(), "rb");
    if (!in) {
        error = "cannot read " + options.mapFile + ": " + std::strerror(errno);
        return false;
    }
    char block[4096];
    for (size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;) text.append(block, n);
    std::fclose(in);
    // The first served slave that fits supplies the value. Serving slaves 1 and 2, a row of slave
    // 5 finds none and gets false, while a row of every slave takes slave 1's value.
    const std::string saved = MapTextWithValues(text, map, [&](const RegisterMapEntry& entry, std::string& value) {
        for (const SlaveDevice& device : slaves.devices)
            if (entry.slave == RegisterAnySlave || entry.slave == device.slave) {
                value = MapValueText(entry, device.tables[entry.table]);
                return true;
            }
        return false;
    });
    // Closing is tested as well as writing, because buffered bytes may reach the disk, and fail,
    // only then.
    std::FILE* out = std::fopen(options.saveValues.c_str(), "wb");
    if (!out || std::fwrite(saved.data(), 1, saved.size(), out) != saved.size() || std::fclose(out) != 0) {
        error = "cannot write " + options.saveValues + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

int ServeLine(const ToolOptions& options, std::FILE* out, std::FILE* err)
{
    std::string error;
    RegisterMap map;
    const bool mapped = !options.mapFile.empty();
    ServedSlaves slaves;
    if ((mapped && !map.Load(options.mapFile, error)) || !SetUpSlaves(options, mapped ? &map : nullptr, slaves, error)) {
        std::fprintf(err, "dulmex-crc: %s\n", error.c_str());
        return CrcToolRefused;
    }
    // A copy, because the options are const and opening the line reports back through it:
    // echoSuppressed and delaysKept are read from it below.
    SerialRs485 rs485 = options.rs485;
    ToolLine line;
    if (!OpenToolLine(options, SerialSend, options.serial, &rs485, line, err)) return CrcToolRefused;
    bool echo = options.echo == EchoOn;
    if (rs485.echoSuppressed && echo) {
        std::fprintf(err, "dulmex-crc: the RS-485 mode of %s keeps the echo off the line: --echo is not needed\n",
                     line.name.c_str());
        echo = false;
    }
    const ConsoleStopScope stop;
    OutputFiles files(out);
    FramesOutputSettings settings;
    if (!OpenLineOutputs(options, line.name, err, files, settings)) return CrcToolRefused;
    settings.serving = true;
    const unsigned bits = BitsPerCharacter(options.serial);
    // The line description is built from this character time, so it has to be set first.
    settings.transactions.characterUs = LineStepUs(*line.line, options.serial.baud, bits);
    settings.lineDescription = LineDescriptionText(options.serial, settings.transactions.characterUs);
    if (!line.line->CarriesLineTiming())
        std::fprintf(err, "dulmex-crc: %s is a %s, which carries no line timing: response times are arrival times\n",
                     line.name.c_str(), line.tcp ? "TCP connection" : "pseudo-terminal");

    ServeTally tally;
    LiveResult result;
    {
        FramesOutput output(out, err, settings);
        LineItems items(output, files.Save());
        ServedItems served(output, items, mapped ? &map : nullptr, tally);
        // Where the driver holds RTS for its delay, the answer need not wait for it too.
        const int64_t rtsDelayUs =
            rs485.enabled && !rs485.delaysKept ? static_cast<int64_t>(rs485.rtsBeforeMs) * 1000 : 0;
        // The RTS delay is turned from milliseconds to microseconds, so 3 ms becomes 3000; it is 0
        // where RS-485 is off or the driver keeps the delay. The values are matched by position,
        // so their order must follow the fields of ServeSettings.
        const ServeSettings serve = { options.serial.baud, bits, options.gapUs,
                                      options.turnaroundUs, options.turnaroundGiven, rtsDelayUs, echo,
                                      line.serial ? SerialLatencyUs(options.port) : SerialDefaultLatencyUs,
                                      options.count };
        // The loop also ends when the output breaks, since there is then nobody left to show the
        // line to.
        result = RunServeLoop(*line.line, serve, slaves, served,
                              [&output] { return ConsoleStopRequested() || output.Broken(); }, WallClockUs());
        // Flushing first puts the items already served ahead of the message. The summary below is
        // written in this case too.
        if (result.end == LiveLineGone) {
            output.Flush();
            TellLineGone(line, result.reason, err);
        }
        output.WriteSummary();
    }
    // The line as it was found.
    line.line.reset();
    // Values are saved even after the line went away, so what was written to the slaves until then
    // is kept. With no file asked for, this counts as saved.
    const bool saved = options.saveValues.empty() || SaveValues(options, map, slaves, error);
    if (!saved) std::fprintf(err, "dulmex-crc: %s\n", error.c_str());
    std::fprintf(err, "requests: %llu, answered: %llu, exceptions: %llu, broadcasts: %llu, with a fault: %llu, "
                      "line busy: %llu\n",
                 tally.requests, tally.answered, tally.exceptions, tally.broadcasts, tally.faults, tally.busy);
    // Exceptions, faults and busy lines do not change the status; they show in the counts alone.
    return result.end == LiveLineGone || !saved ? CrcToolRefused : CrcToolOk;
}
