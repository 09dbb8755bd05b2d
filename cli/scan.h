// dulmex-crc --scan --port DEVICE: finds the slaves on a bus (slave_scan.h
// says what is asked and how; slave_scan_run.h how a line is scanned).
// Progress on standard error: on a terminal one line drawn over, else a
// plain line at each tenth of the scan. Then the table of the slaves found
// (with --json, a record each and a summary) on standard output, or on
// standard error where standard output carries packets; every exchange's
// items go to --save, --pcapng and --wireshark where asked for.
#ifndef DULMEX_CLI_SCAN_H
#define DULMEX_CLI_SCAN_H

#include <cstdio>

#include "options.h"

// Returns the exit status: 0 where a slave was found, 1 for none, 2 for a
// refusal (the port, a setting it refuses) or the line going away.
int ScanLine(const ToolOptions& options, std::FILE* out, std::FILE* err);

#endif
