// A small generator of Modbus RTU bus sessions for the tests and the bench: a
// master polling slaves with requests of every listed function code, the
// slaves' answers, exception answers, unanswered requests and broadcasts,
// recorded from the line as one stream; then written as raw bytes or as hex
// text split anywhere, with noise bursts and bit flips where asked.
#ifndef DULMEX_TESTS_BUS_SESSION_H
#define DULMEX_TESTS_BUS_SESSION_H

#include <random>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// Appends the CRC, low byte first.
Bytes WithCrc(Bytes frame);

// The bytes of hex pairs such as "01 03 00 6B", as the program reads them;
// nothing, with ok false where given, for text that is not hex pairs.
Bytes HexBytes(const std::string& text, bool* ok = nullptr);

// One exchange of a session, as the master and the slave meant it: a
// request, and its answer or exception where the slave answered (never for
// a broadcast, to slave 0).
struct BusExchange {
    Bytes request;
    Bytes answer;  // empty where none came
    bool exception = false;
    bool broadcast = false;
};

// A session of that many exchanges, in line order.
std::vector<BusExchange> MakeBusExchanges(std::mt19937& rng, unsigned exchanges);

// The frames of a session of that many exchanges (a request and, mostly, its
// answer), in line order: those of MakeBusExchanges, from the same draws.
std::vector<Bytes> MakeBusSession(std::mt19937& rng, unsigned exchanges);

// A session recorded from a line that is not clean.
struct DamagedSession {
    Bytes stream;               // what the line carried
    std::vector<Bytes> intact;  // the frames that reached it unharmed, in order
    std::vector<Bytes> flipped; // the frames that lost a bit
};

// Before about noisePerFrame of the frames, a burst of 1 to 8 random bytes;
// in about flipsPerFrame of them, one bit flipped.
DamagedSession Damage(const std::vector<Bytes>& frames, std::mt19937& rng, double noisePerFrame, double flipsPerFrame);

// The frames one after the other, as a sniffer records them.
Bytes Concatenate(const std::vector<Bytes>& frames);

// The stream as hex text of upper- and lower-case pairs, each followed by a
// space, several, a tab, an LF, a CR LF or nothing, at random.
std::string SplitHexText(const Bytes& stream, std::mt19937& rng);

// The stream as hex text, bytesPerLine pairs a line, single spaces, CR LF:
// what a serial monitor writes.
std::string HexLines(const Bytes& stream, unsigned bytesPerLine);

#endif
