// dulmex-crc --serve --port DEVICE --slave N[,M...]: answers as those
// slaves on a line (serve_loop.h), their tables every address of 0 unless
// --map gives them the addresses its rows name (those of their slave and
// of slave *) and their value column, and --registers values; their
// identity from --identity, their faults from each --fault. Shows the line
// as --frames --port does, through the same writers (frames_output.h),
// each request served with what its write changed and the fault its answer
// got (served_notes.h), an answer not sent on a line of its own ("not
// answered: the line was busy within the gap"). Stops at Ctrl-C (or SIGINT,
// SIGTERM, Ctrl-Break, the console closing), after --count ok frames, or
// when the line goes away: the line's settings put back, --save-values
// written, the summary on standard error.
#ifndef DULMEX_CLI_SERVE_H
#define DULMEX_CLI_SERVE_H

#include <cstdio>

#include "options.h"

// Returns the exit status: 0 when stopped; 2 for a refusal (a map or values
// file it cannot read, the port) or when the line went away or took no
// answer, or --save-values could not be written.
int ServeLine(const ToolOptions& options, std::FILE* out, std::FILE* err);

#endif
