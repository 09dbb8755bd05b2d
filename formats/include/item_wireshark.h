// The items of --frames as a pcapng file Wireshark decodes with no setup
// (wireshark_packets.h): each frame its Modbus/TCP form, an answer carrying
// its request's transaction id so that Wireshark pairs and times them
// itself; the item's line (status, the exact bytes, description, response
// time) as comment; the direction flags set, and a bad frame flagged as
// failing its check. A noise run goes to the data dissector as it came, one
// packet (or more, where it is longer than a packet's worth).
#ifndef DULMEX_FORMATS_ITEM_WIRESHARK_H
#define DULMEX_FORMATS_ITEM_WIRESHARK_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "capture_file.h"
#include "item_pcapng.h"
#include "item_writer.h"
#include "wireshark_packets.h"

class ItemWireshark : public ItemWriter {
public:
    // As ItemPcapng's: the stream, the interface, whether the items carry
    // times (else each packet has startUs), what the program is on the
    // line, and whether what became of each request it sent goes into its
    // comment.
    ItemWireshark(std::FILE* out, const std::string& interfaceName, const std::string& lineDescription,
                  uint64_t lineSpeed, bool timed, int64_t startUs, ItemParty party, bool commentOutcomes = false);

    void Write(const RtuItem& item, int64_t timeUs, const ItemPairing& pairing) override;
    void Outcome(const SendNote* notes, size_t count) override { packets_.Outcome(notes, count); }
    void Flush() override { packets_.Flush(); }
    void Finish() override { packets_.Release(); }

private:
    uint16_t NextTransaction();

    ItemPackets packets_;
    const bool timed_;
    const int64_t startUs_;
    const ItemParty party_;
    uint16_t lastTransaction_ = 0;
    uint16_t requestTransaction_ = 0;  // of the last ok request (or one sent), which an answer pairs with
    uint16_t unlistedTransaction_ = 0;  // of the last ok frame of an unlisted function, which its exception pairs with
    NoisePackets noise_;  // each packet's tags first
};

// The way back, as --pcap reads such a file: the RTU bytes of a packet of
// link type 252 (carried, its tags read) at bytes and count. A frame's are
// those of the item's line its comment carries, so that a bad frame comes
// back exactly, else (a comment of no such line) its Modbus/TCP form's with
// the CRC they check with, written at frame (room for RtuMaxFrame); noise's
// are the packet's own. False for a packet of another dissector.
bool RtuBytesOfWiresharkPacket(const WiresharkPacket& carried, std::string_view comment, unsigned char* frame,
                               const unsigned char*& bytes, size_t& count);

#endif
