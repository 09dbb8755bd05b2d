/*
 * Collects the echo against one deadline, checking the prefix after each read; IsEcho then judges
 * the result.
 */
#include "echo_read.h"

#include <algorithm>

EchoRead ReadEcho(CaptureLine& line, const unsigned char* written, size_t count, int64_t endUs, int64_t characterUs,
                  int64_t graceUs)
{
    EchoRead echo;
    echo.lastUs = endUs;
    echo.back.resize(count);
    // Fixed once, not renewed by reads: 8 bytes at 1000 us plus 5000 us grace end 13000 us after
    // endUs.
    const int64_t deadlineUs = endUs + graceUs + static_cast<int64_t>(count) * characterUs;
    size_t got = 0;
    while (got < count) {
        const int64_t waitUs = deadlineUs - line.NowUs();
        if (waitUs <= 0) break;
        const LineRead read = line.Read(echo.back.data() + got, count - got, waitUs);
        if (read.kind == LineGone) {
            echo.gone = true;
            echo.reason = read.reason;
            break;
        }
        if (read.kind != LineBytes) break;
        got += read.count;
        echo.lastUs = read.atUs;
        // The bytes that differ stay in back, so TakeEcho can feed them on as the line's.
        if (!std::equal(echo.back.begin(), echo.back.begin() + static_cast<std::ptrdiff_t>(got), written)) break;
    }
    // Without this trim, unfilled zeros would count as received bytes.
    echo.back.resize(got);
    return echo;
}

bool IsEcho(const EchoRead& echo, const unsigned char* written, size_t count)
{
    // A partial echo matches as a prefix, so the size must agree too.
    return echo.back.size() == count && std::equal(echo.back.begin(), echo.back.end(), written);
}
