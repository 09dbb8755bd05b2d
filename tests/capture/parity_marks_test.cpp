// termios's marks undone, fed in every split: a flagged byte, a break, a
// doubled FF, a stray FF, marks across reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parity_marks.h"

namespace {

struct Unmarked {
    std::vector<unsigned char> bytes;
    std::vector<std::pair<size_t, LineByteError>> flags;  // by place in the whole
};

Unmarked UnmarkInPieces(const std::vector<unsigned char>& raw, size_t piece)
{
    ParityMarks marks;
    Unmarked out;
    std::vector<LineFlag> flags;
    for (size_t at = 0; at < raw.size(); at += piece) {
        const size_t n = std::min(piece, raw.size() - at);
        // One byte of room more than the piece: an FF at the end of a piece cannot be judged yet,
        // so a stray one comes out with the next piece. FF 12 in pieces of 1 gives two bytes from
        // the second call.
        std::vector<unsigned char> bytes(n + 1);
        const size_t got = marks.Unmark(raw.data() + at, n, bytes.data(), LineParityError, flags);
        // Unmark's places count from the start of this piece's output, so the bytes already
        // gathered are added, and that must happen before this piece is appended. For 01 FF 00 41
        // 02 in pieces of 2, the flag is at 0 in the second piece and at 1 in the whole.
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
        std::vector<std::pair<size_t, LineByteError>> flags;
    };
    const Case cases[] = {
        { "plain bytes", { 0x01, 0x03, 0x00 }, { 0x01, 0x03, 0x00 }, {} },
        { "a flagged byte", { 0x01, 0xFF, 0x00, 0x41, 0x02 }, { 0x01, 0x41, 0x02 }, { { 1, LineParityError } } },
        { "a break", { 0x11, 0xFF, 0x00, 0x00 }, { 0x11, 0x00 }, { { 1, LineBreak } } },
        { "a real FF doubled", { 0xFF, 0xFF, 0x03, 0xFF, 0xFF }, { 0xFF, 0x03, 0xFF }, {} },
        { "a flagged FF", { 0xFF, 0x00, 0xFF }, { 0xFF }, { { 0, LineParityError } } },
        { "a stray FF", { 0xFF, 0x12 }, { 0xFF, 0x12 }, {} },
    };
    // From one byte at a time up to the whole text in one call, so each mark is cut at each of its
    // places.
    for (const Case& c : cases)
        for (size_t piece = 1; piece <= c.raw.size(); ++piece) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const Unmarked got = UnmarkInPieces(c.raw, piece);
            EXPECT_EQ(got.bytes, c.bytes);
            EXPECT_EQ(got.flags, c.flags);
        }
}
