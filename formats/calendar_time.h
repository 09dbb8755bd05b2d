// The calendar time of a moment, by the system's thread-safe call.
#ifndef DULMEX_FORMATS_CALENDAR_TIME_H
#define DULMEX_FORMATS_CALENDAR_TIME_H

#include <ctime>

// The calendar time of t in UTC (utc) or in local time, into tm.
void CalendarTime(std::time_t t, bool utc, std::tm& tm);

#endif
