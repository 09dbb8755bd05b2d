#include "packet_times.h"

#include <algorithm>
#include <vector>

namespace {

// Of the pairs of packets in a row, one in this many may overlap under a
// reading that still fits: a sniffer's read may return late now and then.
constexpr size_t OddPairShare = 16;

struct Reading {
    size_t misfits = 0;  // pairs overlapping by more than a character
    int64_t mostUs = 0;  // the most character time left room for, the odd pairs aside
};

// The pairs of packets in a row under a reading: the later packet's first
// byte must come at least a character after the earlier one's last, so
// the time between the stamps must hold the characters of the packet the
// stamps stand apart by (the later one's, stamped at last bytes; the
// earlier one's, at first bytes). A pair with the same time has no time
// of its own (a pcapng simple packet, a file written with no times) and
// tells nothing.
Reading Judge(const PacketSpan* packets, size_t count, int64_t characterUs, PacketStamp stamp, size_t odd)
{
    Reading reading;
    std::vector<int64_t> room;  // the character time each pair leaves room for
    const PacketSpan* before = nullptr;
    for (const PacketSpan* p = packets; p != packets + count; ++p) {
        if (!p->count) continue;
        if (before && p->timeUs != before->timeUs) {
            const int64_t apartUs = p->timeUs - before->timeUs;
            const int64_t units = static_cast<int64_t>(stamp == PacketStampLast ? p->count : before->count);
            if (apartUs < (units - 1) * characterUs) ++reading.misfits;
            room.push_back(apartUs < 0 ? 0 : apartUs / units);
        }
        before = p;
    }
    reading.mostUs = characterUs;
    if (room.size() > odd) {
        std::nth_element(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(odd), room.end());
        reading.mostUs = std::min(characterUs, room[odd]);
    }
    return reading;
}

size_t Pairs(const PacketSpan* packets, size_t count)
{
    size_t pairs = 0;
    const PacketSpan* before = nullptr;
    for (const PacketSpan* p = packets; p != packets + count; ++p) {
        if (!p->count) continue;
        pairs += before && p->timeUs != before->timeUs;
        before = p;
    }
    return pairs;
}

}  // namespace

PacketTimesVerdict JudgePacketTimes(const PacketSpan* packets, size_t count, int64_t characterUs, PacketStamp told)
{
    if (characterUs <= 0) return { told != PacketStampUnknown ? told : PacketStampLast, true, 0 };
    const size_t odd = Pairs(packets, count) / OddPairShare;
    const Reading last = Judge(packets, count, characterUs, PacketStampLast, odd);
    const Reading first = Judge(packets, count, characterUs, PacketStampFirst, odd);
    const bool lastFits = last.misfits <= odd, firstFits = first.misfits <= odd;
    PacketStamp stamp = told;
    if (stamp == PacketStampUnknown) {
        if (lastFits && firstFits)
            stamp = first.misfits < last.misfits ? PacketStampFirst : PacketStampLast;
        else if (lastFits || firstFits)
            stamp = lastFits ? PacketStampLast : PacketStampFirst;
        else  // neither: the one that leaves more room
            stamp = first.mostUs > last.mostUs ? PacketStampFirst : PacketStampLast;
    }
    const Reading& chosen = stamp == PacketStampFirst ? first : last;
    const bool fits = chosen.misfits <= odd;
    return { stamp, fits, fits ? characterUs : chosen.mostUs };
}
