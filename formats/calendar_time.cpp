#include "calendar_time.h"

namespace {

constexpr int64_t SecondsPerDay = 86400;
// Days in a 400-year era of the Gregorian calendar, and 1970-01-01's day
// counted from 0000-03-01, the era's first (its years start in March, so
// that a leap day ends one).
constexpr int64_t DaysPerEra = 146097;
constexpr int64_t DaysTo1970 = 719468;

int64_t FloorDiv(int64_t a, int64_t b)
{
    return a / b - (a % b < 0 ? 1 : 0);
}

}  // namespace

void UtcCalendarTime(int64_t seconds, std::tm& tm)
{
    const int64_t days = FloorDiv(seconds, SecondsPerDay);
    const int64_t second = seconds - days * SecondsPerDay;
    tm.tm_hour = static_cast<int>(second / 3600);
    tm.tm_min = static_cast<int>(second / 60 % 60);
    tm.tm_sec = static_cast<int>(second % 60);

    const int64_t z = days + DaysTo1970;
    const int64_t era = FloorDiv(z, DaysPerEra);
    const int64_t dayOfEra = z - era * DaysPerEra;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const int64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    tm.tm_mday = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    tm.tm_mon = static_cast<int>(month - 1);
    tm.tm_year = static_cast<int>(year - 1900);
}
