// Finding the slaves on a bus (--scan): which ids are asked, what each is
// asked, how long its answer is waited for, the line settings tried in
// turn, what a slave found is asked next and what its answers say, and
// how the progress and the result are shown. Plain functions over values:
// the line, its clock and the exchange belong to the caller.
//
//   - Ids (--slaves): N, N-M, or a list of them ("1-10,17,200-247"), from
//     1 to 255, each asked once, lowest first; 1-247 where none are given.
//     248 to 255 are reserved but some devices use them, so they are asked
//     where a list names them. 0, the broadcast address, is refused: no
//     slave answers it.
//   - The probe: read holding register 0, quantity 1, or the PDU given as
//     hex (--probe: function code and data, without slave or CRC). It must
//     be a read: a function the table (modbus_functions.h) keeps from
//     broadcasts, whose request carries no values to write (so not 23,
//     read/write multiple registers), and for 43 the MEI type of read
//     device identification. Its length and quantities must keep the
//     protocol. Any answer whose CRC checks, an exception too, shows a
//     slave there, but a gateway's exception for a slave behind it that
//     did not answer.
//   - The timeout per id, where not given: the probe's and its longest
//     answer's time on the line, plus 50 ms.
//   - Settings (--baud, --parity): a rate, a list of them or all (the
//     common rates, line_rates.h), each with a parity, a list of them, or
//     where --baud all is not given one, even, none and odd; rate by rate,
//     each rate's parities in the order given.
//   - A slave found is asked report server id (17), read device
//     identification (43/14, the basic objects, again from the next object
//     while more follow), and reads of functions 1 to 4 at address 0,
//     quantity 1. A function answered, by an exception too unless it is
//     illegal function, is one the slave has.
//   - Texts a device sends are shown in double quotes where printable (the
//     NULs that end them are padding, left out), else as hex.
//   - A slave heard at two settings is said so: the same device heard
//     twice, or two devices. No parity with one stop bit or two is one
//     setting: a receiver reads only the first stop bit.
// No window system, no platform.
#ifndef DULMEX_MODBUS_SLAVE_SCAN_H
#define DULMEX_MODBUS_SLAVE_SCAN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "modbus_functions.h"

// ---- Which ids

// The highest id asked for where a list names it.
constexpr unsigned ScanHighestId = 255;
constexpr std::string_view ScanDefaultIds = "1-247";

// Reads a --slaves text into ids, lowest first, each once. False, with
// error set to what was wrong and ids left as they were, where it is
// refused.
bool ReadScanIds(std::string_view text, std::vector<unsigned char>& ids, std::string& error);

// ---- The probe

// Read holding register 0, quantity 1.
constexpr unsigned char ScanDefaultProbe[] = { 3, 0, 0, 0, 1 };

// Reads a --probe text (hex pairs, spaces between them or not) into its
// PDU. False, with error set and pdu left as it was, where it is refused.
bool ReadScanProbe(std::string_view hex, std::vector<unsigned char>& pdu, std::string& error);

// Whether the probe's answer (a frame of the id asked whose CRC checks,
// CRC and all) shows a slave there: an answer or an exception, but not
// gateway path unavailable or gateway target device failed to respond,
// which a gateway sends for a slave that is not there.
bool ScanAnswerFinds(const unsigned char* answer, size_t count);

// The request frame for id: id, the PDU and its CRC, low byte first.
std::vector<unsigned char> ScanRequest(unsigned char id, const std::vector<unsigned char>& pdu);

// ---- Time on the line

// Allowed past the time on the line for the slave to answer.
constexpr int64_t ScanTimeoutMarginUs = 50000;

// The time characters take on a line of that rate and bits a character,
// rounded up to the microsecond.
int64_t ScanLineTimeUs(unsigned characters, unsigned baud, unsigned bitsPerCharacter);

// The longest answer a request of this PDU can get, CRC and all: a read's
// by its quantity, a fixed answer's length, else the longest frame; never
// shorter than an exception.
unsigned ScanLongestAnswer(const std::vector<unsigned char>& pdu);

// The default timeout for a request of this PDU: its frame's and its
// longest answer's time on the line, plus ScanTimeoutMarginUs.
int64_t ScanDefaultTimeoutUs(const std::vector<unsigned char>& pdu, unsigned baud, unsigned bitsPerCharacter);

// ---- Settings

// In the order of SerialParity (serial_line.h), which the line takes.
enum ScanParity { ScanParityNone, ScanParityEven, ScanParityOdd };

struct ScanSetting {
    unsigned baud;
    ScanParity parity;
    unsigned stopBits;  // 1 or 2
    // Asked of a Modbus/TCP server: no serial setting of its own, the
    // rate only what the timeout is reckoned at.
    bool modbusTcp = false;
};

// A start bit, 8 data bits, the parity bit where there is one, the stop
// bits, as the line counts them.
unsigned ScanBitsPerCharacter(const ScanSetting& setting);

// "19200 8E1", as the line's settings are written.
std::string ScanSettingText(const ScanSetting& setting);

// Whether a receiver can tell the two apart: not where only the stop bits
// differ and neither has parity.
bool ScanSettingsAlike(const ScanSetting& a, const ScanSetting& b);

// Reads --baud and --parity texts into the settings to scan, in order.
// rates: a rate, rates separated by commas, or all; empty where not given:
// defaults.baud. parities: likewise even, none or odd; empty where not
// given: defaults.parity, or with all every parity. The stop bits are
// defaults'. A setting given twice is scanned once. False, with error set
// and settings left as they were, where a text is refused.
constexpr std::string_view ScanAllWord = "all";  // every common rate, each at every parity
bool ReadScanSettings(std::string_view rates, std::string_view parities, const ScanSetting& defaults,
                      std::vector<ScanSetting>& settings, std::string& error);

// ---- What a scan is

struct ScanPlan {
    std::vector<unsigned char> ids;
    std::vector<unsigned char> probe;    // the PDU
    std::vector<ScanSetting> settings;
    int64_t timeoutUs = 0;               // per request; 0 for the default at each setting
    int64_t intervalUs = 0;              // more quiet between probes than the protocol's
};

// The timeout of a request of this PDU at the setting: the plan's, or the
// default.
int64_t ScanTimeoutUs(const ScanPlan& plan, const std::vector<unsigned char>& pdu, const ScanSetting& setting);

// How long the rest of the scan may take: idsLeft ids at settings[at] and
// every id at the settings after it, each its probe's time on the line,
// the timeout and the interval.
int64_t ScanTimeLeftUs(const ScanPlan& plan, size_t at, size_t idsLeft);

// ---- What a slave found is asked

struct ScanQuestion {
    unsigned char code;  // the function asked
    unsigned char pdu[5];
    unsigned size;
};

// Report server id, reads of 1 to 4 at address 0, quantity 1, and read
// device identification from object 0, in that order.
extern const ScanQuestion ScanQuestions[6];

// Read device identification of the basic objects from fromObject on.
std::vector<unsigned char> ScanDeviceIdPdu(unsigned char fromObject);

// What an answer (a frame whose CRC checks, CRC and all; none where count
// is 0) says of the function asked.
enum ScanHeard { ScanAnswered, ScanIllegalFunction, ScanUnheard };
ScanHeard ScanFunctionHeard(unsigned char code, const unsigned char* answer, size_t count);

// ---- What the answers say

// Report server id's data: the server id, the run indicator (00 off, FF
// on) and the device's own data. The server id's length is the device's
// own: it is the bytes before the first 00 or FF after the first byte, the
// run indicator, or all of them where none is.
struct ScanServerId {
    std::string id;
    bool hasRun = false;
    unsigned char run = 0;
    std::string data;
};

// Reads the answer of function 17. False where it is not one (another
// function, an exception, a byte count that does not fit the frame).
bool ReadScanServerId(const unsigned char* answer, size_t count, ScanServerId& serverId);

// "server id 17, run on, "PLC-17"": what the answer held, a server id of
// one byte as a number.
std::string ScanServerIdText(const ScanServerId& serverId);

// Read device identification's basic objects: vendor name (object 0),
// product code (1) and version (2).
constexpr unsigned ScanBasicObjects = 3;
struct ScanIdentity {
    bool has[ScanBasicObjects] = {};
    std::string objects[ScanBasicObjects];

    bool Any() const { return has[0] || has[1] || has[2]; }
};

enum ScanDeviceIdStep {
    ScanDeviceIdDone,   // the objects are in
    ScanDeviceIdAgain,  // more follow: ask again from next
    ScanDeviceIdBad     // not an answer of read device identification
};

// Adds the objects of an answer to a request from fromObject. More follow
// only where the next object is past fromObject, so that a device that
// names the same one again is not asked for ever.
ScanDeviceIdStep AddScanDeviceId(const unsigned char* answer, size_t count, unsigned char fromObject,
                                 ScanIdentity& identity, unsigned char& next);

// "vendor "Dulmex", product "P-200", version "1.4"": the objects given.
std::string ScanIdentityText(const ScanIdentity& identity);

// ---- What was found

struct ScanFound {
    unsigned char id;
    ScanSetting setting;
    int64_t answerUs;                     // from the probe's end to its answer's first byte
    std::vector<unsigned char> functions;  // those it has, lowest first
    bool hasServerId = false;
    ScanServerId serverId;
    ScanIdentity identity;
};

// Adds code to the functions found where heard says the slave has it.
void AddScanFunction(ScanFound& found, unsigned char code, ScanHeard heard);

struct ScanSummary {
    size_t ids;                         // in the list
    std::vector<ScanSetting> settings;  // scanned, the last perhaps in part
    int64_t lineUs;                     // how long the scan held the line
    bool stopped;                       // stopped before its end (Ctrl-C)
};

// "id 17 answers at 9600 8N1 and 38400 8E1: the same device heard twice,
// or two devices", for each id heard at settings a receiver tells apart.
std::vector<std::string> ScanHeardTwiceNotes(const std::vector<ScanFound>& found);

// The table of slaves found, in the order found, a line each (one for
// settings alike), the notes of slaves heard twice, and a line that sums
// the scan up.
std::string ScanTableText(const std::vector<ScanFound>& found, const ScanSummary& summary);

// The same as JSON Lines: a record per slave and setting, then the summary.
std::string ScanJsonRecords(const std::vector<ScanFound>& found, const ScanSummary& summary);

// ---- Progress

struct ScanProgress {
    ScanSetting setting;
    unsigned char id;
    size_t position;  // of the id in the list, from 1
    size_t count;     // ids in the list
    size_t found;     // slaves found so far
    int64_t leftUs;   // ScanTimeLeftUs
};

// "19200 8E1: id 37 of 247, 2 found, about 12 s left"; where the id is not
// its place in the list, "id 205, 13 of 59".
std::string ScanProgressText(const ScanProgress& progress);

// For a terminal: the text drawn over the last one, lastLength characters
// long, from the line's start.
std::string ScanProgressRedraw(const std::string& text, size_t lastLength);

// Elsewhere a plain line at each tenth of the scan: whether one is due at
// done of total steps, where tenth is the last one told (0 at the start).
bool ScanProgressLineDue(size_t done, size_t total, unsigned& tenth);

#endif
