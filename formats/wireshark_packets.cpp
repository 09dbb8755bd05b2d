#include "wireshark_packets.h"

#include <cstring>

#include "byte_order.h"
#include "crc16.h"

namespace {

unsigned char* StoreTag(unsigned char* at, uint16_t tag, const void* value, size_t count)
{
    at = StoreBig16(StoreBig16(at, tag), static_cast<unsigned>(count));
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

}  // namespace

size_t PutModbusTcpPacket(const unsigned char* frame, size_t count, uint16_t transaction, ModbusTcpSide side,
                          unsigned char* out)
{
    const bool request = side == ModbusTcpRequest;
    unsigned char* at = StoreTag(out, ExportedPduDissectorName, ModbusTcpDissector);
    at = StoreTag32(at, ExportedPduPortType, ExportedPduPortTcp);
    at = StoreTag32(at, ExportedPduSourcePort, request ? ModbusTcpClientPort : ModbusTcpServerPort);
    at = StoreTag32(at, ExportedPduDestinationPort, request ? ModbusTcpServerPort : ModbusTcpClientPort);
    at = StoreTag(at, ExportedPduEnd, nullptr, 0);
    // The header's length counts the unit and the PDU: the frame less its CRC.
    const size_t pdu = count - 3;
    at = StoreBig16(at, transaction);
    at = StoreBig16(at, 0);
    at = StoreBig16(at, static_cast<unsigned>(pdu + 1));
    *at++ = frame[0];
    std::memcpy(at, frame + 1, pdu);
    return static_cast<size_t>(at + pdu - out);
}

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
        if (count - at < 4) return packet;
        const unsigned tag = LoadBig16(bytes + at);
        const size_t length = LoadBig16(bytes + at + 2);
        at += 4;
        if (tag == ExportedPduEnd) break;
        if (length > count - at) return packet;
        if (tag == ExportedPduDissectorName)
            packet.dissector = std::string_view(reinterpret_cast<const char*>(bytes + at), length);
        at += length;
    }
    packet.payload = bytes + at;
    packet.count = count - at;
    if (packet.dissector == NoiseDissector) {
        packet.kind = WiresharkNoise;
    } else if (packet.dissector == ModbusTcpDissector) {
        // The header and a code at least; no more than an RTU frame holds.
        if (packet.count >= ModbusTcpHeaderLength + 1 && packet.count <= ModbusTcpHeaderLength + RtuMaxFrame - 3)
            packet.kind = WiresharkFrame;
    }
    return packet;
}

size_t RtuFrameOfPacket(const WiresharkPacket& packet, unsigned char* out)
{
    // The unit is the header's last byte: it and the PDU are the frame.
    const size_t body = packet.count - (ModbusTcpHeaderLength - 1);
    std::memcpy(out, packet.payload + ModbusTcpHeaderLength - 1, body);
    StoreCrcAsCarried(out + body, ModbusCrc16(out, static_cast<unsigned>(body)));
    return body + 2;
}
