#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "hex_block.h"

namespace {

// Characters of every class the parser tells apart, weighted so that long
// runs of well-formed pairs reach the vector blocks.
char RandomCharacter(std::mt19937& rng)
{
    static const char others[] = "gGxX\t,.:-/\r\n\x7f\x01";
    const unsigned pick = rng() % 100;
    if (pick < 30) return "0123456789"[rng() % 10];
    if (pick < 45) return "abcdef"[rng() % 6];
    if (pick < 60) return "ABCDEF"[rng() % 6];
    if (pick < 90) return ' ';
    if (pick < 95) return static_cast<char>(0x80 + rng() % 128);
    if (pick < 99) return others[rng() % (sizeof others - 1)];
    return '\0';
}

// A text that is mostly pairs and spaces, with a stray character now and then.
std::string RandomText(std::mt19937& rng, size_t length)
{
    std::string text;
    while (text.size() < length) {
        const unsigned pick = rng() % 10;
        if (pick < 6) {
            text += "0123456789abcdefABCDEF"[rng() % 22];
            text += "0123456789abcdefABCDEF"[rng() % 22];
            if (rng() % 3) text += ' ';
        } else {
            text += RandomCharacter(rng);
        }
    }
    text.resize(length);
    return text;
}

struct Outcome {
    ParseResult result;
    unsigned count;
    std::vector<unsigned char> bytes;  // the first count of those stored
};

constexpr unsigned char Guard = 0xA5;
constexpr size_t GuardBytes = 64;

// Parses text[0 .. readable) held in a buffer of exactly that size, so that
// the sanitizers see any read past it, into the (limit + 1) / 2 bytes the
// contract asks for, followed by guard bytes that must survive.
Outcome ParseWith(const CoreKernel& kernel, const std::string& text, size_t readable, unsigned limit, HexSeparators separators)
{
    std::vector<char> buffer(text.begin(), text.begin() + readable);
    const size_t capacity = (limit + 1) / 2;
    std::vector<unsigned char> bytes(capacity + GuardBytes, Guard);
    Outcome o;
    o.count = 0xDEAD;
    o.result = kernel.parse(buffer.data(), readable, bytes.data(), &o.count, limit, separators);
    for (size_t i = capacity; i < bytes.size(); ++i)
        EXPECT_EQ(bytes[i], Guard) << kernel.name << " wrote past the bytes it was given";
    if (o.count <= capacity) o.bytes.assign(bytes.begin(), bytes.begin() + o.count);
    return o;
}

// Every kernel against the reference, with spaces alone between pairs and
// with tabs and line ends too.
void ExpectSameAsReference(const std::string& text, size_t readable, unsigned limit)
{
    for (HexSeparators separators : { HexSpaces, HexSpacesTabsLineEnds }) {
        const Outcome reference = ParseWith(*HexScalarKernel(), text, readable, limit, separators);
        for (const CoreKernel* kernel : AvailableKernels(KernelHex)) {
            const Outcome o = ParseWith(*kernel, text, readable, limit, separators);
            ASSERT_EQ(o.result, reference.result) << kernel->name << " on \"" << text << "\" limit " << limit;
            ASSERT_EQ(o.count, reference.count) << kernel->name << " on \"" << text << "\" limit " << limit;
            ASSERT_EQ(o.bytes, reference.bytes) << kernel->name << " on \"" << text << "\" limit " << limit;
        }
    }
}

// The comparisons below skip kernels this processor lacks: they must not
// all be skipped for want of detecting the processor.
TEST(HexBlock, VectorKernelsAreFoundOnX86_64)
{
#if defined(__x86_64__) || defined(_M_X64)
    std::vector<std::string> names;
    for (const CoreKernel* kernel : AvailableKernels(KernelHex)) names.push_back(kernel->name);
    EXPECT_NE(std::find(names.begin(), names.end(), "sse2"), names.end()) << "SSE2 is part of x86-64";
#else
    GTEST_SKIP() << "not an x86-64 build";
#endif
}

TEST(HexBlock, KernelsMatchTheReferenceWithTheTerminatorAnywhere)
{
    std::mt19937 rng(20261218);
    for (size_t length = 0; length <= 300; ++length) {
        for (size_t end = 0; end <= length; ++end) {
            // The terminator at end, and characters of every kind after it up
            // to what may be read: none, or all of the rest.
            std::string text = RandomText(rng, length + 40);
            text[end] = '\0';
            const unsigned limit = static_cast<unsigned>(end + rng() % 4);
            const size_t readable = rng() % 2 ? end + 1 : text.size();
            ExpectSameAsReference(text, readable, limit);
        }
    }
}

TEST(HexBlock, KernelsMatchTheReferenceWithTheLimitAnywhere)
{
    std::mt19937 rng(1024);
    for (size_t length = 0; length <= 300; ++length) {
        for (unsigned limit = 0; limit <= length + 1; ++limit) {
            std::string text = RandomText(rng, length + 40);
            // No terminator before the end of the text, or one at length.
            for (size_t i = 0; i < text.size(); ++i)
                if (text[i] == '\0') text[i] = ' ';
            const bool terminated = rng() % 2;
            if (terminated) text[length] = '\0';
            const size_t reach = terminated ? length + 1 : text.size();
            const size_t needed = limit + 1 < reach ? limit + 1 : reach;
            const size_t readable = rng() % 2 ? needed : text.size();
            ExpectSameAsReference(text, readable, limit);
        }
    }
}

// Cases that once set a kernel apart from the reference.
TEST(HexBlock, KernelsMatchTheReferenceInKnownCases)
{
    struct Case {
        std::string text;
        unsigned limit;
    };
    const Case cases[] = {
        // A run of blanks that ends at the limit, then a character that is
        // neither a digit nor a blank: the limit comes first.
        { std::string(64, ' ') + "G", 64 },
        { std::string(288, ' ') + "\xFF", 288 },
    };
    for (const Case& c : cases) {
        const std::string text = c.text + '\0';
        ExpectSameAsReference(text, text.size(), c.limit);
    }
}

// The edge of the limit on purpose: blanks up to just before, at and just
// past it, then one character of every class, at every limit a block size
// or two may meet; with the terminator right after, or more text readable.
TEST(HexBlock, KernelsMatchTheReferenceAtTheLimit)
{
    const std::string blanks[] = { " ", "\t", "\r", "\n", " \r\n\t" };
    const char lasts[] = { '7', 'c', 'F', ' ', '\n', 'G', '&', '\x01', '\xFF', '\x80', '\0' };
    for (unsigned limit = 1; limit <= 300; ++limit) {
        for (unsigned run = limit < 2 ? 0 : limit - 2; run <= limit + 2; ++run) {
            for (const std::string& blank : blanks) {
                std::string text;
                while (text.size() < run) text += blank;
                text.resize(run);
                for (char last : lasts) {
                    const std::string ended = text + last + '\0';
                    ExpectSameAsReference(ended, ended.size(), limit);
                    const std::string runOn = ended + "01 03 00 00 00 01 84 0A 01 03 00 00 00 01 84 0A";
                    ExpectSameAsReference(runOn, runOn.size(), limit);
                }
            }
        }
    }
}

// Well-formed captures, where the vector blocks do most of the work: pairs
// with one space, none, two, a line end (LF, CR LF, or after a space), a tab,
// or a mixture, at every length up to 100 bytes, with the next line of the
// buffer readable after the terminator or not.
TEST(HexBlock, KernelsMatchTheReferenceOnCaptureLines)
{
    std::mt19937 rng(7);
    const char* separators[] = { " ", "", "  ", "\r\n", "\n", " \r\n", "\t" };
    constexpr int Layouts = sizeof separators / sizeof separators[0];
    for (int layout = 0; layout <= Layouts; ++layout) {
        for (unsigned bytes = 1; bytes <= 100; ++bytes) {
            std::string text;
            for (unsigned i = 0; i < bytes; ++i) {
                if (i) text += separators[layout < Layouts ? layout : rng() % Layouts];
                text += "0123456789abcdefABCDEF"[rng() % 22];
                text += "0123456789ABCDEF"[rng() % 16];
            }
            const size_t end = text.size();
            text += std::string(1, '\0') + "01 03 00 00 00 01 84 0A";
            ExpectSameAsReference(text, text.size(), 65537);
            ExpectSameAsReference(text, end + 1, 65537);
        }
    }
}

// Writing bytes back: every kernel as the reference, at every length up to
// 300, within the slack it may use.
TEST(HexBlock, KernelsWriteBytesBackAsTheReference)
{
    std::mt19937 rng(11);
    for (size_t count = 0; count <= 300; ++count) {
        std::vector<unsigned char> bytes(count);
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
        std::string expected;
        for (unsigned char b : bytes) {
            expected += ' ';
            expected += "0123456789ABCDEF"[b >> 4];
            expected += "0123456789ABCDEF"[b & 0xF];
        }
        for (const CoreKernel* kernel : AvailableKernels(KernelHex)) {
            std::string text(3 * count + HexWriteSlack + 8, '#');
            const char* end = kernel->write(bytes.data(), count, &text[0]);
            ASSERT_EQ(static_cast<size_t>(end - text.data()), 3 * count) << kernel->name;
            ASSERT_EQ(text.substr(0, 3 * count), expected) << kernel->name << " at " << count;
            ASSERT_EQ(text.substr(3 * count + HexWriteSlack), std::string(8, '#')) << "past the slack";
        }
    }
}

}  // namespace
