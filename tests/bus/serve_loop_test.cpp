/*
 * Runs RunServeLoop against a scripted line with a simulated clock, and checks what is written,
 * when it starts and what the loop reports. ServedLine feeds the scripted chunks, turns each write
 * into clock time and, where told, into an echo on the input. Recorder joins the reported pieces
 * into items and keeps the misses; Serve ties line, slaves and recorder together until the clock
 * reaches EndUs. After the run the tests compare the line's record with the recorder's.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bus_session.h"
#include "scripted_line.h"
#include "serve_loop.h"

namespace {

constexpr unsigned Baud = 19200;
constexpr unsigned Bits = 11;
// 11 bits at 19200 baud take 572.9 us, rounded up here; 3.5 of them take 2005.2 us, kept as 2005
// below.
constexpr int64_t CharacterUs = 573;  // 11 bits at 19200 baud
constexpr int64_t GapUs = 2005;       // 3.5 characters
constexpr int64_t Ms = 1000;
// The loop runs until its line's clock reaches this.
constexpr int64_t EndUs = 1000 * Ms;

// The scripted line, taking what is written a character time a byte; where
// it echoes, as a 2-wire adapter does, what is written comes back at once
// (spoiled in its first byte, where told, as by another sender).
class ServedLine : public ScriptedLine {
public:
    struct Written {
        int64_t atUs;  // when the write began
        Bytes bytes;
    };
    // EchoSpoiled gives back as many bytes as were written, so the loop can tell it from Echoes
    // only by comparing the bytes.
    enum Echo { NoEcho, Echoes, EchoSpoiled };

    ServedLine(std::vector<Chunk> chunks, Echo echo = NoEcho) : ScriptedLine(std::move(chunks)), echo_(echo) {}

    bool Write(const unsigned char* bytes, size_t count, std::string&) override
    {
        // Recorded before the clock moves on, so atUs is the start of the write and not its end.
        written.push_back({ now_, Bytes(bytes, bytes + count) });
        // The 7 bytes of kAnswer17 move the clock by 7 x 573 = 4011 us.
        now_ += static_cast<int64_t>(count) * CharacterUs;
        if (echo_ != NoEcho) {
            Bytes back(bytes, bytes + count);
            // The mask is not zero, so the first byte comes back changed whatever it was.
            if (echo_ == EchoSpoiled) back[0] ^= 0x55;
            // Goes before the chunks still to come, stamped with the write's end, so the echo is
            // read ahead of a later request.
            chunks_.push_front({ now_, back });
        }
        return true;
    }

    std::vector<Written> written;

private:
    Echo echo_;
};

struct Seen {
    RtuStatus status;
    Bytes bytes;
    bool sent;
    bool served;
};

// Item bytes are copied, since the tests look at them after the loop has returned. Faults are kept
// as pointers, so the rules they point to must still be alive then.
class Recorder : public ServeOutput {
public:
    std::vector<Seen> items;
    std::vector<ServeMiss> misses;
    std::vector<unsigned> takes;  // of each request served, how many slaves took it
    // One entry for each request served, in step with takes; null where no rule struck.
    std::vector<const SlaveFaultRule*> faults;

    void OnBytes(const unsigned char*, size_t) override {}
    void OnBatch() override {}
    void OnItem(const RtuItem& item, int64_t) override { Add(item, false); }
    void OnServed(const RtuItem& item, int64_t, const ServedRequest& served) override
    {
        Add(item, true);
        takes.push_back(served.takeCount);
        faults.push_back(served.fault);
    }
    void OnMissed(ServeMiss miss, const unsigned char*, unsigned, int64_t) override { misses.push_back(miss); }

private:
    void Add(const RtuItem& item, bool served)
    {
        // An item that does not open continues the one before: its bytes go onto the last entry,
        // and its own status and flags are dropped. The first item reported must therefore open,
        // as back() needs an entry.
        if (!item.opens)
            items.back().bytes.insert(items.back().bytes.end(), item.bytes, item.bytes + item.count);
        else
            items.push_back({ item.status, Bytes(item.bytes, item.bytes + item.count), item.sent, served });
    }
};

// Gives each slave 0x022B in holding register 107, the 0x006B that kRead17 and kRead18 ask for. A
// fault rule that does not parse fails the test, and the rules after it are still added.
ServedSlaves Slaves(std::initializer_list<unsigned char> numbers, std::initializer_list<const char*> faults = {})
{
    ServedSlaves slaves;
    for (const unsigned char slave : numbers) {
        slaves.devices.emplace_back(slave);
        slaves.devices.back().tables[SlaveHoldingRegisters].Set(107, 0x022B);
    }
    std::string error;
    for (const char* rule : faults) EXPECT_TRUE(slaves.faults.Add(rule, error)) << error;
    return slaves;
}

// No --turnaround: the answer goes at the gap's end.
constexpr int64_t Untold = -1;

ServeSettings Settings(int64_t turnaroundUs = Untold, bool echo = false)
{
    // Untold (-1) is clamped to a turnaround of 0 but leaves the flag after it false, while a
    // turnaround of 0 given by the test sets that flag. This keeps "answer at once" apart from
    // "wait for the gap".
    return { Baud, Bits, 0, std::max<int64_t>(turnaroundUs, 0), turnaroundUs != Untold, 0, echo, 16 * Ms, 0 };
}

void Serve(ServedLine& line, ServedSlaves& slaves, Recorder& recorder, const ServeSettings& settings = Settings())
{
    // The stop is decided by the line's own clock, so a chunk must be scripted before EndUs to be
    // played.
    RunServeLoop(line, settings, slaves, recorder, [&] { return line.NowUs() >= EndUs; }, 0);
}

const Bytes kRead17 = WithCrc({ 0x11, 0x03, 0x00, 0x6B, 0x00, 0x01 });
const Bytes kAnswer17 = WithCrc({ 0x11, 0x03, 0x02, 0x02, 0x2B });
const Bytes kRead18 = WithCrc({ 0x12, 0x03, 0x00, 0x6B, 0x00, 0x01 });
const Bytes kAnswer18 = WithCrc({ 0x12, 0x03, 0x02, 0x02, 0x2B });
// A write of one register is answered by the same bytes, so this frame serves as request and as
// expected answer.
const Bytes kWrite17 = WithCrc({ 0x11, 0x06, 0x00, 0x05, 0x12, 0x34 });

Bytes Spoiled(Bytes frame)
{
    // Changes one CRC byte and nothing else, so the CRC cannot match. The frame must not be empty.
    frame.back() ^= 0xFF;
    return frame;
}

// What the slaves played send, and when, for the bytes the line carries.
struct SendCase {
    const char* name;
    // An initializer_list does not own its elements. They live as long as the row they are braced
    // into, so a row must not be copied out of the table's scope.
    std::initializer_list<unsigned char> slaves;
    std::initializer_list<const char*> faults;
    std::vector<ServedLine::Chunk> line;
    int64_t turnaroundUs;
    // What is written: each answer and the least time it may start (it
    // starts within a character of it).
    std::vector<ServedLine::Written> answers;
    unsigned busy;  // answers left unsent as the line was busy
};

TEST(ServeLoop, AnswersWhatIsAskedOfItsSlavesOnceTheLineHasBeenQuiet)
{
    const int64_t end17 = 10 * Ms;  // the request's last byte, as the read returns it
    // In the first row the request arrives at 10000 us, so the answer must start from 12005 us and
    // before 12578 us. A turnaround that is given replaces the gap: 1 ms gives 11000 us, sooner
    // than the gap would. In the last row the write at 60 ms displaces the waiting answer, which
    // counts as busy, and the wait starts anew: 60000 + 2005 + 100000 = 162005 us.
    const SendCase cases[] = {
        { "a read of slave 17, once the gap has passed", { 17 }, {}, { { end17, kRead17 } }, Untold,
          { { end17 + GapUs, kAnswer17 } }, 0 },
        { "a write, its answer repeating it", { 17 }, {}, { { end17, kWrite17 } }, Untold,
          { { end17 + GapUs, kWrite17 } }, 0 },
        { "a request to another slave", { 18 }, {}, { { end17, kRead17 } }, Untold, {}, 0 },
        { "a shared bus: 17's request and answer pass, 18's request is answered", { 18 }, {},
          { { end17, kRead17 }, { end17 + 5 * Ms, kAnswer17 }, { 50 * Ms, kRead18 } }, Untold,
          { { 50 * Ms + GapUs, kAnswer18 } }, 0 },
        { "17's write and its echo, which looks like the request again", { 18 }, {},
          { { end17, kWrite17 }, { end17 + 5 * Ms, kWrite17 } }, Untold, {}, 0 },
        { "a request with a bad CRC", { 17 }, {}, { { end17, Spoiled(kRead17) } }, Untold, {}, 0 },
        { "noise", { 17 }, {}, { { end17, { 0x11, 0x03, 0x9C } } }, Untold, {}, 0 },
        { "bytes within the gap after the request: not sent", { 17 }, {},
          { { end17, kRead17 }, { end17 + GapUs / 2, { 0x00 } } }, Untold, {}, 1 },
        { "the request and more bytes in one read: not sent", { 17 }, {},
          { { end17, [] { Bytes b = kRead17; b.push_back(0x12); return b; }() } }, Untold, {}, 1 },
        { "a turnaround longer than the gap", { 17 }, {}, { { end17, kRead17 } }, 20 * Ms,
          { { end17 + 20 * Ms, kAnswer17 } }, 0 },
        { "a turnaround of 0: the whole request answered at once", { 17 }, {}, { { end17, kRead17 } }, 0,
          { { end17, kAnswer17 } }, 0 },
        { "a turnaround shorter than the gap", { 17 }, {}, { { end17, kRead17 } }, Ms,
          { { end17 + Ms, kAnswer17 } }, 0 },
        { "a turnaround of 0, the request in two reads: answered at its end", { 17 }, {},
          { { end17 - 2 * Ms, Bytes(kRead17.begin(), kRead17.begin() + 4) },
            { end17, Bytes(kRead17.begin() + 4, kRead17.end()) } }, 0,
          { { end17, kAnswer17 } }, 0 },
        { "a turnaround of 0 on a shared bus: 17's request and answer pass, 18's is answered at once", { 18 }, {},
          { { end17, kRead17 }, { end17 + 5 * Ms, kAnswer17 }, { 50 * Ms, kRead18 } }, 0,
          { { 50 * Ms, kAnswer18 } }, 0 },
        { "a turnaround of 0: a request to another slave, one with a bad CRC", { 18 }, {},
          { { end17, kRead17 }, { 50 * Ms, Spoiled(kRead18) } }, 0, {}, 0 },
        { "a fault's delay adds to the gap", { 17 }, { "delay 50" }, { { end17, kRead17 } }, Untold,
          { { end17 + GapUs + 50 * Ms, kAnswer17 } }, 0 },
        { "a silent fault sends nothing", { 17 }, { "function 3: silent" }, { { end17, kRead17 } }, Untold, {}, 0 },
        { "an exception in place of the answer", { 17 }, { "exception 6" }, { { end17, kRead17 } }, Untold,
          { { end17 + GapUs, WithCrc({ 0x11, 0x83, 0x06 }) } }, 0 },
        { "a request during a delayed answer takes the line from it", { 17 }, { "delay 100" },
          { { end17, kRead17 }, { end17 + 50 * Ms, kWrite17 } }, Untold,
          { { end17 + 50 * Ms + GapUs + 100 * Ms, kWrite17 } }, 1 },
    };
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.name);
        ServedLine line(c.line);
        ServedSlaves slaves = Slaves(c.slaves, c.faults);
        Recorder recorder;
        Serve(line, slaves, recorder, Settings(c.turnaroundUs));
        // Asserted, as the loop below indexes both lists. A mismatch ends the test, later rows
        // included.
        ASSERT_EQ(line.written.size(), c.answers.size());
        for (size_t i = 0; i < c.answers.size(); ++i) {
            EXPECT_EQ(line.written[i].bytes, c.answers[i].bytes);
            EXPECT_GE(line.written[i].atUs, c.answers[i].atUs);
            EXPECT_LT(line.written[i].atUs, c.answers[i].atUs + CharacterUs);
        }
        // Counts one kind of miss; others are not compared here.
        EXPECT_EQ(std::count(recorder.misses.begin(), recorder.misses.end(), ServeLineBusy), c.busy);
        // Each answer sent is an item of the program's own, after its request.
        std::vector<Bytes> own;
        for (const Seen& item : recorder.items)
            if (item.sent) own.push_back(item.bytes);
        std::vector<Bytes> sent;
        for (const ServedLine::Written& w : line.written) sent.push_back(w.bytes);
        // The items marked as sent must be the writes, byte for byte and in the same order.
        EXPECT_EQ(own, sent);
    }
}

TEST(ServeLoop, ItsOwnAnswerIsAnItemOfItsOwnAndNeverARequest)
{
    ServedLine line({ { 0, kWrite17 } });
    ServedSlaves slaves = Slaves({ 17 });
    Recorder recorder;
    Serve(line, slaves, recorder);
    // Request and answer are the same bytes, so the sent and served flags are what tells the two
    // items apart.
    ASSERT_EQ(recorder.items.size(), 2u);
    EXPECT_TRUE(recorder.items[0].served);
    EXPECT_FALSE(recorder.items[0].sent);
    EXPECT_TRUE(recorder.items[1].sent);
    EXPECT_FALSE(recorder.items[1].served);
    EXPECT_EQ(line.written.size(), 1u);
    EXPECT_EQ(slaves.devices[0].tables[SlaveHoldingRegisters].Get(5), 0x1234u);
    // The slave counted the request, not its own answer.
    EXPECT_EQ(slaves.devices[0].counters.busMessages, 1u);
}

TEST(ServeLoop, ABroadcastIsCarriedOutByEverySlaveAndNeverAnswered)
{
    // Slave 0 is the broadcast address; the frame writes 9 to register 7.
    ServedLine line({ { 0, WithCrc({ 0x00, 0x06, 0x00, 0x07, 0x00, 0x09 }) } });
    ServedSlaves slaves = Slaves({ 17, 18 });
    Recorder recorder;
    Serve(line, slaves, recorder);
    EXPECT_TRUE(line.written.empty());
    // One request served, taken by two slaves.
    ASSERT_EQ(recorder.takes.size(), 1u);
    EXPECT_EQ(recorder.takes[0], 2u);
    for (const SlaveDevice& device : slaves.devices) EXPECT_EQ(device.tables[SlaveHoldingRegisters].Get(7), 9u);
}

TEST(ServeLoop, AFaultIsToldWithItsRequest)
{
    ServedLine line({ { 0, kRead17 }, { 100 * Ms, kRead17 } });
    // The rule strikes the second of the two requests, so the first has a null fault and a good
    // answer.
    ServedSlaves slaves = Slaves({ 17 }, { "bad-crc every 2" });
    Recorder recorder;
    Serve(line, slaves, recorder);
    ASSERT_EQ(recorder.faults.size(), 2u);
    EXPECT_EQ(recorder.faults[0], nullptr);
    ASSERT_NE(recorder.faults[1], nullptr);
    EXPECT_EQ(recorder.faults[1]->kind, SlaveFaultBadCrc);
    ASSERT_EQ(line.written.size(), 2u);
    Bytes badCrc = kAnswer17;
    // The rule inverts both CRC bytes, at indexes 5 and 6 of the 7-byte answer.
    badCrc[badCrc.size() - 2] ^= 0xFF;
    badCrc[badCrc.size() - 1] ^= 0xFF;
    EXPECT_EQ(line.written[1].bytes, badCrc);
    // The spoiled answer is the program's own bad frame, not noise.
    ASSERT_EQ(recorder.items.size(), 4u);
    // The items are request, answer, request, answer, so index 3 is the spoiled one.
    EXPECT_EQ(recorder.items[3].status, RtuBad);
    EXPECT_TRUE(recorder.items[3].sent);
}

TEST(ServeLoop, AnAdaptersEchoIsTakenOffTheInputAndAnotherSenderTold)
{
    for (const ServedLine::Echo echo : { ServedLine::Echoes, ServedLine::EchoSpoiled }) {
        SCOPED_TRACE(echo == ServedLine::Echoes ? "its echo" : "an echo spoiled");
        ServedLine line({ { 0, kRead17 }, { 100 * Ms, kRead17 } }, echo);
        ServedSlaves slaves = Slaves({ 17 });
        Recorder recorder;
        // The loop is told of the echo here, so it can check what comes back against what it
        // wrote.
        Serve(line, slaves, recorder, Settings(Untold, true));
        EXPECT_EQ(line.written.size(), 2u);
        unsigned own = 0, others = 0;
        for (const Seen& item : recorder.items) (item.sent ? own : others) += 1;
        EXPECT_EQ(own, 2u);
        if (echo == ServedLine::Echoes) {
            EXPECT_EQ(others, 2u) << "the two requests alone";
            EXPECT_TRUE(recorder.misses.empty());
        } else {
            EXPECT_GT(others, 2u) << "the spoiled echo is the line's";
            // One for each of the two answers.
            EXPECT_EQ(std::count(recorder.misses.begin(), recorder.misses.end(), ServeEchoDiffers), 2);
        }
    }
}

TEST(ServeLoop, AnEchoUntoldIsNoRequestAnswerRepeatingItselfOnce)
{
    // A write's answer repeats it: its echo, taken for a request, would be
    // answered again and again.
    ServedLine line({ { 0, kWrite17 }, { 100 * Ms, kWrite17 } }, ServedLine::Echoes);
    ServedSlaves slaves = Slaves({ 17 });
    Recorder recorder;
    // The default settings leave the echo untold although the line echoes.
    Serve(line, slaves, recorder);
    EXPECT_EQ(line.written.size(), 2u) << "each request answered once, each echo not";
    EXPECT_EQ(recorder.takes.size(), 2u);
    EXPECT_EQ(std::count(recorder.misses.begin(), recorder.misses.end(), ServeEchoUntold), 1) << "told once";
}

}  // namespace
