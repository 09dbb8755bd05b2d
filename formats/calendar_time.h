// The calendar time of a moment: in UTC by arithmetic, locally by the
// system's thread-safe call.
#ifndef DULMEX_FORMATS_CALENDAR_TIME_H
#define DULMEX_FORMATS_CALENDAR_TIME_H

#include <cstdint>
#include <ctime>

// The calendar time in UTC of a moment seconds after 1970, into tm's year,
// month, day, hour, minute and second. Any moment, before 1970 too: the
// system's call refuses those on Windows.
void UtcCalendarTime(int64_t seconds, std::tm& tm);

// The local calendar time of t, into tm; false where the system has none
// for t.
bool LocalCalendarTime(std::time_t t, std::tm& tm);

#endif
