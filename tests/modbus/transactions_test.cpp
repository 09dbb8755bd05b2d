/*
 * Checks how TransactionTracker pairs requests with answers, counts the outcomes by slave and
 * function, and times the answers. Pairing joins timed frames into one byte stream, lets
 * RtuFrameScanner cut it into items, and hands each item to the tracker with the start time of the
 * frame it came from. Short hand-written sequences cover the outcomes a request can have. A
 * generated session then compares the tracker's counts and response times with those kept while
 * the session was built.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "bus_session.h"
#include "transactions.h"

namespace {

// 11 bits at 19200 baud take 572.9 us, rounded up. The tests subtract this same whole number per
// byte, so their expected times are exact.
constexpr int64_t CharacterUs = 573;  // 11 bits at 19200 baud
constexpr int64_t Ms = 1000;

struct Timed {
    Bytes frame;
    int64_t atUs;  // its first byte
};

// Scans the frames as one stream and pairs the items, each at the time of
// the frame its first byte belongs to.
class Pairing : public RtuItemSink {
public:
    // The 1000 ms is the silence after which a request counts as unanswered: the cases answer
    // after 20 ms to be in time and after 1500 ms to be late.
    explicit Pairing(const std::vector<Timed>& frames, bool timed = true)
        : tracker(TransactionSettings{ timed, CharacterUs, 1000 * Ms, true })
    {
        Bytes stream;
        for (const Timed& t : frames) {
            // Keyed by the offset of the frame's first byte in the stream. The whole map has to be
            // ready before Feed, because OnRtuItem looks times up while Feed runs.
            starts_[stream.size()] = t.atUs;
            stream.insert(stream.end(), t.frame.begin(), t.frame.end());
        }
        // The scanner calls back into this object while its constructor still runs. That works
        // because the members, including those declared further down, are initialised before the
        // body starts.
        RtuFrameScanner scanner(*this);
        scanner.Feed(stream.data(), stream.size());
        // The scanner finishes first, since it may still hand over an item. The tracker then
        // closes the request left open, which is how a capture that ends on a request counts it as
        // unanswered.
        scanner.Finish();
        tracker.Finish();
    }

    TransactionTracker tracker;
    std::vector<ItemPairing> pairings;

    const TransactionRow& Row(unsigned char slave, unsigned char code) const
    {
        // A slave and function without a row read as all zeros, so the cases can ask for a pair
        // that must not have been counted. Being static, it outlives the call that returns a
        // reference to it.
        static const TransactionRow none;
        auto it = tracker.Rows().find({ slave, code });
        return it == tracker.Rows().end() ? none : it->second;
    }

private:
    void OnRtuItem(const RtuItem& item) override
    {
        // upper_bound finds the first frame starting after this offset, so the one before it holds
        // the item. With kRead's 8 bytes before kAnswer the starts are 0 and 8, and an item at 8
        // gets the second time. Stepping back is possible because offset 0 is a key.
        auto it = starts_.upper_bound(handed_);
        --it;
        pairings.push_back(tracker.Add(item, it->second));
        // This offset stays right as long as the items cover the stream in order and without gaps.
        // A byte the scanner did not report would shift the times of those after it.
        handed_ += item.count;
    }

    std::map<size_t, int64_t> starts_;
    size_t handed_ = 0;
};

const Bytes kRead = WithCrc({ 0x11, 0x03, 0x00, 0x6B, 0x00, 0x03 });
// Its 6 data bytes are the 3 registers kRead asks for, which is what makes it match. The case with
// 4 data bytes is counted as mismatched instead.
const Bytes kAnswer = WithCrc({ 0x11, 0x03, 0x06, 0x02, 0x2B, 0x00, 0x00, 0x00, 0x64 });
const Bytes kCoil = WithCrc({ 0x11, 0x05, 0x00, 0xAC, 0xFF, 0x00 });
const Bytes kRegister = WithCrc({ 0x11, 0x06, 0x00, 0x01, 0x00, 0x03 });
const Bytes kException = WithCrc({ 0x11, 0x83, 0x02 });
const Bytes kOtherSlave = WithCrc({ 0x12, 0x03, 0x06, 0x02, 0x2B, 0x00, 0x00, 0x00, 0x64 });
const Bytes kRead2 = WithCrc({ 0x02, 0x04, 0x00, 0x08, 0x00, 0x01 });
const Bytes kAnswer2 = WithCrc({ 0x02, 0x04, 0x02, 0x00, 0x0A });
const Bytes kBroadcast = WithCrc({ 0x00, 0x06, 0x00, 0x01, 0x00, 0x03 });
const Bytes kUnlisted = WithCrc({ 0x11, 0x42, 0x01, 0x02 });   // function 66, which the table does not list
const Bytes kUnlistedException = WithCrc({ 0x11, 0xC2, 0x01 });  // its exception: illegal function

struct Counts {
    // Only the last count has an initialiser, so that the cases can leave it out.
    unsigned long long requests, answers, exceptions, unanswered, mismatched = 0;
};

Counts CountsOf(const TransactionRow& r)
{
    unsigned long long exceptions = 0;
    for (const auto& e : r.exceptions) exceptions += e.second;
    return { r.requests, r.answers, exceptions, r.unanswered, r.mismatched };
}

// EXPECT_EQ needs this operator, and uses the one below to print both sides when they differ.
bool operator==(const Counts& a, const Counts& b)
{
    return a.requests == b.requests && a.answers == b.answers && a.exceptions == b.exceptions &&
           a.unanswered == b.unanswered && a.mismatched == b.mismatched;
}

std::ostream& operator<<(std::ostream& o, const Counts& c)
{
    return o << "requests " << c.requests << ", answers " << c.answers << ", exceptions " << c.exceptions
             << ", unanswered " << c.unanswered << ", mismatched " << c.mismatched;
}

TEST(Transactions, TableOfShortSequences)
{
    // The slave decides how a wrong answer is counted. One from another slave leaves the request
    // unanswered and is itself an answer without a request. One from the right slave with the
    // wrong content makes the request mismatched.
    struct Case {
        const char* name;
        std::vector<Timed> frames;
        unsigned char slave, code;
        Counts counts;
        // Counted over the whole sequence, not just for the slave and function named beside it.
        unsigned long long orphans;
    } cases[] = {
        { "a read and its answer", { { kRead, 0 }, { kAnswer, 20 * Ms } }, 0x11, 3, { 1, 1, 0, 0 }, 0 },
        { "the echo of a coil write is its answer", { { kCoil, 0 }, { kCoil, 20 * Ms } }, 0x11, 5, { 1, 1, 0, 0 }, 0 },
        { "the echo of a register write is its answer", { { kRegister, 0 }, { kRegister, 20 * Ms } }, 0x11, 6,
          { 1, 1, 0, 0 }, 0 },
        { "an answer from the wrong slave", { { kRead, 0 }, { kOtherSlave, 20 * Ms } }, 0x11, 3, { 1, 0, 0, 1 }, 1 },
        { "two requests in a row", { { kRead, 0 }, { kRead2, 20 * Ms }, { kAnswer2, 40 * Ms } }, 0x11, 3,
          { 1, 0, 0, 1 }, 0 },
        { "the second of two requests answered", { { kRead, 0 }, { kRead2, 20 * Ms }, { kAnswer2, 40 * Ms } }, 0x02, 4,
          { 1, 1, 0, 0 }, 0 },
        { "a broadcast expects no answer", { { kBroadcast, 0 }, { kRead, 20 * Ms } }, 0x00, 6, { 1, 0, 0, 0 }, 0 },
        { "an exception", { { kRead, 0 }, { kException, 20 * Ms } }, 0x11, 3, { 1, 0, 1, 0 }, 0 },
        { "an answer with no request before it", { { kAnswer, 0 } }, 0x11, 3, { 0, 0, 0, 0 }, 1 },
        { "a timeout by silence", { { kRead, 0 }, { kAnswer, 1500 * Ms } }, 0x11, 3, { 1, 0, 0, 1 }, 1 },
        { "a request the capture ends on", { { kRead, 0 } }, 0x11, 3, { 1, 0, 0, 1 }, 0 },
        // An answer that does not match its request is none of its own.
        { "a register write echoed for another register",
          { { kRegister, 0 }, { WithCrc({ 0x11, 0x06, 0x00, 0x02, 0x00, 0x03 }), 20 * Ms } }, 0x11, 6,
          { 1, 0, 0, 0, 1 }, 0 },
        { "an answer of another function", { { kRead2, 0 }, { WithCrc({ 0x02, 0x03, 0x02, 0x00, 0x0A }), 20 * Ms } },
          0x02, 4, { 1, 0, 0, 0, 1 }, 0 },
        { "a read answered with too few registers",
          { { kRead, 0 }, { WithCrc({ 0x11, 0x03, 0x04, 0x02, 0x2B, 0x00, 0x00 }), 20 * Ms } }, 0x11, 3,
          { 1, 0, 0, 0, 1 }, 0 },
        // A frame of an unlisted function is a request where its exception
        // comes right after it; else it is counted nowhere.
        { "an unlisted function's exception", { { kUnlisted, 0 }, { kUnlistedException, 20 * Ms } }, 0x11, 0x42,
          { 1, 0, 1, 0 }, 0 },
        { "an unlisted function's frame alone", { { kUnlisted, 0 } }, 0x11, 0x42, { 0, 0, 0, 0 }, 0 },
        { "an unlisted function's exception with no frame before it", { { kUnlistedException, 0 } }, 0x11, 0x42,
          { 0, 0, 0, 0 }, 1 },
        { "an unlisted function's exception after the timeout",
          { { kUnlisted, 0 }, { kUnlistedException, 1500 * Ms } }, 0x11, 0x42, { 0, 0, 0, 0 }, 1 },
        { "an unlisted function's exception after a read does not match the read",
          { { kUnlisted, 0 }, { kRead, 20 * Ms }, { kUnlistedException, 40 * Ms } }, 0x11, 3, { 1, 0, 0, 0, 1 }, 0 },
        // The last request's late answer does not match: the right one
        // after it is the answer, and the late one answers nothing here.
        { "a late answer, then the right one",
          { { kRead, 0 }, { WithCrc({ 0x11, 0x03, 0x04, 0x02, 0x2B, 0x00, 0x00 }), 20 * Ms }, { kAnswer, 21 * Ms } },
          0x11, 3, { 1, 1, 0, 0, 0 }, 1 },
        // Diagnostics' force listen only gets no answer, as a broadcast.
        { "force listen only expects no answer", { { WithCrc({ 0x11, 0x08, 0x00, 0x04, 0x00, 0x00 }), 0 } }, 0x11, 8,
          { 1, 0, 0, 0, 0 }, 0 },
        { "return query data does", { { WithCrc({ 0x11, 0x08, 0x00, 0x00, 0x12, 0x34 }), 0 } }, 0x11, 8,
          { 1, 0, 0, 1, 0 }, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Pairing p(c.frames);
        EXPECT_EQ(CountsOf(p.Row(c.slave, c.code)), c.counts);
        EXPECT_EQ(p.tracker.AnswersWithoutRequest(), c.orphans);
    }
}

TEST(Transactions, ResponseTimeRunsFromTheEndOfTheRequest)
{
    const Pairing p({ { kRead, 100 * Ms }, { kAnswer, 120 * Ms } });
    ASSERT_EQ(p.pairings.size(), 2u);
    EXPECT_FALSE(p.pairings[0].answers);
    ASSERT_TRUE(p.pairings[1].answers && p.pairings[1].timed);
    // Frames are stamped at their first byte, so the request's own 8 bytes come off the 20 ms:
    // 20000 - 4584 us is 15.416 ms.
    EXPECT_DOUBLE_EQ(p.pairings[1].responseMs, (20 * Ms - 8 * CharacterUs) / 1000.0);
    // An unlisted function's exception, from the end of the frame it answers.
    const Pairing unlisted({ { kUnlisted, 100 * Ms }, { kUnlistedException, 110 * Ms } });
    ASSERT_EQ(unlisted.pairings.size(), 2u);
    ASSERT_TRUE(unlisted.pairings[1].answers && unlisted.pairings[1].timed);
    EXPECT_DOUBLE_EQ(unlisted.pairings[1].responseMs, (10 * Ms - 6 * CharacterUs) / 1000.0);
    // Both frames are at 0, so subtracting the request's length would give a negative time.
    // Untimed, they must still pair by order and leave no response time behind.
    const Pairing untimed({ { kRead, 0 }, { kAnswer, 0 } }, false);
    EXPECT_TRUE(untimed.pairings[1].answers);
    EXPECT_FALSE(untimed.pairings[1].timed);
    EXPECT_EQ(untimed.Row(0x11, 3).responses.Count(), 0u);
}

// A generated session with known answers and delays: every count is the
// generator's, and every response-time figure within 1 % of the exact one.
TEST(Transactions, AGeneratedSessionSumsUpToItsTruth)
{
    // A fixed seed: the standard defines this generator's output, so each run draws the same
    // numbers.
    std::mt19937 rng(18);
    const std::vector<BusExchange> exchanges = MakeBusExchanges(rng, 20000);
    std::vector<Timed> frames;
    std::map<std::pair<unsigned char, unsigned char>, Counts> truth;
    std::map<std::pair<unsigned char, unsigned char>, std::vector<int64_t>> delays;
    int64_t t = 0;
    for (const BusExchange& e : exchanges) {
        const unsigned char slave = e.request[0], code = e.request[1];
        // The first use of a pair creates its counts, and the map sets them to zero.
        Counts& c = truth[{ slave, code }];
        ++c.requests;
        frames.push_back({ e.request, t });
        t += static_cast<int64_t>(e.request.size()) * CharacterUs;
        if (e.answer.empty()) {
            if (!e.broadcast) ++c.unanswered;
        } else {
            // At most 60.999 ms, well below the 1000 ms timeout, so a slow answer is not taken for
            // a missing one.
            const int64_t delay = 1 * Ms + static_cast<int64_t>(rng() % 60000);  // 1 to 61 ms
            delays[{ slave, code }].push_back(delay);
            t += delay;
            frames.push_back({ e.answer, t });
            t += static_cast<int64_t>(e.answer.size()) * CharacterUs;
            ++(e.exception ? c.exceptions : c.answers);
        }
        // This gap is also below the timeout, so an unanswered request is closed by the request
        // after it, or at the end by Finish, and not by silence.
        t += 5 * Ms;
    }
    const Pairing p(frames);
    EXPECT_EQ(p.tracker.AnswersWithoutRequest(), 0u);
    // Together with the loop over truth, equal sizes show that the tracker made no row for a pair
    // that was not generated.
    EXPECT_EQ(p.tracker.Rows().size(), truth.size());
    for (const auto& [key, counts] : truth) {
        SCOPED_TRACE("slave " + std::to_string(key.first) + " function " + std::to_string(key.second));
        const TransactionRow& row = p.Row(key.first, key.second);
        EXPECT_EQ(CountsOf(row), counts);
        // A copy to sort. For a pair without an answer the lookup creates an empty list, and the
        // check below skips it before front() and back() are used.
        std::vector<int64_t> d = delays[key];
        ASSERT_EQ(row.responses.Count(), d.size());
        if (d.empty()) continue;
        std::sort(d.begin(), d.end());
        const auto exact = [&](double fraction) {
            // The nearest rank, counted from 1: of 3 delays the median is rank ceil(1.5) = 2, at
            // index 1. The max guards against a rank of 0, which would index before the start.
            size_t rank = static_cast<size_t>(std::ceil(fraction * d.size()));
            return d[std::max<size_t>(rank, 1) - 1] / 1000.0;
        };
        EXPECT_DOUBLE_EQ(row.responses.MinMs(), d.front() / 1000.0);
        EXPECT_DOUBLE_EQ(row.responses.MaxMs(), d.back() / 1000.0);
        // Minimum and maximum above must be exact, while percentiles may be off by 1 %: for a
        // median of 30 ms, by 0.3 ms.
        for (double fraction : { 0.5, 0.95 })
            EXPECT_NEAR(row.responses.PercentileMs(fraction), exact(fraction), exact(fraction) * 0.01) << fraction;
    }
}

}  // namespace
