// Fuzz target for capture recovery: any bytes as a capture, fed to the
// scanner in pieces whose sizes the input chooses. Checks what must hold for
// every capture: each byte in exactly one item, in order; every ok item ends
// in its CRC and no bad one does; no bad one comes before the first ok
// one, but one that starts the capture or ends in its CRC swapped; a frame
// that breaks the protocol, or one whose CRC is swapped, never stands with
// noise on both sides; only answers carry a mismatch; items are well
// formed. Then the same capture through the timed scanner, as a live line's
// reads (with bytes the UART flagged and silences of every length between
// them) and as a capture file's packets: each byte once, in order; a frame
// bad only for its CRC or for the flagged bytes it holds, every one of them
// told; noise never flagged; times never running backwards.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "crc16.h"
#include "modbus_functions.h"
#include "rtu_frames.h"
#include "timed_scanner.h"

namespace {

void Require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

void RequireFrame(const RtuItem& item, const char* description, const char* end)
{
    Require(item.count >= RtuMinFrame && item.count <= RtuMaxFrame, "a frame's length");
    Require(end - description > 6 && std::strncmp(description, "slave ", 6) == 0,
            "a frame's description begins with its slave");
}

class Checker : public RtuItemSink {
public:
    std::vector<uint8_t> seen;

    void OnRtuItem(const RtuItem& item) override
    {
        Require(item.count == 0 || item.bytes != nullptr, "bytes for every item that has any");
        seen.insert(seen.end(), item.bytes, item.bytes + item.count);
        Require(!item.continues || item.status == RtuNoise, "only noise comes in pieces");
        Require(!inNoise_ || item.status == RtuNoise, "a noise item ends before the next item");
        Require(item.opens == !inNoise_, "an item opens where the one before ended");
        inNoise_ = item.continues;
        // A description in a buffer of exactly its capacity, so that the
        // sanitizers see any write past it.
        std::vector<char> description(RtuDescriptionCapacity);
        const char* end = DescribeRtuItem(item, description.data());
        const bool checks = ModbusCrc16Update(ModbusCrc16Start, item.bytes, item.count) == 0;
        const bool swapped = item.status == RtuBad && item.crcSwapped;
        if (doubtfulAfterNoise_)
            Require(item.status == RtuOk || swapped, "a frame that breaks the protocol or is swapped is not inside noise");
        doubtfulAfterNoise_ = false;
        switch (item.status) {
        case RtuOk:
            Require(checks, "an ok item checks");
            Require((item.violations ? item.violations->count : 0) ==
                        FindRtuViolations(item.bytes, item.count, item.role).count,
                    "an ok item carries the limits it breaks");
            doubtfulAfterNoise_ = item.violations && !afterFrame_;
            Require(!item.mismatches || item.role == RtuAnswer || item.role == RtuExceptionAnswer,
                    "only an answer does not match its request");
            RequireFrame(item, description.data(), end);
            recovered_ = true;
            break;
        case RtuBad:
            Require(!checks, "a bad item fails its CRC");
            Require(recovered_ || first_ || swapped, "no bad item before the first frame, but at the start");
            if (swapped) {
                const unsigned last = item.count - 1;
                std::vector<uint8_t> unswapped(item.bytes, item.bytes + item.count);
                std::swap(unswapped[last - 1], unswapped[last]);
                Require(ModbusCrc16Update(ModbusCrc16Start, unswapped.data(), item.count) == 0,
                        "a swapped CRC checks swapped back");
                Require(!item.violations, "a swapped frame keeps the protocol");
                doubtfulAfterNoise_ = !afterFrame_;
                recovered_ = true;
            }
            RequireFrame(item, description.data(), end);
            break;
        case RtuNoise:
            Require(end == description.data(), "noise has no description");
            break;
        }
        afterFrame_ = item.status == RtuOk || swapped;
        first_ = false;
    }

private:
    bool inNoise_ = false;
    bool recovered_ = false;
    bool first_ = true;                // no item yet: the start is a frame's boundary
    bool afterFrame_ = true;           // the start counts as a frame's end
    bool doubtfulAfterNoise_ = false;  // so a frame must come next, or the end
};

// The items of the timed scanner: the stream rule's promises, whatever the
// silences and the flags.
class TimedChecker : public TimedItemSink {
public:
    std::vector<uint8_t> seen;
    std::vector<bool> flagged;  // by stream offset

    void OnItem(const RtuItem& item, int64_t timeUs) override
    {
        Require(item.count == 0 || item.bytes != nullptr, "bytes for every item that has any");
        Require(item.opens == !inNoise_, "an item opens where the one before ended");
        inNoise_ = item.continues;
        if (item.opens) {
            Require(timeUs >= lastUs_, "times never run backwards");
            lastUs_ = timeUs;
        }
        unsigned flags = 0;
        for (unsigned i = 0; i < item.count; ++i) flags += flagged[seen.size() + i];
        std::vector<char> description(RtuDescriptionCapacity);
        DescribeRtuItem(item, description.data());
        const bool checks = ModbusCrc16Update(ModbusCrc16Start, item.bytes, item.count) == 0;
        switch (item.status) {
        case RtuOk:
            Require(checks && !flags && !item.byteErrors, "an ok item checks and holds no flagged byte");
            break;
        case RtuBad:
            if (item.byteErrors) {
                Require(item.byteErrors->count == flags && flags, "a frame tells every flagged byte it holds");
                Require(item.byteErrors->crcChecks == checks, "and whether its CRC checks");
                for (unsigned i = 0; i < item.byteErrors->Listed(); ++i)
                    Require(flagged[seen.size() + item.byteErrors->list[i].at], "at the flagged bytes' places");
            } else {
                Require(!checks && !flags, "a bad item fails its CRC, where it holds no flagged byte");
            }
            break;
        case RtuNoise:
            Require(!item.byteErrors, "noise is never flagged");
            break;
        }
        seen.insert(seen.end(), item.bytes, item.bytes + item.count);
    }

private:
    bool inNoise_ = false;
    int64_t lastUs_ = INT64_MIN;
};

// A small generator the input seeds, for the silences and the flags.
struct Draws {
    uint64_t state;
    unsigned Next(unsigned below)
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<unsigned>((state >> 33) % below);
    }
};

constexpr int64_t CharacterUs = 573;
constexpr int64_t GapUs = 2005;
// Silences of every length that counts: none, shorter than the gap, past
// it, and past a held frame's rest and the margin.
constexpr int64_t SilencesUs[] = { 0, 1000, 2500, 20000, 300000 };

void CheckTimed(const uint8_t* capture, size_t length, size_t piece, uint64_t seed, bool packets)
{
    TimedChecker checker;
    checker.flagged.assign(length, false);
    TimedScannerSettings timing;
    timing.stepUs = CharacterUs;
    timing.characterUs = CharacterUs;
    timing.gapUs = GapUs;
    TimedScanner scanner(checker, timing);
    Draws draws = { seed };
    int64_t nowUs = 0;
    for (size_t at = 0; at < length; at += piece) {
        const size_t n = length - at < piece ? length - at : piece;
        std::vector<uint8_t> block(capture + at, capture + at + n);
        std::vector<LineFlag> flags;
        for (size_t i = 0; i < n && !packets; ++i)
            if (draws.Next(64) == 0) {
                flags.push_back({ i, static_cast<UartError>(draws.Next(4)) });
                checker.flagged[at + i] = true;
            }
        nowUs += static_cast<int64_t>(n) * CharacterUs;
        if (packets) {
            scanner.FeedPacket(block.data(), block.size(), nowUs, draws.Next(2) != 0);
        } else {
            scanner.FeedRead(block.data(), block.size(), nowUs, flags.data(), flags.size());
        }
        const int64_t silenceUs = SilencesUs[draws.Next(sizeof SilencesUs / sizeof SilencesUs[0])];
        // A live line's silence told as its reads come back empty.
        for (int64_t quietUs = 0; !packets && quietUs < silenceUs; quietUs += GapUs) scanner.Silent(nowUs + quietUs);
        nowUs += silenceUs;
    }
    scanner.Finish();
    Require(checker.seen.size() == length && (length == 0 || std::memcmp(checker.seen.data(), capture, length) == 0),
            "every byte in exactly one timed item, in order");
}

}  // namespace

// The first byte chooses the pieces' size (1 to 4096); the rest is the capture.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const size_t piece = 1 + (static_cast<size_t>(data[0]) * data[0] * 16) % 4096;
    const uint8_t* capture = data + 1;
    const size_t length = size - 1;

    Checker checker;
    RtuFrameScanner scanner(checker);
    for (size_t at = 0; at < length; at += piece) {
        const size_t n = length - at < piece ? length - at : piece;
        // Each piece in a block of its own, so that the sanitizers see reads
        // past what was handed over.
        std::vector<uint8_t> block(capture + at, capture + at + n);
        scanner.Feed(block.data(), block.size());
    }
    scanner.Finish();
    Require(checker.seen.size() == length && (length == 0 || std::memcmp(checker.seen.data(), capture, length) == 0),
            "every byte in exactly one item, in order");
    const uint64_t seed = size * 0x9E3779B97F4A7C15ull ^ data[0];
    CheckTimed(capture, length, piece, seed, false);
    CheckTimed(capture, length, piece, seed, true);
    return 0;
}
