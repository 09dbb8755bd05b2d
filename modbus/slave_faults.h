// Faults a slave answers with on demand (--fault RULE), to see what a
// master makes of a slave that misbehaves. A rule is
//
//   [slave N] [function N] [address N[-M]]: FAULT [delay MS] [every N]
//
// where the words before the colon say which requests it takes (every
// request where there are none, and then the colon may go too): those to
// slave N (1 to 247), of function code N (1 to 127), or reading or writing
// any address from N to M (0 to 65535; a code that names no address is
// never taken by an address). After it, what the answer gets:
//
//   delay MS     sent MS milliseconds later (1 to 60000); alone, or with
//                one of those below
//   exception N  the exception answer with code N (1 to 255) in its place
//   silent       no answer at all
//   bad-crc      the answer with a CRC that fails
//   cut N        only the answer's first N bytes (1 to 255)
//   wrong-slave  the answer as from the next slave (17's from 18, 247's
//                from 1), its CRC made anew
//   every N      only each Nth request the rule takes (the Nth, the 2Nth...)
//
// Each word at most once; a rule does one thing to the answer at most,
// with a delay or not. Of several rules, each counts the requests it takes,
// and the first that fires is the one that applies. The request itself is
// carried out as always: a fault spoils the answer, as a line would. A rule
// that does not read is refused with what was wrong ("\"slave 300:
// silent\": slave takes 1 to 247, not 300"). No window system, no
// platform.
#ifndef DULMEX_MODBUS_SLAVE_FAULTS_H
#define DULMEX_MODBUS_SLAVE_FAULTS_H

#include <string>
#include <string_view>
#include <vector>

// What a rule does to the answer besides a delay.
enum SlaveFaultKind { SlaveFaultDelayOnly, SlaveFaultException, SlaveFaultSilent, SlaveFaultBadCrc, SlaveFaultCut,
                      SlaveFaultWrongSlave };

struct SlaveFaultRule {
    std::string text;  // as given
    // Which requests it takes; each 0 (and has* false) where any.
    bool hasSlave, hasFunction, hasAddress;
    unsigned slave;
    unsigned function;
    unsigned first, last;  // addresses, both included
    SlaveFaultKind kind;
    unsigned value;    // the exception code, or the bytes cut at
    unsigned delayMs;  // 0 for none
    unsigned every;    // 1: every request it takes
    unsigned taken;    // the requests it took so far
};

// The longest text DescribeSlaveFault writes.
constexpr unsigned SlaveFaultTextCapacity = 128;

class SlaveFaults {
public:
    // Reads a rule and adds it after those given before. Returns false
    // with error set to what was wrong, the rules left as they were.
    bool Add(std::string_view text, std::string& error);

    // The rule that applies to a whole request of count bytes, or nullptr:
    // counts it for every rule that takes it, whichever applies.
    const SlaveFaultRule* Match(const unsigned char* request, unsigned count);

    const std::vector<SlaveFaultRule>& Rules() const { return rules_; }

private:
    std::vector<SlaveFaultRule> rules_;
};

// Does what rule does to the answer of count bytes at answer (room for
// RtuMaxFrame) to request: the answer's bytes changed, count 0 where none
// goes out. Returns the delay before it goes, in milliseconds.
unsigned ApplySlaveFault(const SlaveFaultRule& rule, const unsigned char* request, unsigned char* answer,
                         unsigned& count);

// Writes what the rule did to the answer to request, for the request's
// line, at text and returns its end, at most SlaveFaultTextCapacity
// characters, not terminated: "answered with a fault: bad CRC", "answered
// with a fault: delayed 800 ms, exception 6 (server device busy)", "not
// answered, a fault: silent".
char* DescribeSlaveFault(const SlaveFaultRule& rule, const unsigned char* request, char* text);

#endif
