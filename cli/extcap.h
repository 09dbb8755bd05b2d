// dulmex-crc as one of Wireshark's capture programs (extcap): it lists the
// serial ports as interfaces ("Modbus RTU on /dev/ttyUSB0"), tells each
// one's link type and settings, and captures from one into the fifo
// Wireshark gives, in --wireshark's form (or --pcapng's), until Wireshark
// stops it (SIGTERM; on Windows by closing the pipe or ending the process);
// what is held is decided and written first. --install-extcap puts the
// program where Wireshark looks for such programs. DULMEX_EXTCAP_PORTS, a
// colon-separated list of device paths, replaces the system's list of ports
// where it is set.
#ifndef DULMEX_CLI_EXTCAP_H
#define DULMEX_CLI_EXTCAP_H

#include <cstdio>
#include <string>
#include <vector>

#include "options.h"

// Whether the options are one of Wireshark's calls (or --install-extcap).
bool IsExtcapCall(const ToolOptions& options);

// Answers the call; returns the exit status.
int RunExtcap(const ToolOptions& options, std::FILE* out, std::FILE* err);

// The interface a device is listed as: "dulmex-ttyUSB0", "dulmex-pts-7",
// "dulmex-COM3".
std::string ExtcapInterfaceOf(const std::string& device);

// Reads a capture filter: empty (every item) or "slave N[,M...]" (only the
// frames of those slaves, N from 0 to 255), into slaves (empty for every
// item, else 256 flags). False, with error set, for anything else.
bool ReadSlaveFilter(const std::string& filter, std::vector<bool>& slaves, std::string& error);

#endif
