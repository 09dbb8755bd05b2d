// Reading back the copy of bytes just written that an adapter which reads
// back what it sends (2-wire RS-485) returns: it comes as the bytes go out,
// within the adapter's latency. Shared by the exchange and the serving loop.
#ifndef DULMEX_BUS_ECHO_READ_H
#define DULMEX_BUS_ECHO_READ_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "capture_line.h"

struct EchoRead {
    std::vector<unsigned char> back;  // what came, at most the bytes written
    int64_t lastUs = 0;               // when the last of it came; the write's end where nothing did
    bool gone = false;                // the line went away, for reason
    std::string reason;
};

// Reads up to count bytes, written by endUs, until count characters of
// characterUs and graceUs more have passed since; stops at the first byte
// that parts from what was written, as what follows is no echo either.
EchoRead ReadEcho(CaptureLine& line, const unsigned char* written, size_t count, int64_t endUs, int64_t characterUs,
                  int64_t graceUs);

// Whether what came is exactly the count bytes written.
bool IsEcho(const EchoRead& echo, const unsigned char* written, size_t count);

#endif
