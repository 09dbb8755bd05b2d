#include "calendar_time.h"

void CalendarTime(std::time_t t, bool utc, std::tm& tm)
{
    if (utc)
        gmtime_s(&tm, &t);
    else
        localtime_s(&tm, &t);
}
