// The command line of dulmex-crc, as one table with a row an option: its
// name; its value (as --help names it, the words it takes, its default);
// the rules it keeps with the rest of the line; its help text; how its value
// is read, and what it marks as given; how Wireshark's settings offer it.
// The parser, the refusals, --help, the extcap settings, the manual's check
// and the tests all read the table; adding an option is adding its row. A
// refusal says what was wrong, for the tool to print with its usage.
#ifndef DULMEX_CLI_OPTIONS_H
#define DULMEX_CLI_OPTIONS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "packet_times.h"
#include "exchange.h"
#include "frame_values.h"
#include "register_values.h"
#include "serial_line.h"
#include "tcp_line.h"

// Value to Serve are the tool's own; the rest answer Wireshark's extcap calls
// (extcap.h) and install the tool where Wireshark looks for them.
enum class Mode { Value, Wire, Frame, Check, Frames, Send, Scan, Serve, ExtcapInterfaces, ExtcapDlts, ExtcapConfig, ExtcapCapture, InstallExtcap };

// What the command line asks for. ReadToolOptions sets all of it: what the
// line does not give, its row's default (a zero here is the default of an
// option whose row has none).
struct ToolOptions {
    Mode mode = Mode::Value;
    bool binary = false;
    bool help = false;
    bool version = false;
    // The hex arguments, joined by spaces.
    bool haveText = false;
    std::string text;
    // Listening to a serial line (--port), and how.
    std::string port;
    SerialSettings serial = {};
    bool lineGiven = false;         // --baud, --parity or --stop-bits was given
    // Or a TCP connection, its address as typed: to a gateway that carries
    // the RTU frames as they are (--rtu-over-tcp), connected again after a
    // reset where asked (--reconnect), or to a Modbus/TCP server (--tcp).
    bool rtuOverTcp = false;
    bool modbusTcp = false;
    TcpAddress tcp = {};
    bool reconnect = false;
    // Found by listening: the rate (--baud auto, from autoRates where listed,
    // else the usual ones) and the parity (--parity auto, or --baud auto
    // without --parity); --detect-only stops once they are.
    bool autoBaud = false;
    std::vector<unsigned> autoRates;
    bool autoParity = false;
    bool parityGiven = false;
    bool detectOnly = false;
    int64_t gapUs = 0;              // 0: the protocol's
    unsigned long long count = 0;   // 0: no end
    std::string save;
    // Capture files: standard input is pcap or pcapng (--pcap); the items
    // written as pcapng ("-": standard output), or as JSON Lines.
    bool pcapIn = false;
    bool mbap = false;              // --frames reads Modbus/TCP's ADUs (--mbap)
    PacketStamp packetTime = PacketStampUnknown;  // --packet-time: how its packets are stamped
    std::string pcapngOut;
    std::string wiresharkOut;       // the same, in the form Wireshark decodes with no setup
    bool json = false;
    // A summary per slave and function code instead of the items, and how
    // long a request waits for its answer where there are times.
    bool stats = false;
    int64_t timeoutUs = 0;
    // Talking to a device (--send): the bytes as typed, and the time from
    // the start of one round of the requests to the next's (0: as soon as
    // the line is quiet), given to poll until stopped where --count is not.
    bool asIs = false;
    int64_t intervalUs = 0;
    bool intervalGiven = false;
    unsigned retries = 0;            // sent again where no answer or a bad one came
    AdapterEcho echo = EchoUnknown;  // the adapter reads back what it sends: told, or found
    SerialRs485 rs485;               // the kernel's RS-485 mode, and its RTS delays
    int64_t turnaroundUs = 0;        // the line watched after a broadcast; with --serve, the least before an answer
    bool turnaroundGiven = false;
    bool timeoutGiven = false;
    // Being slaves (--serve): the slaves played, in the order given; the
    // register map, the values file and the identity given, each as typed;
    // the faults' rules, each checked as read; where the map's values go
    // back at the end.
    std::vector<unsigned char> servedSlaves;
    std::string registersPath;
    std::string identity;
    std::vector<std::string> faults;
    std::string saveValues;
    // Finding the slaves on a bus (--scan): the ids asked, the probe (empty
    // for the default), and --baud's and --parity's texts as typed, which
    // may list settings to scan in turn (then settingsListed).
    std::vector<unsigned char> scanIds;
    std::vector<unsigned char> probe;
    std::string baudText;
    std::string parityText;
    bool settingsListed = false;
    // Wireshark's extcap calls: the interface they name, the fifo a capture
    // writes to, its filter, and whether it writes the exact form
    // (--pcapng's) rather than the decoded one (--wireshark's).
    std::string extcapInterface;
    std::string fifo;
    bool filterGiven = false;
    std::string captureFilter;
    bool exactForm = false;
    // Only the frames of these slaves (256 flags), or every item (empty).
    std::vector<bool> slaves;
    // Registers read as values: as one type (--as), or by the names of a
    // register map (--map FILE). What reads them, the map loaded, is made
    // once the command line is read and before anything else is
    // (RunDulmexCrc): for --frames where asked, for --send always, as its
    // requests may be words; nullptr for none.
    bool asGiven = false;
    RegisterType asType;
    std::string mapFile;
    std::shared_ptr<FrameValues> values;
};

// A rule an option keeps with the rest of the command line, and what it
// asks of it. A line that breaks one is refused with the rule's text, which
// names the options that keep it, from their rows. The rules are checked in
// this order, so that of several faults the same one is named every time.
enum class OptionRule : unsigned char {
    None,
    OneLine,           // at most one of --port, --rtu-over-tcp and --tcp
    ReadsCapture,      // --frames reading standard input: no hex arguments
    Listens,           // the same and no --binary, or --send
    ReadsCaptureFile,  // the same as ReadsCapture, and neither --binary nor --port
    ReadsAdus,         // --frames, from standard input or the arguments: no --pcap, no line
    WritesItems,       // --frames or --send
    SummaryOnStdout,   // neither --pcapng - nor --wireshark -
    ItemsOnStdout,     // the same, with a text of its own
    PacketsOnStdout,   // not both --pcapng - and --wireshark -
    GoesWithPort,      // a line (--port, --rtu-over-tcp, --tcp), or a capture for Wireshark
    SetsLine,          // input with times: a line or --pcap
    WaitsForAnswers,   // the same, named after the line's settings
    StampsPackets,     // --pcap
    TalksToDevice,     // a line
    ScansBus,          // --port, named after the scan
    GoesWithSend,      // --send
    GoesWithScan,      // --scan
    SpacesRequests,    // --send or --scan
    SumsItems,         // not --scan
    ListensNotToTcp,   // not --frames: Modbus/TCP is not listened to
    SpeaksModbusTcp,   // --send
    TalksRtu,          // not --tcp: Modbus/TCP has no CRC and no echo
    SetsSerialPort,    // not a TCP line
    Reconnects,        // --frames --rtu-over-tcp
    TalksOnLine,       // --send or --serve
    ServesLine,        // --port, for --serve
    NamesSlaves,       // --slave, for --serve
    GoesWithServe,     // --serve
    GoesWithMap,       // --map
    NamesInterface,    // --extcap-interface
    CapturesToFifo,    // --fifo
    GoesWithCapture,   // --capture
    FindsLine,         // auto only with --frames --port, or a capture for Wireshark
    StopsOnceFound,    // --baud auto or --parity auto
    ListsSettings,     // lists of settings only with --scan
    ReadsValues,       // --frames or --send
    NamesValues,       // --frames, --send or --serve
    End
};

// The text a line that breaks the rule is refused with ("--gap, --count and
// --save go with --port"); empty for None and End.
std::string OptionRefusal(OptionRule rule);

// A word an option's value may be: what it stands for to the option's
// reader, and how Wireshark's settings show it.
struct OptionWord {
    const char* word;     // "even"
    const char* display;  // "Even"
    int meaning;
};

// An option's value. Its default is given once, here: as typed, where a
// value says it ("1000"; read before the command line, and offered to
// Wireshark as chosen), or in words where none can (the protocol's gap).
struct OptionValue {
    const char* name = nullptr;          // as --help names it ("MS"); nullptr: its words, joined by |, or no value
    const OptionWord* words = nullptr;   // the words it takes, up to one whose word is nullptr; nullptr for none
    const char* byDefault = nullptr;     // "1000"; nullptr for none
    const char* defaultWords = nullptr;  // "3.5 characters, ..."; nullptr for none
};

// How Wireshark's settings (extcap.h) offer an option: its label and
// tooltip, and a choice of these numbers (up to a 0) and then its words, or,
// with neither, a field its validation pattern checks.
struct ExtcapOffer {
    const char* display;      // "Baud rate"
    const char* tooltip;      // nullptr for none
    const unsigned* numbers;  // nullptr for none
    const char* validation;   // nullptr for none
};

struct ToolOptionRow {
    const char* name;         // "--baud"
    OptionValue value;        // {} for none
    OptionRule rules[4];      // what it must go with
    unsigned helpColumn;      // where its help text starts in --help
    // Its lines in --help, the later ones indented; {default} stands for
    // its default, {offered} for the options Wireshark's settings offer.
    const char* help;
    // Sets what the option asks for from its value (empty for none);
    // false, with why set to what is wrong after the option's name ("takes
    // milliseconds above 0, not 0"), where the value is refused. nullptr
    // for an option that only marks.
    bool (*read)(ToolOptions& options, const std::string& value, std::string& why);
    bool ToolOptions::*marks[2] = {};  // set where the option is given
    bool mode = false;            // one of the modes, of which one line takes one
    const ExtcapOffer* extcap = nullptr;  // nullptr: not offered
};

// The rows, in the order --help lists them.
extern const ToolOptionRow ToolOptionRows[];
extern const size_t ToolOptionCount;

// The usage lines, printed with a refusal and before --help's text.
extern const char ToolUsage[];

// Everything --help prints: the usage, then each row's help.
std::string ToolHelp();

// The row's value as --help names it ("MS", "even|odd|none|auto"); empty
// for none.
std::string OptionValueName(const ToolOptionRow& row);

// The row's default as its help and the manual state it ("1000", "3.5
// characters, ..."); empty for none.
std::string OptionDefault(const ToolOptionRow& row);

// A text of the row (its help, its tooltip) with {default} and {offered}
// spelled out.
std::string OptionText(const ToolOptionRow& row, const char* text);

// Reads argv (argv[0] the program's name). Returns false, with error set to
// what is wrong ("--baud takes a rate in bits a second, not 0"), when the
// line is refused.
bool ReadToolOptions(int argc, char** argv, ToolOptions& options, std::string& error);

#endif
