/*
 * Gets local time from localtime_s, which returns zero on success.
 */
#include "calendar_time.h"

bool LocalCalendarTime(std::time_t t, std::tm& tm)
{
    return localtime_s(&tm, &t) == 0;
}
