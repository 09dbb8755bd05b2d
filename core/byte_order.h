// Numbers of 16 and 32 bits in byte buffers, the one place for every reader
// and writer of the program: big-endian (Modbus's registers, counts and
// addresses; Wireshark's exported-PDU tags and the Modbus/TCP header) and
// little-endian (pcap and pcapng as written here), and the Modbus CRC's
// two bytes as a frame carries them. A load reads bytes the caller has
// checked are there; a store writes at at and returns where the next field
// goes. Inline, as the scanner reads a length with them at every candidate
// frame. No window system.
#ifndef DULMEX_CORE_BYTE_ORDER_H
#define DULMEX_CORE_BYTE_ORDER_H

#include <array>
#include <cstdint>

inline unsigned LoadBig16(const unsigned char* at)
{
    return unsigned(at[0]) << 8 | at[1];
}

inline uint32_t LoadBig32(const unsigned char* at)
{
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

inline unsigned LoadLittle16(const unsigned char* at)
{
    return unsigned(at[1]) << 8 | at[0];
}

inline uint32_t LoadLittle32(const unsigned char* at)
{
    return uint32_t(at[3]) << 24 | uint32_t(at[2]) << 16 | uint32_t(at[1]) << 8 | at[0];
}

// The low 16 bits of v.
inline unsigned char* StoreBig16(unsigned char* at, unsigned v)
{
    at[0] = static_cast<unsigned char>(v >> 8);
    at[1] = static_cast<unsigned char>(v);
    return at + 2;
}

inline unsigned char* StoreBig32(unsigned char* at, uint32_t v)
{
    return StoreBig16(StoreBig16(at, v >> 16), v);
}

// The low 16 bits of v.
inline unsigned char* StoreLittle16(unsigned char* at, unsigned v)
{
    at[0] = static_cast<unsigned char>(v);
    at[1] = static_cast<unsigned char>(v >> 8);
    return at + 2;
}

inline unsigned char* StoreLittle32(unsigned char* at, uint32_t v)
{
    return StoreLittle16(StoreLittle16(at, v), v >> 16);
}

// A frame ends in its CRC low byte first: the pair crc16.h gives (element
// 0 the high byte) the other way round.
constexpr std::array<unsigned char, 2> CrcAsCarried(const std::array<unsigned char, 2>& crc)
{
    return { crc[1], crc[0] };
}

inline unsigned char* StoreCrcAsCarried(unsigned char* at, const std::array<unsigned char, 2>& crc)
{
    at[0] = crc[1];
    at[1] = crc[0];
    return at + 2;
}

#endif
