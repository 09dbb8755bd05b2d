/*
 * Makes random Modbus RTU traffic as test input: requests with their matching answers, optionally
 * damaged, as bytes or as hex text. MakeBusExchanges draws a slave, a function code and an outcome
 * and has MakeExchange build the frames; MakeBusSession flattens the result into bus order. Damage
 * then turns such a list into a stream with noise and flipped bits, while Concatenate joins it
 * untouched, and SplitHexText and HexLines write a stream as text. The random choices come from
 * the caller's generator, so a seed repeats a session only if the calls are made in the same
 * order.
 */
#include "bus_session.h"

#include <array>

#include "byte_order.h"
#include "crc16.h"
#include "hex_codec.h"

namespace {

// Both ends are included, and low must not exceed high. The standard leaves the distribution's
// method open, so one seed may give other values with another standard library.
unsigned Pick(std::mt19937& rng, unsigned low, unsigned high)
{
    return std::uniform_int_distribution<unsigned>(low, high)(rng);
}

// High byte first, as Modbus carries its data fields. The CRC has its own byte order and goes
// through CrcAsCarried instead.
void AddWord(Bytes& frame, unsigned value)
{
    frame.push_back(static_cast<unsigned char>(value >> 8));
    frame.push_back(static_cast<unsigned char>(value & 0xFF));
}

void AddRandom(Bytes& frame, std::mt19937& rng, unsigned count)
{
    for (unsigned i = 0; i < count; ++i) frame.push_back(static_cast<unsigned char>(rng()));
}

// A request and its normal answer, for one function code.
struct Exchange {
    Bytes request, answer;
};

// How many bytes quantity coils or inputs (bits) or registers take.
unsigned ValueBytes(bool bits, unsigned quantity)
{
    // Bits round up to whole bytes: 10 coils take 2, 2000 take 250. Registers take two each, so
    // 125 also make 250.
    return bits ? (quantity + 7) / 8 : 2 * quantity;
}

// Both frames start as slave and code, each case appends its fields, and the CRCs come last. A
// code without a case would yield two bare frames of slave, code and CRC. An answer is built even
// for slave 0; the broadcast branch in MakeBusExchanges drops it.
Exchange MakeExchange(std::mt19937& rng, unsigned char slave, unsigned char code)
{
    Exchange e;
    e.request = { slave, code };
    e.answer = { slave, code };
    Bytes& q = e.request;
    Bytes& a = e.answer;
    switch (code) {
    case 1:
    case 2:
    case 3:
    case 4: {
        const bool bits = code <= 2;
        const unsigned quantity = Pick(rng, 1, bits ? 2000 : 125);
        const unsigned count = ValueBytes(bits, quantity);
        // Keeps the range inside the address space: with 125 registers the highest start is 65410
        // and the last register read 65534.
        AddWord(q, Pick(rng, 0, 0xFFFF - quantity));
        AddWord(q, quantity);
        a.push_back(static_cast<unsigned char>(count));
        AddRandom(a, rng, count);
        break;
    }
    case 5:
        AddWord(q, Pick(rng, 0, 0xFFFF));
        // A single coil is written with one of just two values, 0xFF00 for on and 0x0000 for off.
        AddWord(q, rng() % 2 ? 0xFF00 : 0x0000);
        // The normal answer echoes the request. The copy is taken before either frame has its CRC,
        // so both get the same one at the end.
        a = q;
        break;
    case 6:
    case 8:
        AddWord(q, code == 8 ? 0 : Pick(rng, 0, 0xFFFF));  // diagnostics: return query data
        AddWord(q, Pick(rng, 0, 0xFFFF));
        a = q;
        break;
    case 7:
        AddRandom(a, rng, 1);
        break;
    case 11:
        AddRandom(a, rng, 4);
        break;
    case 12: {
        const unsigned events = Pick(rng, 0, 64);
        a.push_back(static_cast<unsigned char>(6 + events));
        AddRandom(a, rng, 6 + events);
        break;
    }
    case 15:
    case 16: {
        const bool bits = code == 15;
        // Both limits come to 246 data bytes. With 7 bytes ahead of them and 2 of CRC the request
        // is 255 bytes, inside the 256 an RTU frame may have.
        const unsigned quantity = Pick(rng, 1, bits ? 1968 : 123);
        const unsigned start = Pick(rng, 0, 0xFFFF - quantity);
        const unsigned count = ValueBytes(bits, quantity);
        AddWord(q, start);
        AddWord(q, quantity);
        q.push_back(static_cast<unsigned char>(count));
        AddRandom(q, rng, count);
        AddWord(a, start);
        AddWord(a, quantity);
        break;
    }
    case 17: {
        const unsigned count = Pick(rng, 2, 32);
        a.push_back(static_cast<unsigned char>(count));
        AddRandom(a, rng, count);
        break;
    }
    case 20: {
        const unsigned records = Pick(rng, 1, 3);
        // Each record asked for takes 7 bytes: the reference type 6, then file, record and length
        // as words.
        q.push_back(static_cast<unsigned char>(7 * records));
        unsigned answerBytes = 0;
        // The answer's total length precedes its records, so they are gathered here until the
        // total is known.
        Bytes data;
        for (unsigned r = 0; r < records; ++r) {
            const unsigned length = Pick(rng, 1, 10);
            q.push_back(6);
            AddWord(q, Pick(rng, 1, 10));
            AddWord(q, Pick(rng, 0, 9999));
            AddWord(q, length);
            data.push_back(static_cast<unsigned char>(1 + 2 * length));
            data.push_back(6);
            AddRandom(data, rng, 2 * length);
            // The record's own length byte counts the type and the data, but the total counts that
            // length byte as well. For 10 registers the record says 21 and adds 22 here.
            answerBytes += 2 + 2 * length;
        }
        a.push_back(static_cast<unsigned char>(answerBytes));
        a.insert(a.end(), data.begin(), data.end());
        break;
    }
    case 21: {
        const unsigned length = Pick(rng, 1, 60);
        q.push_back(static_cast<unsigned char>(7 + 2 * length));
        q.push_back(6);
        AddWord(q, Pick(rng, 1, 10));
        AddWord(q, Pick(rng, 0, 9999));
        AddWord(q, length);
        AddRandom(q, rng, 2 * length);
        a = q;
        break;
    }
    case 22:
        AddWord(q, Pick(rng, 0, 0xFFFF));
        AddRandom(q, rng, 4);
        a = q;
        break;
    case 23: {
        const unsigned reads = Pick(rng, 1, 125);
        // Writes have the lower limit because the request also carries the read range: 11 bytes,
        // 242 of data and 2 of CRC make 255.
        const unsigned writes = Pick(rng, 1, 121);
        AddWord(q, Pick(rng, 0, 0xFFFF - reads));
        AddWord(q, reads);
        AddWord(q, Pick(rng, 0, 0xFFFF - writes));
        AddWord(q, writes);
        q.push_back(static_cast<unsigned char>(2 * writes));
        AddRandom(q, rng, 2 * writes);
        a.push_back(static_cast<unsigned char>(2 * reads));
        AddRandom(a, rng, 2 * reads);
        break;
    }
    case 24: {
        const unsigned values = Pick(rng, 0, 31);
        AddWord(q, Pick(rng, 0, 0xFFFF));
        // This byte count is a word and includes the value count that follows it, so 2 values give
        // 6.
        AddWord(a, 2 + 2 * values);
        AddWord(a, values);
        AddRandom(a, rng, 2 * values);
        break;
    }
    case 43: {
        static const char* const texts[] = { "Nuvak", "DX-1", "V1.0", "Serial line gateway" };
        // The object number indexes texts, so the upper limit must not exceed its entries.
        const unsigned objects = Pick(rng, 1, 4);
        q.push_back(14);
        q.push_back(1);
        q.push_back(0);
        a.push_back(14);
        a.push_back(1);
        a.push_back(0x81);
        a.push_back(0);
        a.push_back(0);
        a.push_back(static_cast<unsigned char>(objects));
        for (unsigned o = 0; o < objects; ++o) {
            const std::string text = texts[o];
            a.push_back(static_cast<unsigned char>(o));
            a.push_back(static_cast<unsigned char>(text.size()));
            a.insert(a.end(), text.begin(), text.end());
        }
        break;
    }
    }
    // The CRC covers the whole frame, so nothing may be appended after this.
    e.request = WithCrc(e.request);
    e.answer = WithCrc(e.answer);
    return e;
}

// A code added here needs a case in MakeExchange. Elements are one byte, so sizeof gives their
// number when an index is drawn.
const unsigned char ListedCodes[] = { 1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 15, 16, 17, 20, 21, 22, 23, 24, 43 };
// Codes a master may broadcast: writes only, which no slave answers.
const unsigned char BroadcastCodes[] = { 5, 6, 15, 16, 21, 22 };

}  // namespace

Bytes HexBytes(const std::string& text, bool* ok)
{
    // No byte takes fewer than two digits, so half the text's length is room enough; the extra one
    // keeps the buffer from being empty for an empty text.
    Bytes bytes(text.size() / 2 + 1);
    unsigned count = 0;
    const bool parsed =
        ParseHexBytes(text.c_str(), bytes.data(), &count, static_cast<unsigned>(text.size()) + 1) == ParseOk;
    if (ok) *ok = parsed;
    // Text that does not parse gives no bytes at all. Since an empty result can also be valid, a
    // caller that must tell them apart passes ok.
    bytes.resize(parsed ? count : 0);
    return bytes;
}

Bytes WithCrc(Bytes frame)
{
    const std::array<unsigned char, 2> wire = CrcAsCarried(ModbusCrc16(frame.data(), static_cast<unsigned>(frame.size())));
    frame.insert(frame.end(), wire.begin(), wire.end());
    return frame;
}

// One draw from 0 to 99 settles the outcome: 0 to 4 a broadcast, 5 to 9 a request left unanswered,
// 10 to 14 an exception, and the other 85 a normal answer. An empty answer stands for none.
std::vector<BusExchange> MakeBusExchanges(std::mt19937& rng, unsigned exchanges)
{
    std::vector<BusExchange> session;
    for (unsigned i = 0; i < exchanges; ++i) {
        BusExchange exchange;
        const unsigned kind = Pick(rng, 0, 99);
        if (kind < 5) {  // a broadcast
            const unsigned char code = BroadcastCodes[rng() % sizeof BroadcastCodes];
            exchange.request = MakeExchange(rng, 0, code).request;
            exchange.broadcast = true;
            session.push_back(exchange);
            continue;
        }
        // Most traffic goes to a few slaves, as on a real line.
        const unsigned char slave = static_cast<unsigned char>(rng() % 4 ? Pick(rng, 1, 4) : Pick(rng, 1, 247));
        const unsigned char code = ListedCodes[rng() % sizeof ListedCodes];
        const Exchange e = MakeExchange(rng, slave, code);
        exchange.request = e.request;
        if (kind >= 10 && kind < 15) {  // below 10: no answer, the slave is off the line
            const unsigned char exceptionCode = static_cast<unsigned char>(Pick(rng, 1, 4));
            // An exception repeats the function code with its high bit set, so 3 becomes 0x83,
            // followed by the exception code.
            exchange.answer = WithCrc({ slave, static_cast<unsigned char>(code | 0x80), exceptionCode });
            exchange.exception = true;
        } else if (kind >= 15) {
            exchange.answer = e.answer;
        }
        session.push_back(exchange);
    }
    return session;
}

std::vector<Bytes> MakeBusSession(std::mt19937& rng, unsigned exchanges)
{
    std::vector<Bytes> frames;
    for (const BusExchange& e : MakeBusExchanges(rng, exchanges)) {
        frames.push_back(e.request);
        // Without an answer, the next request follows directly, so requests and answers do not
        // strictly alternate in the list.
        if (!e.answer.empty()) frames.push_back(e.answer);
    }
    return frames;
}

// Noise and flips are drawn independently, so a frame may get both, and noise goes in front of its
// frame. Each frame lands in either intact or flipped, in order, while noise appears only in the
// stream. Frames must not be empty, or the index range below would wrap around.
DamagedSession Damage(const std::vector<Bytes>& frames, std::mt19937& rng, double noisePerFrame, double flipsPerFrame)
{
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    DamagedSession session;
    for (const Bytes& frame : frames) {
        if (chance(rng) < noisePerFrame) AddRandom(session.stream, rng, Pick(rng, 1, 8));
        if (chance(rng) < flipsPerFrame) {
            Bytes hurt = frame;
            // One bit changes, which a CRC-16 always detects, so no frame in flipped still passes
            // its check.
            hurt[Pick(rng, 0, static_cast<unsigned>(hurt.size() - 1))] ^= static_cast<unsigned char>(1u << Pick(rng, 0, 7));
            session.stream.insert(session.stream.end(), hurt.begin(), hurt.end());
            session.flipped.push_back(hurt);
        } else {
            session.stream.insert(session.stream.end(), frame.begin(), frame.end());
            session.intact.push_back(frame);
        }
    }
    return session;
}

Bytes Concatenate(const std::vector<Bytes>& frames)
{
    Bytes stream;
    for (const Bytes& frame : frames) stream.insert(stream.end(), frame.begin(), frame.end());
    return stream;
}

std::string SplitHexText(const Bytes& stream, std::mt19937& rng)
{
    // Repeated entries are weights: of ten equal chances a single space has three and no separator
    // two. Separators go only between whole bytes, never between the two digits of one.
    static const char* const separators[] = { " ", " ", " ", "", "", "  ", "\t", "\n", "\r\n", " \r\n" };
    static const char upper[] = "0123456789ABCDEF";
    static const char lower[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : stream) {
        const char* digits = rng() % 4 ? upper : lower;
        text += digits[b >> 4];
        text += digits[b & 0xF];
        text += separators[rng() % (sizeof separators / sizeof separators[0])];
    }
    return text;
}

// bytesPerLine must not be 0, as it divides.
std::string HexLines(const Bytes& stream, unsigned bytesPerLine)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < stream.size(); ++i) {
        text += digits[stream[i] >> 4];
        text += digits[stream[i] & 0xF];
        // The last byte always ends its line, once even when it also fills it: five bytes at two
        // per line break after the second, fourth and fifth.
        text += (i + 1) % bytesPerLine == 0 || i + 1 == stream.size() ? "\r\n" : " ";
    }
    return text;
}
