// The command line of dulmex-crc, as one table with a row an option: its
// name, its value and how that is read, what it must go with, its help text
// and what it sets. The parser, the refusals, --help and the tests all read
// the table; adding an option is adding its row. A refusal says what was
// wrong, for the tool to print with its usage.
#ifndef DULMEX_CLI_OPTIONS_H
#define DULMEX_CLI_OPTIONS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "exchange.h"
#include "serial_line.h"

// Value to Send are the tool's own; the rest answer Wireshark's extcap calls
// (extcap.h) and install the tool where Wireshark looks for them.
enum class Mode { Value, Wire, Frame, Check, Frames, Send, ExtcapInterfaces, ExtcapDlts, ExtcapConfig, ExtcapCapture, InstallExtcap };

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
    SerialSettings serial = SerialDefaults;
    bool lineGiven = false;         // --baud, --parity or --stop-bits was given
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
    std::string pcapngOut;
    std::string wiresharkOut;       // the same, in the form Wireshark decodes with no setup
    bool json = false;
    // A summary per slave and function code instead of the items, and how
    // long a request waits for its answer where there are times.
    bool stats = false;
    int64_t timeoutUs = 1000000;
    // Talking to a device (--send): the bytes as typed, and the time from
    // the start of one round of the requests to the next's (0: as soon as
    // the line is quiet), given to poll until stopped where --count is not.
    bool asIs = false;
    int64_t intervalUs = 1000000;
    bool intervalGiven = false;
    unsigned retries = 0;            // sent again where no answer or a bad one came
    AdapterEcho echo = EchoUnknown;  // the adapter reads back what it sends: told, or found
    SerialRs485 rs485;               // the kernel's RS-485 mode, and its RTS delays
    int64_t turnaroundUs = 100000;   // the line watched after a broadcast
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
};

// What an option needs of the rest of the command line, as flags; a rule of
// a row names them and the refusal that says so.
enum OptionNeeds : unsigned {
    NeedsFrames = 1u << 0,        // --frames
    NeedsNoHexText = 1u << 1,     // no hex arguments
    NeedsNoBinary = 1u << 2,      // no --binary
    NeedsNoPort = 1u << 3,        // no --port
    NeedsPort = 1u << 4,          // --port
    NeedsTimes = 1u << 5,         // --port or --pcap: input with times
    NeedsOwnStdout = 1u << 6,     // standard output not taken by --pcapng - or --wireshark -
    NeedsSending = 1u << 7,       // --send
    OrSending = 1u << 8,          // the rule holds outright with --send
    NeedsNoPacketsStdout = 1u << 9, // not both --pcapng - and --wireshark -
    NeedsExtcapInterface = 1u << 10,  // --extcap-interface
    NeedsExtcapCapture = 1u << 11,    // --capture
    NeedsFifo = 1u << 12,             // --fifo
    NeedsListeningToFind = 1u << 13,  // auto goes with --frames --port
    NeedsFinding = 1u << 14           // --baud auto or --parity auto
};

struct OptionRule {
    unsigned needs;
    const char* refusal;
};

struct ToolOptionRow {
    const char* name;         // "--baud"
    const char* value;        // its value as --help names it ("N"); nullptr for none
    OptionRule rules[2];      // what it must go with, and what a refusal says
    unsigned helpColumn;      // where its help text starts in --help
    const char* help;         // its lines in --help, the later ones indented
    // Sets what the option asks for from its value (empty for none); false,
    // with error set, where the value is refused.
    bool (*read)(ToolOptions& options, const std::string& value, std::string& error);
    bool mode = false;        // one of the modes, of which one line takes one
};

// The rows, in the order --help lists them.
extern const ToolOptionRow ToolOptionRows[];
extern const size_t ToolOptionCount;

// The usage lines, printed with a refusal and before --help's text.
extern const char ToolUsage[];

// Everything --help prints: the usage, then each row's help.
std::string ToolHelp();

// Reads argv (argv[0] the program's name). Returns false, with error set to
// what is wrong ("--baud takes a rate in bits a second, not 0"), when the
// line is refused.
bool ReadToolOptions(int argc, char** argv, ToolOptions& options, std::string& error);

#endif
