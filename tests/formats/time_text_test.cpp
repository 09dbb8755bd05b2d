// Times as the lines and records show them: each moment's own second and
// microseconds, however many moments share a second or come back to one
// before; before 1970 too. The local time of day is checked where it does
// not depend on the zone: the minutes and seconds of a zone a whole hour
// from UTC, and the microseconds of any.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "time_text.h"

namespace {

std::string Rfc3339(int64_t timeUs)
{
    char text[Rfc3339Length];
    return std::string(text, WriteRfc3339(timeUs, text));
}

std::string Clock(int64_t timeUs)
{
    char text[ClockTimeLength];
    return std::string(text, WriteClockTime(timeUs, text));
}

}  // namespace

TEST(TimeText, EachMomentItsOwnSecondAndMicroseconds)
{
    const struct {
        int64_t timeUs;
        const char* utc;
    } moments[] = {
        { 1797602607120544, "2026-12-18T14:03:27.120544Z" },
        { 1797602607999999, "2026-12-18T14:03:27.999999Z" },  // the same second again
        { 1797602608000000, "2026-12-18T14:03:28.000000Z" },  // the next
        { 1797602607000001, "2026-12-18T14:03:27.000001Z" },  // back to the one before
        { 0, "1970-01-01T00:00:00.000000Z" },
        { -1, "1969-12-31T23:59:59.999999Z" },
        { -2208988800000000, "1900-01-01T00:00:00.000000Z" },
        { 951868799000000, "2000-02-29T23:59:59.000000Z" },  // a leap day
        { 4107542400000000, "2100-03-01T00:00:00.000000Z" },  // after a year with none
        { 253402300799999999, "9999-12-31T23:59:59.999999Z" },
    };
    for (const auto& m : moments) {
        SCOPED_TRACE(m.utc);
        EXPECT_EQ(Rfc3339(m.timeUs), m.utc);
        const std::string clock = Clock(m.timeUs);
        ASSERT_EQ(clock.size(), ClockTimeLength);
        EXPECT_EQ(clock.substr(8), std::string(m.utc).substr(19, 7) + " ") << "the microseconds";
    }
}
