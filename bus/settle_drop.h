// What comes while a port's new settings settle (SerialLine::Reconfigure)
// is read and dropped: bytes begun at the old settings, garbled by the
// change. Shared by the finding of a line's settings and the scan.
#ifndef DULMEX_BUS_SETTLE_DROP_H
#define DULMEX_BUS_SETTLE_DROP_H

#include <cstdint>
#include <string>

#include "serial_line.h"

// About this many characters at the new settings, with the adapter's
// latency, are dropped after each change.
constexpr unsigned SettleCharacters = 2;

// Reads and drops what the line brings for SettleCharacters at settings and
// latencyUs more; false, with the reason, where the line went away.
bool DropWhileSettling(CaptureLine& line, const SerialSettings& settings, int64_t latencyUs, std::string& reason);

#endif
