// The items of --frames as packets of a pcapng file for Wireshark: each
// frame a packet with its time, its direction (outbound for requests,
// inbound for answers and exceptions) and its line as comment; a noise run
// one packet (or more, where it is longer than a packet's worth). In a file
// of --send, what became of a request goes into its packet's comment.
#ifndef DULMEX_FORMATS_ITEM_PCAPNG_H
#define DULMEX_FORMATS_ITEM_PCAPNG_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "capture_file.h"
#include "item_writer.h"

// What the program is on the line: a listener, or a party to it, the
// master that sends the requests (--send) or the slave that answers them
// (--serve).
enum ItemParty { PartyListener, PartyMaster, PartySlave };

// An item's direction: known exactly where the program is a party: its own
// frames went out (RtuItem::sent: its requests, whatever their function, or
// its answers), and the rest came in; else by the role of an ok frame, and
// unknown for the rest.
PacketDirection DirectionOfItem(const RtuItem& item, ItemParty party);

// The packets of the items, through one pcapng writer, in order. Where the
// outcomes of the program's own requests go into their comments
// (commentOutcomes), a request's packet and those after it are held until
// its outcome is told.
class ItemPackets {
public:
    ItemPackets(std::FILE* out, unsigned linkType, const std::string& interfaceName, const std::string& lineDescription,
                uint64_t lineSpeed, bool commentOutcomes)
        : writer_(out, linkType, interfaceName, lineDescription, lineSpeed), commentOutcomes_(commentOutcomes)
    {
    }
    ~ItemPackets() { Release(); }

    // As PcapngWriter's; sentRequest for the packet of a request the
    // program sent.
    void Write(int64_t timeUs, const unsigned char* bytes, size_t count, uint32_t flags, const char* comment,
               size_t commentLength, bool sentRequest = false);
    // The notes go after the held request's comment, each after "; ", and
    // what is held is written.
    void Outcome(const SendNote* notes, size_t count);
    // What is not held reaches the stream.
    void Flush() { writer_.Flush(); }
    // What is held is written, its outcome untold.
    void Release();

private:
    struct Held {
        int64_t timeUs;
        std::vector<unsigned char> bytes;
        uint32_t flags;
        std::string comment;
    };

    PcapngWriter writer_;
    const bool commentOutcomes_;
    std::vector<Held> held_;   // from the latest request on
    size_t request_ = 0;       // its place among them
};

// A noise run's pieces gathered into packets of at most NoisePacketBytes,
// each begun with a prefix (the tags of Wireshark's form, or nothing) and
// written with the time and direction of the run's start and the comment
// "noise": a longer run goes on in the next packet.
constexpr size_t NoisePacketBytes = 65536;
class NoisePackets {
public:
    explicit NoisePackets(std::vector<unsigned char> prefix = {}) : prefix_(std::move(prefix)) {}

    void Add(ItemPackets& packets, const RtuItem& item, int64_t timeUs, PacketDirection direction);

private:
    void Write(ItemPackets& packets);

    const std::vector<unsigned char> prefix_;
    std::vector<unsigned char> packet_;  // empty, or the prefix and bytes gathered
    int64_t startUs_ = 0;
    PacketDirection direction_ = PacketDirectionUnknown;
};

class ItemPcapng : public ItemWriter {
public:
    // Packets go to out, on one interface of that name and line (its
    // description and speed, where known); where the items carry no times
    // (timed false) every packet has the time startUs.
    // party: what the program is on the line, so that what is not its own
    // came in; commentOutcomes: what became of each request it sent goes
    // into the request's comment.
    ItemPcapng(std::FILE* out, const std::string& interfaceName, const std::string& lineDescription, uint64_t lineSpeed,
               bool timed, int64_t startUs, ItemParty party = PartyListener, bool commentOutcomes = false)
        : packets_(out, LinkTypeUser0, interfaceName, lineDescription, lineSpeed, commentOutcomes),
          timed_(timed),
          startUs_(startUs),
          party_(party)
    {
    }

    void Write(const RtuItem& item, int64_t timeUs, const ItemPairing& pairing) override;
    void Outcome(const SendNote* notes, size_t count) override { packets_.Outcome(notes, count); }
    void Flush() override { packets_.Flush(); }
    void Finish() override { packets_.Release(); }

private:
    ItemPackets packets_;
    const bool timed_;
    const int64_t startUs_;
    const ItemParty party_;
    NoisePackets noise_;
};

#endif
