// dulmex-crc --frames --mbap: a capture of Modbus/TCP, both directions of
// a connection as one stream of ADUs in their MBAP header (a TCP payload:
// hex text split anywhere, or raw bytes with --binary), each an item as
// mbap_items.h makes it, written as --frames writes RTU frames, an answer
// paired with the request of its transaction id.
#ifndef DULMEX_CLI_MBAP_CAPTURE_H
#define DULMEX_CLI_MBAP_CAPTURE_H

#include <cstdio>

#include "options.h"

// Returns the exit status, as for --frames: 0 when every item is ok, 1 for
// any bad or noise, 2 where input or an output was refused.
int ReadMbapCapture(const ToolOptions& options, std::FILE* in, std::FILE* out, std::FILE* err);

#endif
