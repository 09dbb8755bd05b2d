// A serial bus modelled bit by bit, for the tests that must see what a
// pseudo-terminal cannot: speeds, parity bits and the UART's errors.
//   - A bus carries characters at its rate and format: a start bit at 0, 8
//     data bits least first, the parity bit where there is one, stop bits at
//     1; idle at 1 between characters.
//   - A receiver follows the logic of logic analysers' UART decoders: a
//     falling edge starts a character, each bit is sampled in its middle at
//     the receiver's own rate; a stop bit at 0 is a framing error, all zeros
//     a break, a parity bit that does not match a parity error. After a
//     character it waits for the next falling edge.
//   - An FTDI adapter hands what it received over in USB packets: when 62
//     bytes wait or 16 ms after the first of them; an error in a packet
//     flags its last byte, as its status bytes cover the packet.
//   - ModelLine puts all of it behind the serial line's interface, on a clock
//     of its own that reads move on: a setting asked for starts a receiver at
//     that setting from the moment it is asked, what came before dropped.
//     Through an FTDI adapter, or a UART of the machine's own (a 16550 on
//     ttyS), which flags each byte as it comes.
#ifndef DULMEX_TESTS_UART_MODEL_H
#define DULMEX_TESTS_UART_MODEL_H

#include <cstdint>
#include <string>
#include <vector>

#include "serial_line.h"

class UartBus {
public:
    explicit UartBus(const SerialSettings& format);

    // Sends bytes back to back from atNs (or from the end of what was sent,
    // where that is later); returns when the last one ends.
    int64_t Send(int64_t atNs, const unsigned char* bytes, size_t count);
    // A character of the bits given, least first, nbits of them (a break:
    // all zeros for as long as a character and more).
    int64_t SendBits(int64_t atNs, uint32_t bits, unsigned nbits);

    int64_t EndNs() const { return endNs_; }
    const SerialSettings& Format() const { return format_; }
    // The line's level: true for 1 (idle).
    bool Level(int64_t ns) const;
    // The first fall from 1 to 0 after ns; -1 for none.
    int64_t NextFallingEdge(int64_t ns) const;

private:
    struct Character {
        int64_t startNs;
        uint32_t bits;  // least first, from the start bit
        unsigned nbits;
    };

    int64_t BitStartNs(const Character& c, unsigned bit) const;
    size_t Containing(int64_t ns) const;  // the last character starting at or before ns; size() for none

    SerialSettings format_;
    double bitNs_;
    std::vector<Character> characters_;
    int64_t endNs_ = 0;
};

struct UartCharacter {
    unsigned char value;
    bool flagged;
    UartError error;
    int64_t atNs;  // when its stop bit was sampled
};

// What a receiver at format hears of the bus from fromNs on.
std::vector<UartCharacter> ReceiveUart(const UartBus& bus, const SerialSettings& format, int64_t fromNs);

struct UsbPacket {
    int64_t atNs;
    std::vector<unsigned char> bytes;
    std::vector<LineFlag> flags;
};

constexpr unsigned FtdiPacketBytes = 62;
constexpr int64_t FtdiLatencyNs = 16000000;
std::vector<UsbPacket> BatchLikeFtdi(const std::vector<UartCharacter>& received);
// A UART's own: each byte as it comes, with its flag.
std::vector<UsbPacket> ByteByByte(const std::vector<UartCharacter>& received);

class ModelLine : public SerialLine {
public:
    explicit ModelLine(const UartBus& bus, bool ftdi = true) : bus_(bus), ftdi_(ftdi) {}

    LineRead Read(unsigned char* bytes, size_t room, int64_t timeoutUs) override;
    int64_t NowUs() override { return nowNs_ / 1000; }
    bool Reconfigure(const SerialSettings& settings, bool errorReports, std::string& reason) override;

    // Every setting asked for, in order, and whether error reports were on.
    std::vector<std::pair<SerialSettings, bool>> asked;

private:
    const UartBus& bus_;
    const bool ftdi_;
    int64_t nowNs_ = 0;
    bool errorReports_ = false;
    std::vector<UsbPacket> packets_;
    size_t next_ = 0;      // the next packet to hand over
    size_t nextByte_ = 0;  // within it, where a read had too little room
    std::vector<LineFlag> flags_;
};

#endif
