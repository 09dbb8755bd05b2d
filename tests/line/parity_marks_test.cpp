// termios's marks undone, fed in every split: a flagged byte, a break, a
// doubled FF, a stray FF, marks across reads.
#include <gtest/gtest.h>

#include <memory>

#include <string>
#include <vector>

#include "parity_marks.h"

namespace {

struct Unmarked {
    std::vector<unsigned char> bytes;
    std::vector<std::pair<size_t, UartError>> flags;  // by place in the whole
};

Unmarked UnmarkInPieces(const std::vector<unsigned char>& raw, size_t piece)
{
    ParityMarks marks;
    Unmarked out;
    std::vector<LineFlag> flags;
    for (size_t at = 0; at < raw.size(); at += piece) {
        const size_t n = std::min(piece, raw.size() - at);
        std::vector<unsigned char> bytes(n + 1);
        const size_t got = marks.Unmark(raw.data() + at, n, bytes.data(), UartParityError, flags);
        for (const LineFlag& f : flags) out.flags.push_back({ out.bytes.size() + f.at, f.error });
        out.bytes.insert(out.bytes.end(), bytes.begin(), bytes.begin() + got);
    }
    return out;
}

}  // namespace

TEST(ParityMarks, MarksComeOffInEverySplit)
{
    struct Case {
        const char* name;
        std::vector<unsigned char> raw;
        std::vector<unsigned char> bytes;
        std::vector<std::pair<size_t, UartError>> flags;
    };
    const Case cases[] = {
        { "plain bytes", { 0x01, 0x03, 0x00 }, { 0x01, 0x03, 0x00 }, {} },
        { "a flagged byte", { 0x01, 0xFF, 0x00, 0x41, 0x02 }, { 0x01, 0x41, 0x02 }, { { 1, UartParityError } } },
        { "a break", { 0x11, 0xFF, 0x00, 0x00 }, { 0x11, 0x00 }, { { 1, UartBreak } } },
        { "a real FF doubled", { 0xFF, 0xFF, 0x03, 0xFF, 0xFF }, { 0xFF, 0x03, 0xFF }, {} },
        { "a flagged FF", { 0xFF, 0x00, 0xFF }, { 0xFF }, { { 0, UartParityError } } },
        { "a stray FF", { 0xFF, 0x12 }, { 0xFF, 0x12 }, {} },
    };
    for (const Case& c : cases)
        for (size_t piece = 1; piece <= c.raw.size(); ++piece) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const Unmarked got = UnmarkInPieces(c.raw, piece);
            EXPECT_EQ(got.bytes, c.bytes);
            EXPECT_EQ(got.flags, c.flags);
        }
}

#ifndef _WIN32
// On a real pseudo-terminal, where the kernel's marking is real: with the
// error reports on, a real FF comes doubled and is read back once, and the
// bytes FF 00 41 sent as data come as data, not as a flagged 41. (A pty
// carries no break and no parity bit, so those marks are the table's.)
#include <fcntl.h>
#include <unistd.h>

#include "serial_line.h"

TEST(ParityMarks, APseudoTerminalsMarksComeOff)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string error;
    std::unique_ptr<SerialLine> line = OpenSerialLine(ptsname(master), { 19200, SerialParityNone, 1 }, error);
    ASSERT_TRUE(line) << error;
    ASSERT_TRUE(line->Reconfigure({ 19200, SerialParityNone, 1 }, true, error)) << error;
    // The marking is the kernel's: read past the line, an FF comes doubled.
    const int raw = open(ptsname(master), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(raw, 0);
    const unsigned char ff = 0xFF;
    ASSERT_EQ(write(master, &ff, 1), 1);
    unsigned char marked[4] = {};
    ssize_t n = 0;
    for (int tries = 0; n <= 0 && tries < 100; ++tries) {
        usleep(2000);
        n = read(raw, marked, sizeof marked);
    }
    EXPECT_EQ(n, 2);
    EXPECT_EQ(marked[0], 0xFF);
    EXPECT_EQ(marked[1], 0xFF);
    close(raw);

    const unsigned char sent[] = { 0x01, 0xFF, 0x02, 0xFF, 0x00, 0x41, 0x03 };
    ASSERT_EQ(write(master, sent, sizeof sent), static_cast<ssize_t>(sizeof sent));
    std::vector<unsigned char> got;
    size_t flags = 0;
    unsigned char buffer[64];
    for (int reads = 0; got.size() < sizeof sent && reads < 50; ++reads) {
        const LineRead read = line->Read(buffer, sizeof buffer, 100000);
        ASSERT_NE(read.kind, LineGone) << read.reason;
        got.insert(got.end(), buffer, buffer + read.count);
        flags += read.flagCount;
    }
    EXPECT_EQ(got, std::vector<unsigned char>(std::begin(sent), std::end(sent)));
    EXPECT_EQ(flags, 0u);
    line.reset();
    close(master);
}
#endif
