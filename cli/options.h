// The command line of dulmex-crc: what it asks for, read and checked in one
// place. A refusal says what was wrong, for the tool to print with its usage.
#ifndef DULMEX_CLI_OPTIONS_H
#define DULMEX_CLI_OPTIONS_H

#include <cstdint>
#include <string>

#include "serial_line.h"

enum class Mode { Value, Wire, Frame, Check, Frames };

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
    int64_t gapUs = 0;              // 0: the protocol's
    unsigned long long count = 0;   // 0: no end
    std::string save;
    // Capture files: standard input is pcap or pcapng (--pcap); the items
    // written as pcapng ("-": standard output), or as JSON Lines.
    bool pcapIn = false;
    std::string pcapngOut;
    bool json = false;
    // A summary per slave and function code instead of the items, and how
    // long a request waits for its answer where there are times.
    bool stats = false;
    int64_t timeoutUs = 1000000;
};

// Reads argv (argv[0] the program's name). Returns false, with error set to
// what is wrong ("--baud takes a rate in bits a second, not 0"), when the
// line is refused.
bool ReadToolOptions(int argc, char** argv, ToolOptions& options, std::string& error);

#endif
