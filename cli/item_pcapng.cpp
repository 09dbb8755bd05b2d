#include "item_pcapng.h"

#include <algorithm>

#include "item_lines.h"
#include "number_text.h"

namespace {

// The longest noise packet; a longer run goes on in the next.
constexpr size_t NoisePacket = 65536;
constexpr char NoiseComment[] = "noise";

}  // namespace

PacketDirection DirectionOfItem(const RtuItem& item, bool sending)
{
    if (sending) return item.status == RtuOk && item.role == RtuRequest ? PacketDirectionOutbound : PacketDirectionInbound;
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
    if (item.status == RtuNoise) return WriteNoise(item, timeUs);
    // The comment is the item's line: its status and description.
    char comment[RtuLongestStatusWord + 1 + RtuDescriptionCapacity + ResponseTextLength];
    char* end = PutChar(PutText(comment, RtuStatusWord(item.status)), ' ');
    end = WriteResponseTime(pairing, DescribeRtuItem(item, end));
    writer_.WritePacket(timeUs, item.bytes, item.count, DirectionOfItem(item, sending_), comment,
                        static_cast<size_t>(end - comment));
}

void ItemPcapng::WriteNoise(const RtuItem& item, int64_t timeUs)
{
    if (item.opens) noiseUs_ = timeUs;
    for (size_t at = 0; at < item.count;) {
        const size_t n = std::min(NoisePacket - noise_.size(), item.count - at);
        noise_.insert(noise_.end(), item.bytes + at, item.bytes + at + n);
        at += n;
        if (noise_.size() == NoisePacket) {
            writer_.WritePacket(noiseUs_, noise_.data(), noise_.size(), DirectionOfItem(item, sending_), NoiseComment,
                                sizeof NoiseComment - 1);
            noise_.clear();
        }
    }
    if (!item.continues && !noise_.empty()) {
        writer_.WritePacket(noiseUs_, noise_.data(), noise_.size(), DirectionOfItem(item, sending_), NoiseComment,
                            sizeof NoiseComment - 1);
        noise_.clear();
    }
}
