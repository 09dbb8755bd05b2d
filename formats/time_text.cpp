#include "time_text.h"

#include <cstring>
#include <ctime>

#include "calendar_time.h"
#include "number_text.h"

namespace {

// "HH:MM:SS.", before the microseconds.
constexpr size_t SecondsLength = 9;

// A second's calendar time, and its time of day as text.
struct Second {
    bool valid = false;
    int64_t seconds = 0;
    std::tm tm = {};
    char clock[SecondsLength];
};

// The second of timeUs, local or in UTC, and its microseconds. A capture's
// items come many a second: the calendar is asked once for each second,
// local and UTC apart.
const Second& Split(int64_t timeUs, bool utc, unsigned& micro)
{
    int64_t seconds = timeUs / 1000000;
    int64_t rest = timeUs % 1000000;
    if (rest < 0) {
        rest += 1000000;
        --seconds;
    }
    micro = static_cast<unsigned>(rest);
    thread_local Second known[2];
    Second& s = known[utc];
    if (!s.valid || s.seconds != seconds) {
        // Where the system has no local time for the moment (before 1970
        // on Windows) the clock shows UTC's rather than nothing.
        s.tm = {};
        if (utc || !LocalCalendarTime(static_cast<std::time_t>(seconds), s.tm))
            UtcCalendarTime(seconds, s.tm);
        char* text = PutDigits(s.clock, static_cast<unsigned>(s.tm.tm_hour), 2);
        *text++ = ':';
        text = PutDigits(text, static_cast<unsigned>(s.tm.tm_min), 2);
        *text++ = ':';
        text = PutDigits(text, static_cast<unsigned>(s.tm.tm_sec), 2);
        *text = '.';
        s.seconds = seconds;
        s.valid = true;
    }
    return s;
}

char* PutTimeOfDay(char* text, const Second& second, unsigned micro)
{
    std::memcpy(text, second.clock, SecondsLength);
    return PutDigits(text + SecondsLength, micro, 6);
}

}  // namespace

char* WriteClockTime(int64_t timeUs, char* text)
{
    unsigned micro = 0;
    const Second& second = Split(timeUs, false, micro);
    text = PutTimeOfDay(text, second, micro);
    *text++ = ' ';
    return text;
}

char* WriteRfc3339(int64_t timeUs, char* text)
{
    unsigned micro = 0;
    const Second& second = Split(timeUs, true, micro);
    text = PutDigits(text, static_cast<unsigned>(second.tm.tm_year + 1900), 4);
    *text++ = '-';
    text = PutDigits(text, static_cast<unsigned>(second.tm.tm_mon + 1), 2);
    *text++ = '-';
    text = PutDigits(text, static_cast<unsigned>(second.tm.tm_mday), 2);
    *text++ = 'T';
    text = PutTimeOfDay(text, second, micro);
    *text++ = 'Z';
    return text;
}
