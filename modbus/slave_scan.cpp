/*
 * Does the work of a slave scan that needs no line: it reads the options into ids, settings and a
 * probe, builds the request frames, reckons their times, judges the answers, and words the
 * results. The caller sends and waits; it passes each answer to the functions that read it and
 * gathers what they give in ScanFound records. The table, the notes and the JSON records draw on
 * those through the same helpers, which fold settings a receiver cannot tell apart into one row,
 * so they agree with each other. No state is kept between calls; what must last, such as the next
 * object to ask for or the last tenth told, is the caller's.
 */
#include "slave_scan.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "crc16.h"
#include "hex_codec.h"
#include "json_string.h"
#include "line_rates.h"
#include "number_text.h"
#include "plain_text.h"
#include "rtu_limits.h"

namespace {

constexpr char ListMark = ',';
constexpr char RangeMark = '-';
// The highest rate a line is asked for, as --baud takes it.
constexpr unsigned long long MostRate = 4000000;
// In a device identification answer this value says that more objects follow; AddScanDeviceId
// takes any other as the end.
constexpr unsigned char MoreFollow = 0xFF;
constexpr unsigned char RunOff = 0x00;
constexpr unsigned char RunOn = 0xFF;
constexpr unsigned char BasicDeviceId = 1;  // read device id code of the basic objects
constexpr unsigned char IllegalFunction = 1;
// A gateway's words for a slave behind it that is not there.
constexpr unsigned char GatewayExceptions[] = { 10, 11 };
// A request frame is its slave, its PDU and the CRC.
constexpr unsigned RequestAround = 3;
constexpr unsigned CrcBytes = 2;
constexpr int64_t MsUs = 1000;
constexpr int64_t SecondUs = 1000000;

// The refusals end in "not " so that the text as given can be put straight after them.
const char* const IdsRefusal = "--slaves takes ids from 1 to 255 as N, N-M or lists of them, not ";
const char* const ProbeRefusal = "--probe takes a request's function code and data as hex pairs, without slave or CRC, not ";
const char* const RatesRefusal = "--baud takes a rate in bits a second, rates separated by commas (9600,19200) or all, not ";
const char* const ParitiesRefusal = "--parity takes even, odd or none, or several separated by commas (even,none), not ";

// A parity's word on the command line, its letter in a setting such as 8N1, and the bits it adds
// to a character. The table is indexed by ScanParity, and ReadScanSettings turns a row's position
// back into one, so rows and enum must keep the same order.
struct ParityRow {
    std::string_view word;
    char letter;
    unsigned bits;
};

// By ScanParity.
constexpr ParityRow Parities[] = { { "none", 'N', 0 }, { "even", 'E', 1 }, { "odd", 'O', 1 } };
// What --baud all tries at each rate where --parity is not given: the
// protocol's default first.
constexpr ScanParity AllParities[] = { ScanParityEven, ScanParityNone, ScanParityOdd };

// The pieces of a list, split at its marks; one empty piece for an empty text.
std::vector<std::string_view> Split(std::string_view text)
{
    return SplitAtMarks(text, ListMark);
}

// A whole number from 0 to most, in decimal digits only.
bool Number(std::string_view text, unsigned long long most, unsigned long long& number)
{
    return ReadDecimal(text, most, number);
}

std::string FunctionText(const ModbusFunction& function)
{
    return "function " + std::to_string(function.code) + " (" + std::string(function.name) + ")";
}

bool Printable(unsigned char c)
{
    return c >= 0x20 && c < 0x7F;
}

// "HH", upper case.
std::string Hex(unsigned char byte)
{
    // The two digits have no terminator after them, so the string is made with their count.
    char hex[2];
    PutHexByte(hex, byte);
    return std::string(hex, sizeof hex);
}

// A device's text less the NULs that pad it.
std::string_view Unpadded(std::string_view bytes)
{
    while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
    return bytes;
}

// A device's bytes as a person reads them: in double quotes where
// printable ('"' and '\' as \xHH, as the register values write them), else
// as hex.
std::string Shown(std::string_view bytes)
{
    const std::string_view text = Unpadded(bytes);
    // Text of nothing but NULs is empty once unpadded and counts as not printable, as does any
    // text with a NUL in its middle.
    const bool printable = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return Printable(static_cast<unsigned char>(c));
    });
    std::string shown;
    if (printable) {
        shown += '"';
        for (const char c : text) {
            // A quote inside would look like the end of the text: a"b is shown as "a\x22b". The
            // backslash is written the same way, so that a \x here always stands for an escape.
            if (c == '"' || c == '\\')
                shown += "\\x" + Hex(static_cast<unsigned char>(c));
            else
                shown += c;
        }
        return shown + '"';
    }
    if (bytes.empty()) return "\"\"";
    // The hex form takes the bytes with their padding: 41 01 00 is shown with its last 00, though
    // the quoted form would drop it.
    for (const char c : bytes) shown += (shown.empty() ? "" : " ") + Hex(static_cast<unsigned char>(c));
    return shown;
}


// Milliseconds to a tenth for people, to the microsecond in the records.
std::string Milliseconds(int64_t us, const char* format = "%.1f")
{
    // 1234 µs gives "1.2", or "1.234" with "%.3f".
    char text[32];
    std::snprintf(text, sizeof text, format, static_cast<double>(us) / MsUs);
    return text;
}

std::string Seconds(int64_t us)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(us) / SecondUs);
    return text;
}

// "about 12 s", "about 4 min 10 s", "about 2 h 5 min".
std::string About(int64_t us)
{
    constexpr int64_t Minute = 60;
    constexpr int64_t Hour = 60 * Minute;
    // Below half a second the rounding that follows would give 0 s.
    if (us < SecondUs / 2) return "less than 1 s";
    // Rounded to whole seconds first, then split: 250.4 s gives 250, told as 4 min 10 s. From an
    // hour on the seconds are dropped, so 7530 s is 2 h 5 min.
    const int64_t s = (us + SecondUs / 2) / SecondUs;
    if (s < Minute) return "about " + std::to_string(s) + " s";
    if (s < Hour) return "about " + std::to_string(s / Minute) + " min " + std::to_string(s % Minute) + " s";
    return "about " + std::to_string(s / Hour) + " h " + std::to_string(s % Hour / Minute) + " min";
}

// "A and B", "A, B and C".
std::string Listed(const std::vector<std::string>& words)
{
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        // The " and " comes before the last word only; one word stands alone, and no words give an
        // empty text.
        if (i) text += i + 1 == words.size() ? " and " : ", ";
        text += words[i];
    }
    return text;
}

// Whether the table knows the function and its request reads only: kept
// from broadcasts, and carrying no values counted by a quantity, as
// read/write multiple registers does.
bool Reads(const ModbusFunction& function)
{
    return !function.broadcast && function.requestLimits.countRule != RtuCountOfQuantity;
}

// The first found of the same id at a setting alike, the earliest; itself
// where none is.
const ScanFound& FirstAlike(const std::vector<ScanFound>& found, const ScanFound& one)
{
    // Returns the element itself, not a copy: Rows compares addresses to see whether a record is
    // its own first.
    for (const ScanFound& f : found)
        if (f.id == one.id && ScanSettingsAlike(f.setting, one.setting)) return f;
    return one;
}

// The setting of a row: "9600 8N1", or where the other stop bits answered
// too, "9600 8N1 or 8N2".
std::string RowSetting(const std::vector<ScanFound>& found, const ScanFound& row)
{
    std::string text = ScanSettingText(row.setting);
    // With 9600 8N1 and 9600 8N2 both heard from one id, the text is "9600 8N1 or 8N2": the other
    // setting is cut after its space to leave out the rate. Alike settings can differ in stop bits
    // only without parity.
    for (const ScanFound& f : found)
        if (f.id == row.id && f.setting.stopBits != row.setting.stopBits &&
            ScanSettingsAlike(f.setting, row.setting)) {
            const std::string other = ScanSettingText(f.setting);
            return text + " or " + other.substr(other.find(' ') + 1);
        }
    return text;
}

// Function 43 serves several MEI types, so its entry names the one asked for, as in "1 3 43/14". A
// dash stands for none and keeps the column filled.
std::string FunctionsText(const std::vector<unsigned char>& functions)
{
    std::string text;
    for (const unsigned char code : functions) {
        if (!text.empty()) text += ' ';
        text += std::to_string(code);
        if (code == RtuDeviceIdentificationCode) text += "/" + std::to_string(RtuDeviceIdentificationMei);
    }
    return text.empty() ? "-" : text;
}

// The identification objects come first and the server id after a semicolon. Both are shown when a
// slave gave both, as they may differ.
std::string IdentityColumn(const ScanFound& f)
{
    std::string text = f.identity.Any() ? ScanIdentityText(f.identity) : "";
    if (f.hasServerId) text += (text.empty() ? "" : "; ") + ScanServerIdText(f.serverId);
    return text.empty() ? "-" : text;
}

// The rows of the table: each found but those alike to one before it.
std::vector<const ScanFound*> Rows(const std::vector<ScanFound>& found)
{
    std::vector<const ScanFound*> rows;
    // Compares addresses, so the first record of a group is kept and the later ones alike to it
    // fall out.
    for (const ScanFound& f : found)
        if (&FirstAlike(found, f) == &f) rows.push_back(&f);
    return rows;
}

size_t SlavesFound(const std::vector<ScanFound>& found)
{
    // One flag for each possible id, as a slave heard at several settings counts once.
    bool seen[ScanHighestId + 1] = {};
    size_t slaves = 0;
    for (const ScanFound& f : found) {
        if (seen[f.id]) continue;
        seen[f.id] = true;
        ++slaves;
    }
    return slaves;
}

// The settings each id was heard at that a receiver tells apart, for the
// ids heard at more than one, in the order first heard.
std::vector<std::pair<unsigned char, std::vector<std::string>>> HeardTwice(const std::vector<ScanFound>& found)
{
    std::vector<std::pair<unsigned char, std::vector<std::string>>> twice;
    bool done[ScanHighestId + 1] = {};
    // Walks the records and takes each id at its first, whose settings are then gathered from the
    // merged rows. 8N1 and 8N2 at the same rate are one row, so they alone do not count as heard
    // twice.
    for (const ScanFound& first : found) {
        if (done[first.id]) continue;
        done[first.id] = true;
        std::vector<std::string> settings;
        for (const ScanFound* row : Rows(found))
            if (row->id == first.id) settings.push_back(RowSetting(found, *row));
        if (settings.size() > 1) twice.emplace_back(first.id, settings);
    }
    return twice;
}

}  // namespace

// Marks the ids in a table of flags and reads them off from 1 up, which sorts them and drops
// repeats: 5,1-3,2 gives 1, 2, 3 and 5. ids is cleared only when all of the text has been read, so
// a refusal leaves it alone.
bool ReadScanIds(std::string_view text, std::vector<unsigned char>& ids, std::string& error)
{
    bool asked[ScanHighestId + 1] = {};
    for (const std::string_view piece : Split(text)) {
        const size_t dash = piece.find(RangeMark);
        unsigned long long low = 0;
        unsigned long long high = 0;
        // A piece without a dash is read into both ends, which makes it a range of one id.
        const bool read = dash == std::string_view::npos
                              ? Number(piece, ScanHighestId, low) && Number(piece, ScanHighestId, high)
                              : Number(piece.substr(0, dash), ScanHighestId, low) &&
                                    Number(piece.substr(dash + 1), ScanHighestId, high);
        if (!read) {
            error = IdsRefusal + std::string(text);
            return false;
        }
        // Catches a range from 0, such as 0-5, as well as a 0 alone.
        if (low == RtuBroadcastSlave) {
            error = IdsRefusal + std::string(text) + ": 0 is the broadcast address, which no slave answers";
            return false;
        }
        if (low > high) {
            error = IdsRefusal + std::string(text) + ": " + std::string(piece) + " runs downwards";
            return false;
        }
        // The counter is wider than an id, so it can step past 255 and end the loop; in an
        // unsigned char it would wrap to 0 and run on.
        for (unsigned long long id = low; id <= high; ++id) asked[id] = true;
    }
    ids.clear();
    for (unsigned id = 1; id <= ScanHighestId; ++id)
        if (asked[id]) ids.push_back(static_cast<unsigned char>(id));
    return true;
}

// Lets a request through only after each check in turn: readable hex, a known function, one that
// only reads, the exact length, and the protocol's limits. A scan sends the probe to each id at
// each setting, so a write let through here would reach the whole bus. pdu changes only on
// success.
bool ReadScanProbe(std::string_view hex, std::vector<unsigned char>& pdu, std::string& error)
{
    const std::string text(hex);
    std::vector<unsigned char> bytes(text.size() / 2 + 1);
    unsigned count = 0;
    if (text.empty() || ParseHexBytes(text.c_str(), bytes.data(), &count, static_cast<unsigned>(text.size()) + 1) != ParseOk ||
        count > RtuMaxFrame - RequestAround) {
        error = ProbeRefusal + text;
        return false;
    }
    bytes.resize(count);
    const ModbusFunction* function = FindModbusFunction(bytes[0]);
    if (!function) {
        error = "--probe must be a read, not function " + std::to_string(bytes[0]) + ", which this program does not know";
        return false;
    }
    // Must stay ahead of the length check, so that a write is refused as a write and not for its
    // number of bytes.
    if (!Reads(*function)) {
        error = "--probe must be a read, not " + FunctionText(*function);
        return false;
    }
    // The function table knows 43 by its code alone, but the code also carries other MEI types, so
    // the second byte is checked here.
    if (function->code == RtuDeviceIdentificationCode && (count < 2 || bytes[1] != RtuDeviceIdentificationMei)) {
        error = "--probe must be a read: of function 43 it takes read device identification, MEI type " +
                std::to_string(RtuDeviceIdentificationMei);
        return false;
    }
    // The frame it makes, to a slave the protocol allows.
    const std::vector<unsigned char> frame = ScanRequest(1, bytes);
    // The function's own length is compared with the frame made, so missing and surplus bytes are
    // both refused. In the message slave and CRC are taken off again: a length of 8 is told as 5
    // bytes. A length of 0 means that the frame is too short to tell, hence "more bytes".
    const unsigned length = RtuFrameLength(function->request, frame.data(), frame.size());
    if (length != frame.size()) {
        error = "--probe of " + FunctionText(*function) + " takes " +
                (length ? std::to_string(length - RequestAround) + " bytes" : std::string("more bytes")) + ", not " +
                std::to_string(count);
        return false;
    }
    // The length fits by now, so the fields can be held against the protocol's limits. Only the
    // first breach is told.
    const RtuViolations broken = FindRtuViolations(frame.data(), length, RtuRequest);
    if (broken.count) {
        char said[RtuViolationTextCapacity];
        error = "--probe breaks the protocol: " + std::string(said, WriteRtuViolation(broken.list[0], said));
        return false;
    }
    pdu = bytes;
    return true;
}

// Whether an answer shows that the slave is there. An exception does too, as a slave had to send
// it, except for codes 10 and 11, which a gateway sends in place of a slave it cannot reach. The
// CRC is not looked at here, so the frame must have been checked before.
bool ScanAnswerFinds(const unsigned char* answer, size_t count)
{
    if (count < RtuMinFrame) return false;
    if (!(answer[1] & RtuExceptionBit)) return true;
    return count >= RtuExceptionFrame && std::find(std::begin(GatewayExceptions), std::end(GatewayExceptions),
                                                   answer[2]) == std::end(GatewayExceptions);
}

// The frame to id: slave, PDU, CRC. The CRC is reckoned before its bytes are added, over all that
// stands before it, and goes out low byte first as Modbus RTU wants.
std::vector<unsigned char> ScanRequest(unsigned char id, const std::vector<unsigned char>& pdu)
{
    std::vector<unsigned char> frame;
    frame.reserve(pdu.size() + RequestAround);
    frame.push_back(id);
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    const std::array<unsigned char, 2> crc = ModbusCrc16(frame.data(), static_cast<unsigned>(frame.size()));
    frame.push_back(crc[1]);
    frame.push_back(crc[0]);
    return frame;
}

// Rounded up, so that a wait is not shorter than the characters take: 8 characters of 10 bits at
// 9600 are 8333.3 µs and give 8334. The product is kept in 64 bits, as 500 characters of 11 bits
// already make 5,500,000,000. baud must not be 0.
int64_t ScanLineTimeUs(unsigned characters, unsigned baud, unsigned bitsPerCharacter)
{
    const uint64_t bits = uint64_t{ characters } * bitsPerCharacter * SecondUs;
    return static_cast<int64_t>((bits + baud - 1) / baud);
}

// The most bytes an answer to this PDU may have, for the time to wait. It starts from the longest
// frame and comes down only where the function's table row gives a fixed length or a quantity to
// reckon from, so an unknown function or an empty PDU gets the full length.
unsigned ScanLongestAnswer(const std::vector<unsigned char>& pdu)
{
    const ModbusFunction* function = pdu.empty() ? nullptr : FindModbusFunction(pdu[0]);
    unsigned longest = RtuMaxFrame;
    if (function && function->answer.kind == RtuLengthFixed) {
        longest = function->answer.length;
    } else if (function && function->answer.kind == RtuLengthCountByte &&
               function->answerLimits.countRule == RtuCountOfRead && function->requestLimits.quantities[0].at) {
        // A read's answer holds the values its quantity asks for.
        const unsigned at = function->requestLimits.quantities[0].at - 1;  // in the PDU
        // A PDU cut off before its quantity's second byte keeps the longest frame instead of being
        // read past its end.
        if (at + 1 < pdu.size()) {
            const unsigned quantity = pdu[at] << 8 | pdu[at + 1];
            longest = std::min(RtuMaxFrame, function->answer.length + RtuValueBytes(function->values.kind, quantity));
        }
    }
    // A slave may refuse instead, so the wait is at least long enough for an exception.
    return std::max(longest, RtuExceptionFrame);
}

// The time of the request and of the longest answer, with the margin for the slave to think. A
// read of one register is 8 characters out and 7 back: 15 of 10 bits at 9600 take 15,625 µs, and
// the margin comes on top.
int64_t ScanDefaultTimeoutUs(const std::vector<unsigned char>& pdu, unsigned baud, unsigned bitsPerCharacter)
{
    const unsigned characters = static_cast<unsigned>(pdu.size()) + RequestAround + ScanLongestAnswer(pdu);
    return ScanLineTimeUs(characters, baud, bitsPerCharacter) + ScanTimeoutMarginUs;
}

unsigned ScanBitsPerCharacter(const ScanSetting& setting)
{
    // 8N1 comes to 10 bits, 8E1 and 8N2 to 11.
    constexpr unsigned StartAndData = 1 + 8;
    return StartAndData + Parities[setting.parity].bits + setting.stopBits;
}

std::string ScanSettingText(const ScanSetting& setting)
{
    if (setting.modbusTcp) return "Modbus/TCP";
    return std::to_string(setting.baud) + " 8" + Parities[setting.parity].letter + std::to_string(setting.stopBits);
}

bool ScanSettingsAlike(const ScanSetting& a, const ScanSetting& b)
{
    // Without parity a second stop bit looks the same as an idle line, so a receiver hears 8N1 and
    // 8N2 alike. With parity the stop bits must match here too.
    return a.baud == b.baud && a.parity == b.parity && (a.stopBits == b.stopBits || a.parity == ScanParityNone);
}

// Makes a setting of every rate with every parity. Rates come from the option, from the common
// ones for "all", or from the defaults; parities likewise, except that "all" without a parity
// tries the three of AllParities. Stop bits are always those of the defaults. settings is replaced
// only at the end, so a refusal leaves it as it was.
bool ReadScanSettings(std::string_view rates, std::string_view parities, const ScanSetting& defaults,
                      std::vector<ScanSetting>& settings, std::string& error)
{
    std::vector<unsigned> rateList;
    if (rates.empty()) {
        rateList.push_back(defaults.baud);
    } else if (rates == ScanAllWord) {
        rateList.assign(std::begin(ModbusCommonRates), std::end(ModbusCommonRates));
    } else {
        for (const std::string_view piece : Split(rates)) {
            unsigned long long rate = 0;
            // A rate of 0 must not get through, as ScanLineTimeUs divides by it.
            if (!Number(piece, MostRate, rate) || rate == 0) {
                error = RatesRefusal + std::string(rates);
                return false;
            }
            rateList.push_back(static_cast<unsigned>(rate));
        }
    }
    std::vector<ScanParity> parityList;
    if (parities.empty() && rates == ScanAllWord) {
        parityList.assign(std::begin(AllParities), std::end(AllParities));
    } else if (parities.empty()) {
        parityList.push_back(defaults.parity);
    } else {
        for (const std::string_view piece : Split(parities)) {
            const ParityRow* row = std::find_if(std::begin(Parities), std::end(Parities),
                                                [&](const ParityRow& p) { return p.word == piece; });
            if (row == std::end(Parities)) {
                error = ParitiesRefusal + std::string(parities);
                return false;
            }
            // The row's place in Parities is its ScanParity.
            parityList.push_back(static_cast<ScanParity>(row - Parities));
        }
    }
    std::vector<ScanSetting> read;
    for (const unsigned rate : rateList)
        for (const ScanParity parity : parityList) {
            const ScanSetting setting = { rate, parity, defaults.stopBits };
            // A pair given twice, as in 9600,9600, is scanned once, at its first place. Stop bits
            // need no comparing, as all the settings share them. Rates are the outer loop, so all
            // parities of a rate are tried before the next.
            if (std::none_of(read.begin(), read.end(), [&](const ScanSetting& s) {
                    return s.baud == rate && s.parity == parity;
                }))
                read.push_back(setting);
        }
    settings = read;
    return true;
}

int64_t ScanTimeoutUs(const ScanPlan& plan, const std::vector<unsigned char>& pdu, const ScanSetting& setting)
{
    // A plan's timeout of 0 means none was given; the wait then follows the request's length and
    // the setting's speed.
    return plan.timeoutUs ? plan.timeoutUs : ScanDefaultTimeoutUs(pdu, setting.baud, ScanBitsPerCharacter(setting));
}

// Adds up the setting at hand with the ids still left in it and each later one with all its ids:
// with 10 ids left of 247 and one more setting, 10 and then 247 times the cost of an id. Each id
// is reckoned as silent, waiting out its timeout, and the questions put to a slave once found are
// not counted. Past the last setting the result is 0.
int64_t ScanTimeLeftUs(const ScanPlan& plan, size_t at, size_t idsLeft)
{
    int64_t left = 0;
    for (size_t i = at; i < plan.settings.size(); ++i) {
        const ScanSetting& s = plan.settings[i];
        const unsigned probe = static_cast<unsigned>(plan.probe.size()) + RequestAround;
        const int64_t perId =
            ScanLineTimeUs(probe, s.baud, ScanBitsPerCharacter(s)) + ScanTimeoutUs(plan, plan.probe, s) + plan.intervalUs;
        left += static_cast<int64_t>(i == at ? idsLeft : plan.ids.size()) * perId;
    }
    return left;
}

// Read device identification last: a slave that does not know it may take
// its first bytes for a whole frame and the rest for the start of the next,
// and so miss the question after it.
const ScanQuestion ScanQuestions[6] = {
    { 17, { 17 }, 1 },
    { 1, { 1, 0, 0, 0, 1 }, 5 },
    { 2, { 2, 0, 0, 0, 1 }, 5 },
    { 3, { 3, 0, 0, 0, 1 }, 5 },
    { 4, { 4, 0, 0, 0, 1 }, 5 },
    { RtuDeviceIdentificationCode, { RtuDeviceIdentificationCode, RtuDeviceIdentificationMei, BasicDeviceId, 0 }, 4 },
};

// fromObject is 0 for the first request and then what AddScanDeviceId gives as next.
std::vector<unsigned char> ScanDeviceIdPdu(unsigned char fromObject)
{
    return { RtuDeviceIdentificationCode, RtuDeviceIdentificationMei, BasicDeviceId, fromObject };
}

// Sorts an answer by what it says of the function. Only the illegal function exception denies it;
// another, such as illegal data address, comes from a slave that knows the function and dislikes
// the request, so it counts as answered. A frame that is too short or of another function tells
// nothing.
ScanHeard ScanFunctionHeard(unsigned char code, const unsigned char* answer, size_t count)
{
    if (count < RtuMinFrame) return ScanUnheard;
    if (answer[1] == code) return ScanAnswered;
    if (answer[1] != (code | RtuExceptionBit) || count < RtuExceptionFrame) return ScanUnheard;
    return answer[2] == IllegalFunction ? ScanIllegalFunction : ScanAnswered;
}

bool ReadScanServerId(const unsigned char* answer, size_t count, ScanServerId& serverId)
{
    constexpr unsigned Code = 17;
    constexpr unsigned DataAt = 3;
    // The length test comes first, as it is what makes answer[1] and answer[2] readable. The byte
    // count must then match the frame exactly.
    if (count < DataAt + CrcBytes || answer[1] != Code || count != DataAt + answer[2] + CrcBytes) return false;
    const std::string_view data(reinterpret_cast<const char*>(answer + DataAt), answer[2]);
    // One mark is a NUL, so the set is passed with its size; as a plain C string it would end
    // there.
    const char runMarks[] = { static_cast<char>(RunOff), static_cast<char>(RunOn) };
    // The length of an id is up to the device, so the run indicator is found as the first 00 or FF
    // after it. The search starts at the second byte, so an id of one byte that is itself 00 or FF
    // is not taken for it: 11 FF 41 42 gives id 11, run on and data "AB". Without a mark all of
    // the data is the id.
    const size_t run = data.find_first_of(std::string_view(runMarks, sizeof runMarks), 1);
    ScanServerId read;
    read.id = data.substr(0, run);
    read.hasRun = run != std::string_view::npos;
    if (read.hasRun) {
        read.run = static_cast<unsigned char>(data[run]);
        read.data = data.substr(run + 1);
    }
    serverId = read;
    return true;
}

std::string ScanServerIdText(const ScanServerId& serverId)
{
    if (serverId.id.empty()) return "server id: none";
    // An id of one byte is told as a number, 11 hex as 17; a longer one as text or hex.
    std::string text = "server id " + (serverId.id.size() == 1 ? std::to_string(static_cast<unsigned char>(serverId.id[0]))
                                                               : Shown(serverId.id));
    if (serverId.hasRun) text += serverId.run == RunOn ? ", run on" : ", run off";
    if (!serverId.data.empty()) text += ", " + Shown(serverId.data);
    return text;
}

// Takes the objects of one answer into the identity and says whether to ask again, and from where.
// It works on a copy that replaces identity only when the whole answer holds together, so a bad
// answer loses nothing gathered earlier.
ScanDeviceIdStep AddScanDeviceId(const unsigned char* answer, size_t count, unsigned char fromObject,
                                 ScanIdentity& identity, unsigned char& next)
{
    // Address, 43, MEI type, read device id code, conformity, more follows,
    // next object id, number of objects; then id, length and value each.
    constexpr size_t MoreAt = 5;
    constexpr size_t NextAt = 6;
    constexpr size_t CountAt = 7;
    constexpr size_t ObjectsAt = 8;
    if (count < ObjectsAt + CrcBytes || answer[1] != RtuDeviceIdentificationCode || answer[2] != RtuDeviceIdentificationMei)
        return ScanDeviceIdBad;
    const size_t end = count - CrcBytes;
    ScanIdentity read = identity;
    size_t at = ObjectsAt;
    for (unsigned object = 0; object < answer[CountAt]; ++object) {
        // First the object's two header bytes must fit before the CRC, and only then is its length
        // read and checked the same way.
        if (at + 2 > end || at + 2 + answer[at + 1] > end) return ScanDeviceIdBad;
        const unsigned char id = answer[at];
        // Objects past the basic three are stepped over, and one that comes again keeps its first
        // value.
        if (id < ScanBasicObjects && !read.has[id]) {
            read.has[id] = true;
            read.objects[id].assign(reinterpret_cast<const char*>(answer + at + 2), answer[at + 1]);
        }
        at += 2 + answer[at + 1];
    }
    // Bytes left between the last object and the CRC mean that the count and the lengths do not
    // fit the frame, so none of it is taken.
    if (at != end) return ScanDeviceIdBad;
    identity = read;
    const unsigned char after = answer[NextAt];
    // The next object must lie beyond the one asked from, or a slave that keeps naming the same
    // one would be asked forever. As it must also be a basic one, starting from 0 takes three
    // requests at most: from 0, 1 and 2.
    if (answer[MoreAt] != MoreFollow || after <= fromObject || after >= ScanBasicObjects) return ScanDeviceIdDone;
    next = after;
    return ScanDeviceIdAgain;
}

std::string ScanIdentityText(const ScanIdentity& identity)
{
    constexpr const char* Names[ScanBasicObjects] = { "vendor", "product", "version" };
    std::string text;
    // Tells only the objects the device gave. One given but empty is still listed, as "".
    for (unsigned i = 0; i < ScanBasicObjects; ++i)
        if (identity.has[i]) text += (text.empty() ? "" : ", ") + std::string(Names[i]) + " " + Shown(identity.objects[i]);
    return text;
}

void AddScanFunction(ScanFound& found, unsigned char code, ScanHeard heard)
{
    if (heard != ScanAnswered) return;
    // The list is kept in rising order without repeats, which this search relies on; an answer
    // heard again for a code changes nothing.
    const auto at = std::lower_bound(found.functions.begin(), found.functions.end(), code);
    if (at == found.functions.end() || *at != code) found.functions.insert(at, code);
}

std::vector<std::string> ScanHeardTwiceNotes(const std::vector<ScanFound>& found)
{
    std::vector<std::string> notes;
    // A note reads "id 5 answers at 9600 8N1 and 19200 8N1: the same device heard twice, or two
    // devices". The scan cannot tell which, so both are said.
    for (const auto& [id, settings] : HeardTwice(found)) {
        const std::string heard = settings.size() == 2 ? "the same device heard twice, or two devices"
                                                       : "the same device heard " + std::to_string(settings.size()) +
                                                             " times, or several devices";
        notes.push_back("id " + std::to_string(id) + " answers at " + Listed(settings) + ": " + heard);
    }
    return notes;
}

// The report for people: the rows, the notes on ids heard at several settings, and a closing line
// on the whole scan. Where nothing was found, only the closing line is written.
std::string ScanTableText(const std::vector<ScanFound>& found, const ScanSummary& summary)
{
    std::string text;
    const std::vector<const ScanFound*> rows = Rows(found);
    if (!rows.empty()) {
        struct Line {
            std::string id, setting, answer, functions, identity;
        };
        // The headings are a line like the others, so the widths take them in too.
        std::vector<Line> lines = { { "id", "setting", "answer", "functions", "identity" } };
        for (const ScanFound* f : rows)
            lines.push_back({ std::to_string(f->id), RowSetting(found, *f), Milliseconds(f->answerUs) + " ms",
                              FunctionsText(f->functions), IdentityColumn(*f) });
        // Four widths for five columns: the identity comes last and needs no padding.
        size_t width[4] = {};
        for (const Line& l : lines) {
            width[0] = std::max(width[0], l.id.size());
            width[1] = std::max(width[1], l.setting.size());
            width[2] = std::max(width[2], l.answer.size());
            width[3] = std::max(width[3], l.functions.size());
        }
        for (const Line& l : lines) {
            // The id and the time right-aligned, the rest left.
            text += std::string(width[0] - l.id.size(), ' ') + l.id + "  " + l.setting +
                    std::string(width[1] - l.setting.size() + 2, ' ') + std::string(width[2] - l.answer.size(), ' ') +
                    l.answer + "  " + l.functions + std::string(width[3] - l.functions.size() + 2, ' ') + l.identity +
                    "\n";
        }
        for (const std::string& note : ScanHeardTwiceNotes(found)) text += note + "\n";
    }
    // Slaves, not rows, are counted, so the number can be lower than the lines above it.
    const size_t slaves = SlavesFound(found);
    const std::string at = summary.settings.size() == 1 ? ScanSettingText(summary.settings[0])
                                                        : std::to_string(summary.settings.size()) + " settings";
    text += summary.stopped ? "stopped: " : "";
    text += slaves == 0   ? std::string("no slave answered")
            : slaves == 1 ? std::string("1 slave answered")
                          : std::to_string(slaves) + " slaves answered";
    text += ", of " + std::to_string(summary.ids) + (summary.ids == 1 ? " id" : " ids") + " at " + at +
            "; the scan held the line " + Seconds(summary.lineUs) + " s\n";
    return text;
}

// One JSON object on each line: one for each row of the table, then a summary, which is written
// even when nothing was found. A reader can thus take the lines one by one.
std::string ScanJsonRecords(const std::vector<ScanFound>& found, const ScanSummary& summary)
{
    constexpr const char* ObjectKeys[ScanBasicObjects] = { "vendor", "product", "version" };
    std::string json;
    for (const ScanFound* f : Rows(found)) {
        json += "{\"slave\":" + std::to_string(f->id) + ",\"setting\":" + JsonString(RowSetting(found, *f)) +
                ",\"answer_ms\":" + Milliseconds(f->answerUs, "%.3f") + ",\"functions\":[";
        for (size_t i = 0; i < f->functions.size(); ++i) json += (i ? "," : "") + std::to_string(f->functions[i]);
        json += "]";
        // A part the slave did not give is left out rather than written empty.
        if (f->hasServerId) {
            const ScanServerId& s = f->serverId;
            json += ",\"server_id\":{";
            // A server id of one byte as its number, a longer one as its bytes.
            if (!s.id.empty())
                json += "\"id\":" + (s.id.size() == 1 ? std::to_string(static_cast<unsigned char>(s.id[0])) : JsonString(s.id));
            // The comma can stand first because ReadScanServerId finds no run indicator or data
            // without an id of at least one byte before them.
            if (s.hasRun) json += ",\"run\":" + std::string(s.run == RunOn ? "\"on\"" : "\"off\"");
            if (!s.data.empty()) json += ",\"data\":" + JsonString(Unpadded(s.data));
            json += "}";
        }
        if (f->identity.Any()) {
            json += ",\"identity\":{";
            // Any of the objects may be missing, so the first one written is tracked for the
            // commas; the index would not do.
            bool first = true;
            for (unsigned i = 0; i < ScanBasicObjects; ++i)
                if (f->identity.has[i]) {
                    json += (first ? "\"" : ",\"") + std::string(ObjectKeys[i]) + "\":" + JsonString(Unpadded(f->identity.objects[i]));
                    first = false;
                }
            json += "}";
        }
        json += "}\n";
    }
    json += "{\"summary\":{\"slaves\":" + std::to_string(SlavesFound(found)) + ",\"ids\":" + std::to_string(summary.ids) +
            ",\"settings\":[";
    for (size_t i = 0; i < summary.settings.size(); ++i)
        json += (i ? "," : "") + JsonString(ScanSettingText(summary.settings[i]));
    json += "],\"line_s\":" + Seconds(summary.lineUs) + ",\"stopped\":" + (summary.stopped ? "true" : "false") +
            ",\"heard_twice\":[";
    bool first = true;
    // The same ids and settings as the notes under the table, here as lists.
    for (const auto& [id, settings] : HeardTwice(found)) {
        json += (first ? "" : ",") + std::string("{\"slave\":") + std::to_string(id) + ",\"settings\":[";
        for (size_t i = 0; i < settings.size(); ++i) json += (i ? "," : "") + JsonString(settings[i]);
        json += "]}";
        first = false;
    }
    return json + "]}}\n";
}

std::string ScanProgressText(const ScanProgress& progress)
{
    // When position and id are equal, as in a scan from 1 up, one number says it: "id 17 of 247".
    // Otherwise both are given: "id 40, 3 of 10".
    const std::string where = progress.position == progress.id
                                  ? "id " + std::to_string(progress.id) + " of " + std::to_string(progress.count)
                                  : "id " + std::to_string(progress.id) + ", " + std::to_string(progress.position) +
                                        " of " + std::to_string(progress.count);
    return ScanSettingText(progress.setting) + ": " + where + ", " + std::to_string(progress.found) + " found, " +
           About(progress.leftUs) + " left";
}

std::string ScanProgressRedraw(const std::string& text, size_t lastLength)
{
    // Goes back to the line's start and writes over the last text. Spaces cover what a longer one
    // left: after 60 characters a text of 55 gets 5. lastLength is the length of the last text
    // alone, without its padding.
    return "\r" + text + (lastLength > text.size() ? std::string(lastLength - text.size(), ' ') : std::string());
}

// For progress told in separate lines: true when another tenth of the work has been passed since
// the last time, which tenth holds between calls and which starts at 0.
bool ScanProgressLineDue(size_t done, size_t total, unsigned& tenth)
{
    constexpr unsigned Tenths = 10;
    // Of 247 ids, 24 done is 240 / 247 = 0 tenths and 25 done is 250 / 247 = 1. done is held to
    // total, and a total of 0 counts as finished. A jump over several tenths makes one line due,
    // not several.
    const unsigned now = total ? static_cast<unsigned>(std::min(done, total) * Tenths / total) : Tenths;
    if (now <= tenth) return false;
    tenth = now;
    return true;
}
