#include "calendar_time.h"

void CalendarTime(std::time_t t, bool utc, std::tm& tm)
{
    if (utc)
        gmtime_r(&t, &tm);
    else
        localtime_r(&t, &tm);
}
