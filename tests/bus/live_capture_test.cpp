#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bus_session.h"
#include "exchange.h"
#include "live_capture.h"
#include "mbap_exchange.h"
#include "scripted_line.h"
#include "transactions.h"

namespace {

struct Seen {
    RtuStatus status;
    Bytes bytes;
    int64_t timeUs;       // of its first byte
    int64_t handedAtUs;   // on the line's clock, when it was handed over
    bool sent = false;    // the program's own request
};

class Recorder : public LiveOutput {
public:
    explicit Recorder(CaptureLine& line) : line_(line) {}

    std::vector<Seen> items;
    Bytes bytes;
    int batches = 0;

    void OnBytes(const unsigned char* b, size_t count) override { bytes.insert(bytes.end(), b, b + count); }
    void OnItem(const RtuItem& item, int64_t timeUs) override
    {
        if (!item.opens)
            items.back().bytes.insert(items.back().bytes.end(), item.bytes, item.bytes + item.count);
        else
            items.push_back({ item.status, Bytes(item.bytes, item.bytes + item.count), timeUs, line_.NowUs(), item.sent });
    }
    void OnBatch() override { ++batches; }

private:
    CaptureLine& line_;
};

constexpr unsigned Baud = 19200;
constexpr unsigned Bits = 11;
constexpr int64_t CharacterUs = 573;  // 11 bits at 19200 baud
constexpr int64_t Ms = 1000;
// What the person at the bus may wait for an item after the silence that
// follows it: the gap and 5 ms.
constexpr int64_t LatencyUs = 5 * Ms;

// Listens to the line until its clock reaches stopAtUs (or the line ends).
LiveResult Listen(ScriptedLine& line, Recorder& recorder, int64_t stopAtUs, int64_t gapUs = 0,
                  unsigned long long count = 0)
{
    const LiveSettings settings = { Baud, Bits, gapUs, count };
    return RunLiveCapture(line, settings, recorder, [&] { return line.NowUs() >= stopAtUs; }, 0);
}

Bytes Part(const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + from, b.begin() + to); }

// A read of 20 registers answered: 45 bytes.
Bytes LongAnswer()
{
    Bytes answer = { 0x11, 0x03, 0x28 };
    for (unsigned i = 0; i < 40; ++i) answer.push_back(static_cast<unsigned char>(i * 7));
    return WithCrc(answer);
}

const Bytes kRequest = WithCrc({ 0x11, 0x03, 0x00, 0x6B, 0x00, 0x03 });
const Bytes kOther = WithCrc({ 0x11, 0x41, 0x12, 0x34 });

TEST(LiveCapture, AFrameCutByAGapIsOneFrameAtEveryGapSetting)
{
    const Bytes answer = LongAnswer();
    for (int64_t gapMs = 1; gapMs <= 50; ++gapMs) {
        SCOPED_TRACE("gap " + std::to_string(gapMs) + " ms");
        // 32 bytes, then the adapter holds the rest for 16 ms.
        const int64_t first = 32 * CharacterUs;
        ScriptedLine line({ { first, Part(answer, 0, 32) }, { first + 16 * Ms + 13 * CharacterUs, Part(answer, 32, 45) } });
        Recorder r(line);
        EXPECT_EQ(Listen(line, r, 2000 * Ms, gapMs * Ms).end, LiveStopped);
        ASSERT_EQ(r.items.size(), 1u);
        EXPECT_EQ(r.items[0].status, RtuOk);
        EXPECT_TRUE(r.items[0].bytes == answer);
    }
}

TEST(LiveCapture, ItemsAreHandedOverAtTheSilenceAfterThem)
{
    struct Case {
        const char* name;
        Bytes bytes;
        RtuStatus status;
    };
    const Case cases[] = {
        { "a request", kRequest, RtuOk },
        { "a frame of an unlisted code", kOther, RtuOk },
        { "noise that starts no listed frame", { 0xFF, 0xFF, 0xFF }, RtuNoise },
        { "noise, then a request", Concatenate({ { 0xFF, 0xFF, 0x03, 0x00 }, kRequest }), RtuNoise },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t lastByte = 100 * Ms;
        // The next frame comes long after: the item must not wait for it.
        ScriptedLine line({ { lastByte, c.bytes }, { 900 * Ms, kRequest } });
        Recorder r(line);
        Listen(line, r, 1000 * Ms);
        ASSERT_GE(r.items.size(), 2u);
        EXPECT_EQ(r.items[0].status, c.status);
        EXPECT_LE(r.items[0].handedAtUs, lastByte + ProtocolGapUs(Baud, Bits) + LatencyUs);
        EXPECT_LT(r.items.back().handedAtUs, 1000 * Ms) << "the last request too";
    }
}

TEST(LiveCapture, AnAnswerWhoseFirstBytesCheckAsARequestIsWaitedFor)
{
    // Read exception status: the request is 04 07 and its CRC 42 B2; an
    // answer of status 42 ends in B2 00, so its first four bytes are the
    // request again, and check. After the request, the answer comes first.
    const Bytes request = WithCrc({ 0x04, 0x07 });
    const Bytes answer = WithCrc({ 0x04, 0x07, request[2] });
    ASSERT_TRUE(Part(answer, 0, 4) == request);
    for (int64_t gapMs : { 1, 5, 16 }) {
        SCOPED_TRACE("the last byte " + std::to_string(gapMs) + " ms late");
        ScriptedLine line({ { 10 * Ms, request }, { 30 * Ms, Part(answer, 0, 4) }, { (30 + gapMs) * Ms, Part(answer, 4, 5) } });
        Recorder r(line);
        Listen(line, r, 500 * Ms);
        ASSERT_EQ(r.items.size(), 2u);
        EXPECT_TRUE(r.items[0].bytes == request);
        EXPECT_TRUE(r.items[1].bytes == answer);
    }
}

TEST(LiveCapture, ListedFrameStartsWaitForTheRestThenBecomeNoise)
{
    // The start of a request (8 bytes) or of its answer (5 bytes at least)
    // and silence: held while the rest could still come, noise once the
    // line has been quiet for longer.
    const Bytes start = Part(kRequest, 0, 4);
    const int64_t lastByte = 50 * Ms;
    ScriptedLine line({ { lastByte, start } });
    Recorder r(line);
    Listen(line, r, 1000 * Ms);
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].status, RtuNoise);
    EXPECT_TRUE(r.items[0].bytes == start);
    EXPECT_GE(r.items[0].handedAtUs, lastByte + 4 * CharacterUs + QuietMarginUs);
    EXPECT_LE(r.items[0].handedAtUs, lastByte + 4 * CharacterUs + QuietMarginUs + LatencyUs);
}

TEST(LiveCapture, ItemsCarryTheTimeOfTheirFirstByte)
{
    // A request and its answer in one read, whose last byte came at 200 ms:
    // each byte one character time after the one before.
    const Bytes answer = WithCrc({ 0x11, 0x03, 0x06, 0x02, 0x2B, 0x00, 0x00, 0x00, 0x64 });
    const int64_t last = 200 * Ms;
    ScriptedLine line({ { last, Concatenate({ kRequest, answer }) }, { 300 * Ms, kRequest } });
    Recorder r(line);
    const int64_t wallStart = 1766102400000000;  // 2025-12-19 00:00:00 UTC
    const LiveSettings settings = { Baud, Bits, 0, 0 };
    RunLiveCapture(line, settings, r, [&] { return line.NowUs() >= 1000 * Ms; }, wallStart);
    ASSERT_EQ(r.items.size(), 3u);
    const int64_t bytes = static_cast<int64_t>(kRequest.size() + answer.size());
    EXPECT_EQ(r.items[0].timeUs, wallStart + last - (bytes - 1) * CharacterUs);
    EXPECT_EQ(r.items[1].timeUs, wallStart + last - (static_cast<int64_t>(answer.size()) - 1) * CharacterUs);
    EXPECT_EQ(r.items[2].timeUs, wallStart + 300 * Ms - (static_cast<int64_t>(kRequest.size()) - 1) * CharacterUs);
}

// A request, then a read of 125 registers answered in one read: where the
// line carries timing and the answer came at its pace, it is timed from
// its silence; where it came at once (an adapter that held it, a relay),
// its first byte, worked back from the read, is never put before the
// request's end; on a pseudo-terminal the times are arrival times.
TEST(LiveCapture, AnAnswerInOneReadIsTimedFromTheRequestsEndAtTheSoonest)
{
    const Bytes request = WithCrc({ 0x11, 0x03, 0x00, 0x00, 0x00, 0x7D });
    Bytes answer = { 0x11, 0x03, 0xFA };
    for (unsigned i = 0; i < 250; ++i) answer.push_back(static_cast<unsigned char>(i));
    answer = WithCrc(answer);
    const int64_t requestAt = 10 * Ms, delay = 50 * Ms;
    const int64_t answerUs = static_cast<int64_t>(answer.size()) * CharacterUs;
    const struct {
        const char* name;
        bool timed;
        int64_t answerReadAt;
        int64_t answerTimeUs;  // of its first byte
        double responseMs;
    } rows[] = {
        { "a line, the answer at its pace", true, requestAt + delay + answerUs, requestAt + delay + CharacterUs, 50.0 },
        { "a line, the answer at once", true, requestAt + delay, requestAt + CharacterUs, 0.0 },
        { "a pseudo-terminal", false, requestAt + delay, requestAt + delay, 50.0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ScriptedLine line({ { requestAt, request }, { r.answerReadAt, answer } });
        line.timed = r.timed;
        TransactionSettings settings;
        settings.timed = true;
        settings.characterUs = LineStepUs(line, Baud, Bits);
        struct Pairs : LiveOutput {
            explicit Pairs(const TransactionSettings& s) : tracker(s) {}
            TransactionTracker tracker;
            std::vector<ItemPairing> pairings;
            std::vector<int64_t> times;
            void OnBytes(const unsigned char*, size_t) override {}
            void OnItem(const RtuItem& item, int64_t timeUs) override
            {
                pairings.push_back(tracker.Add(item, timeUs));
                times.push_back(timeUs);
            }
            void OnBatch() override {}
        } pairs(settings);
        RunLiveCapture(line, { Baud, Bits, 0, 0 }, pairs, [&] { return line.NowUs() >= 1000 * Ms; }, 0);
        ASSERT_EQ(pairs.pairings.size(), 2u);
        EXPECT_TRUE(pairs.pairings[1].timed);
        EXPECT_DOUBLE_EQ(pairs.pairings[1].responseMs, r.responseMs);
        EXPECT_EQ(pairs.times[1], r.answerTimeUs);
    }
}

TEST(LiveCapture, AStopOrTheLineGoingAwayEndsAHeldFrameAsNoise)
{
    const Bytes answer = LongAnswer();
    const std::vector<ScriptedLine::Chunk> chunks = { { 10 * Ms, kRequest }, { 30 * Ms, Part(answer, 0, 32) } };
    {
        SCOPED_TRACE("a stop");
        ScriptedLine line(chunks);
        Recorder r(line);
        EXPECT_EQ(Listen(line, r, 40 * Ms).end, LiveStopped);
        ASSERT_EQ(r.items.size(), 2u);
        EXPECT_EQ(r.items[0].status, RtuOk);
        EXPECT_EQ(r.items[1].status, RtuNoise);
        EXPECT_TRUE(r.items[1].bytes == Part(answer, 0, 32));
        EXPECT_TRUE(r.bytes == Concatenate({ kRequest, Part(answer, 0, 32) })) << "every byte handed on as it came";
    }
    {
        SCOPED_TRACE("the line gone");
        ScriptedLine line(chunks, 35 * Ms);
        Recorder r(line);
        const LiveResult result = Listen(line, r, 1000 * Ms);
        EXPECT_EQ(result.end, LiveLineGone);
        EXPECT_EQ(result.reason, "the line hung up");
        ASSERT_EQ(r.items.size(), 2u);
        EXPECT_EQ(r.items[0].status, RtuOk);
        EXPECT_EQ(r.items[1].status, RtuNoise);
    }
}

TEST(LiveCapture, ACountStopsAfterThatManyFrames)
{
    ScriptedLine line({ { 10 * Ms, kRequest }, { 20 * Ms, kRequest }, { 30 * Ms, kRequest } });
    Recorder r(line);
    EXPECT_EQ(Listen(line, r, 1000 * Ms, 0, 2).end, LiveCountReached);
    ASSERT_EQ(r.items.size(), 2u);
    EXPECT_LT(line.NowUs(), 30 * Ms);
}

// A line whose UART flags the bytes at the given places of its stream.
class FlaggingLine : public ScriptedLine {
public:
    FlaggingLine(std::vector<Chunk> chunks, std::vector<size_t> flagged) : ScriptedLine(std::move(chunks)), flagged_(flagged) {}

    LineRead Read(unsigned char* bytes, size_t room, int64_t timeoutUs) override
    {
        LineRead read = ScriptedLine::Read(bytes, room, timeoutUs);
        if (read.kind != LineBytes) return read;
        flags_.clear();
        for (const size_t at : flagged_)
            if (at >= read_ && at < read_ + read.count) flags_.push_back({ at - read_, UartParityError });
        read_ += read.count;
        read.flags = flags_.data();
        read.flagCount = flags_.size();
        return read;
    }

private:
    std::vector<size_t> flagged_;
    std::vector<LineFlag> flags_;
    size_t read_ = 0;
};

// --count counts the frames that come out ok: one with a byte the UART
// flagged is bad, and not among them.
TEST(LiveCapture, ACountCountsOkFramesNotFlaggedOnes)
{
    FlaggingLine line({ { 10 * Ms, kRequest }, { 20 * Ms, kRequest }, { 30 * Ms, kRequest } }, { 3 });
    Recorder r(line);
    EXPECT_EQ(Listen(line, r, 1000 * Ms, 0, 2).end, LiveCountReached);
    ASSERT_EQ(r.items.size(), 3u);
    EXPECT_EQ(r.items[0].status, RtuBad);
    EXPECT_EQ(r.items[1].status, RtuOk);
    EXPECT_EQ(r.items[2].status, RtuOk);
}

// A whole session through the line, frames paced a character a byte and
// split into bursts with gaps inside and between frames: exactly its frames.
TEST(LiveCapture, ASessionInBurstsComesOutAsItsFrames)
{
    std::mt19937 rng(16);
    const std::vector<Bytes> frames = MakeBusSession(rng, 400);
    const Bytes stream = Concatenate(frames);
    std::vector<ScriptedLine::Chunk> chunks;
    int64_t t = 0;
    for (size_t at = 0; at < stream.size();) {
        const size_t n = std::min<size_t>(stream.size() - at, 1 + rng() % 40);
        t += static_cast<int64_t>(n) * CharacterUs + static_cast<int64_t>(rng() % 20) * Ms;
        chunks.push_back({ t, Part(stream, at, at + n) });
        at += n;
    }
    ScriptedLine line(chunks);
    Recorder r(line);
    Listen(line, r, t + 1000 * Ms);
    ASSERT_EQ(r.items.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(r.items[i].status, RtuOk) << "frame " << i;
        ASSERT_TRUE(r.items[i].bytes == frames[i]) << "frame " << i;
    }
}

// A session with known response delays and unanswered requests, through the
// line as it would come, each frame a character a byte: the transactions of
// its items, stamped by the capture, sum up to the session's truth.
TEST(LiveCapture, TransactionsOfALiveSessionSumUpToItsTruth)
{
    std::mt19937 rng(1816);
    const std::vector<BusExchange> exchanges = MakeBusExchanges(rng, 3000);
    std::vector<ScriptedLine::Chunk> chunks;
    std::map<std::pair<unsigned char, unsigned char>, unsigned long long> requests, answered, unanswered;
    std::vector<int64_t> delays;
    int64_t t = 10 * Ms;
    const auto send = [&](const Bytes& frame) {
        // Read when its last byte came.
        t += static_cast<int64_t>(frame.size()) * CharacterUs;
        chunks.push_back({ t - CharacterUs, frame });
    };
    for (const BusExchange& e : exchanges) {
        const std::pair<unsigned char, unsigned char> key = { e.request[0], e.request[1] };
        ++requests[key];
        send(e.request);
        if (e.answer.empty()) {
            if (!e.broadcast) ++unanswered[key];
        } else {
            const int64_t delay = 2 * Ms + static_cast<int64_t>(rng() % 30000);
            t += delay;
            delays.push_back(delay);
            send(e.answer);
            ++answered[key];
        }
        t += 20 * Ms;
    }

    TransactionSettings settings;
    settings.timed = true;
    settings.characterUs = CharacterUs;
    settings.keepTimes = true;
    struct Pairs : LiveOutput {
        explicit Pairs(const TransactionSettings& s) : tracker(s) {}
        TransactionTracker tracker;
        void OnBytes(const unsigned char*, size_t) override {}
        void OnItem(const RtuItem& item, int64_t timeUs) override { tracker.Add(item, timeUs); }
        void OnBatch() override {}
    } pairs(settings);
    ScriptedLine line(chunks);
    RunLiveCapture(line, { Baud, Bits, 0, 0 }, pairs, [&] { return line.NowUs() >= t + 1000 * Ms; }, 0);
    pairs.tracker.Finish();

    for (const auto& [key, row] : pairs.tracker.Rows()) {
        SCOPED_TRACE("slave " + std::to_string(key.first) + " function " + std::to_string(key.second));
        unsigned long long exceptions = 0;
        for (const auto& e : row.exceptions) exceptions += e.second;
        EXPECT_EQ(row.requests, requests[key]);
        EXPECT_EQ(row.answers + exceptions, answered[key]);
        EXPECT_EQ(row.unanswered, unanswered[key]);
        EXPECT_EQ(row.responses.Count(), row.answers + exceptions);
    }
    EXPECT_EQ(pairs.tracker.AnswersWithoutRequest(), 0u);
    // The delays come back to the microsecond: the least and the most.
    int64_t least = delays[0], most = delays[0];
    for (int64_t d : delays) least = std::min(least, d), most = std::max(most, d);
    double seenLeast = 1e18, seenMost = 0;
    for (const auto& [key, row] : pairs.tracker.Rows())
        if (row.responses.Count()) {
            seenLeast = std::min(seenLeast, row.responses.MinMs());
            seenMost = std::max(seenMost, row.responses.MaxMs());
        }
    EXPECT_DOUBLE_EQ(seenLeast, least / 1000.0);
    EXPECT_DOUBLE_EQ(seenMost, most / 1000.0);
}

// A device behind the line, on its clock: a request written takes its
// bytes' time, and what comes back for it (an adapter's echo, an answer,
// someone else's frame) comes in chunks, each a delay after the request's
// end; the replies of the requests in turn, the last for all after it.
class TalkingLine : public ScriptedLine {
public:
    struct Reply {
        int64_t afterUs;
        Bytes bytes;
    };

    explicit TalkingLine(std::vector<std::vector<Reply>> replies) : ScriptedLine({}), replies_(std::move(replies)) {}

    bool Write(const unsigned char*, size_t count, std::string&) override
    {
        now_ += static_cast<int64_t>(count) * CharacterUs;
        for (const Reply& reply : replies_[std::min(written_, replies_.size() - 1)])
            chunks_.push_back({ now_ + reply.afterUs, reply.bytes });
        ++written_;
        return true;
    }

private:
    std::vector<std::vector<Reply>> replies_;
    size_t written_ = 0;
};

constexpr int64_t Timeout = 1000 * Ms;
constexpr int64_t Turnaround = 100 * Ms;
constexpr int64_t AdapterLatency = 16 * Ms;

// The requests of a case sent in turn, each its outcome.
std::vector<ExchangeResult> Talk(TalkingLine& line, Recorder& recorder, AdapterEcho echo, const std::vector<Bytes>& requests,
                                 AdapterEcho* found = nullptr)
{
    const ExchangeSettings settings = { Baud, Bits, 0, Timeout, AdapterLatency, Turnaround, echo };
    LineExchange talk(line, settings, recorder, 0);
    std::vector<ExchangeResult> results;
    for (const Bytes& request : requests) results.push_back(talk.Send(request.data(), request.size()));
    talk.Finish();
    if (found) *found = talk.Echo();
    return results;
}

const Bytes kWrite = WithCrc({ 0x05, 0x06, 0x00, 0x01, 0x00, 0x09 });
const Bytes kRead = WithCrc({ 0x05, 0x03, 0x00, 0x00, 0x00, 0x02 });
const Bytes kReadAnswer = WithCrc({ 0x05, 0x03, 0x04, 0x00, 0x64, 0x00, 0x65 });

// What the user sees of each request: its outcome, whether the echo was
// found then, and the adapter's echo as known at the end.
TEST(Exchange, AnEchoIsNeverAnAnswer)
{
    using R = TalkingLine::Reply;
    const R echo = { 0, kWrite };
    struct Case {
        const char* name;
        AdapterEcho told;
        std::vector<Bytes> requests;
        std::vector<std::vector<R>> replies;
        std::vector<ExchangeOutcome> outcomes;
        std::vector<bool> echoFound;
        AdapterEcho known;
        size_t items;  // frames and noise shown, the echoes dropped
    };
    const Case cases[] = {
        { "a write to an absent slave behind an echoing adapter", EchoUnknown, { kWrite }, { { echo } },
          { ExchangeEchoOnly }, { false }, EchoUnknown, 1 },
        { "its echo and its answer", EchoUnknown, { kWrite }, { { echo, { 5 * Ms, kWrite } } },
          { ExchangeAnswered }, { true }, EchoOn, 2 },
        { "told there is no echo, the copy is the answer", EchoOff, { kWrite }, { { { 3 * Ms, kWrite } } },
          { ExchangeAnswered }, { false }, EchoOff, 2 },
        { "told there is one, the copy is the echo", EchoOn, { kWrite }, { { echo } },
          { ExchangeNoAnswer }, { false }, EchoOn, 1 },
        { "a read's echo shows the adapter, and holds for the write after it", EchoUnknown, { kRead, kWrite },
          { { { 0, kRead }, { 5 * Ms, kReadAnswer } }, { echo } }, { ExchangeAnswered, ExchangeNoAnswer },
          { true, false }, EchoOn, 3 },
        { "a read answered with no echo shows none: the write's copy after it is its answer", EchoUnknown,
          { kRead, kWrite }, { { { 3 * Ms, kReadAnswer } }, { { 3 * Ms, kWrite } } },
          { ExchangeAnswered, ExchangeAnswered }, { false, false }, EchoOff, 4 },
        { "a read of an absent slave behind an echoing adapter", EchoUnknown, { kRead }, { { { 0, kRead } } },
          { ExchangeNoAnswer }, { true }, EchoOn, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TalkingLine line(c.replies);
        Recorder r(line);
        AdapterEcho known = EchoUnknown;
        const std::vector<ExchangeResult> results = Talk(line, r, c.told, c.requests, &known);
        ASSERT_EQ(results.size(), c.outcomes.size());
        for (size_t i = 0; i < results.size(); ++i) {
            EXPECT_EQ(results[i].outcome, c.outcomes[i]) << "request " << i;
            EXPECT_EQ(results[i].echoFound, c.echoFound[i]) << "request " << i;
        }
        EXPECT_EQ(known, c.known);
        EXPECT_EQ(r.items.size(), c.items);
        size_t sent = 0;
        for (const Seen& item : r.items) sent += item.sent;
        EXPECT_EQ(sent, c.requests.size()) << "the requests, and they alone, marked as sent";
        EXPECT_TRUE(r.items[0].sent);
    }
}

// A request the protocol leaves unanswered is not waited for: the line is
// watched for the turnaround, and nothing is missing.
TEST(Exchange, ForceListenOnlyIsNotAwaited)
{
    const Bytes listenOnly = WithCrc({ 0x05, 0x08, 0x00, 0x04, 0x00, 0x00 });
    const std::vector<std::vector<TalkingLine::Reply>> silent(1);
    TalkingLine line(silent);
    Recorder r(line);
    const std::vector<ExchangeResult> results = Talk(line, r, EchoOff, { listenOnly });
    EXPECT_EQ(results[0].outcome, ExchangeNoAnswerDue);
    EXPECT_LT(line.NowUs(), Turnaround + 10 * Ms);
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_TRUE(r.items[0].sent);
    // A slave that does not know it may still say so, within the turnaround.
    TalkingLine unknown({ { { 5 * Ms, WithCrc({ 0x05, 0x88, 0x01 }) } } });
    Recorder r1(unknown);
    EXPECT_EQ(Talk(unknown, r1, EchoOff, { listenOnly })[0].outcome, ExchangeException);
    EXPECT_EQ(r1.items.size(), 2u);
    // Another sub-function of diagnostics is answered, and awaited.
    TalkingLine other(silent);
    Recorder r2(other);
    EXPECT_EQ(Talk(other, r2, EchoOff, { WithCrc({ 0x05, 0x08, 0x00, 0x00, 0x12, 0x34 }) })[0].outcome, ExchangeNoAnswer);
    EXPECT_GE(other.NowUs(), Timeout);
}

// The response time of each answer, from the request's end (its item's
// time and its bytes' time) to the answer's first byte, as the lines show it.
int64_t ResponseUs(const Recorder& r, size_t request, size_t answer)
{
    return r.items[answer].timeUs - (r.items[request].timeUs + static_cast<int64_t>(r.items[request].bytes.size()) * CharacterUs);
}

// An answer that comes after a frame answering another request (a late
// answer, another slave's), inside the timeout, is the answer; and every
// item comes in time order.
TEST(Exchange, TheAnswerAfterALateOneIsTheAnswer)
{
    using R = TalkingLine::Reply;
    const Bytes readThree = WithCrc({ 0x05, 0x03, 0x00, 0x00, 0x00, 0x03 });
    const Bytes threeAnswer = WithCrc({ 0x05, 0x03, 0x06, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03 });
    const Bytes otherSlave = WithCrc({ 0x06, 0x03, 0x06, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03 });
    struct Case {
        const char* name;
        std::vector<R> replies;  // each chunk when its last byte came
        ExchangeOutcome outcome;
        size_t answer;     // the answer's item; 0 for none
        int64_t response;  // its response time
    };
    const int64_t paced = static_cast<int64_t>(threeAnswer.size() - 1) * CharacterUs;
    const Case cases[] = {
        { "the last request's late answer, the right one 0.6 ms after, at once", { { 50 * Ms, kReadAnswer }, { 50 * Ms + 600, threeAnswer } },
          ExchangeAnswered, 3, 50 * Ms + 600 },
        { "another slave's answer, then the right one at the line's pace", { { 20 * Ms, otherSlave }, { 40 * Ms + paced, threeAnswer } },
          ExchangeAnswered, 3, 40 * Ms },
        { "the late answer alone", { { 50 * Ms, kReadAnswer } }, ExchangeMismatch, 0, 0 },
        { "another slave's alone", { { 20 * Ms, otherSlave } }, ExchangeOtherSlave, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first read goes unanswered; its answer comes with the second's.
        TalkingLine line({ {}, c.replies });
        Recorder r(line);
        const std::vector<ExchangeResult> results = Talk(line, r, EchoOff, { kRead, readThree });
        EXPECT_EQ(results[0].outcome, ExchangeNoAnswer);
        EXPECT_EQ(results[1].outcome, c.outcome);
        for (size_t i = 1; i < r.items.size(); ++i) EXPECT_GE(r.items[i].timeUs, r.items[i - 1].timeUs) << "item " << i;
        if (c.answer) {
            ASSERT_GT(r.items.size(), c.answer);
            EXPECT_TRUE(r.items[c.answer].bytes == threeAnswer);
            EXPECT_EQ(ResponseUs(r, 1, c.answer), c.response);
        }
    }
}

// An answer of the slave asked is its answer only where it fits the
// request (rtu_match.h), whatever came between them: after another slave's
// answer, one that does not match is a late answer, and the right one may
// still come.
TEST(Exchange, AnAnswerThatDoesNotMatchIsNoAnswerAfterAnotherSlaves)
{
    using R = TalkingLine::Reply;
    const Bytes otherSlave = WithCrc({ 0x06, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02 });
    const Bytes late = WithCrc({ 0x05, 0x03, 0x02, 0x00, 0x07 });  // one register, where two were asked
    struct Case {
        const char* name;
        std::vector<R> replies;
        ExchangeOutcome outcome;
        size_t answer;  // the answer's item; 0 for none
    };
    const Case cases[] = {
        { "another slave's, one that does not match, then the right one",
          { { 10 * Ms, otherSlave }, { 20 * Ms, late }, { 30 * Ms, kReadAnswer } }, ExchangeAnswered, 3 },
        { "another slave's, then one that does not match", { { 10 * Ms, otherSlave }, { 20 * Ms, late } },
          ExchangeOtherSlave, 0 },
        { "one that does not match alone", { { 20 * Ms, late } }, ExchangeMismatch, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TalkingLine line({ c.replies });
        Recorder r(line);
        EXPECT_EQ(Talk(line, r, EchoOff, { kRead })[0].outcome, c.outcome);
        if (c.answer) {
            ASSERT_GT(r.items.size(), c.answer);
            EXPECT_TRUE(r.items[c.answer].bytes == kReadAnswer);
        }
    }
}

// No response time is negative, wherever the line leaves the bytes: a
// 125-register answer 50 ms after the request, at the line's pace (in one
// read or in the adapter's packets), or all at once (a pseudo-terminal).
TEST(Exchange, ResponseTimesAreNeverNegative)
{
    using R = TalkingLine::Reply;
    const Bytes readMany = WithCrc({ 0x05, 0x03, 0x00, 0x00, 0x00, 0x7D });
    Bytes answer = { 0x05, 0x03, 0xFA };
    for (unsigned i = 0; i < 250; ++i) answer.push_back(static_cast<unsigned char>(i));
    answer = WithCrc(answer);
    const int64_t delay = 50 * Ms;
    const int64_t paced = static_cast<int64_t>(answer.size() - 1) * CharacterUs;
    struct Case {
        const char* name;
        std::vector<R> replies;
        int64_t response;
    };
    // An adapter's packets: what came in the last 24 characters' time.
    std::vector<R> packets;
    for (size_t at = 0; at < answer.size(); at += 24) {
        const size_t end = std::min(answer.size(), at + 24);
        packets.push_back({ delay + static_cast<int64_t>(end - 1) * CharacterUs, Part(answer, at, end) });
    }
    const Case cases[] = {
        { "at the line's pace, in one read", { { delay + paced, answer } }, delay },
        { "at the line's pace, in the adapter's packets", packets, delay },
        { "all at once", { { delay, answer } }, delay },
        { "at once after the request", { { 0, answer } }, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TalkingLine line({ c.replies });
        Recorder r(line);
        EXPECT_EQ(Talk(line, r, EchoOff, { readMany })[0].outcome, ExchangeAnswered);
        ASSERT_EQ(r.items.size(), 2u);
        EXPECT_EQ(ResponseUs(r, 0, 1), c.response);
    }
}

// A Modbus/TCP ADU of the transaction id: its header, then the unit and PDU.
Bytes Adu(uint16_t transaction, const Bytes& unitAndPdu)
{
    Bytes adu(MbapMaxAdu);
    adu.resize(WrapMbap(transaction, unitAndPdu.data(), unitAndPdu.size(), adu.data()));
    return adu;
}

// What became of a request to a Modbus/TCP server as it answered, each
// reply a delay after the request: the outcome the user is told, with its
// figures, and the items shown.
TEST(MbapExchange, EachWayAServerAnswersIsItsOwnOutcome)
{
    using R = TalkingLine::Reply;
    const Bytes read = { 0x11, 0x03, 0x00, 0x00, 0x00, 0x01 };
    const Bytes answer = { 0x11, 0x03, 0x02, 0x00, 0x64 };
    const Bytes adu = Adu(1, answer);
    std::vector<R> segments;  // the answer a byte a segment, 1 ms apart
    for (size_t i = 0; i < adu.size(); ++i) segments.push_back({ static_cast<int64_t>(i + 1) * Ms, { adu[i] } });
    Bytes otherProtocol = adu;
    otherProtocol[3] = 1;
    struct Case {
        const char* name;
        std::vector<R> replies;
        ExchangeOutcome outcome;
        std::string reason;     // of a bad header
        unsigned got, expected; // of a cut answer
        long answeredTransaction;
        size_t items;  // the request's, and what came
    };
    const Case cases[] = {
        { "its answer", { { 3 * Ms, adu } }, ExchangeAnswered, "", 0, 0, -1, 2 },
        { "its answer a byte a segment", segments, ExchangeAnswered, "", 0, 0, -1, 2 },
        { "its answer begun within the timeout, ended after it",
          { { Timeout - Ms, Part(adu, 0, 4) }, { Timeout + 20 * Ms, Part(adu, 4, adu.size()) } }, ExchangeAnswered, "",
          0, 0, -1, 2 },
        { "an exception", { { 3 * Ms, Adu(1, { 0x11, 0x83, 0x02 }) } }, ExchangeException, "", 0, 0, -1, 2 },
        { "another unit's answer", { { 3 * Ms, Adu(1, { 0x12, 0x03, 0x02, 0x00, 0x64 }) } }, ExchangeOtherSlave, "", 0,
          0, -1, 2 },
        { "an answer of another id, then its own", { { 3 * Ms, Adu(7, answer) }, { 5 * Ms, adu } }, ExchangeAnswered, "",
          0, 0, -1, 3 },
        { "an answer of another id alone", { { 3 * Ms, Adu(7, answer) } }, ExchangeOtherTransaction, "", 0, 0, 7, 2 },
        { "a header of another protocol", { { 3 * Ms, otherProtocol } }, ExchangeBadHeader,
          "protocol id 1, not Modbus (0)", 0, 0, -1, 3 },
        { "a length its PDU does not fit", { { 3 * Ms, Adu(1, { 0x11, 0x03, 0x04, 0x00, 0x64 }) } }, ExchangeBadHeader,
          "length 5 fits no PDU of read holding registers", 0, 0, -1, 2 },
        { "an answer cut short", { { 3 * Ms, Part(adu, 0, 9) } }, ExchangeCut, "", 9, 11, -1, 2 },
        { "an answer cut inside its header", { { 3 * Ms, Part(adu, 0, 4) } }, ExchangeCut, "", 4, 0, -1, 2 },
        { "nothing", {}, ExchangeNoAnswer, "", 0, 0, -1, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TalkingLine line({ c.replies });
        Recorder r(line);
        MbapExchange talk(line, { Timeout, Turnaround }, r, 0);
        const ExchangeResult result = talk.Send(read.data(), read.size());
        talk.Finish();
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.transaction, 1);
        EXPECT_EQ(result.reason, c.reason);
        EXPECT_EQ(result.got, c.got);
        EXPECT_EQ(result.expected, c.expected);
        EXPECT_EQ(result.answeredTransaction, c.answeredTransaction);
        ASSERT_EQ(r.items.size(), c.items);
        EXPECT_TRUE(r.items[0].sent);
        EXPECT_EQ(r.items[0].bytes, WithCrc(read)) << "the request as the RTU frame it stands for";
        if (c.outcome == ExchangeAnswered) {
            EXPECT_EQ(r.items.back().bytes, WithCrc(answer));
        }
        for (size_t i = 1; i < r.items.size(); ++i) EXPECT_GE(r.items[i].timeUs, r.items[i - 1].timeUs) << "item " << i;
    }
}

// Each request sent, a retry too, goes with a new id; the answers of the
// ids before, coming late, are shown and answer nothing; where a faulty
// header lost the stream, the next request frames it afresh.
TEST(MbapExchange, ANewIdEachRequestAndAStreamFramedAgain)
{
    const Bytes read = { 0x11, 0x03, 0x00, 0x00, 0x00, 0x01 };
    const Bytes answer = { 0x11, 0x03, 0x02, 0x00, 0x64 };
    Bytes lost = Adu(1, answer);
    lost[2] = 0x80;  // protocol 0x8000
    TalkingLine line({ { { 3 * Ms, lost } }, {}, { { 5 * Ms, Adu(2, answer) }, { 6 * Ms, Adu(3, answer) } } });
    Recorder r(line);
    MbapExchange talk(line, { Timeout, Turnaround }, r, 0);
    std::vector<ExchangeResult> results;
    for (int i = 0; i < 3; ++i) results.push_back(talk.Send(read.data(), read.size()));
    talk.Finish();
    const ExchangeOutcome outcomes[] = { ExchangeBadHeader, ExchangeNoAnswer, ExchangeAnswered };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(results[i].outcome, outcomes[i]) << "request " << i;
        EXPECT_EQ(results[i].transaction, i + 1) << "request " << i;
    }
}

// Modbus/TCP has no broadcast: unit 0, the server's own address, is waited
// for as any unit; only a request its function leaves unanswered is not.
TEST(MbapExchange, UnitZeroIsAnsweredForceListenOnlyIsNot)
{
    const Bytes read = { 0x00, 0x03, 0x00, 0x00, 0x00, 0x01 };
    TalkingLine line({ { { Turnaround * 2, Adu(1, { 0x00, 0x03, 0x02, 0x00, 0x64 }) } } });
    Recorder r(line);
    MbapExchange talk(line, { Timeout, Turnaround }, r, 0);
    EXPECT_EQ(talk.Send(read.data(), read.size()).outcome, ExchangeAnswered);

    const Bytes listenOnly = { 0x11, 0x08, 0x00, 0x04, 0x00, 0x00 };
    TalkingLine silent(std::vector<std::vector<TalkingLine::Reply>>(1));
    Recorder r2(silent);
    MbapExchange quiet(silent, { Timeout, Turnaround }, r2, 0);
    EXPECT_EQ(quiet.Send(listenOnly.data(), listenOnly.size()).outcome, ExchangeNoAnswerDue);
    EXPECT_LT(silent.NowUs(), Turnaround + 10 * Ms);
}

}  // namespace
