#include "item_wireshark.h"

#include <cstring>

#include "item_lines.h"
#include "item_pcapng.h"
#include "wireshark_packets.h"

namespace {

// Which side of Modbus/TCP a frame is on: a request's where it is one, or
// where nothing tells that it answers. A master's own frames are its
// requests and the rest answers; a slave's own are its answers, and of the
// rest, its role tells.
ModbusTcpSide SideOf(const RtuItem& item, const ItemPairing& pairing, PacketDirection direction, ItemParty party)
{
    switch (direction) {
    case PacketDirectionOutbound: return party == PartySlave ? ModbusTcpAnswer : ModbusTcpRequest;
    case PacketDirectionInbound:
        if (party != PartySlave) return ModbusTcpAnswer;
        break;
    case PacketDirectionUnknown: break;
    }
    switch (item.role) {
    case RtuRequest: return ModbusTcpRequest;
    case RtuAnswer:
    case RtuExceptionAnswer: return ModbusTcpAnswer;
    case RtuOtherFunction: break;
    }
    return pairing.answers ? ModbusTcpAnswer : ModbusTcpRequest;
}

std::vector<unsigned char> NoiseTags()
{
    std::vector<unsigned char> tags(NoiseTagsLength);
    PutNoiseTags(tags.data());
    return tags;
}

}  // namespace

ItemWireshark::ItemWireshark(std::FILE* out, const std::string& interfaceName, const std::string& lineDescription,
                             uint64_t lineSpeed, bool timed, int64_t startUs, ItemParty party, bool commentOutcomes)
    : packets_(out, LinkTypeExportedPdu, interfaceName, lineDescription, lineSpeed, commentOutcomes),
      timed_(timed),
      startUs_(startUs),
      party_(party),
      noise_(NoiseTags())
{
}

// Ids run from 1 and wrap past 0, which no frame gets.
uint16_t ItemWireshark::NextTransaction()
{
    if (++lastTransaction_ == 0) lastTransaction_ = 1;
    return lastTransaction_;
}

void ItemWireshark::Write(const RtuItem& item, int64_t timeUs, const ItemPairing& pairing)
{
    if (!timed_) timeUs = startUs_;
    if (item.status == RtuNoise) return noise_.Add(packets_, item, timeUs, DirectionOfItem(item, party_));

    const PacketDirection direction = DirectionOfItem(item, party_);
    const ModbusTcpSide side = SideOf(item, pairing, direction, party_);
    unsigned char packet[ModbusTcpPacketRoom];
    size_t length = 0;
    if (item.mbap && !item.mbap->fault.empty()) {
        // A faulty ADU of Modbus/TCP as it came, for the dissector to tell.
        length = PutModbusTcpBytes(item.bytes, item.count, side, packet);
    } else if (item.mbap) {
        // Modbus/TCP's own ADU, with the id it carried.
        length = PutModbusTcpPacket(item.bytes, item.count, item.mbap->header.transaction, side, packet);
    } else {
        // An answer paired with its request takes the request's id; every
        // other frame an id of its own, so that Wireshark pairs no more than
        // the transactions did. A frame of an unlisted function may be the
        // request its exception answers.
        const bool paired = pairing.answers && item.status == RtuOk;
        const uint16_t transaction =
            !paired ? NextTransaction() : pairing.unlisted ? unlistedTransaction_ : requestTransaction_;
        // A slave's own frames answer; a master's are its requests.
        const bool ownAnswer = item.sent && party_ == PartySlave;
        if (item.status == RtuOk && (item.role == RtuRequest || item.sent) && !ownAnswer) requestTransaction_ = transaction;
        if (item.status == RtuOk && item.role == RtuOtherFunction) unlistedTransaction_ = transaction;
        length = PutModbusTcpPacket(item.bytes, item.count, transaction, side, packet);
    }
    char comment[ItemTextRoom(RtuMaxFrame)];
    const char* end = WriteItemText(item, pairing, comment);
    const uint32_t flags = direction | (item.status == RtuBad ? PacketCrcError : 0);
    packets_.Write(timeUs, packet, length, flags, comment, static_cast<size_t>(end - comment),
                   item.sent && party_ == PartyMaster);
}

bool RtuBytesOfWiresharkPacket(const WiresharkPacket& carried, std::string_view comment, unsigned char* frame,
                               const unsigned char*& bytes, size_t& count)
{
    switch (carried.kind) {
    case WiresharkFrame: {
        bytes = frame;
        // The comment's bytes, where they are the packet's frame with a CRC
        // of its own (those of a Modbus/TCP item's line carry none).
        const size_t body = carried.count - MbapLengthEnd;
        count = ItemTextBytes(comment, frame);
        if (count != body + MbapFrameCrcBytes || std::memcmp(frame, carried.payload + MbapLengthEnd, body) != 0)
            count = RtuFrameOfPacket(carried, frame);
        return true;
    }
    case WiresharkNoise:
        bytes = carried.payload;
        count = carried.count;
        return true;
    case WiresharkOther: break;
    }
    return false;
}
