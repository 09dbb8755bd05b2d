// The items of --frames as packets of a pcapng file for Wireshark: each
// frame a packet with its time, its direction (outbound for requests,
// inbound for answers and exceptions) and its line as comment; a noise run
// one packet (or more, where it is longer than a packet's worth).
#ifndef DULMEX_CLI_ITEM_PCAPNG_H
#define DULMEX_CLI_ITEM_PCAPNG_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "capture_file.h"
#include "item_writer.h"

// An item's direction: known exactly where the program sent the requests
// (sending), so that what is not its request came in; else by the role of
// an ok frame, and unknown for the rest.
PacketDirection DirectionOfItem(const RtuItem& item, bool sending);

class ItemPcapng : public ItemWriter {
public:
    // Packets go to out, on one interface of that name and line (its
    // description and speed, where known); where the items carry no times
    // (timed false) every packet has the time startUs.
    // sending: the program sent the requests itself, so that what is not
    // its request came in.
    ItemPcapng(std::FILE* out, const std::string& interfaceName, const std::string& lineDescription, uint64_t lineSpeed,
               bool timed, int64_t startUs, bool sending = false)
        : writer_(out, LinkTypeUser0, interfaceName, lineDescription, lineSpeed),
          timed_(timed),
          startUs_(startUs),
          sending_(sending)
    {
    }

    void Write(const RtuItem& item, int64_t timeUs, const ItemPairing& pairing) override;
    void Flush() override { writer_.Flush(); }

private:
    void WriteNoise(const RtuItem& item, int64_t timeUs);

    PcapngWriter writer_;
    const bool timed_;
    const int64_t startUs_;
    const bool sending_;
    // A noise run's pieces, gathered into one packet (up to a packet's
    // worth), and when it began.
    std::vector<unsigned char> noise_;
    int64_t noiseUs_ = 0;
};

#endif
