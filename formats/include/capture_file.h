// Capture files as Wireshark and serial sniffers write them: a reader of pcap
// (either byte order, microsecond or nanosecond times) and of pcapng (several
// sections and interfaces, enhanced and simple packet blocks, interface time
// resolutions, unknown blocks skipped), told apart by their magic numbers;
// and a writer of pcapng, each packet with its time, its direction and a
// comment. Platform-free; the reader reads through a given source and never
// allocates on a length the file claims beyond what a packet can hold.
#ifndef DULMEX_FORMATS_CAPTURE_FILE_H
#define DULMEX_FORMATS_CAPTURE_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Link types of the packets RTU bytes travel in: the user link types
// (LINKTYPE_USER0 to LINKTYPE_USER15), as serial sniffers write them.
constexpr unsigned LinkTypeUser0 = 147;
constexpr unsigned LinkTypeUser15 = 162;
inline bool IsUserLinkType(unsigned linkType) { return linkType >= LinkTypeUser0 && linkType <= LinkTypeUser15; }

// This program's name and version, as --version prints it and as the
// section header of the pcapng it writes names its application.
constexpr char ProgramName[] = "dulmex-crc";
constexpr char ProgramVersion[] = "dulmex-crc V1.0";

// The largest packet read: pcap's largest snapshot length.
constexpr size_t CaptureMaxPacket = 262144;

class ByteSource {
public:
    // Reads up to room bytes; 0 at the end.
    virtual size_t Read(unsigned char* bytes, size_t room) = 0;

protected:
    ~ByteSource() = default;
};

struct CapturedPacket {
    unsigned linkType;
    int64_t timeUs;  // microseconds since 1970
    const unsigned char* bytes;
    size_t count;
    // What a pcapng's interface block tells of the line: its speed in bits
    // a second (if_speed, 0 where untold) and its description (if_description,
    // empty where untold); nothing for pcap.
    uint64_t lineSpeed;
    const std::string* lineDescription;
    // The program that wrote a pcapng's section (shb_userappl), empty where
    // untold and for pcap.
    const std::string* application;
    // A pcapng packet's comment (its first) and flags word (direction and
    // errors), empty and 0 where it has none.
    std::string_view comment;
    uint32_t flags;
};

class CaptureFileReader {
public:
    explicit CaptureFileReader(ByteSource& source) : source_(source) {}

    // The next packet, valid until the next call; false at the end of the
    // file, or where it is damaged (Damaged() then says so).
    bool Next(CapturedPacket& packet);

    bool Damaged() const { return !damage_.empty(); }
    // What is wrong ("a packet block claims 4294967295 bytes") and the byte
    // of the file where the faulty block or record starts.
    const std::string& Damage() const { return damage_; }
    unsigned long long DamageAt() const { return damageAt_; }

private:
    struct Interface {
        unsigned linkType;
        unsigned snapLength;
        bool binaryResolution;  // 2^-n seconds, else 10^-n
        unsigned resolution;    // n
        uint64_t speed;
        std::string description;
    };

    bool Need(size_t count);
    bool Fail(unsigned long long at, const std::string& what);
    bool Start();
    bool NextPcap(CapturedPacket& packet);
    bool NextPcapng(CapturedPacket& packet);
    bool ReadInterfaceBlock(unsigned long long at, uint32_t length);
    bool ReadPacketBlock(unsigned long long at, uint32_t type, uint32_t length, CapturedPacket& packet);
    bool ReadSimplePacketBlock(unsigned long long at, uint32_t length, CapturedPacket& packet);
    void TakePacket(const Interface& interface, size_t offset, size_t count, CapturedPacket& packet);
    bool ReadSectionHeader(unsigned long long at);
    void ReadSectionOptions(size_t length);
    uint32_t U32(size_t at) const;
    uint16_t U16(size_t at) const;
    void Consume(size_t count);
    int64_t PcapngTime(const Interface& interface, uint64_t stamp) const;
    void ReadPacketOptions(size_t option, size_t end, CapturedPacket& packet) const;

    ByteSource& source_;
    std::vector<unsigned char> held_;  // read and not yet consumed, from start_
    size_t start_ = 0;
    unsigned long long offset_ = 0;    // of held_[start_] in the file
    bool begun_ = false;
    bool pcapng_ = false;
    bool swapped_ = false;
    bool nanoseconds_ = false;
    unsigned pcapLinkType_ = 0;
    unsigned pcapSnapLength_ = 0;
    std::vector<Interface> interfaces_;
    std::string application_;  // of the section being read
    const std::string noDescription_;
    int64_t lastTimeUs_ = 0;
    std::string damage_;
    unsigned long long damageAt_ = 0;
};

// Direction of a packet, as pcapng's flags word tells it in its low bits,
// and the flag of a frame that failed its check sequence.
enum PacketDirection { PacketDirectionUnknown = 0, PacketDirectionInbound = 1, PacketDirectionOutbound = 2 };
constexpr uint32_t PacketDirectionMask = 3;
constexpr uint32_t PacketCrcError = 1u << 24;

// Writes pcapng to a stream: a section (naming this program as its
// application), one interface of the given link type
// and name with microsecond times (and, where given, the line's speed in
// bits a second and its description, "19200 8E1"), then packets, each
// written whole. Packets are gathered and written in large blocks; Flush
// writes what is gathered.
class PcapngWriter {
public:
    PcapngWriter(std::FILE* out, unsigned linkType, const std::string& interfaceName,
                 const std::string& lineDescription = "", uint64_t lineSpeed = 0);
    ~PcapngWriter() { Write(); }

    // flags: a PacketDirection, and PacketCrcError where the packet failed
    // its check; 0 writes no flags word.
    void WritePacket(int64_t timeUs, const unsigned char* bytes, size_t count, uint32_t flags, const char* comment,
                     size_t commentLength);
    void Flush()
    {
        Write();
        std::fflush(out_);
    }

private:
    void Write();
    unsigned char* Room(size_t count);

    std::FILE* out_;
    std::vector<unsigned char> block_;
    size_t used_ = 0;
};

#endif
