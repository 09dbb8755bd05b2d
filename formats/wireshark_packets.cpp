/*
 * Writes and reads packets in Wireshark's exported PDU form: a list of tags, then the payload. A
 * tag is a 16-bit number and a 16-bit length, both big-endian, and then its value; an end tag
 * closes the list. The Put functions write to out and return the bytes used, and the caller must
 * provide the room. ReadWiresharkPacket walks the tags back and sorts the packet by its
 * dissector's name.
 */
#include "wireshark_packets.h"

#include <cstring>

#include "byte_order.h"

namespace {

// Returns the place after the tag, so calls chain. The length field has 16 bits, which count must
// fit.
unsigned char* StoreTag(unsigned char* at, uint16_t tag, const void* value, size_t count)
{
    at = StoreBig16(StoreBig16(at, tag), static_cast<unsigned>(count));
    // The end tag comes with a null value and no bytes, which must not reach memcpy.
    if (count) std::memcpy(at, value, count);
    return at + count;
}

unsigned char* StoreTag(unsigned char* at, uint16_t tag, std::string_view text)
{
    return StoreTag(at, tag, text.data(), text.size());
}

unsigned char* StoreTag32(unsigned char* at, uint16_t tag, uint32_t v)
{
    unsigned char value[4];
    StoreBig32(value, v);
    return StoreTag(at, tag, value, 4);
}

// The tags that give the rest of a packet to the Modbus/TCP dissector, from
// the side's port to the other's.
unsigned char* PutModbusTcpTags(ModbusTcpSide side, unsigned char* out)
{
    // A request goes from the client's port to the server's, an answer the other way.
    const bool request = side == ModbusTcpRequest;
    unsigned char* at = StoreTag(out, ExportedPduDissectorName, ModbusTcpDissector);
    at = StoreTag32(at, ExportedPduPortType, ExportedPduPortTcp);
    at = StoreTag32(at, ExportedPduSourcePort, request ? ModbusTcpClientPort : ModbusTcpServerPort);
    at = StoreTag32(at, ExportedPduDestinationPort, request ? ModbusTcpServerPort : ModbusTcpClientPort);
    return StoreTag(at, ExportedPduEnd, nullptr, 0);
}

}  // namespace

size_t PutModbusTcpPacket(const unsigned char* frame, size_t count, uint16_t transaction, ModbusTcpSide side,
                          unsigned char* out)
{
    // The frame must hold at least its CRC, or the subtraction below wraps round.
    unsigned char* at = PutModbusTcpTags(side, out);
    // The frame less its CRC is the ADU's unit and PDU.
    return static_cast<size_t>(at - out) + WrapMbap(transaction, frame, count - MbapFrameCrcBytes, at);
}

size_t PutModbusTcpBytes(const unsigned char* bytes, size_t count, ModbusTcpSide side, unsigned char* out)
{
    unsigned char* at = PutModbusTcpTags(side, out);
    std::memcpy(at, bytes, count);
    return static_cast<size_t>(at + count - out);
}

// Writes the tags alone; the returned length is where the noise bytes belong.
size_t PutNoiseTags(unsigned char* out)
{
    unsigned char* at = StoreTag(out, ExportedPduDissectorName, NoiseDissector);
    at = StoreTag(at, ExportedPduProtocolColumn, NoiseColumn);
    return static_cast<size_t>(StoreTag(at, ExportedPduEnd, nullptr, 0) - out);
}

WiresharkPacket ReadWiresharkPacket(const unsigned char* bytes, size_t count)
{
    WiresharkPacket packet = { WiresharkOther, {}, nullptr, 0 };
    size_t at = 0;
    for (;;) {
        // at never passes count, so the subtraction cannot wrap. Tags that break off leave the
        // kind WiresharkOther and the payload null.
        if (count - at < 4) return packet;
        const unsigned tag = LoadBig16(bytes + at);
        const size_t length = LoadBig16(bytes + at + 2);
        at += 4;
        // Leaves before the length is looked at, so the payload starts right after the end tag's
        // four bytes.
        if (tag == ExportedPduEnd) break;
        if (length > count - at) return packet;
        if (tag == ExportedPduDissectorName)
            packet.dissector = std::string_view(reinterpret_cast<const char*>(bytes + at), length);
        at += length;
    }
    // Payload and dissector point into bytes, which must outlive the packet.
    packet.payload = bytes + at;
    packet.count = count - at;
    if (packet.dissector == NoiseDissector) {
        packet.kind = WiresharkNoise;
    } else if (packet.dissector == ModbusTcpDissector) {
        // The header and a code at least; no more than an RTU frame holds.
        if (packet.count >= ModbusTcpHeaderLength + 1 && packet.count <= MbapMaxAdu)
            packet.kind = WiresharkFrame;
    }
    return packet;
}

// Check for WiresharkFrame first: only that kind has had its length checked.
size_t RtuFrameOfPacket(const WiresharkPacket& packet, unsigned char* out)
{
    return MbapToRtuFrame(packet.payload, packet.count, out);
}
