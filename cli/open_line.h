// The line a live run listens to or talks on, whichever the options name:
// a serial port (--port), or a TCP connection, to an RTU-over-TCP gateway
// (--rtu-over-tcp) or a Modbus/TCP server (--tcp). Opened in one place, so
// that listening and sending name it, tell its loss and take its timing
// alike.
#ifndef DULMEX_CLI_OPEN_LINE_H
#define DULMEX_CLI_OPEN_LINE_H

#include <cstdio>
#include <memory>
#include <string>

#include "capture_line.h"
#include "options.h"
#include "serial_line.h"
#include "tcp_line.h"

struct ToolLine {
    std::unique_ptr<CaptureLine> line;
    SerialLine* serial = nullptr;  // the port, where the line is one
    TcpLine* tcp = nullptr;        // the connection, where the line is one
    std::string name;              // as messages and the pcapng's interface name it: "/dev/ttyUSB0", "127.0.0.1:502"
};

// Opens the line the options name, a port at settings (with rs485, where
// given, for a port opened to send); false, with the reason on err, where
// it cannot be opened or connected.
bool OpenToolLine(const ToolOptions& options, SerialUse use, const SerialSettings& settings, SerialRs485* rs485,
                  ToolLine& opened, std::FILE* err);

// The line went away, in the system's words: "dulmex-crc: /dev/ttyUSB0 went
// away: ...", or of a connection, its own words, which name it.
void TellLineGone(const ToolLine& line, const std::string& reason, std::FILE* err);

// How long between tries to connect again (--reconnect).
constexpr int64_t ReconnectEveryUs = 1000000;

// --reconnect: tells the loss of a connection and connects again, every
// ReconnectEveryUs, until connected (true, and said so) or a stop is asked
// for (false, with nothing more said: a try that a stop cut short is no
// failure). Each new reason a try fails for is told once. False at once for
// a port, which is not connected again.
bool Reconnect(ToolLine& line, const std::string& reason, std::FILE* err);

#endif
