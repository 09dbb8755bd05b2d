/*
 * Runs the command-line tool through RunTool with arguments and standard input, and compares
 * standard output, standard error and the exit status with exact texts. A table covers single
 * command lines; later tests build captures in memory, from seeded bus sessions or packets with
 * chosen times, and read them back through the tool. Small builders write pcap and pcapng bytes
 * for that, and helpers cut the output into items so that two routes can be compared. The last
 * test leaves the command line out and drives the live capture over a modelled UART. An
 * environment variable and temporary files are shared with the system, so the tests that use them
 * also put them back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bus_session.h"
#include "capture_file.h"
#include "dulmex_crc.h"
#include "extcap.h"
#include "frames_output.h"
#include "live_capture.h"
#include "uart_model.h"
#include "serial_ports.h"
#include "options.h"
#include "tool_run.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

// Must stay above kCases: objects of one file are initialised in the order they are defined, and
// the rows append this text to their expected messages.
const std::string kUsage = ToolUsage;

// Sets an environment variable for the tool, or (value nullptr) unsets it.
void SetVariable(const char* name, const char* value)
{
#ifdef _WIN32
    // On Windows an empty value removes the variable, so null and "" do the same here.
    _putenv_s(name, value ? value : "");
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

// One command line and the exact result it must give. In the rows the status is 0 when the work
// went well, 1 when a bad frame or noise was found, and 2 when an option or some input was
// refused; where both a bad frame and refused input occur, 2 wins.
struct Case {
    const char* name;
    std::vector<std::string> args;
    // Standard input as raw bytes. It may hold NUL bytes, so the row with raw Modbus/TCP input
    // gives its length, 16, as a literal alone would end at the first NUL.
    std::string input;
    std::string out, err;
    int status;
};

// Without an option the CRC is printed high byte first (0A 84), while --wire, --frame and --check
// use the order on the line (84 0A). Refused options are answered with a message and the usage
// text, refused content with the message alone. A capture filter that is only being checked gets
// its message on standard output, one given with --capture on standard error. In the last row the
// text starts with the bytes 30 31 20 30, which read low byte first make the magic number
// 30203130.
const Case kCases[] = {
    // The value, as the window shows it, from arguments joined by spaces.
    { "value", { "01", "03", "00", "00", "00", "01" }, "", "0A 84\n", "", 0 },
    { "value, one argument", { "010300000001" }, "", "0A 84\n", "", 0 },
    { "value, lower case", { "ab cd" }, "", "15 BF\n", "", 0 },
    { "wire order", { "--wire", "01", "03", "00", "00", "00", "01" }, "", "84 0A\n", "", 0 },
    { "wire order, published frame", { "--wire", "11 06 00 01 00 03" }, "", "9A 9B\n", "", 0 },
    { "frame", { "--frame", "01 03 00 00 00 01" }, "", "01 03 00 00 00 01 84 0A\n", "", 0 },
    { "frame, normalised", { "--frame", "0103", "0a" }, "", "01 03 0A A0 F7\n", "", 0 },
    { "check, good", { "--check", "01 03 00 00 00 01 84 0A" }, "", "ok\n", "", 0 },
    { "check, bad", { "--check", "01 03 00 00 00 01 0A 84" }, "", "bad: expected 84 0A\n", "", 1 },
    { "check, too short", { "--check", "84 0A" }, "", "",
      "A frame holds at least one byte and its two CRC bytes!\n", 2 },
    // The window's input rules and messages.
    { "syntax error", { "12", "3" }, "", "", "Input Syntax Error!\n", 2 },
    { "0x prefix", { "0x12" }, "", "", "Input Syntax Error!\n", 2 },
    { "spaces only", { " " }, "", "", "Input are invalid!\n", 2 },
    // Standard input, one text a line.
    { "lines, LF and CR LF", { }, "01 03 00 00 00 01\r\nab cd\n", "0A 84\n15 BF\n", "", 0 },
    { "last line without a line end", { "--wire" }, "01 03 00 00 00 01", "84 0A\n", "", 0 },
    { "empty input", { }, "", "", "", 0 },
    { "bad lines among good ones", { "--check" },
      "01 03 00 00 00 01 84 0A\n01 03 00 00 00 01 84 0B\n12 3\n\n11 06 00 01 00 03 9A 9B\r\n",
      "ok\nbad: expected 84 0A\nok\n", "line 3: Input Syntax Error!\nline 4: Input are invalid!\n", 2 },
    { "a bad frame alone gives 1", { "--check" }, "01 03 00 00 00 01 84 0A\n01 03 00 00 00 01 84 0B\n",
      "ok\nbad: expected 84 0A\n", "", 1 },
    // Options.
    { "version", { "--version" }, "", "dulmex-crc V1.0\n", "", 0 },
    { "unknown option", { "--bytes" }, "", "",
      "dulmex-crc: unknown option --bytes\n" + kUsage, 2 },
    // --frames: one capture, the items one a line, a summary on standard error.
    { "frames from arguments", { "--frames", "01 03 00 00 00 01 84 0A", "010302", "002A399B" }, "",
      "ok 01 03 00 00 00 01 84 0A  slave 1 request read holding registers: start 0, quantity 1\n"
      "ok 01 03 02 00 2A 39 9B  slave 1 answer read holding registers: 1 register from 0: 002A\n",
      "ok frames: 2, bad frames: 0, noise bytes: 0\n", 0 },
    { "frames across lines, tabs, CR LF, and two on a line", { "--frames" },
      "01 03 00\r\n00 00\t01 84\n0A 01 03 02 00 2a 39 9b 11 05 00 AC FF 00 4E 8B\n\n",
      "ok 01 03 00 00 00 01 84 0A  slave 1 request read holding registers: start 0, quantity 1\n"
      "ok 01 03 02 00 2A 39 9B  slave 1 answer read holding registers: 1 register from 0: 002A\n"
      "ok 11 05 00 AC FF 00 4E 8B  slave 17 request write single coil: coil 172 on\n",
      "ok frames: 3, bad frames: 0, noise bytes: 0\n", 0 },
    { "noise and a bad frame give 1", { "--frames" }, "FF 01 03 00 00 00 01 84 0A 01 03 02 00 2A 39 9C\n",
      "noise FF\n"
      "ok 01 03 00 00 00 01 84 0A  slave 1 request read holding registers: start 0, quantity 1\n"
      "bad 01 03 02 00 2A 39 9C  slave 1 read holding registers: CRC should be 39 9B\n",
      "ok frames: 1, bad frames: 1, noise bytes: 1\n", 1 },
    // One frame pasted alone: bad, and what is wrong with it.
    { "a frame alone with a wrong CRC", { "--frames", "01 03 00 00 00 01 84 0B" }, "",
      "bad 01 03 00 00 00 01 84 0B  slave 1 read holding registers: CRC should be 84 0A\n",
      "ok frames: 0, bad frames: 1, noise bytes: 0\n", 1 },
    { "a frame alone with the window's CRC", { "--frames", "01 03 00 00 00 01 0A 84" }, "",
      "bad 01 03 00 00 00 01 0A 84  slave 1 read holding registers: CRC sent high byte first, should be 84 0A\n",
      "ok frames: 0, bad frames: 1, noise bytes: 0\n", 1 },
    { "a swapped CRC between good frames", { "--frames", "01 03 02 00 2A 39 9B 11 83 02 34 C1 01 03 02 00 2A 39 9B" }, "",
      "ok 01 03 02 00 2A 39 9B  slave 1 answer read holding registers: 1 register: 002A\n"
      "bad 11 83 02 34 C1  slave 17 exception read holding registers: CRC sent high byte first, should be C1 34\n"
      "ok 01 03 02 00 2A 39 9B  slave 1 answer read holding registers: 1 register: 002A\n",
      "ok frames: 2, bad frames: 1, noise bytes: 0\n", 1 },
    { "a line that does not parse is left out", { "--frames" }, "01 03 00 00\n00 01 8\nxx\n00 01 84 0A\n",
      "ok 01 03 00 00 00 01 84 0A  slave 1 request read holding registers: start 0, quantity 1\n",
      "line 2: Input Syntax Error!\nline 3: Input Syntax Error!\nok frames: 1, bad frames: 0, noise bytes: 0\n", 2 },
    { "an empty capture", { "--frames" }, "", "", "ok frames: 0, bad frames: 0, noise bytes: 0\n", 0 },
    { "binary with hex arguments", { "--frames", "--binary", "01" }, "", "",
      "dulmex-crc: --binary reads a capture from standard input, with --frames\n" + kUsage, 2 },
    { "binary without frames", { "--binary" }, "", "",
      "dulmex-crc: --binary reads a capture from standard input, with --frames\n" + kUsage, 2 },
    { "short unknown option", { "-w", "01" }, "", "",
      "dulmex-crc: unknown option -w\n" + kUsage, 2 },
    // Listening to a line: what is refused before any port is opened.
    { "an unknown parity", { "--frames", "--port", "COM3", "--parity", "mark" }, "", "",
      "dulmex-crc: --parity takes even, odd, none or auto, not mark\n" + kUsage, 2 },
    { "baud 0", { "--frames", "--port", "COM3", "--baud", "0" }, "", "",
      "dulmex-crc: --baud takes a rate in bits a second, auto or auto=RATE,RATE..., not 0\n" + kUsage, 2 },
    { "count -1", { "--frames", "--port=COM3", "--count", "-1" }, "", "",
      "dulmex-crc: --count takes a number of frames from 1, not -1\n" + kUsage, 2 },
    { "three stop bits", { "--frames", "--port", "COM3", "--stop-bits=3" }, "", "",
      "dulmex-crc: --stop-bits takes 1 or 2, not 3\n" + kUsage, 2 },
    { "a gap of 0", { "--frames", "--port", "COM3", "--gap", "0" }, "", "",
      "dulmex-crc: --gap takes milliseconds above 0, not 0\n" + kUsage, 2 },
    { "a port and hex arguments", { "--frames", "--port", "COM3", "01 03" }, "", "",
      "dulmex-crc: --port and --rtu-over-tcp listen to a line, with --frames, and take no hex arguments or --binary\n" + kUsage, 2 },
    { "a port and binary", { "--frames", "--binary", "--port", "COM3" }, "", "",
      "dulmex-crc: --port and --rtu-over-tcp listen to a line, with --frames, and take no hex arguments or --binary\n" + kUsage, 2 },
    { "a port without frames", { "--port", "COM3" }, "", "",
      "dulmex-crc: --port and --rtu-over-tcp listen to a line, with --frames, and take no hex arguments or --binary\n" + kUsage, 2 },
    { "line settings without a port", { "--frames", "--baud", "9600" }, "", "",
      "dulmex-crc: --baud, --parity, --stop-bits and --timeout need times: with --port, --rtu-over-tcp, --tcp or --pcap\n" + kUsage, 2 },
    { "a count without a port", { "--frames", "--pcap", "--count", "3" }, "", "",
      "dulmex-crc: --gap, --count and --save go with --port, --rtu-over-tcp or --tcp\n" + kUsage, 2 },
    { "a port without its device", { "--frames", "--port" }, "", "", "dulmex-crc: --port needs a value\n" + kUsage, 2 },
    // Talking to a device: what is refused before any port is opened.
    { "send without a port", { "--send", "11 03 00 00 00 01" }, "", "",
      "dulmex-crc: --send talks to a device: with --port DEVICE, --rtu-over-tcp HOST:PORT or --tcp HOST[:PORT]\n" + kUsage, 2 },
    { "as-is without send", { "--as-is", "11 03" }, "", "",
      "dulmex-crc: --as-is, --retries and --no-echo go with --send\n" + kUsage, 2 },
    { "an interval below 0", { "--send", "--port", "COM3", "--interval", "-5", "11 03" }, "", "",
      "dulmex-crc: --interval takes milliseconds from 0, not -5\n" + kUsage, 2 },
    { "the echo told both ways", { "--send", "--port", "COM3", "--no-echo", "--echo", "11 03" }, "", "",
      "dulmex-crc: --echo cannot go with --no-echo\n" + kUsage, 2 },
    { "no retries", { "--send", "--port", "COM3", "--retries", "0", "11 03" }, "", "",
      "dulmex-crc: --retries takes a number from 1 to 100, not 0\n" + kUsage, 2 },
    { "a request of one byte", { "--send", "--port", "COM3", "11" }, "", "",
      "dulmex-crc: a request holds at least a slave and a function code\n", 2 },
    { "a frame as it is under four bytes", { "--send", "--as-is", "--port", "COM3", "11 03 00" }, "", "",
      "dulmex-crc: a frame sent as it is holds at least a slave, a function code and the CRC\n", 2 },
    { "a script line that does not parse", { "--send", "--port", "COM3" }, "11 03 00 00 00 01\n11 3\n", "",
      "dulmex-crc: line 2: a request is hex pairs: 11 3\n", 2 },
    { "send with binary", { "--send", "--port", "COM3", "--binary", "11 03" }, "", "",
      "dulmex-crc: --binary reads a capture from standard input, with --frames\n" + kUsage, 2 },
    // Capture files and records.
    { "json records", { "--frames", "--json", "11 03 00 6B 00 03 76 87 11 03 06 02 2B 00 00 00 64 C8 BA FF FF" }, "",
      "{\"status\":\"ok\",\"bytes\":\"11 03 00 6B 00 03 76 87\",\"slave\":17,\"role\":\"request\",\"function\":3,"
      "\"name\":\"read holding registers\",\"start\":107,\"quantity\":3}\n"
      "{\"status\":\"ok\",\"bytes\":\"11 03 06 02 2B 00 00 00 64 C8 BA\",\"slave\":17,\"role\":\"answer\",\"function\":3,"
      "\"name\":\"read holding registers\",\"quantity\":3,\"start\":107,\"registers\":[555,0,100]}\n"
      "{\"status\":\"noise\",\"bytes\":\"FF FF\"}\n",
      "ok frames: 2, bad frames: 0, noise bytes: 2\n", 1 },
    { "json: an exception, a bad frame and what a frame breaks",
      { "--frames", "--json", "0A 81 02 B0 53 01 03 02 00 2A 39 9C 01 03 00 00 00 01 84 0A FF 03 00 7C 00 02 10 0D" }, "",
      "{\"status\":\"ok\",\"bytes\":\"0A 81 02 B0 53\",\"slave\":10,\"role\":\"exception\",\"function\":1,"
      "\"name\":\"read coils\",\"exception\":2,\"exception_name\":\"illegal data address\"}\n"
      "{\"status\":\"bad\",\"bytes\":\"01 03 02 00 2A 39 9C\",\"slave\":1,\"function\":3,"
      "\"name\":\"read holding registers\",\"crc_should_be\":\"39 9B\"}\n"
      "{\"status\":\"ok\",\"bytes\":\"01 03 00 00 00 01 84 0A\",\"slave\":1,\"role\":\"request\",\"function\":3,"
      "\"name\":\"read holding registers\",\"start\":0,\"quantity\":1}\n"
      "{\"status\":\"ok\",\"bytes\":\"FF 03 00 7C 00 02 10 0D\",\"slave\":255,\"role\":\"request\",\"function\":3,"
      "\"name\":\"read holding registers\",\"start\":124,\"quantity\":2,\"violations\":[\"slave 255, at most 247\"]}\n",
      "ok frames: 3, bad frames: 1, noise bytes: 0\n", 1 },
    { "json: swapped CRCs at either end",
      { "--frames", "--json", "01 03 00 00 00 01 0A 84 01 03 02 00 2A 39 9B 01 03 00 00 00 01 0A 84" }, "",
      "{\"status\":\"bad\",\"bytes\":\"01 03 00 00 00 01 0A 84\",\"slave\":1,\"function\":3,"
      "\"name\":\"read holding registers\",\"crc_should_be\":\"84 0A\",\"crc_swapped\":true}\n"
      "{\"status\":\"ok\",\"bytes\":\"01 03 02 00 2A 39 9B\",\"slave\":1,\"role\":\"answer\",\"function\":3,"
      "\"name\":\"read holding registers\",\"quantity\":1,\"registers\":[42]}\n"
      "{\"status\":\"bad\",\"bytes\":\"01 03 00 00 00 01 0A 84\",\"slave\":1,\"function\":3,"
      "\"name\":\"read holding registers\",\"crc_should_be\":\"84 0A\",\"crc_swapped\":true}\n",
      "ok frames: 1, bad frames: 2, noise bytes: 0\n", 1 },
    { "json: an unlisted function and its exception", { "--frames", "--json", "11 42 01 02 25 5D 11 C2 01 B1 65" }, "",
      "{\"status\":\"ok\",\"bytes\":\"11 42 01 02 25 5D\",\"slave\":17,\"role\":\"other\",\"function\":66}\n"
      "{\"status\":\"ok\",\"bytes\":\"11 C2 01 B1 65\",\"slave\":17,\"role\":\"exception\",\"function\":66,"
      "\"exception\":1,\"exception_name\":\"illegal function\"}\n",
      "ok frames: 2, bad frames: 0, noise bytes: 0\n", 0 },
    { "pcap with binary", { "--frames", "--pcap", "--binary" }, "", "",
      "dulmex-crc: --pcap reads a capture file from standard input, with --frames, and takes no hex arguments, "
      "--binary or --port\n" + kUsage, 2 },
    { "packet times of a binary capture", { "--frames", "--binary", "--packet-time", "last" }, "", "",
      "dulmex-crc: --packet-time tells how a capture file's packets are stamped: with --pcap\n" + kUsage, 2 },
    { "packet times of a live line", { "--frames", "--port", "COM3", "--packet-time", "first" }, "", "",
      "dulmex-crc: --packet-time tells how a capture file's packets are stamped: with --pcap\n" + kUsage, 2 },
    { "packet times at the middle byte", { "--frames", "--pcap", "--packet-time", "middle" }, "", "",
      "dulmex-crc: --packet-time takes first or last, not middle\n" + kUsage, 2 },
    { "pcapng to standard output and json", { "--frames", "--json", "--pcapng", "-" }, "", "",
      "dulmex-crc: --pcapng - (or --wireshark -) and --json would both write to standard output\n" + kUsage, 2 },
    { "json without frames", { "--json", "01" }, "", "", "dulmex-crc: --pcapng, --wireshark, --json and --stats write the items of --frames\n" + kUsage, 2 },
    // Finding the line by listening goes with a live line.
    { "auto with a capture file", { "--frames", "--pcap", "--baud", "auto" }, "", "",
      "dulmex-crc: --baud auto and --parity auto find the line by listening: with --frames --port\n" + kUsage, 2 },
    { "auto with a rate left empty", { "--frames", "--port", "COM9", "--baud", "auto=9600,,19200" }, "", "",
      "dulmex-crc: --baud takes a rate in bits a second, auto or auto=RATE,RATE..., not auto=9600,,19200\n" + kUsage, 2 },
    { "detect-only with nothing to find", { "--frames", "--port", "COM9", "--detect-only" }, "", "",
      "dulmex-crc: --detect-only stops once --baud auto or --parity auto has found the line\n" + kUsage, 2 },
    { "two packet files on standard output", { "--frames", "--pcapng", "-", "--wireshark", "-" }, "", "",
      "dulmex-crc: --pcapng - and --wireshark - would both write to standard output\n" + kUsage, 2 },
    // Wireshark's extcap calls.
    { "extcap: the link type", { "--extcap-dlts", "--extcap-interface", "dulmex-ttyUSB0" }, "",
      "dlt {number=252}{name=WIRESHARK_UPPER_PDU}{display=Modbus RTU frames as Modbus/TCP, decoded}\n", "", 0 },
    { "extcap: a filter of slaves checks", { "--extcap-interface", "dulmex-ttyUSB0", "--extcap-capture-filter", " slave 1, 17,247" },
      "", "", "", 0 },
    { "extcap: an empty filter checks", { "--extcap-interface", "dulmex-ttyUSB0", "--extcap-capture-filter=" }, "", "", "", 0 },
    { "extcap: a filter of another kind", { "--extcap-interface", "dulmex-ttyUSB0", "--extcap-capture-filter", "tcp port 502" },
      "", "the capture filter takes slave N[,M...] with N from 0 to 255, not \"tcp port 502\"\n", "", 2 },
    { "extcap: no such slave", { "--extcap-interface", "dulmex-ttyUSB0", "--extcap-capture-filter", "slave 1,256" },
      "", "the capture filter takes slave N[,M...] with N from 0 to 255, not \"slave 1,256\"\n", "", 2 },
    { "extcap: a slave left out", { "--extcap-interface", "dulmex-ttyUSB0", "--extcap-capture-filter", "slave 1,,2" },
      "", "the capture filter takes slave N[,M...] with N from 0 to 255, not \"slave 1,,2\"\n", "", 2 },
    { "extcap: a capture of no port", { "--capture", "--extcap-interface", "dulmex-nothing", "--fifo", "no-such-folder/fifo" }, "", "",
      "dulmex-crc: no serial port is listed as dulmex-nothing\n", 2 },
    { "extcap: a bad filter refuses the capture",
      { "--capture", "--extcap-interface", "dulmex-nothing", "--fifo", "no-such-folder/fifo", "--extcap-capture-filter", "slave" }, "", "",
      "dulmex-crc: the capture filter takes slave N[,M...] with N from 0 to 255, not \"slave\"\n", 2 },
    { "extcap: a capture needs the fifo", { "--capture", "--extcap-interface", "dulmex-ttyUSB0" }, "", "",
      "dulmex-crc: --capture writes to the --fifo PATH Wireshark gives; --fifo and --form go with --capture\n" + kUsage, 2 },
    { "extcap: the settings of no interface", { "--extcap-config" }, "", "",
      "dulmex-crc: --extcap-dlts, --extcap-config, --capture and --extcap-capture-filter name an interface with "
      "--extcap-interface\n" + kUsage, 2 },
    // Modbus/TCP's ADUs, from the arguments or raw from standard input.
    { "Modbus/TCP: a read and its answer", { "--frames", "--mbap", "00 01 00 00 00 06 11 03 00 6B 00 02 "
                                             "00 01 00 00 00 07 11 03 04 02 2B 00 00" }, "",
      "ok 11 03 00 6B 00 02  tid 1  slave 17 request read holding registers: start 107, quantity 2\n"
      "ok 11 03 04 02 2B 00 00  tid 1  slave 17 answer read holding registers: 2 registers from 107: 022B 0000\n",
      "ok frames: 2, bad frames: 0, noise bytes: 0\n", 0 },
    { "Modbus/TCP: raw, another protocol's header", { "--frames", "--mbap", "--binary" },
      std::string("\x00\x01\x00\x00\x00\x02\x11\x07\x00\x02\x00\x01\x00\x02\x11\x07", 16),
      "ok 11 07  tid 1  slave 17 request read exception status\n"
      "bad 00 02 00 01 00 02  tid 2  protocol id 1, not Modbus (0)\n"
      "noise 11 07\n",
      "ok frames: 1, bad frames: 1, noise bytes: 2\n", 1 },
    { "not a capture file", { "--frames", "--pcap" }, "01 03 00 00 00 01 84 0A\n", "",
      "dulmex-crc: capture damaged at byte 0: not a pcap or pcapng file (magic number 30203130)\n"
      "ok frames: 0, bad frames: 0, noise bytes: 0\n", 2 },
};

TEST(DulmexCrc, TableOfCommandLines)
{
    // Each row has its own run, and the checks do not stop the loop, so one failure still lets the
    // later rows show theirs.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ToolRun run = RunTool(c.args, c.input);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.status, c.status);
    }
}

TEST(DulmexCrc, HelpNamesEveryOption)
{
    ToolRun run = RunTool({ "--help" });
    EXPECT_EQ(run.status, 0);
    // The help must begin with the very text that refusals print.
    EXPECT_EQ(run.out.compare(0, kUsage.size(), kUsage), 0);
    for (size_t i = 0; i < ToolOptionCount; ++i) {
        const ToolOptionRow& row = ToolOptionRows[i];
        const std::string value = OptionValueName(row);
        // The line start and two spaces before the name, and two spaces after the name and value,
        // keep the search from stopping at a mention inside another option's text or at a longer
        // name that begins the same way.
        const std::string lead = std::string("\n  ") + row.name + (value.empty() ? "" : " " + value) + "  ";
        const size_t at = run.out.find(lead);
        // Asserted because the position is the offset of the next search.
        ASSERT_NE(at, std::string::npos) << row.name;
        // Both searches must end at the same place: the option's help text has to be the first
        // thing after the padding, not merely somewhere further down.
        EXPECT_EQ(run.out.find(OptionText(row, row.help), at), run.out.find_first_not_of(' ', at + lead.size())) << row.name;
    }
    for (const char* word : { "0A 84", "84 0A", "19200", "even" }) EXPECT_NE(run.out.find(word), std::string::npos) << word;
}

// The line's settings the rows default to are the Modbus serial line's, as
// --help says.
TEST(DulmexCrc, LineDefaultsAreTheModbusSerialLines)
{
    // An array and not a literal, because argv holds pointers to characters that may be written.
    // The list ends with a null pointer, as main's does, and the count of 1 covers the program's
    // name alone.
    char name[] = "dulmex-crc";
    char* argv[] = { name, nullptr };
    ToolOptions options;
    std::string error;
    ASSERT_TRUE(ReadToolOptions(1, argv, options, error)) << error;
    EXPECT_EQ(options.serial.baud, SerialDefaults.baud);
    EXPECT_EQ(options.serial.parity, SerialDefaults.parity);
    EXPECT_EQ(options.serial.stopBits, SerialDefaults.stopBits);
    // The values are filled in although nothing was given, so these flags are what tells a default
    // from a choice of the user's.
    EXPECT_FALSE(options.lineGiven);
    EXPECT_FALSE(options.parityGiven);
}

// A value each option takes that it accepts.
std::vector<std::string> Given(const ToolOptionRow& row)
{
    // An option without a value name is a bare switch and is passed alone.
    if (OptionValueName(row).empty()) return { row.name };
    const std::string name = row.name;
    // The values must be ones the tool accepts, or the test below would see a refusal of the value
    // in place of the rule's. An option not named here gets 5, so a new option that does not
    // accept 5 needs a case of its own.
    const std::string value = name == "--baud" ? "9600" : name == "--parity" ? "odd" : name == "--stop-bits" ? "2"
                            : name == "--port" ? "COM3" : name == "--pcapng" || name == "--save" ? "out.bin"
                            : name == "--rts-delay" ? "5,5" : name == "--packet-time" ? "first"
                            : name == "--rtu-over-tcp" || name == "--tcp" ? "127.0.0.1:5020" : name == "--identity" ? "Dulmex,Pump,1.2" : name == "--fault" ? "silent" : "5";
    return { name, value };
}

// One mode a line, and no option with a mode it does not go with: every
// pair of modes, and every option that needs --frames given with --check.
TEST(DulmexCrc, ModesAreExclusiveAndOptionsGoWithTheirMode)
{
    std::vector<const ToolOptionRow*> modes;
    for (size_t i = 0; i < ToolOptionCount; ++i)
        if (ToolOptionRows[i].mode) modes.push_back(&ToolOptionRows[i]);
    // Pins the number of modes, so that a new one is noticed and the loops below cannot pass by
    // running over an empty list. 12 modes make 132 ordered pairs.
    ASSERT_EQ(modes.size(), 12u);
    for (const ToolOptionRow* a : modes)
        for (const ToolOptionRow* b : modes) {
            if (a == b) continue;
            const ToolRun run = RunTool({ a->name, b->name, "01 03" });
            // The message names the modes in the order they were given. Each pair is run both ways
            // round, so both orders are checked.
            EXPECT_EQ(run.err, std::string("dulmex-crc: ") + a->name + " and " + b->name + " cannot go together\n" + kUsage);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.status, 2);
        }
    for (size_t i = 0; i < ToolOptionCount; ++i) {
        const ToolOptionRow& row = ToolOptionRows[i];
        // Modes were dealt with above; from here on only options that accompany a mode are tried.
        if (row.mode) continue;
        // Each rule that asks for a mode or a line that --check is not.
        for (const OptionRule rule : row.rules) {
            // Rules outside this list are skipped, as --check does not bring out their refusal. A
            // new rule that ties an option to a mode has to be added here to be tested.
            if (rule != OptionRule::ReadsCapture && rule != OptionRule::Listens && rule != OptionRule::ReadsCaptureFile &&
                rule != OptionRule::WritesItems && rule != OptionRule::GoesWithPort && rule != OptionRule::SetsLine &&
                rule != OptionRule::WaitsForAnswers && rule != OptionRule::StampsPackets &&
                rule != OptionRule::GoesWithSend && rule != OptionRule::ReadsAdus &&
                rule != OptionRule::SpeaksModbusTcp && rule != OptionRule::Reconnects &&
                rule != OptionRule::TalksOnLine && rule != OptionRule::GoesWithServe)
                continue;
            // The option comes with an acceptable value and standard input holds a good frame, so
            // the refusal can come only from the rule.
            std::vector<std::string> args = Given(row);
            args.insert(args.begin(), "--check");
            const ToolRun run = RunTool(args, "01 03 00 00 00 01 84 0A\n");
            // The run is the same for each listed rule of a row, so a row with two of them passes
            // only if both give the same message.
            EXPECT_EQ(run.err, "dulmex-crc: " + OptionRefusal(rule) + "\n" + kUsage) << row.name;
            EXPECT_EQ(run.status, 2) << row.name;
        }
    }
}

// A capture that comes in packets: items written as pcapng, and that pcapng
// read back as the same items, each stamped with its packet's time.
TEST(DulmexCrc, FramesThroughPcapngAndBack)
{
    // A fixed seed makes the generator's numbers the same in each run. Nothing below depends on
    // what the session holds, as the runs are compared with each other.
    std::mt19937 rng(17);
    const std::vector<Bytes> frames = MakeBusSession(rng, 200);
    const DamagedSession session = Damage(frames, rng, 0.05, 0.05);
    const std::string stream(session.stream.begin(), session.stream.end());
    const ToolRun text = RunTool({ "--frames", "--binary" }, stream);
    const ToolRun pcapng = RunTool({ "--frames", "--binary", "--pcapng", "-" }, stream);
    // The summary stays on standard error whichever form the items take, so the two runs must
    // agree there.
    EXPECT_EQ(pcapng.err, text.err);
    // The blocks around the packets make the file longer than the bytes it carries. Asserted so
    // that an empty output stops the test here.
    ASSERT_GT(pcapng.out.size(), stream.size());
    // These are the four bytes that begin a pcapng section, the same in either byte order. Text
    // ahead of them would make the file unreadable.
    EXPECT_EQ(pcapng.out.compare(0, 4, "\x0A\x0D\x0D\x0A"), 0) << "standard output carries the pcapng only";
    const ToolRun back = RunTool({ "--frames", "--pcap" }, pcapng.out);
    EXPECT_EQ(back.err, text.err);
    EXPECT_EQ(back.status, text.status);
    // The same lines, each after a time stamp (and, for an answer, the time
    // it took, which the packets' one time makes meaningless here).
    std::vector<std::string> lines, stamped;
    // The search for the line feed is the loop's condition, so text after the last line feed is
    // not taken as a line.
    for (size_t at = 0, end; (end = text.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.out.substr(at, end - at));
    for (size_t at = 0, end; (end = back.out.find('\n', at)) != std::string::npos; at = end + 1)
        stamped.push_back(back.out.substr(at, end - at));
    // Asserted, as the loop below uses one index for both lists.
    ASSERT_EQ(stamped.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        // The time stamp takes the first 16 characters, so a line must be longer than that before
        // it is cut. The colon at index 2 is a quick sign that a stamp is there.
        ASSERT_GT(stamped[i].size(), 16u);
        EXPECT_EQ(stamped[i][2], ':');
        const size_t answered = stamped[i].find(", answered in ");
        // Takes what lies between the stamp and the answer time, or to the end where there is
        // none. The second argument of substr is a length, hence the 16 taken off the position
        // found.
        EXPECT_EQ(stamped[i].substr(16, answered == std::string::npos ? std::string::npos : answered - 16), lines[i]);
    }
}

// The same capture in the form Wireshark decodes with no setup reads back
// to the same items, bad frames and noise included.
TEST(DulmexCrc, FramesThroughWiresharksFormAndBack)
{
    std::mt19937 rng(18);
    const DamagedSession session = Damage(MakeBusSession(rng, 200), rng, 0.05, 0.05);
    const std::string stream(session.stream.begin(), session.stream.end());
    // The same stream is written in both forms, and each file is then read back by the same
    // command, so a difference can come only from the form.
    const ToolRun pcapng = RunTool({ "--frames", "--binary", "--pcapng", "-" }, stream);
    const ToolRun decoded = RunTool({ "--frames", "--binary", "--wireshark", "-" }, stream);
    EXPECT_EQ(decoded.err, pcapng.err);
    const ToolRun exact = RunTool({ "--frames", "--pcap" }, pcapng.out);
    const ToolRun back = RunTool({ "--frames", "--pcap" }, decoded.out);
    EXPECT_EQ(back.err, exact.err);
    EXPECT_EQ(back.status, exact.status);
    // Each line after its time stamp, which is the run's start in each.
    auto unstamped = [](const std::string& text) {
        std::string lines;
        // Each line must hold at least the 16 characters of the stamp: with fewer, the length
        // would wrap round and take in the lines after it.
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            lines += text.substr(at + 16, end - at - 16) + "\n";
        return lines;
    };
    // The damage must have left both a bad frame and noise in the output, or the comparison below
    // would not cover them.
    EXPECT_NE(back.out.find("bad "), std::string::npos);
    EXPECT_NE(back.out.find("noise "), std::string::npos);
    // The answer times stay in this comparison, unlike in the test before, since both sides were
    // read back from packets.
    EXPECT_EQ(unstamped(back.out), unstamped(exact.out));
}

// Wireshark's list of interfaces: a port a line, named for its device, in
// order, and the ports the variable names where it is set.
TEST(DulmexCrc, ExtcapListsThePortsAsInterfaces)
{
    const std::vector<std::pair<std::string, std::string>> names = {
        { "/dev/ttyUSB0", "dulmex-ttyUSB0" }, { "/dev/pts/7", "dulmex-pts-7" },
        { "COM3", "dulmex-COM3" },            { "\\\\.\\COM12", "dulmex-COM12" },
    };
    for (const auto& name : names) EXPECT_EQ(ExtcapInterfaceOf(name.first), name.second);

    std::vector<std::string> ports = { "/dev/ttyUSB10", "/dev/ttyS1", "/dev/ttyUSB2", "/dev/ttyACM0", "/dev/ttyUSB02x" };
    std::sort(ports.begin(), ports.end(), SerialPortBefore);
    // Digits are compared as numbers: USB2 comes before USB10, where plain text order would turn
    // them round. 02x counts as 2 as well and follows the shorter name.
    EXPECT_EQ(ports, (std::vector<std::string>{ "/dev/ttyACM0", "/dev/ttyS1", "/dev/ttyUSB2", "/dev/ttyUSB02x",
                                                "/dev/ttyUSB10" }));

    // The variable belongs to the whole process, so it is unset right after the run, before any
    // check, and later runs do not see it. A colon separates the ports.
    SetVariable("DULMEX_EXTCAP_PORTS", "/dev/pts/3:COM4");
    const ToolRun listed = RunTool({ "--extcap-interfaces", "--extcap-version=4.0" });
    SetVariable("DULMEX_EXTCAP_PORTS", nullptr);
    EXPECT_EQ(listed.out, "extcap {version=1.0}{help=man:dulmex-crc(1)}\n"
                          "interface {value=dulmex-pts-3}{display=Modbus RTU on /dev/pts/3}\n"
                          "interface {value=dulmex-COM4}{display=Modbus RTU on COM4}\n");
    EXPECT_EQ(listed.status, 0);
    // The variable is unset by now, so this call gets the interface by its name alone.
    const ToolRun settings = RunTool({ "--extcap-config", "--extcap-interface", "dulmex-pts-3" });
    for (const char* arg : { "{call=--baud}", "{call=--parity}", "{call=--stop-bits}", "{call=--gap}", "{call=--form}",
                             "{value=19200}{display=19200}{default=true}", "{value=decoded}{display=Decoded}{default=true}",
                             "value {arg=0}{value=auto}{display=Find by listening}", "value {arg=1}{value=auto}" })
        EXPECT_NE(settings.out.find(arg), std::string::npos) << arg;
}

// A bus summed up: a read answered, an input read never answered, an
// exception, the echo of a register write, some noise, and a register
// write answered for another register, in a pcap whose times, at first
// bytes, give the response times (from the request's end at 19200 baud).
TEST(DulmexCrc, StatsSumABusUpPerSlaveAndFunction)
{
    std::string pcap;
    // The bytes of a small pcap, low byte first, with microsecond times. Its packets lie 5 to 100
    // ms apart and hold nine frames and one pair of noise bytes.
    const std::string hex = "d4c3b2a1020004000000000000000000ffff000093000000809544690000000008000000080000001103006b0003768780954469204e00000b0000000b000000110306022b00000064c8ba80954469a08601000800000008000000020400080001b03b80954469400d030008000000080000001103006b0003768780954469d84703000500000005000000118302c13480954469e093040008000000080000001106000100039a9b80954469f0ba040008000000080000001106000100039a9b80954469801a06000200000002000000ffff"
                            "8095446920a10700080000000800000011060007abcd843e8095446930c80700080000000800000011060008abcdb43d";
    // Two hex digits make one byte, so the text must have an even length.
    for (size_t i = 0; i < hex.size(); i += 2) pcap += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    // A response runs from the request's end to the answer's first byte. The first read is stamped
    // at 0 and is 8 characters long: 8 x 573 = 4584 us. Its answer comes at 20000 us, which gives
    // 15.416 ms. The exception 15000 us after its request gives 10.416 ms, and the write's echo
    // after 10000 us gives 5.416 ms.
    const ToolRun table = RunTool({ "--frames", "--pcap", "--packet-time", "first", "--stats" }, pcap);
    // Slave 17's reads have two times, 10.4 and 15.4: the median is the lower of them, not their
    // mean, and the 95th percentile the higher. The write to register 7 answered for register 8 is
    // counted as mismatched and adds no response time.
    EXPECT_EQ(table.out,
      "slave  function                    requests  answers  exceptions  unanswered  mismatched  bad CRC   min ms  median ms   p95 ms   max ms\n"
      "    2  4 read input registers             1        0           0           1           0        0\n"
      "   17  3 read holding registers           2        1           1           0           0        0     10.4       10.4     15.4     15.4\n"
      "                                   illegal data address: 1\n"
      "   17  6 write single register            2        1           0           0           1        0      5.4        5.4      5.4      5.4\n"
      "total                                     5        2           1           1           1        0\n"
      "noise bytes: 2, answers without a request: 0\n");
    EXPECT_EQ(table.err, "ok frames: 9, bad frames: 0, noise bytes: 2\n");
    // The two noise bytes are enough for status 1, though no frame is bad.
    EXPECT_EQ(table.status, 1);
    const ToolRun json = RunTool({ "--frames", "--pcap", "--packet-time", "first", "--stats", "--json" }, pcap);
    // The same figures with three decimals. The row without an answer has no response_ms at all,
    // in place of zeros.
    EXPECT_EQ(json.out,
      "{\"rows\": [{\"slave\": 2, \"function\": 4, \"name\": \"read input registers\", \"requests\": 1, \"answers\": 0, \"exceptions\": {}, \"unanswered\": 1, \"mismatched\": 0, \"bad_crc\": 0}, {\"slave\": 17, \"function\": 3, \"name\": \"read holding registers\", \"requests\": 2, \"answers\": 1, \"exceptions\": {\"illegal data address\": 1}, \"unanswered\": 0, \"mismatched\": 0, \"bad_crc\": 0, \"response_ms\": {\"min\": 10.416, \"median\": 10.416, \"p95\": 15.416, \"max\": 15.416}}, {\"slave\": 17, \"function\": 6, \"name\": \"write single register\", \"requests\": 2, \"answers\": 1, \"exceptions\": {}, \"unanswered\": 0, \"mismatched\": 1, \"bad_crc\": 0, \"response_ms\": {\"min\": 5.416, \"median\": 5.416, \"p95\": 5.416, \"max\": 5.416}}], \"noise_bytes\": 2, \"answers_without_request\": 0}\n");
    // Without times, no response times.
    const ToolRun untimed = RunTool({ "--frames", "--binary", "--stats" }, std::string("\x11\x03\x00\x6B\x00\x03\x76\x87", 8));
    // Neither the columns' headings nor a value may mention milliseconds; the request itself is
    // still counted.
    EXPECT_EQ(untimed.out.find("ms"), std::string::npos) << untimed.out;
    EXPECT_NE(untimed.out.find("    1  "), std::string::npos) << untimed.out;
}

// A pcapng of the packets, each at its time in microseconds, on a line
// described as given ("115200 8N1"), or untold.
std::string PcapngOf(const std::vector<std::pair<int64_t, Bytes>>& packets, const std::string& line = "")
{
    // An unnamed temporary file, removed by the system once it is closed.
    std::FILE* f = std::tmpfile();
    {
        // The writer lives in a block of its own, so it is gone before the file is read back. The
        // line's description is handed to it as given, and an empty one stands for a line untold.
        PcapngWriter writer(f, LinkTypeUser0, "ttyUSB0", line);
        for (const auto& [us, bytes] : packets)
            writer.WritePacket(us, bytes.data(), bytes.size(), PacketDirectionUnknown, "", 0);
    }
    const std::string file = ReadAll(f);
    std::fclose(f);
    return file;
}

// A CRC sent high byte first is counted among the bad CRCs, and in a
// column of its own where any came; an unlisted function's exception
// answers the frame right before it, which --stats then counts as its
// request. Wireshark's comments are the items' lines.
TEST(DulmexCrc, StatsCountSwappedCrcsAndUnlistedFunctionsExceptions)
{
    const Bytes answer = WithCrc({ 0x01, 0x03, 0x02, 0x00, 0x2A });
    Bytes swapped = WithCrc({ 0x01, 0x03, 0x00, 0x00, 0x00, 0x01 });
    // The CRC is at indexes 6 and 7 of the 8-byte request, so 84 0A becomes 0A 84.
    std::swap(swapped[6], swapped[7]);
    Bytes flipped = WithCrc({ 0x01, 0x03, 0x00, 0x00, 0x00, 0x01 });
    // Turns the last byte 0A into 0B, which is wrong in either order, so this frame is bad but not
    // swapped.
    flipped[7] ^= 0x01;
    const Bytes vendor = WithCrc({ 0x11, 0x42, 0x01, 0x02 });
    const Bytes refused = WithCrc({ 0x11, 0xC2, 0x01 });
    // Good answers stand between the bad requests. They follow no good request, which gives the
    // three answers without a request in the table.
    const std::string file = PcapngOf({ { 0, answer }, { 10000, swapped }, { 20000, answer }, { 30000, flipped },
                                        { 40000, answer }, { 50000, vendor }, { 60000, refused } });
    const ToolRun table = RunTool({ "--frames", "--pcap", "--stats" }, file);
    // The bad CRCs are 2, with the swapped one among them, and neither bad frame counts as a
    // request. The exception comes 10000 us after a request of 6 characters: 10000 - 6 x 573 =
    // 6562 us, shown as 6.6 ms.
    EXPECT_EQ(table.out,
      "slave  function                    requests  answers  exceptions  unanswered  mismatched  bad CRC  swapped CRC   min ms  median ms   p95 ms   max ms\n"
      "    1  3 read holding registers           0        0           0           0           0        2            1\n"
      "   17  66 function 66                     1        0           1           0           0        0            0      6.6        6.6      6.6      6.6\n"
      "                                   illegal function: 1\n"
      "total                                     1        0           1           0           0        2            1\n"
      "noise bytes: 0, answers without a request: 3\n");
    const ToolRun json = RunTool({ "--frames", "--pcap", "--stats", "--json" }, file);
    // The closing brace in the text sought shows that this row ends here, with no response times.
    EXPECT_NE(json.out.find("\"bad_crc\": 2, \"crc_swapped\": 1}"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"function\": 66, \"name\": \"function 66\", \"requests\": 1, \"answers\": 0, "
                            "\"exceptions\": {\"illegal function\": 1}"),
              std::string::npos)
        << json.out;

    const ToolRun lines = RunTool({ "--frames", "--pcap" }, file);
    EXPECT_NE(lines.out.find("ok 11 C2 01 B1 65  slave 17 exception function 66: illegal function, answered in 6.6 ms\n"),
              std::string::npos)
        << lines.out;
    const std::string named =
        "bad 01 03 00 00 00 01 0A 84  slave 1 read holding registers: CRC sent high byte first, should be 84 0A";
    EXPECT_NE(lines.out.find(named + "\n"), std::string::npos) << lines.out;
    // The pcapng is searched as raw bytes: the item's line must stand in it unbroken.
    EXPECT_NE(RunTool({ "--frames", "--pcap", "--wireshark", "-" }, file).out.find(named), std::string::npos);
}

// The times of a capture file tell of silences as a live line does: a
// frame of an unlisted function ends at one, and a frame with a gap of an
// adapter's latency inside it stays whole.
TEST(DulmexCrc, SilencesInACaptureFileEndAFrameAndCutNone)
{
    // Function 0x41 is 65, which is not a listed one, so its length cannot be read from the frame
    // itself. The silence after it is what tells that it has ended.
    const Bytes user = WithCrc({ 0x01, 0x41, 0x09 });
    const Bytes answer = WithCrc({ 0x11, 0x03, 0x06, 0x02, 0x2B, 0x00, 0x00, 0x00, 0x64 });
    // The answer is cut after 4 of its 11 bytes. The rest is stamped 16 ms after the head, far
    // more than the line's gap of about 2 ms, yet the two must come out as one frame.
    const Bytes head(answer.begin(), answer.begin() + 4), rest(answer.begin() + 4, answer.end());
    const std::string file = PcapngOf({ { 0, user }, { 50000, { 0xFF, 0xFF, 0xFF } },
                                        { 100000, head }, { 116000, rest } });
    const ToolRun run = RunTool({ "--frames", "--pcap" }, file);
    // The noise's last byte may begin a frame, so it waits past the silence
    // for the bytes after it, as on a live line.
    const std::vector<std::string> items = { "ok 01 41 09 D0 56  slave 1 function 65", "noise FF FF", "noise FF",
                                             "ok 11 03 06 02 2B 00 00 00 64 C8 BA  slave 17 answer read holding "
                                             "registers: 3 registers: 022B 0000 0064" };
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(run.out.substr(at + 16, end - at - 16));  // after the time
    EXPECT_EQ(lines, items);
    EXPECT_EQ(run.err, "ok frames: 2, bad frames: 0, noise bytes: 3\n");
    // The same bytes with no times: the user function stands before noise.
    const Bytes all = Concatenate({ user, { 0xFF, 0xFF, 0xFF }, answer });
    // With no silence to end it, the user function's frame is taken for noise: its 5 bytes and the
    // 3 after it make 8.
    EXPECT_EQ(RunTool({ "--frames", "--binary" }, std::string(all.begin(), all.end())).err,
              "ok frames: 1, bad frames: 0, noise bytes: 8\n");
}

// A recorded capture's line, as its interface block describes it, times its
// answers: a request's end is counted in that line's characters, as live.
TEST(DulmexCrc, ACaptureFilesOwnLineTimesItsAnswers)
{
    const Bytes request = WithCrc({ 0x11, 0x03, 0x00, 0x6B, 0x00, 0x03 });
    const Bytes answer = WithCrc({ 0x11, 0x03, 0x06, 0x02, 0x2B, 0x00, 0x00, 0x00, 0x64 });
    const std::vector<std::pair<int64_t, Bytes>> packets = { { 0, request }, { 10000, answer } };
    // Takes everything from the answer time to the end of the output, line feed included, so the
    // answer must be the last line. Where no answer time is found, substr throws and the test
    // fails.
    const auto answeredIn = [](const ToolRun& run) { return run.out.substr(run.out.find(", answered in")); };
    // The same two packets are read with the line described by the file, by the options, and by
    // neither.
    const ToolRun told = RunTool({ "--frames", "--pcap" }, PcapngOf(packets, "115200 8N1"));
    const ToolRun given = RunTool({ "--frames", "--pcap", "--baud", "115200", "--parity", "none" }, PcapngOf(packets));
    const ToolRun untold = RunTool({ "--frames", "--pcap" }, PcapngOf(packets));
    EXPECT_EQ(answeredIn(told), ", answered in 9.3 ms\n");  // 10 ms less 8 characters of 87 us
    EXPECT_EQ(answeredIn(given), answeredIn(told));
    EXPECT_EQ(answeredIn(untold), ", answered in 5.4 ms\n");  // at 19200 8E1, 573 us a character
    // The options say otherwise: they hold.
    const ToolRun overridden = RunTool({ "--frames", "--pcap", "--baud", "19200" }, PcapngOf(packets, "115200 8N1"));
    EXPECT_EQ(answeredIn(overridden), ", answered in 5.4 ms\n");
}

// A session as a timing sniffer records it at 19200 8E1: a packet every 32
// bytes or at a silence (each frame's start), each stamped when the
// sniffer's read returned (its last byte) or at its first byte; and the
// silence before each frame, which is an answer's response time.
struct SnifferSession {
    // frames and silencesMs go in step: the silence at an index is the one before the frame at
    // that index. There may be more packets than frames, since a long frame is cut.
    std::vector<Bytes> frames;
    std::vector<double> silencesMs;
    std::vector<std::pair<int64_t, Bytes>> packets;
};

// Kept as a fraction, about 572.917, since a rounded value would drift away from the line's time
// over a whole session.
constexpr double SnifferCharacterUs = 1e6 * 11 / 19200;

// The choice of stamp does not touch the random numbers, so both values of stampedLast give the
// same frames and silences and differ in the packet times alone.
SnifferSession SniffSession(bool stampedLast)
{
    std::mt19937 rng(31);
    SnifferSession s;
    s.frames = MakeBusSession(rng, 150);
    // Microseconds in a double: at this size it still steps by a quarter of a microsecond, well
    // below the whole ones written to the files.
    double t = 1766102400e6;
    for (const Bytes& frame : s.frames) {
        // From the protocol's 3.5 characters to 25 ms.
        const double silenceUs = std::uniform_real_distribution<double>(3.5 * SnifferCharacterUs, 25000)(rng);
        s.silencesMs.push_back(silenceUs / 1000);
        t += silenceUs;
        // Starts again with each frame, so a packet never holds bytes of two frames.
        for (size_t at = 0; at < frame.size(); at += 32) {
            const size_t n = std::min<size_t>(32, frame.size() - at);
            // t is the frame's start. A frame of 40 bytes makes packets of 32 and 8: stamped at
            // the last byte they lie 32 and 40 characters after t, at the first byte 1 and 33, as
            // a byte is counted once it has arrived in full.
            const double stampUs = t + static_cast<double>(stampedLast ? at + n : at + 1) * SnifferCharacterUs;
            // Adding 0.5 before the cast rounds to the nearest microsecond, as the cast cuts the
            // fraction off.
            s.packets.push_back({ static_cast<int64_t>(stampUs + 0.5), Bytes(frame.begin() + at, frame.begin() + at + n) });
        }
        // Moves to the end of the frame's last byte, where the next silence begins.
        t += static_cast<double>(frame.size()) * SnifferCharacterUs;
    }
    return s;
}

// The packets as another program writes them: a pcap, or a pcapng that
// names no application and no line.
std::string PcapOf(const std::vector<std::pair<int64_t, Bytes>>& packets)
{
    std::string file;
    const auto u32 = [&file](uint32_t v) {
        // Writes the low byte first whatever machine the test runs on.
        for (int i = 0; i < 4; ++i) file += static_cast<char>(v >> (8 * i));
    };
    // Written low byte first this gives D4 C3 B2 A1, the mark of a file in that byte order with
    // times in microseconds.
    u32(0xA1B2C3D4);
    // Two 16-bit fields in one write: 2 comes first in the file, then 4.
    u32(0x00040002);  // version 2.4
    u32(0);
    u32(0);
    u32(65535);
    u32(LinkTypeUser0);
    for (const auto& [us, bytes] : packets) {
        // The time is split into whole seconds and the microseconds left over: 1500000 us becomes
        // 1 and 500000.
        u32(static_cast<uint32_t>(us / 1000000));
        u32(static_cast<uint32_t>(us % 1000000));
        // The length captured and the length on the line are the same, as no packet is cut short.
        u32(static_cast<uint32_t>(bytes.size()));
        u32(static_cast<uint32_t>(bytes.size()));
        file.append(bytes.begin(), bytes.end());
    }
    return file;
}

std::string ForeignPcapngOf(const std::vector<std::pair<int64_t, Bytes>>& packets)
{
    std::string file;
    const auto u32 = [](std::string& to, uint32_t v) {
        for (int i = 0; i < 4; ++i) to += static_cast<char>(v >> (8 * i));
    };
    const auto block = [&](uint32_t type, std::string body) {
        // Pads to a multiple of 4, which the format asks for: 5 bytes get 3 more and 8 get none,
        // thanks to the outer remainder. It must come before the length is taken.
        body.append((4 - body.size() % 4) % 4, '\0');
        u32(file, type);
        // The length covers the whole block: 4 bytes of type and two lengths of 4 around the body
        // make the 12. The same length is repeated at the end.
        u32(file, static_cast<uint32_t>(body.size() + 12));
        file += body;
        u32(file, static_cast<uint32_t>(body.size() + 12));
    };
    std::string section, interface;
    u32(section, 0x1A2B3C4D);
    u32(section, 1);  // version 1.0
    // A section length with all bits set, over both halves, means that it is not given.
    u32(section, 0xFFFFFFFF);
    u32(section, 0xFFFFFFFF);
    block(0x0A0D0D0A, section);
    // The link type takes 16 bits and the 16 reserved after it are 0, so one 32-bit write fills
    // both. No options follow, which leaves the times at the format's own unit, microseconds.
    u32(interface, LinkTypeUser0);
    u32(interface, 0);
    block(1, interface);
    for (const auto& [us, bytes] : packets) {
        std::string packet;
        u32(packet, 0);
        // A 64-bit time is stored as two halves, the high one first, though each half is written
        // low byte first.
        u32(packet, static_cast<uint32_t>(static_cast<uint64_t>(us) >> 32));
        u32(packet, static_cast<uint32_t>(us));
        // The lengths are those of the bytes before padding, so a reader can leave the padding
        // out.
        u32(packet, static_cast<uint32_t>(bytes.size()));
        u32(packet, static_cast<uint32_t>(bytes.size()));
        packet.append(bytes.begin(), bytes.end());
        block(6, packet);
    }
    return file;
}

// A sniffer's capture read at the line's rate and at one six times slower,
// through pcap, pcapng and this program's own pcapng (written from the
// pcap): every frame comes back, every answer is timed to within a
// character of its silence and none negative, and where the rate leaves no
// room for the times, one message says so. Our pcapng notes the step its
// times were read at, so that it reads back the same with no message.
TEST(DulmexCrc, ASniffersPacketTimesReadAsTheLineHadThem)
{
    enum Form { Pcap, ForeignPcapng, OurPcapng };
    // Two ways of stamping, two rates and three forms make the twelve rows. At 3200 baud a packet
    // of 32 bytes would need 110 ms, where the sniffer's line took 18.3 ms, hence the message; at
    // 19200 the times fit and nothing is said.
    const struct {
        bool stampedLast;
        const char* baud;
        Form form;
        const char* message;
    } rows[] = {
        { true, "19200", Pcap, "" },
        { true, "19200", ForeignPcapng, "" },
        { true, "19200", OurPcapng, "" },
        { false, "19200", Pcap, "" },
        { false, "19200", ForeignPcapng, "" },
        { false, "19200", OurPcapng, "" },
        { true, "3200", Pcap, "dulmex-crc: the packets' times leave less room than 3200 8E1 takes: is the line faster? (--baud)\n" },
        { true, "3200", ForeignPcapng, "dulmex-crc: the packets' times leave less room than 3200 8E1 takes: is the line faster? (--baud)\n" },
        { true, "3200", OurPcapng, "dulmex-crc: the packets' times leave less room than 3200 8E1 takes: is the line faster? (--baud)\n" },
        { false, "3200", Pcap, "dulmex-crc: the packets' times leave less room than 3200 8E1 takes: is the line faster? (--baud)\n" },
        { false, "3200", ForeignPcapng, "dulmex-crc: the packets' times leave less room than 3200 8E1 takes: is the line faster? (--baud)\n" },
        { false, "3200", OurPcapng, "dulmex-crc: the packets' times leave less room than 3200 8E1 takes: is the line faster? (--baud)\n" },
    };
    const char* const formNames[] = { "pcap", "pcapng", "our pcapng" };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.stampedLast ? "last" : "first") + " bytes, read at " + r.baud + ", " + formNames[r.form]);
        const SnifferSession session = SniffSession(r.stampedLast);
        const std::vector<std::string> line = { "--frames", "--pcap", "--baud", r.baud };
        // The tool's own form starts as a pcap too, and is converted below.
        std::string file = r.form == ForeignPcapng ? ForeignPcapngOf(session.packets) : PcapOf(session.packets);
        const std::string summary =
            "ok frames: " + std::to_string(session.frames.size()) + ", bad frames: 0, noise bytes: 0\n";
        if (r.form == OurPcapng) {
            std::vector<std::string> writing = line;
            writing.insert(writing.end(), { "--pcapng", "-" });
            // The conversion reads the pcap at the row's rate, so this is where the message
            // belongs.
            const ToolRun written = RunTool(writing, file);
            EXPECT_EQ(written.err, r.message + summary) << "writing our pcapng";
            file = written.out;
        }
        const ToolRun run = RunTool(line, file);
        // Reading the converted file gives the summary alone, even at 3200 baud.
        EXPECT_EQ(run.err, (r.form == OurPcapng ? "" : r.message) + summary);
        std::vector<std::string> lines;
        for (size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(run.out.substr(at, end - at));
        // There must be one line for each frame, as the index of a line is used below to find its
        // silence.
        ASSERT_EQ(lines.size(), session.frames.size());
        size_t timed = 0;
        double worstMs = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            const size_t answered = lines[i].find(", answered in ");
            if (answered == std::string::npos) continue;
            // 14 is the length of ", answered in "; stod stops at the space before the unit.
            const double ms = std::stod(lines[i].substr(answered + 14));
            EXPECT_GE(ms, 0) << lines[i];
            worstMs = std::max(worstMs, std::abs(ms - session.silencesMs[i]));
            ++timed;
        }
        // Guards the check below, which would pass with no answer timed: more than 50 of the 150
        // frames must carry a time.
        EXPECT_GT(timed, session.frames.size() / 3);
        // The bound is one character at 19200 baud, 0.573 ms, whatever rate the file was read at.
        // It also has to take in the rounding of the printed time.
        EXPECT_LE(worstMs, SnifferCharacterUs / 1000) << "the worst response time, off by this many ms";
    }
}

// A port that cannot be opened is named with the system's reason, and
// nothing else is written, whether the tool listens or serves.
TEST(DulmexCrc, PortsThatCannotBeOpenedAreRefused)
{
    std::vector<std::string> ports;
#ifdef _WIN32
    ports = { "COM199" };
#else
    // One device that should not exist, one that opens but is no serial line, and below an
    // ordinary file.
    ports = { "/dev/ttyUSB99", "/dev/null" };
    char file[] = "/tmp/dulmex-not-a-tty-XXXXXX";
    // mkstemp replaces the six X in place, so the name must be a writable array and is complete
    // only after this call.
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    // Only the file's name is needed; the tool opens it itself.
    close(fd);
    ports.push_back(file);
#endif
    for (const std::string& port : ports)
        for (const std::vector<std::string>& line : { std::vector<std::string>{ "--frames", "--port", port },
                                                      std::vector<std::string>{ "--serve", "--port", port, "--slave", "17" } }) {
            SCOPED_TRACE(line[0] + " " + port);
            ToolRun run = RunTool(line);
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.out, "");
            const std::string prefix = "dulmex-crc: cannot open " + port + ": ";
            EXPECT_EQ(run.err.compare(0, prefix.size(), prefix), 0) << run.err;
            // More than the prefix and a line feed: at least one character of reason has to stand
            // between them.
            EXPECT_GT(run.err.size(), prefix.size() + 1) << "with the reason";
        }
#ifndef _WIN32
    // The ports loop uses the file, so it is removed only after it.
    std::remove(file);
#endif
}

std::string Repeat(const std::string& s, size_t n)
{
    std::string r;
    for (size_t i = 0; i < n; ++i) r += s;
    return r;
}

TEST(DulmexCrc, LinesHoldUpTo65536Characters)
{
    // Pairs of digits, so that the longest line also parses and gives a CRC.
    const std::string longest = Repeat("ab", CrcToolLineLimit / 2);  // 65536 characters
    const std::string tooLong = longest + "0";
    // Four lines: one at the limit, one a single character over it, one far over it that ends in
    // CR LF, and a good one to show that reading goes on.
    ToolRun run = RunTool({ "--wire" }, longest + "\n" + tooLong + "\n" + Repeat("0", 300000) + "\r\n01 03 00 00 00 01\n");
    EXPECT_EQ(run.status, 2);
    // The same text given as an argument, so both ways in must agree on the limit and on the
    // value. Two bytes as hex, a space and a line feed make the 6 characters.
    const std::string expectedLongest = RunTool({ "--wire", longest }).out;
    EXPECT_EQ(expectedLongest.size(), 6u);
    EXPECT_EQ(run.out, expectedLongest + "84 0A\n") << "the longest line, then the line after the refused ones";
    EXPECT_EQ(run.err,
              "line 2: Input characters are more than 65536!\n"
              "line 3: Input characters are more than 65536!\n");

    // An argument has no line number to name.
    ToolRun argument = RunTool({ tooLong });
    EXPECT_EQ(argument.err, "Input characters are more than 65536!\n");
    EXPECT_EQ(argument.status, 2);
}

TEST(DulmexCrc, LineLongerThanAReadBlockCountsOnce)
{
    // Refused before its end is read; the lines after it keep their numbers.
    ToolRun run = RunTool({}, Repeat("01 ", 1 << 20) + "\nzz\n01 03 00 00 00 01\n" + Repeat("0", 3 << 20));
    EXPECT_EQ(run.out, "0A 84\n");
    EXPECT_EQ(run.err,
              "line 1: Input characters are more than 65536!\n"
              "line 2: Input Syntax Error!\n"
              "line 4: Input characters are more than 65536!\n");
    EXPECT_EQ(run.status, 2);
}

TEST(DulmexCrc, ManyLinesAcrossReadBlocks)
{
    // Enough lines to cross the tool's read blocks at many places.
    std::string input, expected;
    for (int i = 0; i < 40000; ++i) {
        // The two kinds of line are 25 and 24 bytes long with their line ends. A pair takes 49
        // bytes, an odd number, so a block whose size is a power of two ends at a different place
        // from pair to pair, between CR and LF too.
        input += (i % 2 ? "01 03 00 00 00 01 84 0A\r\n" : "11 06 00 01 00 03 9A 9B\n");
        expected += "ok\n";
    }
    ToolRun run = RunTool({ "--check" }, input);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
}

TEST(DulmexCrc, FramesLeaveOutALineOverTheLimit)
{
    // The longest line is read, with its CR; one more character is refused,
    // and the frame around it still comes through.
    const std::string longest = Repeat("0", CrcToolLineLimit) + "\r\n";
    // The refused line stands in the middle of a frame. Its digits must be left out whole, so that
    // the 4 bytes before it and the 4 after it join up.
    ToolRun run = RunTool({ "--frames" }, "01 03 00 00\n" + Repeat("0", CrcToolLineLimit + 1) + "\n00 01 84 0A\n" + longest);
    EXPECT_EQ(run.status, 2);
    // 27 characters: "ok ", the eight bytes as 23 characters, and one of the spaces before the
    // description.
    EXPECT_EQ(run.out.substr(0, 27), "ok 01 03 00 00 00 01 84 0A ");
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "line 2: Input characters are more than 65536!");
    // 65536 digits make 32768 zero bytes, all from the line at the limit; the refused line adds
    // none.
    EXPECT_NE(run.err.find("noise bytes: 32768\n"), std::string::npos) << "the longest line's zeros are noise: " << run.err;

    // The same where the line over the limit would parse: well-formed pairs.
    const std::string pairsOverTheLimit = Repeat("00 ", CrcToolLineLimit / 3) + "00";
    ASSERT_EQ(pairsOverTheLimit.size(), CrcToolLineLimit + 1u);
    ToolRun pairs = RunTool({ "--frames" }, "01 03 00 00\n" + pairsOverTheLimit + "\n00 01 84 0A\n");
    EXPECT_EQ(pairs.status, 2);
    EXPECT_EQ(pairs.out, "ok 01 03 00 00 00 01 84 0A  slave 1 request read holding registers: start 0, quantity 1\n");
    EXPECT_EQ(pairs.err, "line 2: Input characters are more than 65536!\nok frames: 1, bad frames: 0, noise bytes: 0\n");

    // Without a refused line the status falls to 1, for the noise alone.
    ToolRun whole = RunTool({ "--frames" }, "01 03 00 00\n00 01 84 0A\n" + longest);
    EXPECT_EQ(whole.status, 1);
    EXPECT_EQ(whole.err, "ok frames: 1, bad frames: 0, noise bytes: 32768\n");
}

// The status word and the bytes of every item line, without descriptions.
std::vector<std::string> ItemsOf(const std::string& out)
{
    std::vector<std::string> items;
    for (size_t at = 0; at < out.size();) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        // The bytes are parted by single spaces, so the first double space is where the
        // description begins. A line without one, such as noise, is kept whole.
        items.push_back(line.substr(0, line.find("  ")));
        // Needs each line to end with a line feed, the last included: for an unended one, end + 1
        // would wrap round to 0 and begin again.
        at = end + 1;
    }
    return items;
}

std::string OkLine(const Bytes& frame)
{
    std::string line = "ok";
    for (unsigned char b : frame) {
        line += ' ';
        // High half first, in upper case, as the tool prints bytes.
        line += "0123456789ABCDEF"[b >> 4];
        line += "0123456789ABCDEF"[b & 0xF];
    }
    return line;
}

TEST(DulmexCrc, FramesOfASessionFromHexTextSplitAnywhereAndFromBinary)
{
    std::mt19937 rng(6);
    const std::vector<Bytes> frames = MakeBusSession(rng, 1500);
    std::vector<std::string> expected;
    for (const Bytes& frame : frames) expected.push_back(OkLine(frame));
    const Bytes stream = Concatenate(frames);
    const std::string binary(stream.begin(), stream.end());
    const std::string summary = "ok frames: " + std::to_string(frames.size()) + ", bad frames: 0, noise bytes: 0\n";

    // One stream in two forms, as hex text cut at random places and as raw bytes, must give the
    // same items and summary.
    for (const ToolRun& run : { RunTool({ "--frames" }, SplitHexText(stream, rng)),
                                RunTool({ "--frames", "--binary" }, binary) }) {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, summary);
        EXPECT_TRUE(ItemsOf(run.out) == expected);
    }
}

TEST(DulmexCrc, FramesOfADamagedSessionAccountForEveryByte)
{
    std::mt19937 rng(7);
    const DamagedSession session = Damage(MakeBusSession(rng, 1500), rng, 0.02, 0.02);
    const ToolRun run = RunTool({ "--frames" }, SplitHexText(session.stream, rng));
    // The damage leaves something bad, but no line of the hex text is refused, so 1 and not 2.
    EXPECT_EQ(run.status, 1);
    std::string hex;
    // Drops the status word and keeps the space after it, so the pieces join into one evenly
    // spaced row of bytes.
    for (const std::string& item : ItemsOf(run.out)) hex += item.substr(item.find(' '));
    // Cutting off "ok" leaves the stream in that same spacing. The texts are equal only if no byte
    // is lost, doubled or moved, whichever item it ended up in.
    EXPECT_EQ(hex, OkLine(session.stream).substr(2)) << "every byte once, in order";
}

}  // namespace

// A live line that reports the UART's errors: a frame one of whose bytes
// came with a parity error is bad for that reason, in the lines and the
// records, though its CRC checks, and counted as such in the summary; the
// frame after it is ok.
TEST(DulmexCrc, ALiveLineShowsTheUartsErrorsInItsFrames)
{
    const SerialSettings e1 = { 19200, SerialParityEven, 1 };
    // Times on this bus are in nanoseconds: the first request starts after 1 ms.
    UartBus bus(e1);
    const Bytes request = WithCrc({ 0x01, 0x03, 0x00, 0x00, 0x00, 0x01 });
    int64_t at = 1000000;
    for (size_t i = 0; i < request.size(); ++i) {
        // Byte 3 with its parity bit wrong: start, data, parity, stop.
        unsigned ones = 0;
        for (unsigned v = request[i]; v; v >>= 1) ones += v & 1;
        // Even parity: the bit is 1 where the data has an odd number of ones. Byte 3 is 0x00, so
        // its right bit is 0, and it is sent as 1.
        const uint32_t parity = (ones & 1) ^ (i == 3 ? 1 : 0);
        // The lowest bit goes out first: a start bit of 0 at place 0, the data at 1 to 8, parity
        // at 9 and the stop bit at 10, which makes 11 bits. The returned end is the next
        // character's start, so the bytes follow without a pause.
        at = bus.SendBits(at, uint32_t(request[i]) << 1 | parity << 9 | 1u << 10, 11);
    }
    // The same request undamaged, 20 ms after the first, which is far beyond the gap and so begins
    // a frame of its own.
    bus.Send(at + 20000000, request.data(), request.size());

    enum Form { Lines, Json, Stats };
    // The bus is only read, so each form gets a line, outputs and clock of its own over the same
    // signal.
    for (const Form form : { Lines, Json, Stats }) {
        const bool json = form == Json;
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        ModelLine line(bus, false);  // a UART that flags the byte itself
        std::string reason;
        ASSERT_TRUE(line.Reconfigure(e1, true, reason));
        FramesOutputSettings settings;
        settings.json = json;
        settings.stats = form == Stats;
        {
            // The output lives in a block of its own and is gone before the files are read back.
            FramesOutput output(out, err, settings);
            LineItems items(output, nullptr);
            const LiveSettings live = { e1.baud, BitsPerCharacter(e1), 0, 0 };
            // Both requests are over by about 31 ms, so a stop after 200 ms leaves ample silence
            // for the last one to be decided.
            RunLiveCapture(line, live, items, [&] { return line.NowUs() > 200000; }, 0);
            output.WriteSummary();
        }
        const std::string text = ReadAll(out);
        if (form == Stats) {
            // The column for the UART's errors is there because this line reported one.
            EXPECT_NE(text.find("mismatched  bad CRC  UART errors\n"), std::string::npos) << text;
            // The flagged request is no request of the summary's; the next one
            // goes unanswered.
            EXPECT_NE(text.find("    1  3 read holding registers           1        0           0           1           0"
                                "        0            1\n"),
                      std::string::npos)
                << text;
        } else if (!json) {
            // The flagged frame is still described in full, as its bytes arrived unchanged and
            // only the parity bit was wrong.
            EXPECT_EQ(text, "bad 01 03 00 00 00 01 84 0A  slave 1 request read holding registers: start 0, quantity 1 "
                            "(parity error at byte 3)\n"
                            "ok 01 03 00 00 00 01 84 0A  slave 1 request read holding registers: start 0, quantity 1\n");
            EXPECT_EQ(ReadAll(err), "ok frames: 1, bad frames: 1, noise bytes: 0\n");
        } else {
            // The record keeps the role and the fields of the request and has no crc_should_be;
            // the reason it is bad stands in uart_errors.
            EXPECT_NE(text.find("{\"status\":\"bad\",\"bytes\":\"01 03 00 00 00 01 84 0A\",\"slave\":1,\"role\":\"request\""
                                ",\"function\":3,\"name\":\"read holding registers\",\"start\":0,\"quantity\":1,"
                                "\"uart_errors\":[\"parity error at byte 3\"]}\n"),
                      std::string::npos)
                << text;
        }
        std::fclose(out);
        std::fclose(err);
    }
}
