/*
 * Reads the command line into ToolOptions and writes the help and the refusals, all from one
 * table, ToolOptionRows. ReadToolOptions first runs the rows' defaults through their readers, then
 * the arguments, and last checks the rules of the options typed, since a rule can depend on
 * options that come later on the line. A reader sets its field, or returns false with the reason
 * in why, to which ReadRow adds the option's name. Kept decides a rule and OptionRefusal words it,
 * finding the options to name in the table.
 */
#include "options.h"

#include <algorithm>
#include "mbap.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "slave_device.h"
#include "slave_faults.h"
#include "slave_scan.h"

namespace {

// The longest silence or wait and the highest rate worth asking for.
constexpr double MostGapMs = 60000;
// In bits a second. ReadBaud holds a single rate and each rate of an auto= list to it, which also
// keeps the casts to unsigned from losing anything.
constexpr unsigned long MostBaud = 4000000;
constexpr unsigned long long MostRetries = 100;
constexpr unsigned long long MostRtsDelayMs = 1000;

constexpr unsigned Column = 13;  // where most help texts start
constexpr unsigned SettingColumn = 27;

// Marks in the table's texts, which OptionText replaces: this one with the row's default, the next
// with the names of the rows that have an extcap offer. Only the first of each in a text is
// replaced.
constexpr char DefaultMark[] = "{default}";
constexpr char OfferedMark[] = "{offered}";
// The register types and their byte orders, as register_values.h has them.
constexpr char TypesMark[] = "{types}";
constexpr char OrdersMark[] = "{orders}";
// Where --help's lines are wrapped, and where their later lines start.
constexpr size_t HelpWidth = 84;
// The same 13 as Column: the later lines of the help texts are typed with 13 blanks, and the lines
// that Wrapped breaks have to line up with them.
constexpr size_t HelpIndent = 13;

// The word that asks for a setting to be found by listening, and how
// Wireshark's settings show it.
constexpr char AutoWord[] = "auto";
constexpr char FindDisplay[] = "Find by listening";
// Must stay different from the SerialParity values: ReadWord gives back a word's meaning, and
// ReadParity tells auto from a real parity by this number before it casts.
constexpr int ParityFound = -1;
constexpr int FormDecoded = 0;
constexpr int FormExact = 1;

// Holds only the word, for the settings shown; ReadBaud reads the value itself, since it takes
// numbers and lists too. As in the lists below, a null word ends it, and the loops over words
// count on that, having no length to go by.
constexpr OptionWord BaudWords[] = { { AutoWord, FindDisplay, 0 }, { nullptr, nullptr, 0 } };
constexpr OptionWord ParityWords[] = { { "even", "Even", SerialParityEven },
                                       { "odd", "Odd", SerialParityOdd },
                                       { "none", "None", SerialParityNone },
                                       { AutoWord, FindDisplay, ParityFound },
                                       { nullptr, nullptr, 0 } };
constexpr OptionWord PacketTimeWords[] = { { "first", "First", PacketStampFirst },
                                          { "last", "Last", PacketStampLast },
                                          { nullptr, nullptr, 0 } };
constexpr OptionWord StopBitsWords[] = { { "1", "1", 1 }, { "2", "2", 2 }, { nullptr, nullptr, 0 } };
constexpr OptionWord FormWords[] = { { "decoded", "Decoded", FormDecoded },
                                     { "exact", "Exact bytes", FormExact },
                                     { nullptr, nullptr, 0 } };
constexpr char RtsDelayValue[] = "BEFORE,AFTER";
// A gateway's address names its port; a Modbus/TCP server's need not.
constexpr char TcpGatewayValue[] = "HOST:PORT";
constexpr char TcpServerValue[] = "HOST[:PORT]";

// What Wireshark's settings offer: the rates in ascending order, and the
// silence as milliseconds with a fraction, or empty for the protocol's.
constexpr unsigned OfferedRates[] = { 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 0 };
constexpr ExtcapOffer BaudOffer = { "Baud rate",
                                    "The line's rate in bits a second. Find by listening tries the usual rates; "
                                    "with Parity also at Find by listening, it finds the parity too",
                                    OfferedRates, nullptr };
constexpr ExtcapOffer ParityOffer = { "Parity", nullptr, nullptr, nullptr };
constexpr ExtcapOffer StopBitsOffer = { "Stop bits", nullptr, nullptr, nullptr };
// The pattern lets through an empty text, 2, 2. and 2.5, but not .5 or -1. It also lets 0 through,
// which Microseconds refuses, as it does an empty value. {default} is the mark that OptionText
// fills from the row, for --gap with its words for the protocol's silence.
constexpr ExtcapOffer GapOffer = { "Silence that lets items out (ms)", "Empty for the protocol's: {default} baud", nullptr,
                                   "^([0-9]+(\\.[0-9]*)?)?$" };
constexpr ExtcapOffer FormOffer = { "Form",
                                    "Decoded: every frame as Modbus/TCP, paired and timed by Wireshark. "
                                    "Exact: the line's bytes, link type 147",
                                    nullptr, nullptr };

// "a, b and c": the items in order, the last after last.
std::string Listed(const std::vector<std::string>& items, const char* last = " and ")
{
    std::string text;
    // Each item goes in after its separator: nothing before the first, last before the final one,
    // a comma before the others. Two items give "a and b", one gives the item alone, none an empty
    // text.
    for (size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : i + 1 == items.size() ? last : ", ") + items[i];
    return text;
}

std::vector<std::string> WordsOf(const OptionWord* words)
{
    std::vector<std::string> list;
    for (const OptionWord* w = words; w && w->word; ++w) list.push_back(w->word);
    return list;
}

// A whole number from 1 to most, in decimal.
bool PositiveNumber(const std::string& text, unsigned long long most, unsigned long long& number)
{
    // The digits are checked first because strtoull by itself takes leading blanks and a sign, and
    // would turn -1 into a huge number. With base 10 a leading zero changes nothing: 0100 is 100.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // strtoull sets errno on overflow but does not clear it, so an earlier error would otherwise
    // be taken for one here. With most at the type's own maximum, as ReadCount passes it, errno is
    // the only sign of a number too large.
    errno = 0;
    number = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0 && number >= 1 && number <= most;
}

// Milliseconds above 0 (a fraction too), as microseconds, at least 1.
bool Microseconds(const std::string& value, int64_t& us, std::string& why)
{
    char* end = nullptr;
    // end stays null where strtod is not called, for an empty value or a leading minus, and the
    // test below refuses them by that.
    const double ms = value.empty() || value[0] == '-' ? 0 : std::strtod(value.c_str(), &end);
    // *end refuses what is left after the number, as in 5x, and a text with no number, where end
    // stays at its start. Written as !(ms > 0), the test also refuses a NaN, which strtod reads
    // from nan and which ms <= 0 would let pass; infinity is stopped by the upper limit.
    if (!end || *end || !(ms > 0) || ms > MostGapMs) {
        why = "takes milliseconds above 0, not " + value;
        return false;
    }
    // Rounded to the nearest microsecond: 1.75 becomes 1750. 0.0004 would become 0 and is raised
    // to 1 below, because 0 means none for the options read by ReadMillisecondsFromZero, and a
    // value above 0 must not turn into that.
    us = static_cast<int64_t>(ms * 1000 + 0.5);
    if (us == 0) us = 1;
    return true;
}

// The field is a template argument, so each use is a function with the readers' common signature,
// which a table row can hold. A refused value leaves the field as it was.
template <int64_t ToolOptions::*Field>
bool ReadMilliseconds(ToolOptions& options, const std::string& value, std::string& why)
{
    return Microseconds(value, options.*Field, why);
}

// --interval and --turnaround: 0 for none, else milliseconds as
// Microseconds reads them.
template <int64_t ToolOptions::*Field>
bool ReadMillisecondsFromZero(ToolOptions& options, const std::string& value, std::string& why)
{
    // The same parse as in Microseconds, made only to recognise a zero, be it 0, 0.0 or 0e3. An
    // empty value or one with a minus, -0 too, gets -1 and a null end, so it does not pass for 0
    // and goes on to Microseconds, which refuses it.
    char* end = nullptr;
    const double ms = value.empty() || value[0] == '-' ? -1 : std::strtod(value.c_str(), &end);
    if (end && !*end && ms == 0) {
        options.*Field = 0;
        return true;
    }
    if (Microseconds(value, options.*Field, why)) return true;
    // Microseconds has written "above 0", which does not hold for these options, so its reason is
    // replaced.
    why = "takes milliseconds from 0, not " + value;
    return false;
}

// --echo and --no-echo: the adapter's echo told, one way only.
template <AdapterEcho Told>
bool ReadEcho(ToolOptions& options, const std::string&, std::string& why)
{
    // Only the opposite answer is a conflict; the same option typed twice passes. The order does
    // not matter, as whichever comes second finds the other's value.
    if (options.echo != EchoUnknown && options.echo != Told) {
        why = Told == EchoOn ? "cannot go with --no-echo" : "cannot go with --echo";
        return false;
    }
    options.echo = Told;
    return true;
}

bool NotEmpty(const std::string& value, const char* what, std::string& into, std::string& why)
{
    if (value.empty()) {
        why = std::string("needs ") + what;
        return false;
    }
    into = value;
    return true;
}

// One of the words, for what it means.
bool ReadWord(const OptionWord* words, const std::string& value, int& meaning, std::string& why)
{
    // Whole words are compared, and case counts: for a parity, Even or ev is refused, and the
    // reason lists what there is, as in "takes even, odd, none or auto, not ev".
    for (const OptionWord* w = words; w->word; ++w)
        if (value == w->word) {
            meaning = w->meaning;
            return true;
        }
    why = "takes " + Listed(WordsOf(words), " or ") + ", not " + value;
    return false;
}

// A scan's refusal after the option's name, which it begins with.
std::string AfterName(const std::string& refusal) { return refusal.substr(refusal.find(' ') + 1); }

bool ReadSlaves(ToolOptions& options, const std::string& value, std::string& why)
{
    std::string error;
    if (ReadScanIds(value, options.scanIds, error)) return true;
    // The scan's message begins with the option's name, and ReadRow will put the name in front
    // again, so it is cut off here. A message without a blank would come through whole, as npos +
    // 1 is 0.
    why = AfterName(error);
    return false;
}

bool ReadProbe(ToolOptions& options, const std::string& value, std::string& why)
{
    std::string error;
    if (ReadScanProbe(value, options.probe, error)) return true;
    why = AfterName(error);
    return false;
}

// A rate, or auto, or auto=RATE,RATE... to try in that order; with --scan,
// rates separated by commas, or all.
bool ReadBaud(ToolOptions& options, const std::string& value, std::string& why)
{
    const std::string autoList = std::string(AutoWord) + "=";
    // The reason is set before anything is checked, so that the returns for a bad number below
    // need only give false. The list case replaces it with the scan's own reason, and success has
    // to clear it at the end.
    why = "takes a rate in bits a second, " + std::string(AutoWord) + " or " + autoList + "RATE,RATE..., not " + value;
    // This has to be tested before the comma case: auto=9600,19200 has a comma too and would
    // otherwise be read as settings to scan.
    if (value == AutoWord || value.compare(0, autoList.size(), autoList) == 0) {
        // Plain auto leaves the list empty, for which FindLine puts in the default rates. Clearing
        // it also makes a later --baud auto replace the rates of an earlier one.
        options.autoRates.clear();
        if (value != AutoWord) {
            // Each rate up to a comma or the end; an empty one is refused.
            const std::string list = value.substr(autoList.size()) + ",";
            // The comma added to the list ends the last rate like the others. In 9600,19200, the
            // commas are at 4 and 10, and the search from 11 finds none, which ends the loop. A
            // trailing comma as typed, or auto= with nothing after it, leaves an empty piece,
            // which PositiveNumber refuses.
            for (size_t at = 0, comma; (comma = list.find(',', at)) != std::string::npos; at = comma + 1) {
                unsigned long long number = 0;
                if (!PositiveNumber(list.substr(at, comma - at), MostBaud, number)) return false;
                options.autoRates.push_back(static_cast<unsigned>(number));
            }
        }
        options.autoBaud = true;
    } else if (value == ScanAllWord || value.find(',') != std::string::npos) {
        // Settings to scan in turn: the line opens at the first.
        std::vector<ScanSetting> settings;
        std::string error;
        // The whole list is checked here, but only its first rate goes into serial; the list
        // itself lives on as text in baudText. settingsListed is what lets the rule ListsSettings
        // refuse such a value without --scan.
        if (!ReadScanSettings(value, "", {}, settings, error)) {
            why = AfterName(error);
            return false;
        }
        options.serial.baud = settings.front().baud;
        options.autoBaud = false;
        options.settingsListed = true;
    } else {
        unsigned long long number = 0;
        if (!PositiveNumber(value, MostBaud, number)) return false;
        options.serial.baud = static_cast<unsigned>(number);
        options.autoBaud = false;
    }
    // The default 19200 comes through here too, so baudText has a value before any argument is
    // read. auto leaves it as it was.
    if (!options.autoBaud) options.baudText = value;
    why.clear();
    return true;
}

bool ReadParity(ToolOptions& options, const std::string& value, std::string& why)
{
    // Unlike baudText, this is set for auto as well, and before the value is checked; a refused
    // value ends the reading of the command line anyway.
    options.parityText = value;
    if (value.find(',') != std::string::npos) {
        // Parities to scan in turn: the line opens at the first.
        std::vector<ScanSetting> settings;
        std::string error;
        // ReadScanSettings takes rates beside the parities, so it is given the current one, 19200
        // until a --baud is read. Only the parity of the result is used, so it does not matter
        // which of --baud and --parity comes first.
        if (!ReadScanSettings(std::to_string(options.serial.baud), value, {}, settings, error)) {
            why = AfterName(error);
            return false;
        }
        options.serial.parity = static_cast<SerialParity>(settings.front().parity);
        options.settingsListed = true;
        return true;
    }
    int parity = 0;
    if (!ReadWord(ParityWords, value, parity, why)) return false;
    // auto is no parity, so serial.parity stays at what it was, even by default. Once the line is
    // found, FindLine overwrites the serial settings as a whole.
    if (parity == ParityFound)
        options.autoParity = true;
    else
        options.serial.parity = static_cast<SerialParity>(parity);
    return true;
}

bool ReadStopBits(ToolOptions& options, const std::string& value, std::string& why)
{
    int bits = 0;
    if (!ReadWord(StopBitsWords, value, bits, why)) return false;
    options.serial.stopBits = static_cast<unsigned>(bits);
    return true;
}

bool ReadCount(ToolOptions& options, const std::string& value, std::string& why)
{
    unsigned long long number = 0;
    // ~0ull is the largest value of the type, so the only numbers refused as too large are those
    // that do not fit in it.
    if (!PositiveNumber(value, ~0ull, number)) {
        why = "takes a number of frames from 1, not " + value;
        return false;
    }
    options.count = number;
    return true;
}

bool ReadRetries(ToolOptions& options, const std::string& value, std::string& why)
{
    unsigned long long number = 0;
    if (!PositiveNumber(value, MostRetries, number)) {
        why = "takes a number from 1 to " + std::to_string(MostRetries) + ", not " + value;
        return false;
    }
    options.retries = static_cast<unsigned>(number);
    return true;
}

// A delay of 0 to MostRtsDelayMs, "0" for none.
bool RtsDelayMs(const std::string& text, unsigned long long& ms)
{
    ms = 0;
    // PositiveNumber refuses 0, so it is let through here, and only when written as a single 0: 00
    // is refused. ms is set first because the 0 case does not reach PositiveNumber, which would
    // write it.
    return text == "0" || PositiveNumber(text, MostRtsDelayMs, ms);
}

bool ReadRtsDelay(ToolOptions& options, const std::string& value, std::string& why)
{
    unsigned long long before = 0, after = 0;
    const size_t comma = value.find(',');
    // Both halves go into locals, so options changes only when both are good. "2,3" gives 2 and 3;
    // "2" has no comma and is refused, as is "1,2,3", whose second half "2,3" is not all digits.
    if (comma == std::string::npos || !RtsDelayMs(value.substr(0, comma), before) ||
        !RtsDelayMs(value.substr(comma + 1), after)) {
        why = std::string("takes ") + RtsDelayValue + " in ms from 0 to " + std::to_string(MostRtsDelayMs) + ", not " + value;
        return false;
    }
    options.rs485.rtsBeforeMs = static_cast<unsigned>(before);
    options.rs485.rtsAfterMs = static_cast<unsigned>(after);
    return true;
}

// N[,M...]: slaves from 1 to 247, each once.
bool ReadServedSlaves(ToolOptions& options, const std::string& value, std::string& why)
{
    // Emptied first, so a second --slave replaces the earlier list instead of adding to it.
    options.servedSlaves.clear();
    for (size_t at = 0;;) {
        const size_t comma = value.find(',', at);
        // Without a further comma the piece runs to the end. After a trailing comma, as in "17,",
        // it starts at the text's length, for which substr gives an empty piece. That is refused,
        // and the message then shows the whole value, since an empty piece would tell nothing.
        const std::string slave = value.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        unsigned long long number = 0;
        if (!PositiveNumber(slave, RtuHighestSlave, number)) {
            why = "takes slaves from 1 to " + std::to_string(RtuHighestSlave) + ", not " + (slave.empty() ? value : slave);
            return false;
        }
        // Compared as numbers, so 17 and 017 are the same slave. The list is short, as it can hold
        // no slave twice and none above RtuHighestSlave.
        for (const unsigned char earlier : options.servedSlaves)
            if (earlier == number) {
                why = "takes each slave once, not " + slave + " twice";
                return false;
            }
        options.servedSlaves.push_back(static_cast<unsigned char>(number));
        if (comma == std::string::npos) return true;
        at = comma + 1;
    }
}

// A rule is checked as it is read, and kept as typed.
bool ReadFault(ToolOptions& options, const std::string& value, std::string& why)
{
    // A SlaveFaults made for this one rule and then dropped: all that counts here is whether Add
    // takes it. The texts are collected in the order typed, so --fault can be given many times.
    SlaveFaults faults;
    if (!faults.Add(value, why)) return false;
    options.faults.push_back(value);
    return true;
}

bool ReadIdentity(ToolOptions& options, const std::string& value, std::string& why)
{
    // Filled only to check the value; options keeps the text. The value is put in quotes before
    // the reason, so that the message shows what was typed.
    SlaveIdentity identity;
    if (!ReadSlaveIdentity(value, identity, why)) {
        why = "\"" + value + "\": " + why;
        return false;
    }
    options.identity = value;
    return true;
}

bool ReadPacketTime(ToolOptions& options, const std::string& value, std::string& why)
{
    int stamp = 0;
    if (!ReadWord(PacketTimeWords, value, stamp, why)) return false;
    options.packetTime = static_cast<PacketStamp>(stamp);
    return true;
}

bool ReadForm(ToolOptions& options, const std::string& value, std::string& why)
{
    int form = 0;
    if (!ReadWord(FormWords, value, form, why)) return false;
    // The default, decoded, makes this false before any argument is read; a later --form
    // overwrites it.
    options.exactForm = form == FormExact;
    return true;
}

// --as: a type, its order, scale and offset, as register_values.h reads
// them; not with --map, which says its own.
bool ReadAs(ToolOptions& options, const std::string& value, std::string& why)
{
    // ReadAs and ReadMap each look for what the other has left, so the two are refused together in
    // whichever order they come. ReadMap goes through NotEmpty, which lets no empty name in, so a
    // mapFile that is not empty means that --map was given.
    if (!options.mapFile.empty()) {
        why = "cannot go with --map";
        return false;
    }
    if (!ReadRegisterType(value, options.asType, why)) return false;
    return options.asGiven = true;
}

bool ReadMap(ToolOptions& options, const std::string& value, std::string& why)
{
    if (options.asGiven) {
        why = "cannot go with --as";
        return false;
    }
    return NotEmpty(value, "a file", options.mapFile, why);
}

// "u32, i32, f32: ABCD big-endian (mbpoll -B), ...; u64, ...": each set of
// orders, after the types that have it.
std::string OrdersText()
{
    std::string text;
    for (size_t i = 0; i < RegisterTypeCount; ++i) {
        const RegisterTypeRow& row = RegisterTypeRows[i];
        // A row is passed over where it has fewer than two orders, as there is nothing to choose,
        // or where the row before has the same orders, as that row's group has already named it.
        if (row.orderCount < 2 || (i && RegisterTypeRows[i - 1].orders == row.orders)) continue;
        std::vector<std::string> types;
        // Gathers the neighbours with the same orders, so rows that share orders have to stand
        // together in RegisterTypeRows; apart, they would make the text list those orders twice. A
        // type whose registers is 0 is shown with :N after its name.
        for (size_t j = i; j < RegisterTypeCount && RegisterTypeRows[j].orders == row.orders; ++j)
            types.push_back(std::string(RegisterTypeRows[j].name) + (RegisterTypeRows[j].registers ? "" : ":N"));
        text += (text.empty() ? "" : "; ") + Listed(types, ", ") + ": " + RegisterOrderNames(row);
    }
    return text;
}

// The text wrapped at spaces to HelpWidth, its first line starting at
// column, its later ones at HelpIndent.
std::string Wrapped(const std::string& text, size_t column)
{
    std::string wrapped;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        // The 1 is the blank before the word: at column 80 a word of 3 letters still fits, as 84
        // is not above HelpWidth, while one of 4 moves to the next line. The first word is not
        // moved, however long, since a break before it would leave an empty line.
        if (column + 1 + word.size() > HelpWidth && !wrapped.empty()) {
            wrapped += "\n" + std::string(HelpIndent, ' ');
            column = HelpIndent;
        } else if (!wrapped.empty()) {
            wrapped += ' ';
            ++column;
        }
        wrapped += word;
        column += word.size();
        at = end + 1;
    }
    return wrapped;
}

// --rtu-over-tcp HOST:PORT and --tcp HOST[:PORT]: the connection's address
// as typed, and which the line is.
template <bool ToModbusTcp>
bool ReadTcp(ToolOptions& options, const std::string& value, std::string& why)
{
    std::string wrong;
    // Both options write the same tcp, so giving both would leave only the second address; the
    // rule OneLine refuses that once the line is read. A server's port may be left out, and
    // ModbusTcpPort then stands in for it, while a gateway's has to be typed.
    if (!ReadTcpAddress(value, ToModbusTcp ? ModbusTcpPort : TcpPortRequired, options.tcp, wrong)) {
        why = std::string("takes ") + (ToModbusTcp ? TcpServerValue : TcpGatewayValue) + ": " + wrong;
        return false;
    }
    (ToModbusTcp ? options.modbusTcp : options.rtuOverTcp) = true;
    return true;
}

// Each mode gets its own function, so that a row can name it as its reader. Two modes on one line
// are caught in ReadToolOptions, not here.
template <Mode M>
bool SetMode(ToolOptions& options, const std::string&, std::string&)
{
    options.mode = M;
    return true;
}

}  // namespace

// Typed by hand, not made from ToolOptionRows: an option added to the table appears in the help's
// list by itself but has to be written into this text too. ToolHelp puts it first.
const char ToolUsage[] =
    "usage: dulmex-crc [--wire | --frame | --check | --frames [--binary | --pcap | --mbap]] [HEX...]\n"
    "       dulmex-crc --frames --port DEVICE [--baud N|auto[=N,N...]] [--parity even|odd|none|auto]\n"
    "                  [--stop-bits 1|2] [--detect-only] [--gap MS] [--count N] [--save FILE]\n"
    "       dulmex-crc --frames --rtu-over-tcp HOST:PORT [--reconnect] [--baud N] [--gap MS] [--count N] [--save FILE]\n"
    "       with --frames: [--json] [--pcapng FILE|-] [--wireshark FILE|-] [--stats] [--timeout MS]\n"
    "       with --pcap: [--packet-time first|last]\n"
    "       dulmex-crc --send --port DEVICE [--as-is] [--timeout MS] [--count N] [--interval MS]\n"
    "                  [--retries N] [--echo | --no-echo] [--rs485 [--rts-delay BEFORE,AFTER]] [--turnaround MS]\n"
    "                  [--json] [--pcapng FILE|-] [--wireshark FILE|-] [HEX...]\n"
    "       dulmex-crc --send --rtu-over-tcp HOST:PORT | --tcp HOST[:PORT], as with --port but no port settings\n"
    "       dulmex-crc --scan --port DEVICE [--slaves LIST] [--probe HEX] [--baud N[,N...]|all]\n"
    "                  [--parity P[,P...]] [--timeout MS] [--interval MS] [--json] [--save FILE]\n"
    "                  [--pcapng FILE|-] [--wireshark FILE|-]\n"
    "       dulmex-crc --scan --rtu-over-tcp HOST:PORT | --tcp HOST[:PORT], as with --port but one --baud\n"
    "       dulmex-crc --serve --port DEVICE --slave N[,M...] [--map FILE] [--registers FILE]\n"
    "                  [--identity VENDOR,PRODUCT,VERSION] [--fault RULE]... [--turnaround MS] [--echo]\n"
    "                  [--rs485 [--rts-delay BEFORE,AFTER]] [--save-values FILE]\n"
    "                  [--json] [--pcapng FILE|-] [--wireshark FILE|-] [--stats]\n"
    "       dulmex-crc --serve --rtu-over-tcp HOST:PORT, as with --port but no port settings\n"
    "       dulmex-crc --install-extcap, and Wireshark's extcap calls (--extcap-interfaces ...)\n";

// The columns are the name, the value (its name, its words, a default read as if typed, words for
// a default only shown), the rules, the help's column and text, the reader, the flags set when it
// is typed, whether it is a mode, and what Wireshark's settings offer. The order of the rows is
// that of the help, of the names in refusals and of the defaults as they are read. Each help text
// has to end in a line end, since ToolHelp adds none.
const ToolOptionRow ToolOptionRows[] = {
    { "--wire", {}, {}, Column, "the two CRC bytes as a frame carries them, low byte first: 84 0A\n",
      SetMode<Mode::Wire>, {}, true },
    { "--frame", {}, {}, Column, "the frame with its CRC appended: 01 03 00 00 00 01 84 0A\n",
      SetMode<Mode::Frame>, {}, true },
    { "--check", {}, {}, Column,
      "each text is a whole frame ending in its CRC (low byte first): prints ok,\n"
      "             or bad: expected XX XX with the bytes it should end with\n",
      SetMode<Mode::Check>, {}, true },
    { "--frames", {}, {}, Column,
      "the input is one capture of a Modbus RTU line, both directions: hex pairs\n"
      "             split by spaces, tabs and line ends anywhere, or by nothing. Prints each\n"
      "             frame it recovers as ok HH HH ...  slave N request|answer|exception ...,\n"
      "             bytes of a frame's length failing its CRC as bad HH HH ...  slave N ...,\n"
      "             and bytes of no frame as noise HH HH ...; a summary on standard error.\n"
      "             A line that does not parse is reported and left out of the capture\n",
      SetMode<Mode::Frames>, {}, true },
    { "--binary", {}, { OptionRule::ReadsCapture }, Column,
      "with --frames: the capture is raw bytes on standard input\n", nullptr, { &ToolOptions::binary } },
    { "--pcap", {}, { OptionRule::ReadsCaptureFile }, Column,
      "with --frames: the capture is a pcap or pcapng file on standard input (user\n"
      "             link types 147 to 162, or 252 as --wireshark writes), as a timing\n"
      "             sniffer writes it; its packets are joined and framed again, each line\n"
      "             after its packet's local time\n",
      nullptr, { &ToolOptions::pcapIn } },
    { "--mbap", {}, { OptionRule::ReadsAdus }, Column,
      "with --frames: the capture is Modbus/TCP, both directions: ADUs in their\n"
      "             MBAP header (a TCP payload, as hex text or with --binary raw bytes), each\n"
      "             an item shown as its unit, PDU and tid N; an answer is paired with the\n"
      "             request of its transaction id; a faulty header or a cut ADU is bad\n",
      nullptr, { &ToolOptions::mbap } },
    { "--packet-time", { nullptr, PacketTimeWords }, { OptionRule::StampsPackets }, Column,
      "with --pcap: each packet's time is that of its first byte (as\n"
      "             --pcapng writes) or of its last (as a timing sniffer stamps). Untold, the\n"
      "             tool's own files are read at first bytes, others at last bytes unless\n"
      "             their times fit the line only at first bytes\n",
      ReadPacketTime },
    { "--pcapng", { "FILE" }, { OptionRule::WritesItems, OptionRule::PacketsOnStdout }, Column,
      "with --frames: every item also as a packet of a pcapng file (- for\n"
      "             standard output, which then carries it alone), link type 147, with its\n"
      "             time, its direction and its line as comment: the exact record, which\n"
      "             --pcap reads back\n",
      [](ToolOptions& o, const std::string& v, std::string& e) {
          // A - passes here like any file name; the rules, checked once the whole line is read,
          // see to it that no two outputs take standard output.
          return NotEmpty(v, "a file, or - for standard output", o.pcapngOut, e);
      } },
    { "--wireshark", { "FILE|-" }, { OptionRule::WritesItems, OptionRule::PacketsOnStdout }, Column,
      "with --frames: the same as a pcapng file Wireshark decodes with no setup\n"
      "             (link type 252): each frame in its Modbus/TCP form, so that Wireshark\n"
      "             pairs and times answers itself; its line, exact bytes and all, as\n"
      "             comment; bad frames flagged. --pcap reads it back\n",
      [](ToolOptions& o, const std::string& v, std::string& e) {
          return NotEmpty(v, "a file, or - for standard output", o.wiresharkOut, e);
      } },
    { "--json", {}, { OptionRule::WritesItems, OptionRule::ItemsOnStdout }, Column,
      "with --frames: JSON Lines instead of the item lines, every value in full;\n"
      "             with --scan, a record per slave found and a summary\n",
      nullptr, { &ToolOptions::json } },
    { "--stats", {}, { OptionRule::WritesItems, OptionRule::SummaryOnStdout, OptionRule::SumsItems }, Column,
      "with --frames: instead of the items, a summary at the end (or at Ctrl-C) per\n"
      "             slave and function: requests, answers, exceptions by name, unanswered\n"
      "             requests, bad CRC frames and, where there are times, response times (min,\n"
      "             median, 95th percentile, max) from the end of each request; with --json,\n"
      "             one JSON object. Where the input has times, each answer's line ends in\n"
      "             \", answered in N ms\". With --as or --map, a table of the values seen\n"
      "             too, a row each: seen, changes, last, least and most\n",
      nullptr, { &ToolOptions::stats } },
    { "--as", { "TYPE" }, { OptionRule::ReadsValues }, Column,
      "with --frames or --send: also reads the registers of each read's answer and\n"
      "             of each write's request as values of TYPE, one after another from the\n"
      "             request's start address: = f32/CDAB 107: 25.5, 109: -1.25. Coils and\n"
      "             inputs stay bits. TYPE is one of {types}.\n"
      "             /ORDER gives the byte order, A the most significant byte, as the line\n"
      "             carries them, the protocol's own first: {orders}.\n"
      "             *SCALE and +OFFSET where wanted: u16*0.1, i16*0.1-40\n",
      ReadAs },
    { "--map", { "FILE" }, { OptionRule::NamesValues }, Column,
      "with --frames, --send or --serve: what a register map names, by name: a CSV\n"
      "             file of slave,table,address,type,name,unit,scale rows (address_base,1\n"
      "             before them where addresses count from 1; 40108 as holding 107 where the\n"
      "             table is empty). A value it names is shown as flow = 25.5 l/min, in reads\n"
      "             and writes; what it does not name stays words. A bad map is refused with\n"
      "             its line, before anything is read. With --serve, each slave has only the\n"
      "             registers and bits its rows and those of slave * name, holding their\n"
      "             value column; a write's changes told by name\n",
      ReadMap },
    { "--timeout", { "MS", nullptr, "1000" }, { OptionRule::WaitsForAnswers }, Column,
      "with --port or --pcap: a request not answered within MS after its end\n"
      "             counts as unanswered (default {default}); --baud and --parity set the\n"
      "             character time a request's end is counted in; with --scan, the wait\n"
      "             per id (default: the probe's and its longest answer's time on the line,\n"
      "             plus 50 ms)\n",
      ReadMilliseconds<&ToolOptions::timeoutUs>, { &ToolOptions::timeoutGiven } },
    { "--send", {}, { OptionRule::TalksToDevice }, Column,
      "with --port: sends each request (the HEX arguments, else each line of standard\n"
      "             input) with its CRC appended, and shows it and the answer as --frames\n"
      "             does, the answer's line ending in \", answered in N ms\"; an outcome that\n"
      "             is no answer of the device's own on a line of its own (no answer in\n"
      "             1000 ms, answer from slave 18, asked 17, answer cut after 5 of 9 bytes).\n"
      "             A request may be words, made into the function a master uses: read 17\n"
      "             holding 107 2, read 17 input 0 f32/CDAB 4 (four values), write 17 holding\n"
      "             107 f32 25.5, write 17 coil 10 on; with --map, a name for the address:\n"
      "             read 17 flow, write 17 setpoint 21.5\n",
      SetMode<Mode::Send>, {}, true },
    { "--tcp", { TcpServerValue }, { OptionRule::OneLine, OptionRule::ListensNotToTcp, OptionRule::SpeaksModbusTcp },
      Column,
      "with --send: talks Modbus/TCP to a server (port 502 unless told). Each\n"
      "             request is typed as for a serial device, without a CRC, and goes in\n"
      "             its MBAP header with a new transaction id; its line and its answer's\n"
      "             show the unit, the PDU and tid N, and the answer is the one of its id\n",
      ReadTcp<true> },
    { "--as-is", {}, { OptionRule::GoesWithSend, OptionRule::TalksRtu }, Column,
      "with --send: sends the bytes exactly as typed, their CRC among them\n", nullptr, { &ToolOptions::asIs } },
    { "--interval", { "MS", nullptr, "1000" }, { OptionRule::SpacesRequests }, Column,
      "with --send: from the start of one round of the requests to the next's\n"
      "             (default {default}); 0 sends the next as soon as the line has been quiet\n"
      "             for 3.5 characters. Without --count, polls until Ctrl-C. With --scan:\n"
      "             the line quiet MS more than 3.5 characters before each request (default 0)\n",
      ReadMillisecondsFromZero<&ToolOptions::intervalUs>, { &ToolOptions::intervalGiven } },
    { "--retries", { "N" }, { OptionRule::GoesWithSend }, Column,
      "with --send: sends a request again, up to N times, where no answer or a bad\n"
      "             one came (never after an exception)\n",
      ReadRetries },
    { "--echo", {}, { OptionRule::TalksOnLine, OptionRule::TalksRtu }, Column,
      "with --send or --serve: the adapter reads back what it sends (2-wire RS-485):\n"
      "             the echo is read, compared with what was sent, and dropped. Without it\n"
      "             or --no-echo, the first request that can tell (a read) shows it; until\n"
      "             then a copy of a write that comes back at once is its echo, never\n"
      "             its answer. --serve without it takes a copy of its answer that comes\n"
      "             within the gap for its echo all the same, and says so\n",
      ReadEcho<EchoOn> },
    { "--no-echo", {}, { OptionRule::GoesWithSend, OptionRule::TalksRtu }, Column,
      "with --send: the adapter does not read back what it sends: a copy of a\n"
      "             write is its answer\n",
      ReadEcho<EchoOff> },
    { "--rs485", {}, { OptionRule::TalksOnLine, OptionRule::SetsSerialPort }, Column,
      "with --send or --serve: turns on the port's RS-485 mode (Linux TIOCSRS485,\n"
      "             Windows RTS_CONTROL_TOGGLE): RTS raised while sending\n",
      [](ToolOptions& o, const std::string&, std::string&) { return o.rs485.enabled = true; } },
    { "--rts-delay", { RtsDelayValue }, { OptionRule::TalksOnLine, OptionRule::SetsSerialPort }, Column,
      "with --rs485: ms to hold RTS before and after sending\n",
      ReadRtsDelay },
    { "--turnaround", { "MS", nullptr, "100" }, { OptionRule::TalksOnLine }, Column,
      "with --send: how long the line is watched after a broadcast, or a request\n"
      "             the protocol leaves unanswered (diagnostics 4) (default {default}).\n"
      "             With --serve: the time from a request's end to its answer (untold: the\n"
      "             gap's end); below the gap, a whole request whose CRC checks is answered\n"
      "             without waiting for the silence, as a device that answers at once\n",
      ReadMillisecondsFromZero<&ToolOptions::turnaroundUs>, { &ToolOptions::turnaroundGiven } },
    { "--scan", {}, { OptionRule::ScansBus }, Column,
      "with --port, --rtu-over-tcp or --tcp: finds the slaves on a bus, or the\n"
      "             units behind a gateway. Each id is asked the probe; any answer whose CRC\n"
      "             checks, an exception too, is a slave there. An id whose answer came\n"
      "             garbled is asked again at once; the silent ones once more at the end of\n"
      "             a setting's pass where anything was heard at that setting (a silent\n"
      "             setting takes one pass). A slave found is asked report server id (17),\n"
      "             reads 1 to 4 at address 0 and device identification (43/14). Only\n"
      "             reads, never slave 0. Progress on standard error, then a table of the\n"
      "             slaves found: id, setting, functions, identity, time to answer, and how\n"
      "             long the scan held the line. Ctrl-C stops with what was found. Exit 0\n"
      "             where a slave was found, 1 for none\n",
      SetMode<Mode::Scan>, {}, true },
    { "--slaves", { "LIST", nullptr, ScanDefaultIds.data() }, { OptionRule::GoesWithScan }, Column,
      "with --scan: the ids asked: N, N-M or lists of them\n"
      "             (1-10,17,200-247), 1 to 255 (default {default})\n",
      ReadSlaves },
    { "--probe", { "HEX" }, { OptionRule::GoesWithScan }, Column,
      "with --scan: what each id is asked, a read: its function\n"
      "             code and data without slave or CRC (default 03 00 00 00 01, holding\n"
      "             register 0)\n",
      ReadProbe },
    { "--serve", {}, { OptionRule::ServesLine, OptionRule::NamesSlaves }, Column,
      "with --port (or --rtu-over-tcp): answers as the slaves of --slave, every value\n"
      "             0 unless --map or --registers says; each request to them (or broadcast)\n"
      "             whose CRC checks, once the line has been quiet for the gap, and nothing\n"
      "             else: never another slave's answer, a request to another slave, a bad\n"
      "             frame or noise. Shows the line as --frames does, each request served with\n"
      "             what its write changed and the fault its answer got. Ctrl-C stops\n",
      SetMode<Mode::Serve>, {}, true },
    { "--slave", { "N[,M...]" }, { OptionRule::GoesWithServe }, Column,
      "with --serve: the slaves it answers as, 1 to 247\n", ReadServedSlaves },
    { "--registers", { "FILE" }, { OptionRule::GoesWithServe }, Column,
      "with --serve: values for every slave, a CSV of address,value (holding\n"
      "             registers) or table,address,value (coil, discrete, input, holding)\n",
      [](ToolOptions& o, const std::string& v, std::string& e) { return NotEmpty(v, "a file", o.registersPath, e); } },
    { "--identity", { "VENDOR,PRODUCT,VERSION" }, { OptionRule::GoesWithServe }, Column,
      "with --serve: who the slaves say they are, in report server id\n"
      "             and read device identification\n",
      ReadIdentity },
    { "--fault", { "RULE" }, { OptionRule::GoesWithServe }, Column,
      "with --serve, again for each rule: '[slave N] [function N] [address N[-M]]:\n"
      "             delay MS | exception N | silent | bad-crc | cut N | wrong-slave [every N]'\n"
      "             spoils the answers to the requests it takes, as a failing slave would\n",
      ReadFault },
    { "--save-values", { "FILE" }, { OptionRule::GoesWithMap }, Column,
      "with --map: at the end, writes the map to FILE again, its value column\n"
      "             holding what the slaves hold then (slave * rows: the first slave's)\n",
      [](ToolOptions& o, const std::string& v, std::string& e) { return NotEmpty(v, "a file", o.saveValues, e); } },
    { "--port", { "DEVICE" }, { OptionRule::Listens, OptionRule::OneLine }, Column,
      "with --frames: listens to a serial line (/dev/ttyUSB0, COM3) and prints\n"
      "             each item as soon as it is decided, after the local time of its first byte.\n"
      "             Frames are found by function code and CRC, so the line's timing never cuts\n"
      "             one; a silence only lets an item out sooner. Ctrl-C stops\n",
      [](ToolOptions& o, const std::string& v, std::string& e) { return NotEmpty(v, "a device", o.port, e); } },
    { "--rtu-over-tcp", { TcpGatewayValue }, { OptionRule::Listens, OptionRule::OneLine }, Column,
      "the line is a TCP connection to a gateway that carries the RTU\n"
      "             frames as they are (transparent mode), for --frames, --send and --serve\n"
      "             as a port is; times are arrival times, however TCP merges and splits the\n"
      "             bytes\n",
      ReadTcp<false> },
    { "--reconnect", {}, { OptionRule::Reconnects }, Column,
      "with --frames --rtu-over-tcp: where the connection is reset or closed,\n"
      "             says so and connects again every second, for as long as the capture runs\n",
      nullptr, { &ToolOptions::reconnect } },
    { "--baud", { "N", BaudWords, "19200" }, { OptionRule::SetsLine, OptionRule::FindsLine, OptionRule::ListsSettings }, Column,
      "the line's rate (default {default}). auto finds it by listening, trying 19200,\n"
      "             9600, 38400, 57600, 115200, 4800, 2400 and 1200 (or the rates of\n"
      "             auto=9600,19200 in that order), then the parity unless --parity says it:\n"
      "             a line per trial and a table of them on standard error, then it\n"
      "             listens at what it found; exit 1 where nothing wins. With --scan,\n"
      "             rates in turn (9600,19200), or all: 19200, 9600, 38400, 57600, 115200,\n"
      "             4800, 2400 and 1200, each at even, none and odd unless --parity says\n",
      ReadBaud, { &ToolOptions::lineGiven }, false, &BaudOffer },
    { "--parity", { nullptr, ParityWords, "even" },
      { OptionRule::SetsLine, OptionRule::FindsLine, OptionRule::ListsSettings, OptionRule::SetsSerialPort },
      SettingColumn,
      "(default {default}); auto finds it at the rate; with --scan,\n"
      "             parities in turn (even,none)\n",
      ReadParity, { &ToolOptions::lineGiven, &ToolOptions::parityGiven }, false, &ParityOffer },
    { "--stop-bits", { nullptr, StopBitsWords, "1" }, { OptionRule::SetsLine, OptionRule::SetsSerialPort },
      SettingColumn,
      "(default {default}); 8 data bits always. The defaults are the Modbus\n"
      "             serial line's, which most masters use\n",
      ReadStopBits, { &ToolOptions::lineGiven }, false, &StopBitsOffer },
    { "--detect-only", {}, { OptionRule::StopsOnceFound }, Column,
      "with --baud auto or --parity auto: prints the table of trials and the\n"
      "             setting found (with --json, as one object), and stops\n",
      nullptr, { &ToolOptions::detectOnly } },
    { "--gap", { "MS", nullptr, nullptr, "3.5 characters, 1.75 ms above 19200" }, { OptionRule::GoesWithPort }, Column,
      "the silence that lets items out (default {default})\n",
      ReadMilliseconds<&ToolOptions::gapUs>, {}, false, &GapOffer },
    { "--count", { "N" }, { OptionRule::GoesWithPort }, Column,
      "stops after N ok frames; with --send, sends the requests N times\n", ReadCount },
    { "--save", { "FILE" }, { OptionRule::GoesWithPort }, Column,
      "writes the raw bytes as they come, for --frames --binary < FILE later\n",
      [](ToolOptions& o, const std::string& v, std::string& e) { return NotEmpty(v, "a file", o.save, e); } },
    { "--install-extcap", {}, {}, Column,
      "makes dulmex-crc one of Wireshark's capture programs: links it (on Windows,\n"
      "             copies it) into the personal extcap folder, and says where. Wireshark\n"
      "             then lists each serial port as an interface, Modbus RTU on /dev/ttyUSB0,\n"
      "             and calls the options below\n",
      SetMode<Mode::InstallExtcap>, {}, true },
    { "--extcap-interfaces", {}, {}, Column, "Wireshark's extcap calls: the serial ports as interfaces,\n",
      SetMode<Mode::ExtcapInterfaces>, {}, true },
    { "--extcap-version", { "V" }, {}, Column, "from Wireshark V,\n",
      [](ToolOptions&, const std::string&, std::string&) { return true; } },
    { "--extcap-interface", { "IFACE" }, {}, Column, "and for one of them,\n",
      [](ToolOptions& o, const std::string& v, std::string& e) {
          return NotEmpty(v, "an interface", o.extcapInterface, e);
      } },
    { "--extcap-dlts", {}, { OptionRule::NamesInterface }, Column, "its link type,\n",
      SetMode<Mode::ExtcapDlts>, {}, true },
    { "--extcap-config", {}, { OptionRule::NamesInterface }, Column, "its settings ({offered}),\n",
      SetMode<Mode::ExtcapConfig>, {}, true },
    { "--capture", {}, { OptionRule::NamesInterface, OptionRule::CapturesToFifo }, Column,
      "and listening to its port, the items as packets to --fifo, until stopped\n",
      SetMode<Mode::ExtcapCapture>, {}, true },
    { "--fifo", { "PATH" }, { OptionRule::GoesWithCapture }, Column, "where --capture writes\n",
      [](ToolOptions& o, const std::string& v, std::string& e) { return NotEmpty(v, "a path", o.fifo, e); } },
    { "--form", { nullptr, FormWords, "decoded" }, { OptionRule::GoesWithCapture }, SettingColumn,
      "--wireshark's packets (default) or --pcapng's\n", ReadForm, {}, false, &FormOffer },
    { "--extcap-capture-filter", { "FILTER" }, { OptionRule::NamesInterface }, Column,
      "empty, or slave N[,M...]: only those\n"
      "             slaves' frames; alone, checks FILTER and prints what is wrong\n",
      [](ToolOptions& o, const std::string& v, std::string&) {
          // The text is kept without a check. An empty filter is allowed, so filterGiven, not the
          // text, tells whether the option was typed.
          o.captureFilter = v;
          return o.filterGiven = true;
      } },
    { "--help", {}, {}, Column, "prints this text\n", nullptr, { &ToolOptions::help } },
    { "--version", {}, {}, Column, "prints the version\n", nullptr, { &ToolOptions::version } },
};

const size_t ToolOptionCount = sizeof ToolOptionRows / sizeof ToolOptionRows[0];

namespace {

// --baud has both a name and words, --parity only words, --json neither. The rest of the parsing
// goes by this to tell an option with a value from a flag.
bool TakesValue(const ToolOptionRow& row) { return row.value.name || row.value.words; }

// The row arg names: "--baud", "--baud=9600" for an option with a value.
const ToolOptionRow* RowOf(const char* arg)
{
    for (size_t i = 0; i < ToolOptionCount; ++i) {
        const ToolOptionRow& row = ToolOptionRows[i];
        const size_t n = std::strlen(row.name);
        // The character after the name decides: the end, or = for an option with a value. So
        // --frames is not taken for --frame, nor --as-is for --as, whatever the order of the rows.
        // --json=1 matches nothing and is refused as an unknown option.
        if (std::strncmp(arg, row.name, n) == 0 && (arg[n] == '\0' || (TakesValue(row) && arg[n] == '=')))
            return &row;
    }
    return nullptr;
}

bool Keeps(const ToolOptionRow& row, OptionRule rule)
{
    for (const OptionRule kept : row.rules)
        if (kept == rule) return true;
    return false;
}

// The names of the options that keep these rules, each followed by after,
// in the order of the rules, then of the rows: "--gap, --count and --save".
std::string Keepers(std::initializer_list<OptionRule> rules, const std::string& after = "", const char* last = " and ")
{
    // The rules form the outer loop, so an option that keeps two of the rules asked for would be
    // named twice. SetsLine and WaitsForAnswers share no option and give "--baud, --parity,
    // --stop-bits and --timeout".
    std::vector<std::string> names;
    for (const OptionRule rule : rules)
        for (size_t i = 0; i < ToolOptionCount; ++i)
            if (Keeps(ToolOptionRows[i], rule)) names.push_back(ToolOptionRows[i].name + after);
    return Listed(names, last);
}

// Whether the command line keeps the rule.
bool Kept(OptionRule rule, const ToolOptions& o)
{
    // A capture for Wireshark listens to its interface's port; a
    // Modbus/TCP server is a line to talk to, not to listen to.
    const bool tcpLine = o.rtuOverTcp || o.modbusTcp;
    // line is a connection of any kind, named by an option. portListening also counts a capture
    // for Wireshark, which has its port from the interface and may have no --port. listening adds
    // the gateway but leaves out a Modbus/TCP server.
    const bool line = !o.port.empty() || tcpLine;
    const bool portListening = !o.port.empty() || o.mode == Mode::ExtcapCapture;
    const bool listening = portListening || o.rtuOverTcp;
    const bool sending = o.mode == Mode::Send;
    const bool serving = o.mode == Mode::Serve;
    const bool scanning = o.mode == Mode::Scan;
    // haveText is set by any argument that is no option. With --frames such text is the capture
    // itself, so there is then neither standard input nor a line to read.
    const bool capture = o.mode == Mode::Frames && !o.haveText;  // from standard input, or a line
    const bool finding = o.autoBaud || o.autoParity;
    switch (rule) {
    // Each bool adds 1, so the sum is the number of lines named. None at all passes, since other
    // rules ask for a line where one is needed.
    case OptionRule::OneLine: return !o.port.empty() + o.rtuOverTcp + o.modbusTcp <= 1;
    case OptionRule::ReadsCapture: return capture;
    // With --send the hex arguments are the requests, so text is no obstacle there; with --serve
    // and --frames it is.
    case OptionRule::Listens: return sending || scanning || (serving && !o.haveText) || (capture && !o.binary);
    case OptionRule::ReadsCaptureFile: return capture && !o.binary && !listening;
    case OptionRule::ReadsAdus: return o.mode == Mode::Frames && !o.pcapIn && !line;
    case OptionRule::WritesItems: return sending || scanning || serving || o.mode == Mode::Frames;
    case OptionRule::SummaryOnStdout:
    // --stats and --json write to standard output themselves, so they cannot go with packets
    // there, whichever of the two files is -.
    case OptionRule::ItemsOnStdout: return o.pcapngOut != "-" && o.wiresharkOut != "-";
    // Broken only where both are -, as one of them alone may have standard output.
    case OptionRule::PacketsOnStdout: return o.pcapngOut != "-" || o.wiresharkOut != "-";
    case OptionRule::GoesWithPort:
    // Both terms are needed: listening covers a capture for Wireshark, where port can be empty,
    // and line covers a Modbus/TCP server, which listening leaves out.
    case OptionRule::TalksToDevice: return listening || line;
    case OptionRule::ScansBus: return portListening || tcpLine;
    case OptionRule::SetsLine:
    case OptionRule::WaitsForAnswers: return listening || line || o.pcapIn;
    case OptionRule::StampsPackets: return o.pcapIn;
    case OptionRule::GoesWithSend: return sending;
    case OptionRule::SpeaksModbusTcp: return sending || scanning;
    case OptionRule::TalksOnLine: return sending || serving;
    case OptionRule::ServesLine: return listening;
    case OptionRule::NamesSlaves: return !o.servedSlaves.empty();
    case OptionRule::GoesWithServe: return serving;
    case OptionRule::GoesWithMap: return !o.mapFile.empty();
    case OptionRule::GoesWithScan: return scanning;
    case OptionRule::SpacesRequests: return sending || scanning;
    case OptionRule::SumsItems: return !scanning;
    // settingsListed is set by ReadBaud and ReadParity for a value that lists settings. A scan
    // goes through them in turn; the other modes open the line at one setting only.
    case OptionRule::ListsSettings: return !o.settingsListed || scanning;
    case OptionRule::ListensNotToTcp: return o.mode != Mode::Frames;
    case OptionRule::TalksRtu: return !o.modbusTcp;
    // --baud does not keep this rule, so it can be given with a TCP line, where it still sets the
    // character time.
    case OptionRule::SetsSerialPort: return !tcpLine;
    case OptionRule::Reconnects: return o.mode == Mode::Frames && o.rtuOverTcp;
    case OptionRule::NamesInterface: return !o.extcapInterface.empty();
    case OptionRule::CapturesToFifo: return !o.fifo.empty();
    case OptionRule::GoesWithCapture: return o.mode == Mode::ExtcapCapture;
    case OptionRule::FindsLine:
        // Finding the settings means listening on a port, so auto passes with --frames and --port
        // or in a capture for Wireshark. With --send, --scan or --serve, or with --frames on a TCP
        // line, it is refused.
        return !finding || (o.mode == Mode::Frames && !o.port.empty()) || o.mode == Mode::ExtcapCapture;
    case OptionRule::StopsOnceFound: return finding;
    case OptionRule::ReadsValues: return sending || o.mode == Mode::Frames;
    case OptionRule::NamesValues: return sending || serving || o.mode == Mode::Frames;
    // These two ask for nothing and so count as kept, which lets ReadToolOptions run over the
    // rules without a special case.
    case OptionRule::None:
    case OptionRule::End: break;
    }
    return true;
}

// Reads the value into options; false, with error set, where it is refused.
bool ReadRow(const ToolOptionRow& row, const std::string& value, ToolOptions& options, std::string& error)
{
    std::string why;
    // A row without a reader is a plain flag, and its marks, set by the caller, do all the work.
    // why begins with the verb, so the message reads "--retries takes a number from 1 to 100, not
    // 0".
    if (row.read && !row.read(options, value, why)) {
        error = std::string(row.name) + " " + why;
        return false;
    }
    return true;
}

}  // namespace

// The options are named by asking the table which rows keep the rule, so a row given a rule
// appears in the message without a change here. The verbs are typed, though, and have to suit the
// number of options: go or goes.
std::string OptionRefusal(OptionRule rule)
{
    using R = OptionRule;
    const std::string toStdout = " would both write to standard output";
    // Put behind each name where the refusal is about auto and not the option itself: "--baud auto
    // and --parity auto find the line by listening".
    const std::string asAuto = std::string(" ") + AutoWord;  // "--baud auto"
    switch (rule) {
    case R::OneLine: return Keepers({ rule }) + " cannot go together: one line at a time";
    case R::ReadsCapture: return Keepers({ rule }) + " reads a capture from standard input, with --frames";
    case R::Listens:
        return Keepers({ rule }) + " listen to a line, with --frames, and take no hex arguments or --binary";
    case R::ReadsCaptureFile:
        return Keepers({ rule }) +
               " reads a capture file from standard input, with --frames, and takes no hex arguments, --binary or --port";
    case R::ReadsAdus:
        return Keepers({ rule }) +
               " reads Modbus/TCP from standard input or the arguments, with --frames, and takes no --pcap or line";
    case R::WritesItems: return Keepers({ rule }) + " write the items of --frames";
    case R::SummaryOnStdout:
    // The two rules share the wording, but rule is passed on, so the message names --stats or
    // --json alone.
    case R::ItemsOnStdout: return "--pcapng - (or --wireshark -) and " + Keepers({ rule }) + toStdout;
    case R::PacketsOnStdout: return Keepers({ rule }, " -") + toStdout;
    case R::GoesWithPort: return Keepers({ rule }) + " go with --port, --rtu-over-tcp or --tcp";
    case R::SetsLine:
    case R::WaitsForAnswers:
        // Both rules are named whichever was broken, so the message lists all the options that
        // need times.
        return Keepers({ R::SetsLine, R::WaitsForAnswers }) + " need times: with --port, --rtu-over-tcp, --tcp or --pcap";
    case R::StampsPackets: return Keepers({ rule }) + " tells how a capture file's packets are stamped: with --pcap";
    case R::TalksToDevice:
        return Keepers({ rule }) + " talks to a device: with --port DEVICE, --rtu-over-tcp " + TcpGatewayValue +
               " or --tcp " + TcpServerValue;
    case R::ScansBus: return Keepers({ rule }) + " asks the slaves on a bus: with --port DEVICE, --rtu-over-tcp or --tcp";
    case R::GoesWithSend: return Keepers({ rule }) + " go with --send";
    case R::TalksOnLine: return Keepers({ rule }) + " go with --send or --serve";
    case R::ServesLine: return Keepers({ rule }) + " answers on a line: with --port DEVICE or --rtu-over-tcp HOST:PORT";
    case R::NamesSlaves: return Keepers({ rule }) + " answers as the slaves of --slave N[,M...]: which?";
    case R::GoesWithServe: return Keepers({ rule }) + " go with --serve";
    case R::GoesWithMap: return Keepers({ rule }) + " writes the values of --map back: with --map";
    case R::GoesWithScan: return Keepers({ rule }) + " go with --scan";
    case R::SpacesRequests: return Keepers({ rule }) + " goes with --send or --scan";
    case R::SumsItems: return Keepers({ rule }) + " sums up the items of --frames or --send, not --scan";
    case R::ListsSettings:
        return Keepers({ rule }) + " take lists of settings (9600,19200, " + std::string(ScanAllWord) +
               ") only with --scan";
    case R::ListensNotToTcp:
        return Keepers({ rule }) + " with --frames: listening to Modbus/TCP needs a tap on the network: capture it "
                                   "with Wireshark, and give one connection's TCP payload to --frames --mbap";
    case R::SpeaksModbusTcp: return Keepers({ rule }) + " talks to a Modbus/TCP server: with --send or --scan";
    case R::TalksRtu:
        return Keepers({ rule }) + " go with an RTU line, not --tcp: Modbus/TCP carries no CRC and no echo";
    case R::SetsSerialPort:
        return Keepers({ rule }) + " set a serial port: a TCP line has none (--baud still sets the character time)";
    case R::Reconnects: return Keepers({ rule }) + " goes with --frames --rtu-over-tcp";
    case R::NamesInterface: return Keepers({ rule }) + " name an interface with --extcap-interface";
    case R::CapturesToFifo:
    case R::GoesWithCapture:
        // The same text answers both ways of getting it wrong: --capture without --fifo, and
        // --fifo or --form without --capture.
        return Keepers({ R::CapturesToFifo }) + " writes to the --fifo PATH Wireshark gives; " +
               Keepers({ R::GoesWithCapture }) + " go with --capture";
    case R::FindsLine:
        return Keepers({ rule }, asAuto) + " find the line by listening: with --frames --port";
    case R::StopsOnceFound:
        return Keepers({ rule }) + " stops once " + Keepers({ R::FindsLine }, asAuto, " or ") + " has found the line";
    case R::ReadsValues: return Keepers({ rule }) + " reads the values of --frames and --send";
    case R::NamesValues: return Keepers({ rule }) + " names the values of --frames, --send and --serve";
    case R::None:
    case R::End: break;
    }
    return "";
}

std::string OptionValueName(const ToolOptionRow& row)
{
    // The name wins where there are both: --baud shows N, not auto. Otherwise the words are
    // joined, for --parity as even|odd|none|auto.
    if (row.value.name) return row.value.name;
    std::string name;
    for (const std::string& word : WordsOf(row.value.words)) name += (name.empty() ? "" : "|") + word;
    return name;
}

std::string OptionDefault(const ToolOptionRow& row)
{
    // defaultWords is for a default that is described, not read, such as --gap's, which depends on
    // the rate. ReadToolOptions looks only at byDefault, so an untyped --gap leaves gapUs alone.
    return row.value.byDefault ? row.value.byDefault : row.value.defaultWords ? row.value.defaultWords : "";
}

std::string OptionText(const ToolOptionRow& row, const char* text)
{
    std::string spelled = text;
    // These two marks are replaced before the columns below are worked out, because a replacement
    // earlier on the same line would shift what follows it.
    const size_t at = spelled.find(DefaultMark);
    if (at != std::string::npos) spelled.replace(at, std::strlen(DefaultMark), OptionDefault(row));
    const size_t offeredAt = spelled.find(OfferedMark);
    if (offeredAt != std::string::npos) {
        std::vector<std::string> offered;
        for (size_t i = 0; i < ToolOptionCount; ++i)
            if (ToolOptionRows[i].extcap) offered.push_back(ToolOptionRows[i].name);
        spelled.replace(offeredAt, std::strlen(OfferedMark), Listed(offered, ", "));
    }
    // The types' and the orders' texts, wrapped where they stand.
    for (const auto& [mark, text] : { std::make_pair(TypesMark, RegisterTypeNames()), std::make_pair(OrdersMark, OrdersText()) }) {
        const size_t markAt = spelled.find(mark);
        if (markAt == std::string::npos) continue;
        // With the rest of its line.
        const size_t lineStart = spelled.rfind('\n', markAt);
        // Without a line end after the mark, find gives npos, which min turns into the text's
        // size.
        const size_t lineEnd = std::min(spelled.find('\n', markAt), spelled.size());
        // On the text's first line the mark stands after the option's name, so the count starts
        // from helpColumn. On later lines it starts after the line end before, which itself takes
        // no column: a mark right behind it is at column 0.
        const size_t column = lineStart == std::string::npos ? row.helpColumn + markAt : markAt - lineStart - 1;
        const size_t markEnd = markAt + std::strlen(mark);
        // The rest of the line is wrapped together with the list, so that a full stop after the
        // mark stays on the last word and counts toward the width. In this loop text is the list,
        // hiding the parameter of that name.
        spelled.replace(markAt, lineEnd - markAt, Wrapped(text + spelled.substr(markEnd, lineEnd - markEnd), column));
    }
    return spelled;
}

std::string ToolHelp()
{
    std::string help = ToolUsage;
    help += "Prints the Modbus CRC-16 of hex bytes, high byte first: dulmex-crc 01 03 00 00 00 01 gives 0A 84.\n"
            "With no HEX arguments, reads one text per line from standard input.\n";
    for (size_t i = 0; i < ToolOptionCount; ++i) {
        const ToolOptionRow& row = ToolOptionRows[i];
        std::string lead = std::string("  ") + row.name + (TakesValue(row) ? " " + OptionValueName(row) : "");
        // Fills up to helpColumn, or adds two blanks where the lead is too long for that. --wire
        // makes a lead of 8 characters and gets 5 blanks to reach column 13; --packet-time
        // first|last makes one of 26 and gets 2.
        lead.append(lead.size() + 2 > row.helpColumn ? 2 : row.helpColumn - lead.size(), ' ');
        help += lead + OptionText(row, row.help);
    }
    help += "Exit status: 0 all well, 1 a frame failed its check (or, with --frames, any bad or\n"
            "noise item), 2 a text or the command line was refused, or the line went away.\n";
    return help;
}

// Defaults go in first, so that typed values overwrite them. It stops at the first thing refused,
// with error set, and options then holds only what was read up to there.
bool ReadToolOptions(int argc, char** argv, ToolOptions& options, std::string& error)
{
    // What the line does not give is each row's default, read as if typed.
    for (size_t i = 0; i < ToolOptionCount; ++i)
        if (ToolOptionRows[i].value.byDefault &&
            !ReadRow(ToolOptionRows[i], ToolOptionRows[i].value.byDefault, options, error))
            return false;
    // Marks the options typed, not those set by a default. Otherwise the default of --baud would
    // break the rule SetsLine in a run such as --wire, which has no line.
    bool given[sizeof ToolOptionRows / sizeof ToolOptionRows[0]] = {};
    const ToolOptionRow* mode = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const ToolOptionRow* row = RowOf(arg);
        if (!row) {
            // A lone - is text, not an option. Anything longer that begins with a dash and matches
            // no row is refused, so a mistyped option does not end up among the hex.
            if (arg[0] == '-' && arg[1] != '\0') {
                error = std::string("unknown option ") + arg;
                return false;
            }
            // Arguments that are no options are joined by blanks into one text, even with options
            // between them: "01 03" and "00" give "01 03 00". haveText, not the text, tells that
            // there was one, since an empty argument counts too.
            if (options.haveText) options.text += ' ';
            options.text += arg;
            options.haveText = true;
            continue;
        }
        std::string value;
        if (TakesValue(*row)) {
            const size_t n = std::strlen(row->name);
            if (arg[n] == '=') {
                value = arg + n + 1;
            } else if (i + 1 < argc) {
                // The next argument is taken whatever it looks like. That is what lets --pcapng be
                // followed by -, and it makes --json the file's name in --save --json.
                value = argv[++i];
            } else {
                error = std::string(row->name) + " needs a value";
                return false;
            }
        }
        if (row->mode) {
            // The same mode typed twice passes. Two different ones would both set options.mode,
            // and without this the later would win with nothing said.
            if (mode && mode != row) {
                error = std::string(mode->name) + " and " + row->name + " cannot go together";
                return false;
            }
            mode = row;
        }
        if (!ReadRow(*row, value, options, error)) return false;
        // Set only after the value was read, and only for a typed option: lineGiven stays false
        // where the rate comes from its default. A null entry is an unused slot.
        for (bool ToolOptions::*mark : row->marks)
            if (mark) options.*mark = true;
        given[row - ToolOptionRows] = true;
        // What follows is not read and no rule is checked, so --help works beside options that
        // could not go together. What stands before it has been read already, so an unknown option
        // there still ends in an error.
        if (options.help || options.version) return true;
    }
    // Checked only after the last argument, because --timeout may stand before the --port it
    // needs. The rules are tried in the order of OptionRule, so where several are broken, that
    // order and not the command line's decides which one is told.
    for (unsigned r = 0; r < static_cast<unsigned>(OptionRule::End); ++r) {
        const OptionRule rule = static_cast<OptionRule>(r);
        if (Kept(rule, options)) continue;
        for (size_t i = 0; i < ToolOptionCount; ++i)
            if (given[i] && Keeps(ToolOptionRows[i], rule)) {
                error = OptionRefusal(rule);
                return false;
            }
    }
    return true;
}
