/*
 * Writes items as capture packets, with the status and description of each frame as the packet's
 * comment. ItemPcapng::Write hands noise to NoisePackets, which gathers its pieces into packets of
 * bounded size, and other items straight to ItemPackets. That passes packets on at once unless
 * outcomes are to be commented: then a sent request, and whatever follows it, is held until
 * Outcome adds its notes or Release is called.
 */
#include "item_pcapng.h"

#include <algorithm>

#include "item_lines.h"
#include "number_text.h"

namespace {

constexpr char NoiseComment[] = "noise";

}  // namespace

PacketDirection DirectionOfItem(const RtuItem& item, ItemParty party)
{
    if (party != PartyListener) return item.sent ? PacketDirectionOutbound : PacketDirectionInbound;
    // A listener sends nothing itself, so the role decides, and only for a frame whose status is
    // RtuOk.
    if (item.status != RtuOk) return PacketDirectionUnknown;
    switch (item.role) {
    case RtuRequest: return PacketDirectionOutbound;
    case RtuAnswer:
    case RtuExceptionAnswer: return PacketDirectionInbound;
    case RtuOtherFunction: break;
    }
    return PacketDirectionUnknown;
}

void ItemPcapng::Write(const RtuItem& item, int64_t timeUs, const ItemPairing& pairing)
{
    if (!timed_) timeUs = startUs_;
    if (item.status == RtuNoise) return noise_.Add(packets_, item, timeUs, DirectionOfItem(item, party_));
    // The comment is the item's line less its bytes, which the packet is:
    // its status and description.
    char comment[RtuLongestStatusWord + 1 + ItemDescriptionRoom];
    const char* end = WriteItemDescription(item, pairing, PutChar(PutText(comment, RtuStatusWord(item.status)), ' '));
    packets_.Write(timeUs, item.bytes, item.count, DirectionOfItem(item, party_), comment,
                   static_cast<size_t>(end - comment), item.sent && party_ == PartyMaster);
}

void ItemPackets::Write(int64_t timeUs, const unsigned char* bytes, size_t count, uint32_t flags, const char* comment,
                        size_t commentLength, bool sentRequest)
{
    // Once a request is held, later packets wait behind it, so the writer gets them all in the
    // order they came.
    if (!commentOutcomes_ || (!sentRequest && held_.empty()))
        return writer_.WritePacket(timeUs, bytes, count, flags, comment, commentLength);
    // The index the request gets when pushed below. A second request before any outcome takes over
    // the notes from the first.
    if (sentRequest) request_ = held_.size();
    held_.push_back({ timeUs, std::vector<unsigned char>(bytes, bytes + count), flags, std::string(comment, commentLength) });
}

void ItemPackets::Outcome(const SendNote* notes, size_t count)
{
    if (held_.empty()) return;
    for (size_t i = 0; i < count; ++i) held_[request_].comment += "; " + notes[i].text;
    Release();
}

void ItemPackets::Release()
{
    for (const Held& packet : held_)
        writer_.WritePacket(packet.timeUs, packet.bytes.data(), packet.bytes.size(), packet.flags,
                            packet.comment.data(), packet.comment.size());
    held_.clear();
}

void NoisePackets::Write(ItemPackets& packets)
{
    packets.Write(startUs_, packet_.data(), packet_.size(), direction_, NoiseComment, sizeof NoiseComment - 1);
    packet_.clear();
}

void NoisePackets::Add(ItemPackets& packets, const RtuItem& item, int64_t timeUs, PacketDirection direction)
{
    if (item.opens) {
        startUs_ = timeUs;
        direction_ = direction;
    }
    for (size_t at = 0; at < item.count;) {
        // The prefix counts toward NoisePacketBytes and must be shorter than it, or the loop would
        // find no room for a byte.
        if (packet_.empty()) packet_ = prefix_;
        const size_t n = std::min(NoisePacketBytes - packet_.size(), item.count - at);
        packet_.insert(packet_.end(), item.bytes + at, item.bytes + at + n);
        at += n;
        if (packet_.size() == NoisePacketBytes) Write(packets);
    }
    // Bytes that exactly filled a packet were written in the loop, so nothing is left here and no
    // empty packet follows.
    if (!item.continues && !packet_.empty()) Write(packets);
}
