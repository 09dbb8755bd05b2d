// dulmex-crc --send --port DEVICE: talks to a device. Each hex argument
// text (or each line of standard input, a script) is a request without its
// CRC; the CRC is appended low byte first, as --frame writes it, unless
// --as-is sends the bytes exactly as typed; or it is words ("read 17
// holding 107 2", request_words.h), made into its frame and its CRC by what
// reads the values (frame_values.h). Each request and what came back
// is a line in the item format of --frames, stamped with its time, the
// answer's ending in its response time; an outcome that is no answer of
// the device's own is said through the same writers (frames_output.h): on
// a line of its own ("no answer in 1000 ms"), a JSON record, the request's
// packet comment in a pcapng file, or on standard error where standard
// output carries packets. --count N and --interval MS repeat the requests,
// start to start (--interval 0: as soon as the line is quiet); --interval
// alone until stopped. At the end, the requests summed up on standard
// error.
#ifndef DULMEX_CLI_SEND_H
#define DULMEX_CLI_SEND_H

#include <cstdio>

#include "options.h"

// Returns the exit status: 0 when every request that expects an answer got
// an ok one; 1 for any exception, bad answer, answer from another slave, no
// answer or only the request's echo; 2 for a refusal (the port, a request
// that does not parse).
int SendToLine(const ToolOptions& options, std::FILE* in, std::FILE* out, std::FILE* err);

#endif
