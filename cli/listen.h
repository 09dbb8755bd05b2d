// dulmex-crc --frames --port DEVICE: listens to a live serial line, writes
// each item as it is decided, stamped with its time, flushed at each batch,
// and the raw bytes to --save as they come. Stops at Ctrl-C (or SIGINT,
// SIGTERM, Ctrl-Break, the console closing), after --count ok frames, or when
// the line goes away; then the summary on standard error.
#ifndef DULMEX_CLI_LISTEN_H
#define DULMEX_CLI_LISTEN_H

#include <cstdio>

#include "options.h"

// Returns the exit status: as for a capture read from a file, but 2 when
// the port or the save file cannot be opened, or the line went away.
// Where outputsOpened is given, it says whether the outputs (a fifo among
// them) were opened, as they are only once the port is.
int ListenToLine(const ToolOptions& options, std::FILE* out, std::FILE* err, bool* outputsOpened = nullptr);

#endif
