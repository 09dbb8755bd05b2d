#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The longest silence or wait and the highest rate worth asking for.
constexpr double MostGapMs = 60000;
constexpr unsigned long MostBaud = 4000000;

// The value of an option: "--baud 9600" or "--baud=9600".
bool ValueOf(const char* name, int argc, char** argv, int& i, std::string& value, std::string& error)
{
    const char* arg = argv[i];
    const size_t n = std::strlen(name);
    if (arg[n] == '=') {
        value = arg + n + 1;
        return true;
    }
    if (i + 1 >= argc) {
        error = std::string(name) + " needs a value";
        return false;
    }
    value = argv[++i];
    return true;
}

bool IsOption(const char* arg, const char* name)
{
    const size_t n = std::strlen(name);
    return std::strncmp(arg, name, n) == 0 && (arg[n] == '\0' || arg[n] == '=');
}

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

bool NotEmpty(const char* name, const std::string& value, const char* what, std::string& into, std::string& error)
{
    if (value.empty()) {
        error = std::string(name) + " needs " + what;
        return false;
    }
    into = value;
    return true;
}

bool ReadSetting(const char* name, const std::string& value, ToolOptions& options, std::string& error)
{
    unsigned long long number = 0;
    if (std::strcmp(name, "--baud") == 0) {
        if (!PositiveNumber(value, MostBaud, number)) {
            error = "--baud takes a rate in bits a second, not " + value;
            return false;
        }
        options.serial.baud = static_cast<unsigned>(number);
    } else if (std::strcmp(name, "--parity") == 0) {
        if (value == "even")
            options.serial.parity = SerialParityEven;
        else if (value == "odd")
            options.serial.parity = SerialParityOdd;
        else if (value == "none")
            options.serial.parity = SerialParityNone;
        else {
            error = "--parity takes even, odd or none, not " + value;
            return false;
        }
    } else if (std::strcmp(name, "--stop-bits") == 0) {
        if (value != "1" && value != "2") {
            error = "--stop-bits takes 1 or 2, not " + value;
            return false;
        }
        options.serial.stopBits = value == "2" ? 2 : 1;
    } else if (std::strcmp(name, "--gap") == 0) {
        if (!Microseconds(name, value, options.gapUs, error)) return false;
    } else if (std::strcmp(name, "--timeout") == 0) {
        if (!Microseconds(name, value, options.timeoutUs, error)) return false;
    } else if (std::strcmp(name, "--count") == 0) {
        if (!PositiveNumber(value, ~0ull, number)) {
            error = "--count takes a number of frames from 1, not " + value;
            return false;
        }
        options.count = number;
    } else if (std::strcmp(name, "--port") == 0) {
        return NotEmpty(name, value, "a device", options.port, error);
    } else if (std::strcmp(name, "--pcapng") == 0) {
        return NotEmpty(name, value, "a file, or - for standard output", options.pcapngOut, error);
    } else if (std::strcmp(name, "--save") == 0) {
        return NotEmpty(name, value, "a file", options.save, error);
    }
    return true;
}

const char* const Settings[] = { "--port", "--baud", "--parity", "--stop-bits", "--gap",
                                 "--count", "--save", "--pcapng", "--timeout" };

// The settings that go with a live line only, and those that need times (a
// live line or a capture file).
bool LiveOnly(const char* name)
{
    return std::strcmp(name, "--gap") == 0 || std::strcmp(name, "--count") == 0 || std::strcmp(name, "--save") == 0;
}

bool NeedsTimes(const char* name)
{
    return std::strcmp(name, "--baud") == 0 || std::strcmp(name, "--parity") == 0 ||
           std::strcmp(name, "--stop-bits") == 0 || std::strcmp(name, "--timeout") == 0;
}

}  // namespace

bool ReadToolOptions(int argc, char** argv, ToolOptions& options, std::string& error)
{
    bool liveSet = false;
    bool timesSet = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* setting = nullptr;
        for (const char* name : Settings)
            if (IsOption(arg, name)) setting = name;
        if (setting) {
            std::string value;
            if (!ValueOf(setting, argc, argv, i, value, error) || !ReadSetting(setting, value, options, error))
                return false;
            liveSet = liveSet || LiveOnly(setting);
            timesSet = timesSet || NeedsTimes(setting);
        } else if (std::strcmp(arg, "--wire") == 0) {
            options.mode = Mode::Wire;
        } else if (std::strcmp(arg, "--frame") == 0) {
            options.mode = Mode::Frame;
        } else if (std::strcmp(arg, "--check") == 0) {
            options.mode = Mode::Check;
        } else if (std::strcmp(arg, "--frames") == 0) {
            options.mode = Mode::Frames;
        } else if (std::strcmp(arg, "--binary") == 0) {
            options.binary = true;
        } else if (std::strcmp(arg, "--pcap") == 0) {
            options.pcapIn = true;
        } else if (std::strcmp(arg, "--json") == 0) {
            options.json = true;
        } else if (std::strcmp(arg, "--stats") == 0) {
            options.stats = true;
        } else if (std::strcmp(arg, "--help") == 0) {
            options.help = true;
            return true;
        } else if (std::strcmp(arg, "--version") == 0) {
            options.version = true;
            return true;
        } else if (arg[0] == '-' && arg[1] != '\0') {
            error = std::string("unknown option ") + arg;
            return false;
        } else {
            if (options.haveText) options.text += ' ';
            options.text += arg;
            options.haveText = true;
        }
    }
    const bool listening = !options.port.empty();
    if (options.binary && (options.mode != Mode::Frames || options.haveText)) {
        error = "--binary reads a capture from standard input, with --frames";
        return false;
    }
    if (listening && (options.mode != Mode::Frames || options.haveText || options.binary)) {
        error = "--port listens to a line, with --frames, and takes no hex arguments or --binary";
        return false;
    }
    if (options.pcapIn && (options.mode != Mode::Frames || options.haveText || options.binary || listening)) {
        error = "--pcap reads a capture file from standard input, with --frames, and takes no hex arguments, "
                "--binary or --port";
        return false;
    }
    if ((!options.pcapngOut.empty() || options.json || options.stats) && options.mode != Mode::Frames) {
        error = "--pcapng, --json and --stats write the items of --frames";
        return false;
    }
    if (options.stats && options.pcapngOut == "-") {
        error = "--pcapng - and --stats would both write to standard output";
        return false;
    }
    if (options.pcapngOut == "-" && options.json) {
        error = "--pcapng - and --json would both write to standard output";
        return false;
    }
    if (!listening && liveSet) {
        error = "--gap, --count and --save go with --port";
        return false;
    }
    if (!listening && !options.pcapIn && timesSet) {
        error = "--baud, --parity, --stop-bits and --timeout need times: with --port or --pcap";
        return false;
    }
    return true;
}
