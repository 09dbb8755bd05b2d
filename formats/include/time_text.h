// Times as people and scripts read them: the local time of day with
// microseconds ("14:03:27.120544 ", as tcpdump prints it) before a line, and
// RFC 3339 in UTC ("2026-12-18T14:03:27.120544Z") in a record.
#ifndef DULMEX_FORMATS_TIME_TEXT_H
#define DULMEX_FORMATS_TIME_TEXT_H

#include <cstddef>
#include <cstdint>

// Writes "HH:MM:SS.ffffff " for the local time of timeUs (microseconds since
// 1970) at text; returns its end, ClockTimeLength characters on.
constexpr size_t ClockTimeLength = 16;
char* WriteClockTime(int64_t timeUs, char* text);

// Writes "YYYY-MM-DDTHH:MM:SS.ffffffZ" at text; returns its end,
// Rfc3339Length characters on.
constexpr size_t Rfc3339Length = 27;
char* WriteRfc3339(int64_t timeUs, char* text);

#endif
