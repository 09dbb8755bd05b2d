/*
 * Puts bytes on a simulated wire as timed bits, decodes them again at a rate and format that may
 * differ, and groups the result into packets for a line to hand out. Sending appends characters in
 * time order, and the receiver sees them only through the bus's level and its next falling edge.
 * Reconfiguring the line decodes and packs everything at once from its current time, so what is
 * sent on the bus later goes unseen until the next Reconfigure. Read then walks those packets and
 * moves the clock.
 */
#include "uart_model.h"

#include <algorithm>
#include <cmath>

namespace {

// The parity bit that makes the count of ones even (or odd).
unsigned ParityBit(unsigned char value, SerialParity parity)
{
    // 0x07 has three ones, so even parity gives 1 and odd gives 0. Anything but even counts as odd
    // here, so callers rule out no parity first.
    unsigned ones = 0;
    for (unsigned v = value; v; v >>= 1) ones += v & 1;
    return parity == SerialParityEven ? ones & 1 : (ones & 1) ^ 1;
}

double BitNs(unsigned baud)
{
    return 1e9 / baud;
}

}  // namespace

UartBus::UartBus(const SerialSettings& format) : format_(format), bitNs_(BitNs(format.baud)) {}

int64_t UartBus::BitStartNs(const Character& c, unsigned bit) const
{
    // Each bit is placed from its character's start, so rounding to whole nanoseconds does not add
    // up from bit to bit. With bit equal to nbits this is the character's end.
    return c.startNs + static_cast<int64_t>(std::llround(bit * bitNs_));
}

int64_t UartBus::SendBits(int64_t atNs, uint32_t bits, unsigned nbits)
{
    // Starting no earlier than the last end keeps the list sorted and free of overlaps, which the
    // binary search in Containing needs.
    Character c = { std::max(atNs, endNs_), bits, nbits };
    characters_.push_back(c);
    endNs_ = BitStartNs(c, nbits);
    return endNs_;
}

int64_t UartBus::Send(int64_t atNs, const unsigned char* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        // Start bit 0, the data, the parity bit, the stop bits at 1.
        uint32_t bits = uint32_t(bytes[i]) << 1;
        // For 0x41 at 8E1 the shifted data is 0x82, its two ones give a parity of 0 at bit 9, and
        // the stop bit at bit 10 makes 0x482 in 11 bits.
        unsigned nbits = 9;
        if (format_.parity != SerialParityNone) bits |= ParityBit(bytes[i], format_.parity) << nbits++;
        for (unsigned s = 0; s < format_.stopBits; ++s) bits |= 1u << nbits++;
        atNs = SendBits(atNs, bits, nbits);
    }
    return endNs_;
}

size_t UartBus::Containing(int64_t ns) const
{
    // Finds the first character starting after ns and steps back one. That one may have ended
    // before ns, so callers must allow for the idle gap.
    const auto after = std::upper_bound(characters_.begin(), characters_.end(), ns,
                                        [](int64_t t, const Character& c) { return t < c.startNs; });
    return after == characters_.begin() ? characters_.size() : static_cast<size_t>(after - characters_.begin() - 1);
}

bool UartBus::Level(int64_t ns) const
{
    const size_t i = Containing(ns);
    if (i == characters_.size()) return true;
    const Character& c = characters_[i];
    for (unsigned bit = 0; bit < c.nbits; ++bit)
        if (ns < BitStartNs(c, bit + 1)) return (c.bits >> bit) & 1;
    return true;
}

int64_t UartBus::NextFallingEdge(int64_t ns) const
{
    size_t i = Containing(ns);
    if (i != characters_.size()) {
        const Character& c = characters_[i];
        // Begins at 1, as the start bit's own fall is already at or before ns.
        for (unsigned bit = 1; bit < c.nbits; ++bit) {
            const int64_t at = BitStartNs(c, bit);
            if (at > ns && ((c.bits >> (bit - 1)) & 1) && !((c.bits >> bit) & 1)) return at;
        }
        ++i;
    } else {
        i = 0;
    }
    // Every character starts with a fall: stop bits and idle are at 1. (A
    // break's start follows a 1 too.)
    for (; i < characters_.size(); ++i)
        if (characters_[i].startNs > ns) return characters_[i].startNs;
    return -1;
}

std::vector<UartCharacter> ReceiveUart(const UartBus& bus, const SerialSettings& format, int64_t fromNs)
{
    const double bit = BitNs(format.baud);
    const auto sample = [&](int64_t edge, double bits) { return bus.Level(edge + static_cast<int64_t>(bits * bit)); };
    std::vector<UartCharacter> received;
    for (int64_t t = fromNs, edge; (edge = bus.NextFallingEdge(t)) >= 0;) {
        if (sample(edge, 0.5)) {  // a glitch, not a start bit
            t = edge + static_cast<int64_t>(0.5 * bit);
            continue;
        }
        unsigned value = 0;
        // The start bit fills the first bit time, so data bit j has its middle 1.5 + j bit times
        // after the edge.
        for (unsigned j = 0; j < 8; ++j) value |= unsigned(sample(edge, 1.5 + j)) << j;
        double at = 9.5;
        bool parityBad = false;
        unsigned parityBit = 0;
        if (format.parity != SerialParityNone) {
            parityBit = sample(edge, at);
            parityBad = parityBit != ParityBit(static_cast<unsigned char>(value), format.parity);
            at += 1;
        }
        UartCharacter c = { static_cast<unsigned char>(value), false, UartParityError,
                            edge + static_cast<int64_t>(at * bit) };
        if (!sample(edge, at)) {
            c.flagged = true;
            // Without parity parityBit stays 0, so the value alone tells a break from a framing
            // error.
            c.error = value == 0 && parityBit == 0 ? UartBreak : UartFramingError;
        } else if (parityBad) {
            c.flagged = true;
            c.error = UartParityError;
        }
        received.push_back(c);
        // Going on from the middle of the stop bit catches a start that follows at once. In a long
        // break no fall comes until the line has been back at 1.
        t = c.atNs;
    }
    return received;
}

std::vector<UsbPacket> BatchLikeFtdi(const std::vector<UartCharacter>& received)
{
    std::vector<UsbPacket> packets;
    UsbPacket packet;
    bool flagged = false;
    UartError error = UartParityError;
    int64_t dueNs = 0;
    const auto send = [&](int64_t atNs) {
        packet.atNs = atNs;
        if (flagged) packet.flags.push_back({ packet.bytes.size() - 1, error });
        packets.push_back(packet);
        packet = UsbPacket();
        flagged = false;
    };
    for (const UartCharacter& c : received) {
        // Checked before the byte is added: after a first byte at 1 ms, one at 17 ms finds the
        // packet due and starts the next.
        if (!packet.bytes.empty() && c.atNs >= dueNs) send(dueNs);
        if (packet.bytes.empty()) dueNs = c.atNs + FtdiLatencyNs;
        packet.bytes.push_back(c.value);
        if (c.flagged && !flagged) {
            flagged = true;
            error = c.error;
        }
        if (packet.bytes.size() == FtdiPacketBytes) send(c.atNs);
    }
    if (!packet.bytes.empty()) send(dueNs);
    return packets;
}

std::vector<UsbPacket> ByteByByte(const std::vector<UartCharacter>& received)
{
    std::vector<UsbPacket> packets;
    for (const UartCharacter& c : received) {
        UsbPacket p = { c.atNs, { c.value }, {} };
        if (c.flagged) p.flags.push_back({ 0, c.error });
        packets.push_back(p);
    }
    return packets;
}

bool ModelLine::Reconfigure(const SerialSettings& settings, bool errorReports, std::string&)
{
    asked.push_back({ settings, errorReports });
    errorReports_ = errorReports;
    const std::vector<UartCharacter> received = ReceiveUart(bus_, settings, nowNs_);
    packets_ = ftdi_ ? BatchLikeFtdi(received) : ByteByByte(received);
    next_ = 0;
    nextByte_ = 0;
    return true;
}

LineRead ModelLine::Read(unsigned char* bytes, size_t room, int64_t timeoutUs)
{
    const int64_t untilNs = nowNs_ + timeoutUs * 1000;
    if (next_ == packets_.size() || packets_[next_].atNs > untilNs) {
        // Silence uses up the whole wait, so repeated reads bring the clock to the next packet.
        nowNs_ = untilNs;
        return { LineSilent, 0, NowUs(), {} };
    }
    const UsbPacket& p = packets_[next_];
    nowNs_ = std::max(nowNs_, p.atNs);
    const size_t n = std::min(room, p.bytes.size() - nextByte_);
    std::copy(p.bytes.begin() + nextByte_, p.bytes.begin() + nextByte_ + n, bytes);
    flags_.clear();
    // Flags are counted from the packet's start and handed over from the read's. With a flag at 61
    // of 62 bytes and room for 40, the second read gives 22 bytes and the flag at 21.
    if (errorReports_)
        for (const LineFlag& f : p.flags)
            if (f.at >= nextByte_ && f.at < nextByte_ + n) flags_.push_back({ f.at - nextByte_, f.error });
    nextByte_ += n;
    if (nextByte_ == p.bytes.size()) {
        ++next_;
        nextByte_ = 0;
    }
    LineRead read = { LineBytes, n, NowUs(), {} };
    // This points into flags_, which the next Read clears, so a caller must use the flags before
    // reading again.
    read.flags = flags_.data();
    read.flagCount = flags_.size();
    return read;
}
