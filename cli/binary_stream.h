// Standard streams that carry bytes: a capture read from standard input,
// a pcapng written to standard output, byte for byte; and whether one is a
// terminal, where a line may be drawn over.
#ifndef DULMEX_CLI_BINARY_STREAM_H
#define DULMEX_CLI_BINARY_STREAM_H

#include <cstdio>

// Turns off the text mode that would add CR before LF and end at Ctrl-Z,
// where the system has one.
void SetStreamBinary(std::FILE* stream);

bool StreamIsTerminal(std::FILE* stream);

#endif
