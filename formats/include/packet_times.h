// How a capture file's packet times are read. A packet carries one time for
// all its bytes: this program's own files stamp each packet at its first
// byte, and a timing sniffer stamps it when its read returns, at its last.
// Which one a file holds shows in its times: under the right reading no
// packet starts before the bytes of the one before have gone out at the
// line's rate, and under the wrong one packets overlap wherever the sizes
// of two packets in a row differ by more than the silence between them.
// Platform-free; judges a bounded number of packets.
#ifndef DULMEX_FORMATS_PACKET_TIMES_H
#define DULMEX_FORMATS_PACKET_TIMES_H

#include <cstddef>
#include <cstdint>

enum PacketStamp { PacketStampUnknown, PacketStampFirst, PacketStampLast };

// A packet as the judgement sees it: its time and how many bytes it holds.
struct PacketSpan {
    int64_t timeUs;
    size_t count;
};

struct PacketTimesVerdict {
    PacketStamp stamp;
    // The times leave the line's character time for every byte, but for a
    // few packets (a sniffer's odd late stamp); where they do not, the line
    // must be faster than told.
    bool fits;
    // The character time to read the times at: the line's where they fit,
    // else the most they leave room for.
    int64_t characterUs;
};

// How many packets from a file's start are judged, held back before the
// first is read: 64, or fewer where they hold 64 KiB, so that memory stays
// flat. A reading shows at every frame a sniffer cuts in two (a full packet,
// then its shorter rest at once) and at every answer longer than its
// request that comes sooner than the difference; a polled bus has several
// of them in 64 packets, some 20 transactions. Where they show neither,
// the file cannot tell its stamps, and the last byte is taken.
constexpr size_t PacketTimesLookAhead = 64;
constexpr size_t PacketTimesLookAheadBytes = 1 << 16;

// Judges the packets, in file order, at the line's character time (0 for
// times of arrival: a line with no timing, every reading fits). told, where
// not PacketStampUnknown, is the reading (the file's own or the user's);
// else the times choose, the last byte where they cannot tell. No packets,
// or one, fit.
PacketTimesVerdict JudgePacketTimes(const PacketSpan* packets, size_t count, int64_t characterUs, PacketStamp told);

#endif
