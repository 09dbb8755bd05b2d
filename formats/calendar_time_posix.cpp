/*
 * Gets local time from localtime_r, which returns null on failure.
 */
#include "calendar_time.h"

bool LocalCalendarTime(std::time_t t, std::tm& tm)
{
    return localtime_r(&t, &tm) != nullptr;
}
