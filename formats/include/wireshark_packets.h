// Packets Wireshark decodes with no setup: link type 252 (exported PDUs),
// each packet a few tags naming the dissector that takes the rest of it,
// then that rest. An RTU frame goes as its Modbus/TCP form for the "mbtcp"
// dissector: transaction id, protocol 0, length and unit, then the PDU,
// with TCP ports that tell a request (1024 to 502) from an answer (502 to
// 1024); bytes of no frame go to the "data" dissector, with "Modbus RTU
// noise" in the protocol column. And the way back: the RTU bytes such a
// packet carries. Tags are big-endian 16-bit type and length, then the
// value, unpadded; tag 0 ends them. Platform-free, no state.
#ifndef DULMEX_FORMATS_WIRESHARK_PACKETS_H
#define DULMEX_FORMATS_WIRESHARK_PACKETS_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mbap.h"
#include "modbus_functions.h"

constexpr unsigned LinkTypeExportedPdu = 252;

// The tags written and read.
enum ExportedPduTag : uint16_t {
    ExportedPduEnd = 0,
    ExportedPduDissectorName = 12,
    ExportedPduPortType = 24,
    ExportedPduSourcePort = 25,
    ExportedPduDestinationPort = 26,
    ExportedPduProtocolColumn = 33,
};
constexpr uint32_t ExportedPduPortTcp = 2;

constexpr std::string_view ModbusTcpDissector = "mbtcp";
constexpr std::string_view NoiseDissector = "data";
constexpr std::string_view NoiseColumn = "Modbus RTU noise";
// Modbus/TCP's port, and the one the requests come from.
constexpr uint32_t ModbusTcpServerPort = ModbusTcpPort;
constexpr uint32_t ModbusTcpClientPort = 1024;

enum ModbusTcpSide { ModbusTcpRequest, ModbusTcpAnswer };

// The tags of a frame's packet, and the Modbus/TCP header after them.
constexpr size_t ModbusTcpTagsLength = 4 + ModbusTcpDissector.size() + 3 * (4 + 4) + 4;
constexpr size_t ModbusTcpHeaderLength = MbapHeaderBytes;
// The longest packet: its tags and the longest ADU, which the longest frame
// stands for.
constexpr size_t ModbusTcpPacketRoom = ModbusTcpTagsLength + MbapMaxAdu;
constexpr size_t NoiseTagsLength = 4 + NoiseDissector.size() + 4 + NoiseColumn.size() + 4;

// Writes at out the packet of an RTU frame of count bytes (from 4 to
// RtuMaxFrame, its CRC last, which the form leaves out), its ADU as
// modbus/mbap wraps it, and returns its length, at most
// ModbusTcpPacketRoom.
size_t PutModbusTcpPacket(const unsigned char* frame, size_t count, uint16_t transaction, ModbusTcpSide side,
                          unsigned char* out);

// The same for bytes of Modbus/TCP as they came (at most MbapMaxAdu): an
// ADU the dissector reads as it is, faulty or not.
size_t PutModbusTcpBytes(const unsigned char* bytes, size_t count, ModbusTcpSide side, unsigned char* out);

// Writes at out the tags of a noise packet, NoiseTagsLength bytes, which
// its bytes follow as they are.
size_t PutNoiseTags(unsigned char* out);

// What a packet of link type 252 carries, as far as RTU bytes go.
enum WiresharkPacketKind {
    WiresharkFrame,     // an RTU frame in its Modbus/TCP form
    WiresharkNoise,     // bytes as they came
    WiresharkOther,     // for another dissector, or no tags: no RTU bytes
};

struct WiresharkPacket {
    WiresharkPacketKind kind;
    std::string_view dissector;  // as the packet names it
    // For noise, the bytes; for a frame, its Modbus/TCP header and PDU.
    const unsigned char* payload;
    size_t count;
};

// Reads the tags of a packet of link type 252; a packet whose tags run past
// its end, or whose frame is shorter than a header and a code or longer than
// an RTU frame can be, is WiresharkOther.
WiresharkPacket ReadWiresharkPacket(const unsigned char* bytes, size_t count);

// Writes at out the RTU frame a WiresharkFrame packet carries (its unit, its
// PDU and the CRC of both; at most RtuMaxFrame bytes) and returns its length.
size_t RtuFrameOfPacket(const WiresharkPacket& packet, unsigned char* out);

#endif
