/*
 * Turns fault rules given as text into records, picks the one that fires for a request, and spoils
 * the slave's answer with it. SlaveFaults::Add reads a rule against two word tables, one for what
 * stands before the colon and one for what follows it. Match then counts the request in the rules
 * that take it and returns the one to apply; ApplySlaveFault changes the answer's bytes and
 * DescribeSlaveFault words the change. The counts live in the rules themselves, so Match must be
 * called once for each request: a second call would move every N along twice.
 */
#include "slave_faults.h"

#include <algorithm>
#include <iterator>

#include "crc16.h"
#include "modbus_functions.h"
#include "number_text.h"
#include "plain_text.h"
#include "slave_answer.h"

namespace {

constexpr char ScopeMark = ':';
constexpr char RangeMark = '-';
// Five digits, the most that ReadNumber takes: a higher bound of six digits could not be reached
// without changing it too.
constexpr unsigned MostDelayMs = 60000;
// Both CRC bytes turned over: a CRC that fails whatever the frame.
constexpr unsigned char CrcSpoiler = 0xFF;

// What may come before the colon: the requests a rule takes.
enum ScopeWord { ScopeSlave, ScopeFunction, ScopeAddress };

// A scope word with the bounds of its number. In a range both ends are held to the same bounds.
struct ScopeRow {
    std::string_view word;
    ScopeWord scope;
    unsigned least;
    unsigned most;
    bool range;  // N or N-M
};

// The function codes stop below the exception bit, as a request's code never carries it. Each
// word's ScopeWord also indexes the scoped flags in Add, so a new word needs a row here as well as
// its enum value.
constexpr ScopeRow ScopeRows[] = {
    { "slave", ScopeSlave, 1, RtuHighestSlave, false },
    { "function", ScopeFunction, 1, RtuExceptionBit - 1, false },
    { "address", ScopeAddress, 0, 0xFFFF, true },
};

// What may come after it: what the answer gets.
enum ActionWord { ActionFault, ActionDelay, ActionEvery };

// One word for the answer's side of a rule. Rows of ActionFault exclude each other in Add; the
// others set a field of their own and go with any fault.
struct ActionRow {
    std::string_view word;
    ActionWord action;
    SlaveFaultKind kind;  // for ActionFault
    bool number;          // takes a number after it
    unsigned least;
    unsigned most;
    std::string_view says;  // in the line of a request it applied to
};

// The messages list the words in this order. A cut ends one below the longest frame, as cutting at
// the full length would take nothing away.
constexpr ActionRow ActionRows[] = {
    { "delay", ActionDelay, SlaveFaultDelayOnly, true, 1, MostDelayMs, "delayed" },
    { "exception", ActionFault, SlaveFaultException, true, 1, 0xFF, "exception" },
    { "silent", ActionFault, SlaveFaultSilent, false, 0, 0, "silent" },
    { "bad-crc", ActionFault, SlaveFaultBadCrc, false, 0, 0, "bad CRC" },
    { "cut", ActionFault, SlaveFaultCut, true, 1, RtuMaxFrame - 1, "cut after" },
    { "wrong-slave", ActionFault, SlaveFaultWrongSlave, false, 0, 0, "as slave" },
    { "every", ActionEvery, SlaveFaultDelayOnly, true, 1, 0xFFFF, "" },
};

// A kind without an ActionFault row, which is SlaveFaultDelayOnly, falls through to the delay row.
const ActionRow& FaultRow(SlaveFaultKind kind)
{
    for (const ActionRow& row : ActionRows)
        if (row.action == ActionFault && row.kind == kind) return row;
    return ActionRows[0];
}

// The table's words as a list, with last in place of the final comma: ScopeRows with " or " gives
// "slave, function or address".
template <class Row, size_t N>
std::string Words(const Row (&rows)[N], std::string_view last)
{
    std::string words;
    for (size_t i = 0; i < N; ++i) {
        if (i) words += i + 1 == N ? last : ", ";
        words += rows[i].word;
    }
    return words;
}

// The words of text between blanks.
std::vector<std::string_view> SplitWords(std::string_view text)
{
    std::vector<std::string_view> words;
    for (size_t at = 0;;) {
        at = text.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) return words;
        // The last word has no blank after it, so npos is brought down to the text's end.
        const size_t end = std::min(text.find_first_of(" \t", at), text.size());
        words.push_back(text.substr(at, end - at));
        at = end;
    }
}

// A decimal number from least to most, in at most 5 digits.
bool ReadNumber(std::string_view text, unsigned least, unsigned most, unsigned& value)
{
    unsigned long long number = 0;
    // The length is checked besides the bound, so leading zeros cannot stretch a number: 000005 is
    // refused. value is written only on success.
    if (text.size() > 5 || !ReadDecimal(text, most, number) || number < least) return false;
    value = static_cast<unsigned>(number);
    return true;
}

std::string Takes(std::string_view word, unsigned least, unsigned most)
{
    return std::string(word) + " takes " + std::to_string(least) + " to " + std::to_string(most);
}

// The slave a wrong-slave answer comes from.
unsigned char OtherSlave(unsigned char slave)
{
    // The remainder comes before the addition, which keeps the result within 1 to 247: 246 gives
    // 247, and 247 gives 0 + 1.
    return static_cast<unsigned char>(slave % RtuHighestSlave + 1);
}

// Writes the CRC just past length bytes, so the frame needs room for two more. Modbus RTU sends
// the low byte first, hence the swapped order.
void PutCrc(unsigned char* frame, unsigned length)
{
    const auto crc = ModbusCrc16(frame, length);
    frame[length] = crc[1];
    frame[length + 1] = crc[0];
}

// Whether the rule takes the request. It reads the first two bytes unasked, so Match turns shorter
// frames away before calling it.
bool Takes(const SlaveFaultRule& rule, const unsigned char* request, unsigned count)
{
    if (rule.hasSlave && request[0] != rule.slave) return false;
    if (rule.hasFunction && request[1] != rule.function) return false;
    if (!rule.hasAddress) return true;
    const SlaveRequestRanges ranges = FindSlaveRequestRanges(request, count);
    for (unsigned i = 0; i < ranges.count; ++i) {
        const SlaveRequestRange& r = ranges.list[i];
        // Two ranges meet when each starts no later than the other ends: a read of 10 from 100
        // covers 100 to 109, so a rule for 109-120 takes it and one for 110-120 does not. The
        // count is tested first because an empty range at 5 would end at 4 and still seem to meet
        // 3-10.
        if (r.count && r.start <= rule.last && r.start + r.count - 1 >= rule.first) return true;
    }
    return false;
}

}  // namespace

// The rule is built aside and joins the list only at the end, so a refusal at any step leaves the
// rules as they were.
bool SlaveFaults::Add(std::string_view text, std::string& error)
{
    SlaveFaultRule rule = {};
    rule.text = std::string(text);
    rule.kind = SlaveFaultDelayOnly;
    rule.every = 1;
    const std::string quoted = "\"" + rule.text + "\": ";
    auto fail = [&](const std::string& what) {
        error = quoted + what;
        return false;
    };
    // Without a colon the whole text is the answer's side and the scope is empty, which takes
    // every request. Only the first colon splits; a second stays in its word, which then matches
    // no action.
    const size_t colon = text.find(ScopeMark);
    const std::vector<std::string_view> scope =
        SplitWords(colon == std::string_view::npos ? std::string_view() : text.substr(0, colon));
    const std::vector<std::string_view> actions =
        SplitWords(colon == std::string_view::npos ? text : text.substr(colon + 1));

    bool scoped[std::size(ScopeRows)] = {};
    for (size_t i = 0; i < scope.size(); ++i) {
        const ScopeRow* row = nullptr;
        for (const ScopeRow& r : ScopeRows)
            if (r.word == scope[i]) row = &r;
        if (!row)
            return fail("\"" + std::string(scope[i]) + "\" is not " + Words(ScopeRows, " or ") + " before the colon");
        if (scoped[row->scope]) return fail(std::string(row->word) + " is given twice");
        scoped[row->scope] = true;
        // Takes the next word as the number and steps past it. At the end of the scope it is
        // empty, and the message then leaves out its "not" part.
        const std::string_view number = i + 1 < scope.size() ? scope[++i] : std::string_view();
        const size_t dash = row->range ? number.find(RangeMark) : std::string_view::npos;
        // "address 100-109" gives 100 and 109, "address 7" gives 7 for both ends, and "address
        // 9-3" reads but is refused for falling. Without a dash, npos makes the first substr the
        // whole number.
        unsigned first = 0, last = 0;
        const bool read = ReadNumber(number.substr(0, dash), row->least, row->most, first) &&
                          (dash == std::string_view::npos
                               ? (last = first, true)
                               : ReadNumber(number.substr(dash + 1), row->least, row->most, last) && first <= last);
        if (!read)
            return fail(Takes(row->word, row->least, row->most) + (row->range ? ", or N-M rising" : "") +
                        (number.empty() ? "" : ", not " + std::string(number)));
        switch (row->scope) {
        case ScopeSlave:
            rule.hasSlave = true;
            rule.slave = first;
            break;
        case ScopeFunction:
            rule.hasFunction = true;
            rule.function = first;
            break;
        case ScopeAddress:
            rule.hasAddress = true;
            rule.first = first;
            rule.last = last;
            break;
        }
    }

    // The fault word met so far, kept as its row so that a second one can be refused with both
    // names.
    const ActionRow* fault = nullptr;
    bool given[std::size(ActionRows)] = {};
    for (size_t i = 0; i < actions.size(); ++i) {
        size_t index = 0;
        while (index < std::size(ActionRows) && ActionRows[index].word != actions[i]) ++index;
        if (index == std::size(ActionRows))
            return fail("\"" + std::string(actions[i]) + "\" is not a fault: " + Words(ActionRows, " or "));
        const ActionRow& row = ActionRows[index];
        if (given[index]) return fail(std::string(row.word) + " is given twice");
        given[index] = true;
        unsigned value = 0;
        if (row.number) {
            const std::string_view number = i + 1 < actions.size() ? actions[++i] : std::string_view();
            if (!ReadNumber(number, row.least, row.most, value))
                return fail(Takes(row.word, row.least, row.most) + (number.empty() ? "" : ", not " + std::string(number)));
        }
        switch (row.action) {
        case ActionFault:
            if (fault)
                return fail(std::string(fault->word) + " and " + std::string(row.word) +
                            " cannot go together: a rule does one thing to the answer");
            fault = &row;
            rule.kind = row.kind;
            rule.value = value;
            break;
        case ActionDelay:
            rule.delayMs = value;
            break;
        case ActionEvery:
            rule.every = value;
            break;
        }
    }
    // "every 3" alone says when but not what, so it is refused. A given delay is at least 1, so 0
    // here means that none was given.
    if (!fault && !rule.delayMs) {
        std::string faults;
        for (const ActionRow& row : ActionRows)
            if (row.action != ActionEvery) faults += (faults.empty() ? "" : ", ") + std::string(row.word);
        return fail("no fault to answer with: " + faults);
    }
    // Growing the vector may move the rules, so a pointer that Match returned does not outlive the
    // next Add.
    rules_.push_back(std::move(rule));
    return true;
}

// The loop goes on after a rule has fired, so the later ones keep their own count. With "silent
// every 2" before "cut 3 every 3", requests 2, 4 and 6 are silent and 3 and 9 are cut: 6 is due
// for both, and the first wins. every is at least 1 from Add, so the remainder is defined.
const SlaveFaultRule* SlaveFaults::Match(const unsigned char* request, unsigned count)
{
    const SlaveFaultRule* applies = nullptr;
    if (count < RtuMinFrame) return applies;
    for (SlaveFaultRule& rule : rules_) {
        if (!Takes(rule, request, count)) continue;
        ++rule.taken;
        if (!applies && rule.taken % rule.every == 0) applies = &rule;
    }
    return applies;
}

// Works on the answer in place; the delay is returned whatever the kind, also with a count of 0.
unsigned ApplySlaveFault(const SlaveFaultRule& rule, const unsigned char* request, unsigned char* answer,
                         unsigned& count)
{
    switch (rule.kind) {
    case SlaveFaultDelayOnly:
        break;
    case SlaveFaultException:
        answer[0] = request[0];
        answer[1] = static_cast<unsigned char>(request[1] | RtuExceptionBit);
        answer[2] = static_cast<unsigned char>(rule.value);
        // The CRC covers the three bytes just set, slave, code and exception, and goes in the last
        // two of the five.
        PutCrc(answer, RtuExceptionFrame - 2);
        count = RtuExceptionFrame;
        break;
    case SlaveFaultSilent:
        count = 0;
        break;
    case SlaveFaultBadCrc:
        // An answer of fewer than two bytes has no CRC to turn over.
        if (count >= 2) {
            answer[count - 2] ^= CrcSpoiler;
            answer[count - 1] ^= CrcSpoiler;
        }
        break;
    case SlaveFaultCut:
        // A cut past the answer's end leaves it whole: an answer of 8 bytes goes out as 3 with cut
        // 3, and as 8 with cut 20. The CRC is not made anew.
        count = std::min(count, rule.value);
        break;
    case SlaveFaultWrongSlave:
        if (count >= RtuMinFrame) {
            answer[0] = OtherSlave(answer[0]);
            PutCrc(answer, count - 2);
        }
        break;
    }
    return rule.delayMs;
}

char* DescribeSlaveFault(const SlaveFaultRule& rule, const unsigned char* request, char* text)
{
    char* out = PutText(text, rule.kind == SlaveFaultSilent ? "not answered, a fault: " : "answered with a fault: ");
    if (rule.delayMs) {
        out = PutText(out, "delayed ");
        out = PutDecimal(out, rule.delayMs);
        out = PutText(out, " ms");
        if (rule.kind != SlaveFaultDelayOnly) out = PutText(out, ", ");
    }
    // A delay alone is all said by now; going on would add the word of the fallback row.
    if (rule.kind == SlaveFaultDelayOnly) return out;
    out = PutText(out, FaultRow(rule.kind).says);
    switch (rule.kind) {
    case SlaveFaultException: {
        out = PutChar(out, ' ');
        out = PutDecimal(out, rule.value);
        const char* name = ModbusExceptionName(static_cast<unsigned char>(rule.value));
        // A code without a name is told by its number alone.
        if (name) {
            out = PutText(out, " (");
            out = PutText(out, name);
            out = PutChar(out, ')');
        }
        break;
    }
    case SlaveFaultCut:
        out = PutChar(out, ' ');
        out = PutDecimal(out, rule.value);
        out = PutText(out, rule.value == 1 ? " byte" : " bytes");
        break;
    case SlaveFaultWrongSlave:
        out = PutChar(out, ' ');
        // Worked out from the request by the same step as in ApplySlaveFault, as the answer is not
        // at hand here.
        out = PutDecimal(out, OtherSlave(request[0]));
        break;
    default:
        break;
    }
    return out;
}
