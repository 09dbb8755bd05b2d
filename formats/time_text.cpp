#include "time_text.h"

#include <ctime>

#include "calendar_time.h"
#include "number_text.h"

namespace {

// The calendar time of timeUs, local or in UTC, and its microseconds.
unsigned Split(int64_t timeUs, bool utc, std::tm& tm)
{
    int64_t seconds = timeUs / 1000000;
    int64_t micro = timeUs % 1000000;
    if (micro < 0) {
        micro += 1000000;
        --seconds;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    tm = {};
    CalendarTime(t, utc, tm);
    return static_cast<unsigned>(micro);
}

char* PutTimeOfDay(char* text, const std::tm& tm, unsigned micro)
{
    text = PutDigits(text, static_cast<unsigned>(tm.tm_hour), 2);
    *text++ = ':';
    text = PutDigits(text, static_cast<unsigned>(tm.tm_min), 2);
    *text++ = ':';
    text = PutDigits(text, static_cast<unsigned>(tm.tm_sec), 2);
    *text++ = '.';
    return PutDigits(text, micro, 6);
}

}  // namespace

char* WriteClockTime(int64_t timeUs, char* text)
{
    std::tm tm;
    const unsigned micro = Split(timeUs, false, tm);
    text = PutTimeOfDay(text, tm, micro);
    *text++ = ' ';
    return text;
}

char* WriteRfc3339(int64_t timeUs, char* text)
{
    std::tm tm;
    const unsigned micro = Split(timeUs, true, tm);
    text = PutDigits(text, static_cast<unsigned>(tm.tm_year + 1900), 4);
    *text++ = '-';
    text = PutDigits(text, static_cast<unsigned>(tm.tm_mon + 1), 2);
    *text++ = '-';
    text = PutDigits(text, static_cast<unsigned>(tm.tm_mday), 2);
    *text++ = 'T';
    text = PutTimeOfDay(text, tm, micro);
    *text++ = 'Z';
    return text;
}
