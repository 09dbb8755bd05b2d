/*
 * Writes items as pcapng packets. A frame becomes a packet at once, with its status and
 * description as comment, while noise is gathered by NoisePackets until its last piece comes or a
 * packet is full. Both take their direction from DirectionOfItem.
 */
#include "item_pcapng.h"

#include <algorithm>

#include "item_lines.h"
#include "number_text.h"

namespace {

constexpr char NoiseComment[] = "noise";

}  // namespace

PacketDirection DirectionOfItem(const RtuItem& item, bool sending)
{
    if (sending) return item.sent ? PacketDirectionOutbound : PacketDirectionInbound;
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
    if (item.status == RtuNoise) return noise_.Add(writer_, item, timeUs, DirectionOfItem(item, sending_));
    // The comment is the item's line: its status and description.
    char comment[RtuLongestStatusWord + 1 + RtuDescriptionCapacity + ResponseTextLength];
    char* end = PutChar(PutText(comment, RtuStatusWord(item.status)), ' ');
    end = WriteResponseTime(pairing, DescribeRtuItem(item, end));
    writer_.WritePacket(timeUs, item.bytes, item.count, DirectionOfItem(item, sending_), comment,
                        static_cast<size_t>(end - comment));
}

void NoisePackets::Write(PcapngWriter& writer)
{
    writer.WritePacket(startUs_, packet_.data(), packet_.size(), direction_, NoiseComment, sizeof NoiseComment - 1);
    packet_.clear();
}

void NoisePackets::Add(PcapngWriter& writer, const RtuItem& item, int64_t timeUs, PacketDirection direction)
{
    // Time and direction come from the opening piece and serve all packets of the run, those begun
    // later too.
    if (item.opens) {
        startUs_ = timeUs;
        direction_ = direction;
    }
    for (size_t at = 0; at < item.count;) {
        // Each new packet begins with prefix_, which counts toward NoisePacketBytes and so leaves
        // less room for the item's bytes.
        if (packet_.empty()) packet_ = prefix_;
        const size_t n = std::min(NoisePacketBytes - packet_.size(), item.count - at);
        packet_.insert(packet_.end(), item.bytes + at, item.bytes + at + n);
        at += n;
        if (packet_.size() == NoisePacketBytes) Write(writer);
    }
    // Where the run's end has just filled a packet, nothing is left to write.
    if (!item.continues && !packet_.empty()) Write(writer);
}
