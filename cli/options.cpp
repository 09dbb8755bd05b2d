#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The longest silence or wait and the highest rate worth asking for.
constexpr double MostGapMs = 60000;
constexpr unsigned long MostBaud = 4000000;

// What a refusal of a combination says, in the order they are checked, so
// that of several faults the same one is named every time.
constexpr char BinaryRefusal[] = "--binary reads a capture from standard input, with --frames";
constexpr char PortRefusal[] = "--port listens to a line, with --frames, and takes no hex arguments or --binary";
constexpr char PcapRefusal[] =
    "--pcap reads a capture file from standard input, with --frames, and takes no hex arguments, --binary or --port";
constexpr char WritersRefusal[] = "--pcapng, --wireshark, --json and --stats write the items of --frames";
constexpr char StatsStdoutRefusal[] = "--pcapng - (or --wireshark -) and --stats would both write to standard output";
constexpr char JsonStdoutRefusal[] = "--pcapng - (or --wireshark -) and --json would both write to standard output";
constexpr char PacketsStdoutRefusal[] = "--pcapng - and --wireshark - would both write to standard output";
constexpr char LiveRefusal[] = "--gap, --count and --save go with --port";
constexpr char TimesRefusal[] = "--baud, --parity, --stop-bits and --timeout need times: with --port or --pcap";
constexpr char SendRefusal[] = "--send talks to a device: with --port DEVICE";
constexpr char SendingRefusal[] =
    "--as-is, --interval, --retries, --echo, --no-echo, --rs485, --rts-delay and --turnaround go with --send";
constexpr char ExtcapRefusal[] =
    "--extcap-dlts, --extcap-config, --capture and --extcap-capture-filter name an interface with --extcap-interface";
constexpr char CaptureRefusal[] = "--capture writes to the --fifo PATH Wireshark gives; --fifo and --form go with --capture";
constexpr char FindRefusal[] = "--baud auto and --parity auto find the line by listening: with --frames --port";
constexpr char DetectOnlyRefusal[] = "--detect-only stops once --baud auto or --parity auto has found the line";
constexpr char AutoWord[] = "auto";
constexpr unsigned long long MostRetries = 100;
constexpr unsigned long long MostRtsDelayMs = 1000;
const char* const RefusalOrder[] = { BinaryRefusal,        PortRefusal,       PcapRefusal,
                                     WritersRefusal,       StatsStdoutRefusal, JsonStdoutRefusal,
                                     PacketsStdoutRefusal, LiveRefusal,        TimesRefusal,
                                     SendRefusal,          SendingRefusal,     ExtcapRefusal,
                                     CaptureRefusal,       FindRefusal,        DetectOnlyRefusal };

constexpr unsigned Column = 13;  // where most help texts start
constexpr unsigned SettingColumn = 27;

// A whole number from 1 to most, in decimal.
bool PositiveNumber(const std::string& text, unsigned long long most, unsigned long long& number)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    number = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0 && number >= 1 && number <= most;
}

// Milliseconds above 0 (a fraction too), as microseconds, at least 1.
bool Microseconds(const char* name, const std::string& value, int64_t& us, std::string& error)
{
    char* end = nullptr;
    const double ms = value.empty() || value[0] == '-' ? 0 : std::strtod(value.c_str(), &end);
    if (!end || *end || !(ms > 0) || ms > MostGapMs) {
        error = std::string(name) + " takes milliseconds above 0, not " + value;
        return false;
    }
    us = static_cast<int64_t>(ms * 1000 + 0.5);
    if (us == 0) us = 1;
    return true;
}

// --interval: 0 for none, else milliseconds as Microseconds reads them.
bool ReadInterval(ToolOptions& options, const std::string& value, std::string& error)
{
    options.intervalGiven = true;
    char* end = nullptr;
    const double ms = value.empty() || value[0] == '-' ? -1 : std::strtod(value.c_str(), &end);
    if (end && !*end && ms == 0) {
        options.intervalUs = 0;
        return true;
    }
    if (Microseconds("--interval", value, options.intervalUs, error)) return true;
    error = "--interval takes milliseconds from 0, not " + value;
    return false;
}

// --echo and --no-echo: the adapter's echo told, one way only.
template <AdapterEcho Told>
bool ReadEcho(ToolOptions& options, const std::string&, std::string& error)
{
    if (options.echo != EchoUnknown && options.echo != Told) {
        error = "--echo and --no-echo cannot go together";
        return false;
    }
    options.echo = Told;
    return true;
}

bool NotEmpty(const char* name, const std::string& value, const char* what, std::string& into, std::string& error)
{
    if (value.empty()) {
        error = std::string(name) + " needs " + what;
        return false;
    }
    into = value;
    return true;
}

// A rate, or auto, or auto=RATE,RATE... to try in that order.
bool ReadBaud(ToolOptions& options, const std::string& value, std::string& error)
{
    const std::string autoList = std::string(AutoWord) + "=";
    error = "--baud takes a rate in bits a second, auto or auto=RATE,RATE..., not " + value;
    if (value == AutoWord || value.compare(0, autoList.size(), autoList) == 0) {
        options.autoRates.clear();
        if (value != AutoWord) {
            // Each rate up to a comma or the end; an empty one is refused.
            const std::string list = value.substr(autoList.size()) + ",";
            for (size_t at = 0, comma; (comma = list.find(',', at)) != std::string::npos; at = comma + 1) {
                unsigned long long number = 0;
                if (!PositiveNumber(list.substr(at, comma - at), MostBaud, number)) return false;
                options.autoRates.push_back(static_cast<unsigned>(number));
            }
        }
        options.autoBaud = true;
    } else {
        unsigned long long number = 0;
        if (!PositiveNumber(value, MostBaud, number)) return false;
        options.serial.baud = static_cast<unsigned>(number);
        options.autoBaud = false;
    }
    error.clear();
    return options.lineGiven = true;
}

bool ReadParity(ToolOptions& options, const std::string& value, std::string& error)
{
    if (value == "even")
        options.serial.parity = SerialParityEven;
    else if (value == "odd")
        options.serial.parity = SerialParityOdd;
    else if (value == "none")
        options.serial.parity = SerialParityNone;
    else if (value == AutoWord)
        options.autoParity = true;
    else {
        error = "--parity takes even, odd, none or auto, not " + value;
        return false;
    }
    options.parityGiven = true;
    return options.lineGiven = true;
}

bool ReadStopBits(ToolOptions& options, const std::string& value, std::string& error)
{
    if (value != "1" && value != "2") {
        error = "--stop-bits takes 1 or 2, not " + value;
        return false;
    }
    options.serial.stopBits = value == "2" ? 2 : 1;
    return options.lineGiven = true;
}

bool ReadCount(ToolOptions& options, const std::string& value, std::string& error)
{
    unsigned long long number = 0;
    if (!PositiveNumber(value, ~0ull, number)) {
        error = "--count takes a number of frames from 1, not " + value;
        return false;
    }
    options.count = number;
    return true;
}

bool ReadRetries(ToolOptions& options, const std::string& value, std::string& error)
{
    unsigned long long number = 0;
    if (!PositiveNumber(value, MostRetries, number)) {
        error = "--retries takes a number from 1 to " + std::to_string(MostRetries) + ", not " + value;
        return false;
    }
    options.retries = static_cast<unsigned>(number);
    return true;
}

// A delay of 0 to MostRtsDelayMs, "0" for none.
bool RtsDelayMs(const std::string& text, unsigned long long& ms)
{
    ms = 0;
    return text == "0" || PositiveNumber(text, MostRtsDelayMs, ms);
}

bool ReadRtsDelay(ToolOptions& options, const std::string& value, std::string& error)
{
    unsigned long long before = 0, after = 0;
    const size_t comma = value.find(',');
    if (comma == std::string::npos || !RtsDelayMs(value.substr(0, comma), before) ||
        !RtsDelayMs(value.substr(comma + 1), after)) {
        error = "--rts-delay takes BEFORE,AFTER in ms from 0 to " + std::to_string(MostRtsDelayMs) + ", not " + value;
        return false;
    }
    options.rs485.rtsBeforeMs = static_cast<unsigned>(before);
    options.rs485.rtsAfterMs = static_cast<unsigned>(after);
    return true;
}

bool ReadForm(ToolOptions& options, const std::string& value, std::string& error)
{
    if (value != "decoded" && value != "exact") {
        error = "--form takes decoded or exact, not " + value;
        return false;
    }
    options.exactForm = value == "exact";
    return true;
}

template <Mode M>
bool SetMode(ToolOptions& options, const std::string&, std::string&)
{
    options.mode = M;
    return true;
}

constexpr unsigned ForCapture = NeedsFrames | NeedsNoHexText;

}  // namespace

const char ToolUsage[] =
    "usage: dulmex-crc [--wire | --frame | --check | --frames [--binary | --pcap]] [HEX...]\n"
    "       dulmex-crc --frames --port DEVICE [--baud N|auto[=N,N...]] [--parity even|odd|none|auto]\n"
    "                  [--stop-bits 1|2] [--detect-only] [--gap MS] [--count N] [--save FILE]\n"
    "       with --frames: [--json] [--pcapng FILE|-] [--wireshark FILE|-] [--stats] [--timeout MS]\n"
    "       dulmex-crc --send --port DEVICE [--as-is] [--timeout MS] [--count N] [--interval MS]\n"
    "                  [--retries N] [--echo | --no-echo] [--rs485 [--rts-delay BEFORE,AFTER]] [--turnaround MS]\n"
    "                  [--json] [--pcapng FILE|-] [--wireshark FILE|-] [HEX...]\n"
    "       dulmex-crc --install-extcap, and Wireshark's extcap calls (--extcap-interfaces ...)\n";

const ToolOptionRow ToolOptionRows[] = {
    { "--wire", nullptr, {}, Column, "the two CRC bytes as a frame carries them, low byte first: 84 0A\n",
      SetMode<Mode::Wire>, true },
    { "--frame", nullptr, {}, Column, "the frame with its CRC appended: 01 03 00 00 00 01 84 0A\n",
      SetMode<Mode::Frame>, true },
    { "--check", nullptr, {}, Column,
      "each text is a whole frame ending in its CRC (low byte first): prints ok,\n"
      "             or bad: expected XX XX with the bytes it should end with\n",
      SetMode<Mode::Check>, true },
    { "--frames", nullptr, {}, Column,
      "the input is one capture of a Modbus RTU line, both directions: hex pairs\n"
      "             split by spaces, tabs and line ends anywhere, or by nothing. Prints each\n"
      "             frame it recovers as ok HH HH ...  slave N request|answer|exception ...,\n"
      "             bytes of a frame's length failing its CRC as bad HH HH ...  slave N ...,\n"
      "             and bytes of no frame as noise HH HH ...; a summary on standard error.\n"
      "             A line that does not parse is reported and left out of the capture\n",
      SetMode<Mode::Frames>, true },
    { "--binary", nullptr, { { ForCapture, BinaryRefusal } }, Column,
      "with --frames: the capture is raw bytes on standard input\n",
      [](ToolOptions& o, const std::string&, std::string&) { return o.binary = true; } },
    { "--pcap", nullptr, { { ForCapture | NeedsNoBinary | NeedsNoPort, PcapRefusal } }, Column,
      "with --frames: the capture is a pcap or pcapng file on standard input (user\n"
      "             link types 147 to 162, or 252 as --wireshark writes), as a timing\n"
      "             sniffer writes it; its packets are joined and framed again, each line\n"
      "             after its packet's local time\n",
      [](ToolOptions& o, const std::string&, std::string&) { return o.pcapIn = true; } },
    { "--pcapng", "FILE", { { NeedsFrames | OrSending, WritersRefusal } }, Column,
      "with --frames: every item also as a packet of a pcapng file (- for\n"
      "             standard output, which then carries it alone), link type 147, with its\n"
      "             time, its direction and its line as comment: the exact record, which\n"
      "             --pcap reads back\n",
      [](ToolOptions& o, const std::string& v, std::string& e) {
          return NotEmpty("--pcapng", v, "a file, or - for standard output", o.pcapngOut, e);
      } },
    { "--wireshark", "FILE|-", { { NeedsFrames | OrSending, WritersRefusal }, { NeedsNoPacketsStdout, PacketsStdoutRefusal } },
      Column,
      "with --frames: the same as a pcapng file Wireshark decodes with no setup\n"
      "             (link type 252): each frame in its Modbus/TCP form, so that Wireshark\n"
      "             pairs and times answers itself; its line, exact bytes and all, as\n"
      "             comment; bad frames flagged. --pcap reads it back\n",
      [](ToolOptions& o, const std::string& v, std::string& e) {
          return NotEmpty("--wireshark", v, "a file, or - for standard output", o.wiresharkOut, e);
      } },
    { "--json", nullptr, { { NeedsFrames | OrSending, WritersRefusal }, { NeedsOwnStdout, JsonStdoutRefusal } }, Column,
      "with --frames: JSON Lines instead of the item lines, every value in full\n",
      [](ToolOptions& o, const std::string&, std::string&) { return o.json = true; } },
    { "--stats", nullptr, { { NeedsFrames | OrSending, WritersRefusal }, { NeedsOwnStdout, StatsStdoutRefusal } }, Column,
      "with --frames: instead of the items, a summary at the end (or at Ctrl-C) per\n"
      "             slave and function: requests, answers, exceptions by name, unanswered\n"
      "             requests, bad CRC frames and, where there are times, response times (min,\n"
      "             median, 95th percentile, max) from the end of each request; with --json,\n"
      "             one JSON object. Where the input has times, each answer's line ends in\n"
      "             \", answered in N ms\"\n",
      [](ToolOptions& o, const std::string&, std::string&) { return o.stats = true; } },
    { "--timeout", "MS", { { NeedsTimes, TimesRefusal } }, Column,
      "with --port or --pcap: a request not answered within MS after its end\n"
      "             counts as unanswered (default 1000); --baud and --parity set the\n"
      "             character time a request's end is counted in\n",
      [](ToolOptions& o, const std::string& v, std::string& e) { return Microseconds("--timeout", v, o.timeoutUs, e); } },
    { "--send", nullptr, { { NeedsPort, SendRefusal } }, Column,
      "with --port: sends each request (the HEX arguments, else each line of standard\n"
      "             input) with its CRC appended, and shows it and the answer as --frames\n"
      "             does, the answer's line ending in \", answered in N ms\"; an outcome that\n"
      "             is no answer of the device's own on a line of its own (no answer in\n"
      "             1000 ms, answer from slave 18, asked 17, answer cut after 5 of 9 bytes)\n",
      SetMode<Mode::Send>, true },
    { "--as-is", nullptr, { { NeedsSending, SendingRefusal } }, Column,
      "with --send: sends the bytes exactly as typed, their CRC among them\n",
      [](ToolOptions& o, const std::string&, std::string&) { return o.asIs = true; } },
    { "--interval", "MS", { { NeedsSending, SendingRefusal } }, Column,
      "with --send: from the start of one round of the requests to the next's\n"
      "             (default 1000); 0 sends the next as soon as the line has been quiet\n"
      "             for 3.5 characters. Without --count, polls until Ctrl-C\n",
      ReadInterval },
    { "--retries", "N", { { NeedsSending, SendingRefusal } }, Column,
      "with --send: sends a request again, up to N times, where no answer or a bad\n"
      "             one came (never after an exception)\n",
      ReadRetries },
    { "--echo", nullptr, { { NeedsSending, SendingRefusal } }, Column,
      "with --send: the adapter reads back what it sends (2-wire RS-485): the echo\n"
      "             is read, compared with what was sent, and dropped. Without it or\n"
      "             --no-echo, the first request that can tell (a read) shows it; until\n"
      "             then a copy of a write that comes back at once is its echo, never\n"
      "             its answer\n",
      ReadEcho<EchoOn> },
    { "--no-echo", nullptr, { { NeedsSending, SendingRefusal } }, Column,
      "with --send: the adapter does not read back what it sends: a copy of a\n"
      "             write is its answer\n",
      ReadEcho<EchoOff> },
    { "--rs485", nullptr, { { NeedsSending, SendingRefusal } }, Column,
      "with --send: turns on the port's RS-485 mode (Linux TIOCSRS485, Windows\n"
      "             RTS_CONTROL_TOGGLE): RTS raised while sending\n",
      [](ToolOptions& o, const std::string&, std::string&) { return o.rs485.enabled = true; } },
    { "--rts-delay", "BEFORE,AFTER", { { NeedsSending, SendingRefusal } }, Column,
      "with --rs485: ms to hold RTS before and after sending\n",
      ReadRtsDelay },
    { "--turnaround", "MS", { { NeedsSending, SendingRefusal } }, Column,
      "with --send: how long the line is watched after a broadcast, or a request\n"
      "             the protocol leaves unanswered (diagnostics 4) (default 100)\n",
      [](ToolOptions& o, const std::string& v, std::string& e) { return Microseconds("--turnaround", v, o.turnaroundUs, e); } },
    { "--port", "DEVICE", { { ForCapture | NeedsNoBinary | OrSending, PortRefusal } }, Column,
      "with --frames: listens to a serial line (/dev/ttyUSB0, COM3) and prints\n"
      "             each item as soon as it is decided, after the local time of its first byte.\n"
      "             Frames are found by function code and CRC, so the line's timing never cuts\n"
      "             one; a silence only lets an item out sooner. Ctrl-C stops\n",
      [](ToolOptions& o, const std::string& v, std::string& e) { return NotEmpty("--port", v, "a device", o.port, e); } },
    { "--baud", "N", { { NeedsTimes, TimesRefusal }, { NeedsListeningToFind, FindRefusal } }, Column,
      "the line's rate (default 19200). auto finds it by listening, trying 19200,\n"
      "             9600, 38400, 57600, 115200, 4800, 2400 and 1200 (or the rates of\n"
      "             auto=9600,19200 in that order), then the parity unless --parity says it:\n"
      "             a line per trial and a table of them on standard error, then it\n"
      "             listens at what it found; exit 1 where nothing wins\n",
      ReadBaud },
    { "--parity", "even|odd|none|auto", { { NeedsTimes, TimesRefusal }, { NeedsListeningToFind, FindRefusal } },
      SettingColumn, "(default even); auto finds it at the rate\n", ReadParity },
    { "--stop-bits", "1|2", { { NeedsTimes, TimesRefusal } }, SettingColumn,
      "(default 1); 8 data bits always. The defaults are the Modbus\n"
      "             serial line's, which most masters use\n",
      ReadStopBits },
    { "--detect-only", nullptr, { { NeedsFinding, DetectOnlyRefusal } }, Column,
      "with --baud auto or --parity auto: prints the table of trials and the\n"
      "             setting found (with --json, as one object), and stops\n",
      [](ToolOptions& o, const std::string&, std::string&) { return o.detectOnly = true; } },
    { "--gap", "MS", { { NeedsPort, LiveRefusal } }, Column,
      "the silence that lets items out (default 3.5 characters, 1.75 ms above 19200)\n",
      [](ToolOptions& o, const std::string& v, std::string& e) { return Microseconds("--gap", v, o.gapUs, e); } },
    { "--count", "N", { { NeedsPort, LiveRefusal } }, Column,
      "stops after N ok frames; with --send, sends the requests N times\n", ReadCount },
    { "--save", "FILE", { { NeedsPort, LiveRefusal } }, Column,
      "writes the raw bytes as they come, for --frames --binary < FILE later\n",
      [](ToolOptions& o, const std::string& v, std::string& e) { return NotEmpty("--save", v, "a file", o.save, e); } },
    { "--install-extcap", nullptr, {}, Column,
      "makes dulmex-crc one of Wireshark's capture programs: links it (on Windows,\n"
      "             copies it) into the personal extcap folder, and says where. Wireshark\n"
      "             then lists each serial port as an interface, Modbus RTU on /dev/ttyUSB0,\n"
      "             and calls the options below\n",
      SetMode<Mode::InstallExtcap>, true },
    { "--extcap-interfaces", nullptr, {}, Column, "Wireshark's extcap calls: the serial ports as interfaces,\n",
      SetMode<Mode::ExtcapInterfaces>, true },
    { "--extcap-version", "V", {}, Column, "from Wireshark V,\n",
      [](ToolOptions&, const std::string&, std::string&) { return true; } },
    { "--extcap-interface", "IFACE", {}, Column, "and for one of them,\n",
      [](ToolOptions& o, const std::string& v, std::string& e) {
          return NotEmpty("--extcap-interface", v, "an interface", o.extcapInterface, e);
      } },
    { "--extcap-dlts", nullptr, { { NeedsExtcapInterface, ExtcapRefusal } }, Column, "its link type,\n",
      SetMode<Mode::ExtcapDlts>, true },
    { "--extcap-config", nullptr, { { NeedsExtcapInterface, ExtcapRefusal } }, Column,
      "its settings (--baud, --parity, --stop-bits, --gap, --form),\n", SetMode<Mode::ExtcapConfig>, true },
    { "--capture", nullptr, { { NeedsExtcapInterface, ExtcapRefusal }, { NeedsFifo, CaptureRefusal } }, Column,
      "and listening to its port, the items as packets to --fifo, until stopped\n",
      SetMode<Mode::ExtcapCapture>, true },
    { "--fifo", "PATH", { { NeedsExtcapCapture, CaptureRefusal } }, Column, "where --capture writes\n",
      [](ToolOptions& o, const std::string& v, std::string& e) { return NotEmpty("--fifo", v, "a path", o.fifo, e); } },
    { "--form", "decoded|exact", { { NeedsExtcapCapture, CaptureRefusal } }, SettingColumn,
      "--wireshark's packets (default) or --pcapng's\n", ReadForm },
    { "--extcap-capture-filter", "FILTER", { { NeedsExtcapInterface, ExtcapRefusal } }, Column,
      "empty, or slave N[,M...]: only those\n"
      "             slaves' frames; alone, checks FILTER and prints what is wrong\n",
      [](ToolOptions& o, const std::string& v, std::string&) {
          o.captureFilter = v;
          return o.filterGiven = true;
      } },
    { "--help", nullptr, {}, Column, "prints this text\n",
      [](ToolOptions& o, const std::string&, std::string&) { return o.help = true; } },
    { "--version", nullptr, {}, Column, "prints the version\n",
      [](ToolOptions& o, const std::string&, std::string&) { return o.version = true; } },
};

const size_t ToolOptionCount = sizeof ToolOptionRows / sizeof ToolOptionRows[0];

namespace {

// The row arg names: "--baud", "--baud=9600" for an option with a value.
const ToolOptionRow* RowOf(const char* arg)
{
    for (size_t i = 0; i < ToolOptionCount; ++i) {
        const ToolOptionRow& row = ToolOptionRows[i];
        const size_t n = std::strlen(row.name);
        if (std::strncmp(arg, row.name, n) == 0 && (arg[n] == '\0' || (row.value && arg[n] == '='))) return &row;
    }
    return nullptr;
}

// Whether what was asked for meets the needs.
bool Met(unsigned needs, const ToolOptions& o)
{
    // A capture for Wireshark listens to its interface's port.
    const bool listening = !o.port.empty() || o.mode == Mode::ExtcapCapture;
    if ((needs & OrSending) && o.mode == Mode::Send) return true;
    return (!(needs & NeedsSending) || o.mode == Mode::Send) && (!(needs & NeedsFrames) || o.mode == Mode::Frames) && (!(needs & NeedsNoHexText) || !o.haveText) &&
           (!(needs & NeedsNoBinary) || !o.binary) && (!(needs & NeedsNoPort) || !listening) &&
           (!(needs & NeedsPort) || listening) && (!(needs & NeedsTimes) || listening || o.pcapIn) &&
           (!(needs & NeedsOwnStdout) || (o.pcapngOut != "-" && o.wiresharkOut != "-")) &&
           (!(needs & NeedsNoPacketsStdout) || o.pcapngOut != "-" || o.wiresharkOut != "-") &&
           (!(needs & NeedsExtcapInterface) || !o.extcapInterface.empty()) &&
           (!(needs & NeedsExtcapCapture) || o.mode == Mode::ExtcapCapture) && (!(needs & NeedsFifo) || !o.fifo.empty()) &&
           (!(needs & NeedsListeningToFind) || !(o.autoBaud || o.autoParity) ||
            (o.mode == Mode::Frames && !o.port.empty()) || o.mode == Mode::ExtcapCapture) &&
           (!(needs & NeedsFinding) || o.autoBaud || o.autoParity);
}

}  // namespace

std::string ToolHelp()
{
    std::string help = ToolUsage;
    help += "Prints the Modbus CRC-16 of hex bytes, high byte first: dulmex-crc 01 03 00 00 00 01 gives 0A 84.\n"
            "With no HEX arguments, reads one text per line from standard input.\n";
    for (size_t i = 0; i < ToolOptionCount; ++i) {
        const ToolOptionRow& row = ToolOptionRows[i];
        std::string lead = std::string("  ") + row.name + (row.value ? std::string(" ") + row.value : "");
        lead.append(lead.size() + 2 > row.helpColumn ? 2 : row.helpColumn - lead.size(), ' ');
        help += lead + row.help;
    }
    help += "Exit status: 0 all well, 1 a frame failed its check (or, with --frames, any bad or\n"
            "noise item), 2 a text or the command line was refused, or the line went away.\n";
    return help;
}

bool ReadToolOptions(int argc, char** argv, ToolOptions& options, std::string& error)
{
    bool given[sizeof ToolOptionRows / sizeof ToolOptionRows[0]] = {};
    const ToolOptionRow* mode = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const ToolOptionRow* row = RowOf(arg);
        if (!row) {
            if (arg[0] == '-' && arg[1] != '\0') {
                error = std::string("unknown option ") + arg;
                return false;
            }
            if (options.haveText) options.text += ' ';
            options.text += arg;
            options.haveText = true;
            continue;
        }
        std::string value;
        if (row->value) {
            const size_t n = std::strlen(row->name);
            if (arg[n] == '=') {
                value = arg + n + 1;
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                error = std::string(row->name) + " needs a value";
                return false;
            }
        }
        if (row->mode) {
            if (mode && mode != row) {
                error = std::string(mode->name) + " and " + row->name + " cannot go together";
                return false;
            }
            mode = row;
        }
        if (!row->read(options, value, error)) return false;
        given[row - ToolOptionRows] = true;
        if (options.help || options.version) return true;
    }
    for (const char* refusal : RefusalOrder)
        for (size_t i = 0; i < ToolOptionCount; ++i)
            for (const OptionRule& rule : ToolOptionRows[i].rules)
                if (given[i] && rule.refusal == refusal && !Met(rule.needs, options)) {
                    error = refusal;
                    return false;
                }
    return true;
}
