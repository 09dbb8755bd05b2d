/*
 * Checks the rules that make a simulated Modbus slave answer wrongly: how they are read, which
 * requests they take and what they do to the answer. SlaveFaults holds the rules in the order they
 * were added, and Match picks the one for a request. ApplySlaveFault then changes an answer that
 * AnswerSlaveRequest has already built. The first test judges the result by passing request and
 * answer through the RTU frame scanner, so the bytes are checked as a listener on the line would
 * read them. Match counts requests for "every", so it has to be called once per request and in
 * order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus_session.h"
#include "hex_codec.h"
#include "rtu_frames.h"
#include "slave_answer.h"
#include "slave_faults.h"

namespace {

// Bad hex is reported with EXPECT, since ASSERT returns without a value and so cannot stand in a
// function that returns one. The caller goes on with whatever bytes were read.
Bytes Hex(const std::string& text)
{
    bool ok = false;
    Bytes bytes = HexBytes(text, &ok);
    EXPECT_TRUE(ok) << text;
    return bytes;
}

std::string HexText(const unsigned char* bytes, unsigned count)
{
    // Three characters a byte, two digits and a separator, and one to spare. Two bytes such as "11
    // 03" keep 3 * 2 - 1 = 5 characters; a count of 0 is handled apart because 3 * 0 - 1 would
    // wrap round in unsigned arithmetic.
    std::string text(3 * count + 1, '\0');
    BytesToSpacedHex(bytes, text.data(), count);
    text.resize(count ? 3 * count - 1 : 0);
    return text;
}

// What --frames makes of a request and the answer after it: each item's
// status and description.
class Collector : public RtuItemSink {
public:
    std::string seen;

    void OnRtuItem(const RtuItem& item) override
    {
        char description[RtuDescriptionCapacity];
        if (!seen.empty()) seen += "\n";
        // DescribeRtuItem fills the buffer and returns the length. It runs as an argument, so the
        // buffer is written before the string copies from it. An empty description leaves the
        // separating space at the end, hence the expected "noise ".
        seen += std::string(RtuStatusWord(item.status)) + " " + std::string(description, DescribeRtuItem(item, description));
    }
};

// Request and answer go through the same scanner because an answer to a read does not carry its
// start address: "from 0" can only come from the request. The collector is declared first so that
// it outlives the scanner reporting to it, and its text is taken only after Finish.
std::string OnOneLine(const Bytes& request, const unsigned char* answer, unsigned count)
{
    Collector collector;
    RtuFrameScanner scanner(collector);
    scanner.Feed(request.data(), request.size());
    scanner.Feed(answer, count);
    scanner.Finish();
    return collector.seen;
}

struct FaultCase {
    const char* rule;
    const char* request;  // without the CRC; to slave 17, whose registers read 0
    unsigned delayMs;
    const char* line;     // what the request's line says of the fault
    const char* seen;     // the answer as --frames sees it after the request ("ok ..." of the request left out)
};

// Slave 17 is 11 in hex. A cut longer than the answer leaves it whole: one register makes a 7-byte
// answer, so "cut 255" still reads as ok, though the line names 255 bytes. An answer as slave 18
// also reads as ok, so its CRC must fit the changed address, but it loses "from 0" because it no
// longer matches the request. The delay is named first even where the rule gives it last, and an
// empty part before the colon takes any request.
const FaultCase kFaults[] = {
    { "delay 800", "11 03 00 00 00 01", 800, "answered with a fault: delayed 800 ms",
      "ok slave 17 answer read holding registers: 1 register from 0: 0000" },
    { "exception 6", "11 03 00 00 00 01", 0, "answered with a fault: exception 6 (server device busy)",
      "ok slave 17 exception read holding registers: server device busy" },
    { "exception 9", "11 06 00 00 00 01", 0, "answered with a fault: exception 9",
      "ok slave 17 exception write single register: exception code 9 (breaks the protocol: exception code 9, not one "
      "the protocol names)" },
    { "silent", "11 03 00 00 00 01", 0, "not answered, a fault: silent", "" },
    { "bad-crc", "11 03 00 00 00 01", 0, "answered with a fault: bad CRC",
      "bad slave 17 read holding registers: CRC should be 79 87" },
    { "cut 3", "11 03 00 00 00 02", 0, "answered with a fault: cut after 3 bytes", "noise " },
    { "cut 1", "11 03 00 00 00 02", 0, "answered with a fault: cut after 1 byte", "noise " },
    { "cut 255", "11 03 00 00 00 01", 0, "answered with a fault: cut after 255 bytes",
      "ok slave 17 answer read holding registers: 1 register from 0: 0000" },
    { "wrong-slave", "11 03 00 00 00 01", 0, "answered with a fault: as slave 18",
      "ok slave 18 answer read holding registers: 1 register: 0000" },
    { "slave 17: delay 50 exception 4", "11 03 00 00 00 01", 50,
      "answered with a fault: delayed 50 ms, exception 4 (server device failure)",
      "ok slave 17 exception read holding registers: server device failure" },
    { "  silent   delay 10 ", "11 03 00 00 00 01", 10, "not answered, a fault: delayed 10 ms, silent", "" },
    { ": bad-crc", "11 06 00 00 00 01", 0, "answered with a fault: bad CRC",
      "bad slave 17 write single register: CRC should be 4A 9A" },
};

TEST(SlaveFaults, EachFaultSpoilsTheAnswerAsItSays)
{
    for (const FaultCase& c : kFaults) {
        SCOPED_TRACE(c.rule);
        // New for every case, so no rule or count carries over from the case before.
        SlaveFaults faults;
        std::string error;
        ASSERT_TRUE(faults.Add(c.rule, error)) << error;
        SlaveDevice device(17);
        SlaveAnswer answer;
        const Bytes request = WithCrc(Hex(c.request));
        // The correct answer must be there first, since the fault is applied to these bytes in
        // place.
        AnswerSlaveRequest(device, request.data(), static_cast<unsigned>(request.size()), answer);
        const SlaveFaultRule* rule = faults.Match(request.data(), static_cast<unsigned>(request.size()));
        // ASSERT, because the rule is dereferenced right below.
        ASSERT_TRUE(rule);
        // The return value is the delay in milliseconds, 0 for a rule without one. The count is
        // passed along with the bytes because a cut or a silent rule shortens the answer.
        EXPECT_EQ(ApplySlaveFault(*rule, request.data(), answer.bytes, answer.count), c.delayMs);
        char text[SlaveFaultTextCapacity];
        EXPECT_EQ(std::string(text, DescribeSlaveFault(*rule, request.data(), text)), c.line);

        std::string seen = OnOneLine(request, answer.bytes, answer.count);
        // Splits off the request's own line. With nothing seen after it, find gives npos, substr
        // takes the whole text, the sizes are equal and the rest becomes empty, as the silent
        // cases expect.
        const std::string requestLine = seen.substr(0, seen.find('\n'));
        // Seventeen characters reach just into the word "request", enough to show that the request
        // was read as valid and from slave 17.
        EXPECT_EQ(requestLine.substr(0, 17), "ok slave 17 reque");
        seen = seen.size() > requestLine.size() ? seen.substr(requestLine.size() + 1) : "";
        EXPECT_EQ(seen, c.seen) << HexText(answer.bytes, answer.count);
    }
}

// A session's requests, and the ones a set of rules spoil.
struct Session {
    // Order matters: when several rules fire on one request, the earlier one applies.
    std::vector<const char*> rules;
    std::vector<const char*> requests;  // without the CRC
    const char* spoiled;                 // for each request: . none, or the number of the rule that applied
};

// In the range case 100-109 is 64 to 6D in hex. Reading 10 registers from 5A covers 90 to 99 and
// misses, while 11 reach 100 and hit. Function 17 hits through its write half at 109, and function
// 08 misses although its data is 64, as that is no address. In the last session the second rule
// fires on request 3, so it had counted request 2, which the first rule spoiled; on request 6 both
// are due and the first wins.
const Session kSessions[] = {
    { { "slave 17: silent" }, { "11 03 00 00 00 01", "12 03 00 00 00 01", "11 07" }, "1.1" },
    { { "function 3: silent" }, { "11 03 00 00 00 01", "11 04 00 00 00 01", "12 03 00 00 00 01" }, "1.1" },
    { { "slave 17 function 6: silent" }, { "11 06 00 00 00 01", "11 03 00 00 00 01", "12 06 00 00 00 01" }, "1.." },
    // An address range takes any request that reads or writes inside it.
    { { "address 100-109: silent" },
      { "11 03 00 5A 00 0A", "11 03 00 5A 00 0B", "11 03 00 6D 00 01", "11 03 00 6E 00 01", "11 06 00 64 00 01",
        "11 10 00 60 00 02 04 00 01 00 02", "11 17 00 00 00 01 00 6D 00 01 02 00 01", "11 0F 00 64 00 01 01 01",
        "11 07", "11 08 00 00 00 64" },
      ".11.1.11.." },
    { { "address 5: silent" }, { "11 03 00 05 00 01", "11 03 00 04 00 01", "11 03 00 06 00 01", "11 03 00 00 00 06" },
      "1..1" },
    { { "every 3 silent" }, { "11 07", "11 07", "11 07", "11 07", "11 07", "11 07", "11 07" }, "..1..1." },
    // Every counts only the requests its rule takes.
    { { "function 7: every 2 silent" }, { "11 07", "11 0B", "11 07", "11 0B", "11 07", "11 07" }, "..1..1" },
    // Of several rules the first that fires applies, and each counts on.
    { { "every 2 bad-crc", "function 7: silent" }, { "11 07", "11 07", "11 0B", "11 07", "11 0B", "11 07" }, "21.1.1" },
    { { "every 2 bad-crc", "every 3 silent" }, { "11 07", "11 07", "11 07", "11 07", "11 07", "11 07" }, ".121.1" },
};

// Only the choice of rule is tested here; no answer is built or spoiled. The outcome of a session
// is one character per request, so a mismatch shows at once which request went to the wrong rule.
TEST(SlaveFaults, RulesTakeTheRequestsTheyName)
{
    for (const Session& s : kSessions) {
        SlaveFaults faults;
        std::string error;
        std::string rules;
        for (const char* rule : s.rules) {
            // The rules are all added before the first Match, so the pointers it returns stay
            // comparable with the start of the rule list.
            ASSERT_TRUE(faults.Add(rule, error)) << error;
            rules += std::string(rules.empty() ? "" : "; ") + rule;
        }
        std::string spoiled;
        for (const char* text : s.requests) {
            const Bytes request = WithCrc(Hex(text));
            const SlaveFaultRule* rule = faults.Match(request.data(), static_cast<unsigned>(request.size()));
            // Match returns a pointer into the rule list, so the distance from its start is the
            // rule's index: the first rule gives '1', the second '2'. One digit is enough for up
            // to nine rules.
            spoiled += rule ? static_cast<char>('1' + (rule - faults.Rules().data())) : '.';
        }
        EXPECT_EQ(spoiled, s.spoiled) << rules;
    }
}

// The message quotes the whole rule and then names the word or value at fault; where the value is
// missing, as in "delay", the "not ..." part is left out. Without a colon every word is read as a
// fault, so "slave 17 function 3 delay 800" fails on "slave"; with the sides swapped, "silent"
// fails as a condition. "every 5" alone is refused because it says when to act, not what to do.
TEST(SlaveFaults, ARuleThatDoesNotReadIsRefusedWithWhatWasWrong)
{
    const struct {
        const char* rule;
        const char* error;
    } kCases[] = {
        { "", "\"\": no fault to answer with: delay, exception, silent, bad-crc, cut, wrong-slave" },
        { "slave 17:", "\"slave 17:\": no fault to answer with: delay, exception, silent, bad-crc, cut, wrong-slave" },
        { "every 5", "\"every 5\": no fault to answer with: delay, exception, silent, bad-crc, cut, wrong-slave" },
        { "explode", "\"explode\": \"explode\" is not a fault: delay, exception, silent, bad-crc, cut, wrong-slave or every" },
        { "slave 17 function 3 delay 800",
          "\"slave 17 function 3 delay 800\": \"slave\" is not a fault: delay, exception, silent, bad-crc, cut, "
          "wrong-slave or every" },
        { "unit 17: silent", "\"unit 17: silent\": \"unit\" is not slave, function or address before the colon" },
        { "slave 300: silent", "\"slave 300: silent\": slave takes 1 to 247, not 300" },
        { "slave 0: silent", "\"slave 0: silent\": slave takes 1 to 247, not 0" },
        { "slave: silent", "\"slave: silent\": slave takes 1 to 247" },
        { "slave 17 slave 18: silent", "\"slave 17 slave 18: silent\": slave is given twice" },
        { "function 128: silent", "\"function 128: silent\": function takes 1 to 127, not 128" },
        { "function x3: silent", "\"function x3: silent\": function takes 1 to 127, not x3" },
        { "address 20-10: silent", "\"address 20-10: silent\": address takes 0 to 65535, or N-M rising, not 20-10" },
        { "address 10-65536: silent",
          "\"address 10-65536: silent\": address takes 0 to 65535, or N-M rising, not 10-65536" },
        { "address 10-: silent", "\"address 10-: silent\": address takes 0 to 65535, or N-M rising, not 10-" },
        { "delay 0", "\"delay 0\": delay takes 1 to 60000, not 0" },
        { "delay 60001", "\"delay 60001\": delay takes 1 to 60000, not 60001" },
        { "delay", "\"delay\": delay takes 1 to 60000" },
        { "delay 1.5", "\"delay 1.5\": delay takes 1 to 60000, not 1.5" },
        { "exception 0", "\"exception 0\": exception takes 1 to 255, not 0" },
        { "exception 256", "\"exception 256\": exception takes 1 to 255, not 256" },
        { "cut 0", "\"cut 0\": cut takes 1 to 255, not 0" },
        { "every 0 silent", "\"every 0 silent\": every takes 1 to 65535, not 0" },
        { "silent bad-crc", "\"silent bad-crc\": silent and bad-crc cannot go together: a rule does one thing to the answer" },
        { "delay 5 delay 6", "\"delay 5 delay 6\": delay is given twice" },
        { "silent: slave 17", "\"silent: slave 17\": \"silent\" is not slave, function or address before the colon" },
    };
    for (const auto& c : kCases) {
        SlaveFaults faults;
        std::string error;
        EXPECT_FALSE(faults.Add(c.rule, error)) << c.rule;
        EXPECT_EQ(error, c.error);
        // A refused rule must not stay behind half read, where Match could still pick it.
        EXPECT_TRUE(faults.Rules().empty());
    }
}

}  // namespace
