/*
 * Reads pcap and pcapng captures one packet at a time, and writes pcapng. The reader keeps a
 * stretch of the source in held_: Need fetches bytes, U16 and U32 read them relative to start_,
 * and Consume steps past them, while offset_ keeps the place in the file for reports of damage.
 * The first call of Next tells the format by its magic number. A packet points into the reader's
 * own storage, so it must be used before the next call. The writer builds blocks in block_ and
 * passes them to the FILE in large pieces.
 */
#include "capture_file.h"

#include <cmath>
#include <cstring>

#include "byte_order.h"

namespace {

constexpr uint32_t PcapMicroseconds = 0xA1B2C3D4;
constexpr uint32_t PcapNanoseconds = 0xA1B23C4D;
// The swapped forms are what a little-endian load gives for a file written high byte first.
constexpr uint32_t PcapMicrosecondsSwapped = 0xD4C3B2A1;
constexpr uint32_t PcapNanosecondsSwapped = 0x4D3CB2A1;
constexpr size_t PcapFileHeader = 24;
// Seconds, fraction, captured length and original length, four bytes each.
constexpr size_t PcapRecordHeader = 16;

// pcapng block types, and the byte-order magic of a section header.
constexpr uint32_t SectionHeaderBlock = 0x0A0D0D0A;
constexpr uint32_t InterfaceBlock = 1;
constexpr uint32_t ObsoletePacketBlock = 2;
constexpr uint32_t SimplePacketBlock = 3;
constexpr uint32_t EnhancedPacketBlock = 6;
constexpr uint32_t ByteOrderMagic = 0x1A2B3C4D;
constexpr uint32_t ByteOrderMagicSwapped = 0x4D3C2B1A;
// Options: the end, a comment, the section's application, an interface's
// name, description, speed and time resolution, and a packet's flags.
constexpr uint16_t OptionEnd = 0;
constexpr uint16_t OptionComment = 1;
constexpr uint16_t OptionApplication = 4;
constexpr uint16_t OptionInterfaceName = 2;
constexpr uint16_t OptionInterfaceDescription = 3;
constexpr uint16_t OptionInterfaceSpeed = 8;
constexpr uint16_t OptionTimeResolution = 9;
// Option codes have a meaning only within their kind of block: 2 is a name in an interface block
// and flags in a packet block.
constexpr uint16_t OptionPacketFlags = 2;

// A block holds at most a packet, its headers and room for options.
constexpr size_t MaxBlock = CaptureMaxPacket + 65536;
constexpr size_t ReadChunk = 1 << 16;

std::string Hex32(uint32_t v)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

}  // namespace

// Makes count bytes available from start_, or returns false when the source ends first. It may
// move or reallocate held_, so pointers into it do not outlast a call; offsets relative to start_
// do.
bool CaptureFileReader::Need(size_t count)
{
    if (held_.size() - start_ >= count) return true;
    if (start_) {
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    while (held_.size() < count) {
        const size_t have = held_.size();
        held_.resize(have + ReadChunk);
        const size_t got = source_.Read(held_.data() + have, ReadChunk);
        // A read may bring less than a chunk, so the size is cut back to what came; only a read of
        // nothing counts as the end.
        held_.resize(have + got);
        if (got == 0) return false;
    }
    return true;
}

// Only moves the position: the bytes stay in held_ until a later Need drops them. That is why a
// packet's bytes can still be used after its record is consumed. At least count bytes must be
// held.
void CaptureFileReader::Consume(size_t count)
{
    start_ += count;
    offset_ += count;
}

// Returns false so that a caller can record the damage and give up in one statement.
bool CaptureFileReader::Fail(unsigned long long at, const std::string& what)
{
    damage_ = what;
    damageAt_ = at;
    return false;
}

// at counts from start_, and a Need must have covered at + 4 bytes. The load is chosen by the
// file's byte order, not the processor's.
uint32_t CaptureFileReader::U32(size_t at) const
{
    const unsigned char* b = &held_[start_ + at];
    return swapped_ ? LoadBig32(b) : LoadLittle32(b);
}

uint16_t CaptureFileReader::U16(size_t at) const
{
    const unsigned char* b = &held_[start_ + at];
    return static_cast<uint16_t>(swapped_ ? LoadBig16(b) : LoadLittle16(b));
}

bool CaptureFileReader::Start()
{
    begun_ = true;
    if (!Need(4)) return Fail(0, "no pcap or pcapng header");
    swapped_ = false;
    const uint32_t magic = U32(0);
    // This type reads the same in both byte orders, so it is recognized before the order is known.
    // The block is left unconsumed, for NextPcapng to read as its first.
    if (magic == SectionHeaderBlock) {
        pcapng_ = true;
        return true;
    }
    if (magic != PcapMicroseconds && magic != PcapNanoseconds && magic != PcapMicrosecondsSwapped &&
        magic != PcapNanosecondsSwapped)
        return Fail(0, "not a pcap or pcapng file (magic number " + Hex32(magic) + ")");
    swapped_ = magic == PcapMicrosecondsSwapped || magic == PcapNanosecondsSwapped;
    nanoseconds_ = magic == PcapNanoseconds || magic == PcapNanosecondsSwapped;
    if (!Need(PcapFileHeader)) return Fail(0, "the file header is cut short");
    pcapSnapLength_ = U32(16);
    pcapLinkType_ = U32(20) & 0x0FFFFFFF;  // the upper bits tell of frame check sequences
    Consume(PcapFileHeader);
    return true;
}

bool CaptureFileReader::Next(CapturedPacket& packet)
{
    if (Damaged()) return false;
    if (!begun_ && !Start()) return false;
    return pcapng_ ? NextPcapng(packet) : NextPcap(packet);
}

bool CaptureFileReader::NextPcap(CapturedPacket& packet)
{
    const unsigned long long at = offset_;
    if (!Need(1)) return false;  // the end, between records
    if (!Need(PcapRecordHeader)) return Fail(at, "a packet record's header is cut short");
    const uint32_t length = U32(8);
    // Tested before Need, so that a damaged length cannot make held_ grow by gigabytes.
    if (length > CaptureMaxPacket) return Fail(at, "a packet record claims " + std::to_string(length) + " bytes");
    if (!Need(PcapRecordHeader + length)) return Fail(at, "a packet record is cut short");
    const int64_t seconds = U32(0);
    const int64_t fraction = U32(4);
    packet.linkType = pcapLinkType_;
    packet.lineSpeed = 0;
    packet.lineDescription = &noDescription_;
    packet.application = &noDescription_;
    packet.comment = {};
    packet.flags = 0;
    // Nanoseconds are cut to microseconds: a fraction of 123456789 becomes 123456. The product is
    // made in 64 bits, where any 32-bit count of seconds fits.
    packet.timeUs = seconds * 1000000 + (nanoseconds_ ? fraction / 1000 : fraction);
    packet.bytes = &held_[start_ + PcapRecordHeader];
    packet.count = length;
    Consume(PcapRecordHeader + length);
    return true;
}

// Must run before the block's length is read, since the magic found here decides the byte order of
// that length and of all that follows in the section.
bool CaptureFileReader::ReadSectionHeader(unsigned long long at)
{
    if (!Need(12)) return Fail(at, "a section header is cut short");
    swapped_ = false;
    const uint32_t magic = U32(8);
    if (magic == ByteOrderMagicSwapped)
        swapped_ = true;
    else if (magic != ByteOrderMagic)
        return Fail(at, "a section header has no byte-order magic");
    // Packets name interfaces by their number within the section, so the numbering starts again
    // from 0.
    interfaces_.clear();
    application_.clear();
    return true;
}

void CaptureFileReader::ReadSectionOptions(size_t length)
{
    // After the magic, the version and the section's length; an option
    // that runs past the block ends them.
    for (size_t option = 24; option + 4 <= length - 4;) {
        const uint16_t code = U16(option);
        const size_t size = U16(option + 2);
        if (code == OptionEnd || option + 4 + size > length - 4) return;
        if (code == OptionApplication)
            application_.assign(reinterpret_cast<const char*>(&held_[start_ + option + 4]), size);
        // Values are padded to a multiple of four, which their size does not include: one of 5
        // bytes takes 4 + 8 = 12.
        option += 4 + ((size + 3) & ~size_t(3));
    }
}

int64_t CaptureFileReader::PcapngTime(const Interface& interface, uint64_t stamp) const
{
    // Microseconds, the default, are taken as they are, with no rounding through floating point.
    // Stamps from 2^63 up would turn negative, so they go on to the limit below.
    if (!interface.binaryResolution && interface.resolution == 6 && stamp < (uint64_t(1) << 63))
        return static_cast<int64_t>(stamp);
    // Resolution 10 in binary means units of 2^-10 s, so stamp 1536 is 1.5 s; resolution 9 in
    // decimal means nanoseconds.
    const long double seconds = interface.binaryResolution
                                    ? std::ldexp(static_cast<long double>(stamp), -static_cast<int>(interface.resolution))
                                    : static_cast<long double>(stamp) / std::pow(10.0L, interface.resolution);
    // A stamp no clock could give, in a damaged or hostile file, stays a
    // number rather than overflowing.
    const long double us = seconds * 1e6L;
    // Just below the largest int64_t, as converting a larger floating value would be undefined.
    constexpr long double Most = 9.2e18L;
    return us >= Most ? static_cast<int64_t>(Most) : static_cast<int64_t>(us);
}

// Of several comments the first is kept, of several flags the last. The comment is a view into
// held_ and lives no longer than the packet's bytes.
void CaptureFileReader::ReadPacketOptions(size_t option, size_t end, CapturedPacket& packet) const
{
    packet.comment = {};
    packet.flags = 0;
    bool commented = false;
    // An option that runs past the block ends them: the packet stays whole.
    for (; option + 4 <= end;) {
        const uint16_t code = U16(option);
        const size_t size = U16(option + 2);
        if (code == OptionEnd || option + 4 + size > end) return;
        if (code == OptionComment && !commented) {
            packet.comment = std::string_view(reinterpret_cast<const char*>(&held_[start_ + option + 4]), size);
            commented = true;
        }
        if (code == OptionPacketFlags && size == 4) packet.flags = U32(option + 4);
        option += 4 + ((size + 3) & ~size_t(3));
    }
}

// Goes through blocks until one yields a packet. Section and interface blocks only update the
// reader's state and are consumed at the foot of the loop; the packet readers consume their own
// block before returning.
bool CaptureFileReader::NextPcapng(CapturedPacket& packet)
{
    for (;;) {
        const unsigned long long at = offset_;
        if (!Need(1)) return false;  // the end, between blocks
        if (!Need(8)) return Fail(at, "a block's header is cut short");
        const uint32_t type = U32(0);
        if (type == SectionHeaderBlock && !ReadSectionHeader(at)) return false;
        const uint32_t length = U32(4);
        // 12 bytes are the type and the two lengths, the least a block can be. The option loops
        // rely on this when they subtract 4 from length.
        if (length < 12 || length % 4) return Fail(at, "a block claims a length of " + std::to_string(length));
        if (length > MaxBlock)
            return Fail(at, "a block claims " + std::to_string(length) + " bytes, more than a packet can hold");
        // From here the whole block is held, so the readers below can use offsets up to length
        // without asking for more.
        if (!Need(length)) return Fail(at, "a block is cut short");
        if (U32(length - 4) != length) return Fail(at, "a block's two lengths differ");

        switch (type) {
        case SectionHeaderBlock: ReadSectionOptions(length); break;
        case InterfaceBlock:
            if (!ReadInterfaceBlock(at, length)) return false;
            break;
        case EnhancedPacketBlock:
        case ObsoletePacketBlock: return ReadPacketBlock(at, type, length, packet);
        case SimplePacketBlock: return ReadSimplePacketBlock(at, length, packet);
        default:
            break;  // blocks of no concern here
        }
        Consume(length);
    }
}

bool CaptureFileReader::ReadInterfaceBlock(unsigned long long at, uint32_t length)
{
    if (length < 20) return Fail(at, "an interface block is too short");
    // Without options the time resolution is 10^-6 s and the speed 0, for not told.
    Interface interface = { U16(8), U32(12), false, 6, 0, {} };
    for (size_t option = 16; option + 4 <= length - 4;) {
        const uint16_t code = U16(option);
        const size_t size = U16(option + 2);
        if (code == OptionEnd) break;
        // Here an overrun is damage, unlike in the other blocks: a resolution lost with it would
        // give the interface's packets wrong times.
        if (option + 4 + size > length - 4) return Fail(at, "an interface option runs past its block");
        if (code == OptionTimeResolution && size >= 1) {
            const unsigned char v = held_[start_ + option + 4];
            // The top bit chooses powers of two over powers of ten: 0x09 is 10^-9 s, 0x8A is 2^-10
            // s.
            interface.binaryResolution = v & 0x80;
            interface.resolution = v & 0x7F;
        }
        // The 64-bit speed is read as two halves; the high one comes first only in a big-endian
        // section.
        if (code == OptionInterfaceSpeed && size == 8)
            interface.speed = swapped_ ? uint64_t(U32(option + 4)) << 32 | U32(option + 8)
                                       : uint64_t(U32(option + 8)) << 32 | U32(option + 4);
        if (code == OptionInterfaceDescription)
            interface.description.assign(reinterpret_cast<const char*>(&held_[start_ + option + 4]), size);
        option += 4 + ((size + 3) & ~size_t(3));
    }
    // The place in the vector is the number by which packets name the interface. Growing it may
    // move the descriptions that an earlier packet points to.
    interfaces_.push_back(interface);
    return true;
}

// Hands out pointers, not copies. The time, comment and flags are left for the caller to fill in.
void CaptureFileReader::TakePacket(const Interface& interface, size_t offset, size_t count, CapturedPacket& packet)
{
    packet.linkType = interface.linkType;
    packet.lineSpeed = interface.speed;
    packet.lineDescription = &interface.description;
    packet.application = &application_;
    packet.bytes = &held_[start_ + offset];
    packet.count = count;
}

bool CaptureFileReader::ReadPacketBlock(unsigned long long at, uint32_t type, uint32_t length, CapturedPacket& packet)
{
    if (length < 32) return Fail(at, "a packet block is too short");
    // The obsolete block has a 16-bit interface number with a drop count behind it, where the
    // enhanced one has 32 bits.
    const uint32_t id = type == EnhancedPacketBlock ? U32(8) : U16(8);
    if (id >= interfaces_.size())
        return Fail(at, "a packet names interface " + std::to_string(id) + ", which no block described");
    const uint32_t captured = U32(20);
    if (captured > length - 32) return Fail(at, "a packet runs past its block");
    // The high half comes first in either byte order; only the bytes within each half follow the
    // section's.
    const uint64_t stamp = uint64_t(U32(12)) << 32 | U32(16);
    TakePacket(interfaces_[id], 28, captured, packet);
    packet.timeUs = PcapngTime(interfaces_[id], stamp);
    // Options begin after the padded packet: 5 captured bytes put them at 28 + 8 = 36.
    ReadPacketOptions(28 + ((captured + 3) & ~uint32_t(3)), length - 4, packet);
    lastTimeUs_ = packet.timeUs;
    Consume(length);
    return true;
}

bool CaptureFileReader::ReadSimplePacketBlock(unsigned long long at, uint32_t length, CapturedPacket& packet)
{
    if (length < 16) return Fail(at, "a simple packet block is too short");
    if (interfaces_.empty()) return Fail(at, "a packet names interface 0, which no block described");
    // This is the packet's original length; the block does not store how much was captured. That
    // is the least of this, the room in the block and the snapshot length: 1500 with a snapshot
    // length of 64 gives 64.
    size_t captured = U32(8);
    if (captured > length - 16) captured = length - 16;
    if (interfaces_[0].snapLength && captured > interfaces_[0].snapLength) captured = interfaces_[0].snapLength;
    TakePacket(interfaces_[0], 12, captured, packet);
    // A simple packet carries no time: that of the packet before.
    packet.timeUs = lastTimeUs_;
    packet.comment = {};
    packet.flags = 0;
    Consume(length);
    return true;
}

namespace {

// Gathered packets are written once this many bytes are waiting.
constexpr size_t WriteAt = 1 << 16;

size_t Padded(size_t count)
{
    return (count + 3) & ~size_t(3);
}

// Returns the position after the padding. The padding is zeroed because block_ is reused and may
// hold bytes of earlier packets there.
unsigned char* StorePadded(unsigned char* at, const void* data, size_t count)
{
    if (count) std::memcpy(at, data, count);
    std::memset(at + count, 0, Padded(count) - count);
    return at + Padded(count);
}

// The stored size is the one without padding, in 16 bits, so count must fit them.
unsigned char* StoreOption(unsigned char* at, uint16_t code, const void* data, size_t count)
{
    at = StoreLittle16(at, code);
    at = StoreLittle16(at, static_cast<unsigned>(count));
    return StorePadded(at, data, count);
}

// A block's type and length at its start, and its length again at its end.
unsigned char* EndBlock(unsigned char* start, unsigned char* end, uint32_t type)
{
    // The 4 are the closing length, not yet written. Callers leave the first 8 bytes of the block
    // free for the type and length stored here.
    const uint32_t length = static_cast<uint32_t>(end - start + 4);
    StoreLittle32(start, type);
    StoreLittle32(start + 4, length);
    return StoreLittle32(end, length);
}

}  // namespace

// Only makes room; the caller adds to used_ when its block is complete. Growing may move block_,
// so pointers from an earlier call are no longer good.
unsigned char* PcapngWriter::Room(size_t count)
{
    if (used_ + count > block_.size()) block_.resize(used_ + count + WriteAt);
    return block_.data() + used_;
}

void PcapngWriter::Write()
{
    if (used_) std::fwrite(block_.data(), 1, used_, out_);
    used_ = 0;
}

PcapngWriter::PcapngWriter(std::FILE* out, unsigned linkType, const std::string& interfaceName,
                           const std::string& lineDescription, uint64_t lineSpeed)
    : out_(out)
{
    constexpr size_t applicationLength = sizeof ProgramVersion - 1;
    unsigned char* start = Room(28 + 4 + Padded(applicationLength) + 4);
    unsigned char* at = StoreLittle32(start + 8, ByteOrderMagic);
    at = StoreLittle16(at, 1);  // version 1.0
    at = StoreLittle16(at, 0);
    at = StoreLittle32(at, 0xFFFFFFFF);  // the section's length: not told
    at = StoreLittle32(at, 0xFFFFFFFF);
    at = StoreOption(at, OptionApplication, ProgramVersion, applicationLength);
    at = StoreLittle32(at, OptionEnd);
    // Has to come before the next Room, which would otherwise hand out the same place again.
    used_ += static_cast<size_t>(EndBlock(start, at, SectionHeaderBlock) - start);

    start = Room(32 + Padded(interfaceName.size()) + 4 + Padded(lineDescription.size()) + 12);
    at = StoreLittle16(start + 8, linkType);
    at = StoreLittle16(at, 0);
    at = StoreLittle32(at, 0);  // no snapshot length
    at = StoreOption(at, OptionInterfaceName, interfaceName.data(), interfaceName.size());
    const unsigned char microseconds = 6;
    at = StoreOption(at, OptionTimeResolution, &microseconds, 1);
    if (!lineDescription.empty())
        at = StoreOption(at, OptionInterfaceDescription, lineDescription.data(), lineDescription.size());
    if (lineSpeed) {
        unsigned char speed[8];
        // Low half first, which makes the two stores one little-endian 64-bit number.
        StoreLittle32(StoreLittle32(speed, static_cast<uint32_t>(lineSpeed)), static_cast<uint32_t>(lineSpeed >> 32));
        at = StoreOption(at, OptionInterfaceSpeed, speed, 8);
    }
    at = StoreLittle32(at, OptionEnd);
    used_ += static_cast<size_t>(EndBlock(start, at, InterfaceBlock) - start);
}

void PcapngWriter::WritePacket(int64_t timeUs, const unsigned char* bytes, size_t count, uint32_t flags,
                               const char* comment, size_t commentLength)
{
    // The interface block declared microseconds, so the time needs no scaling.
    const uint64_t stamp = static_cast<uint64_t>(timeUs);
    unsigned char* const start = Room(28 + Padded(count) + 4 + Padded(commentLength) + 8 + 4 + 4);
    unsigned char* at = StoreLittle32(start + 8, 0);  // the interface
    at = StoreLittle32(at, static_cast<uint32_t>(stamp >> 32));
    at = StoreLittle32(at, static_cast<uint32_t>(stamp));
    at = StoreLittle32(at, static_cast<uint32_t>(count));
    at = StoreLittle32(at, static_cast<uint32_t>(count));
    at = StorePadded(at, bytes, count);
    if (commentLength) at = StoreOption(at, OptionComment, comment, commentLength);
    // Zero flags are left out, and the reader gives 0 where the option is absent.
    if (flags) {
        unsigned char word[4];
        StoreLittle32(word, flags);
        at = StoreOption(at, OptionPacketFlags, word, 4);
    }
    at = StoreLittle32(at, OptionEnd);
    used_ += static_cast<size_t>(EndBlock(start, at, EnhancedPacketBlock) - start);
    // Smaller amounts stay in block_ until more packets come or Write is called.
    if (used_ >= WriteAt) Write();
}
