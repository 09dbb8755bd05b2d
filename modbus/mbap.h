// Modbus/TCP's framing: the MBAP header before a unit and its PDU. An ADU
// is a transaction id (big-endian 16 bits, chosen by the client, repeated in
// the answer), a protocol id (0 for Modbus), a length (the bytes after it:
// the unit and the PDU), the unit, then the PDU (function code and data).
// The unit and the PDU are the bytes of an RTU frame without its CRC, so a
// request is typed as for a serial device and an ADU described as the RTU
// frame it stands for. TCP keeps no message boundaries: a reader takes the
// stream in pieces of any size, merged or split, and hands each ADU over
// whole by its header's length. Platform-free; a reader holds one ADU at
// most.
#ifndef DULMEX_MODBUS_MBAP_H
#define DULMEX_MODBUS_MBAP_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "modbus_functions.h"

constexpr unsigned ModbusTcpPort = 502;

// The header through the length field, which the length does not count,
// and through the unit.
constexpr unsigned MbapLengthEnd = 6;
constexpr unsigned MbapHeaderBytes = 7;
constexpr unsigned MbapModbusProtocol = 0;
// The length's range: the unit and a function code at least; the unit and
// the longest PDU an RTU frame carries at most.
constexpr unsigned MbapShortestLength = 2;
constexpr unsigned MbapLongestLength = RtuMaxFrame - 2;
constexpr unsigned MbapMaxAdu = MbapLengthEnd + MbapLongestLength;
// The CRC an ADU's RTU frame is given, which the ADU does not carry.
constexpr unsigned MbapFrameCrcBytes = 2;

struct MbapHeader {
    uint16_t transaction;
    uint16_t protocol;
    uint16_t length;
    unsigned char unit;
};

// What an item of a Modbus/TCP stream carries beside its bytes
// (mbap_items.h, RtuItem::mbap): its header, where the bytes held it, and
// for an ADU that is not whole, what is wrong with it.
struct MbapCarried {
    MbapHeader header;
    bool headerRead;         // the header's MbapLengthEnd bytes came
    std::string_view fault;  // empty for a whole ADU: "cut after 9 of 13 bytes"
};

// The header at the start of an ADU of count bytes, MbapHeaderBytes at
// least (the unit as 0 where only MbapLengthEnd are there).
MbapHeader ReadMbapHeader(const unsigned char* adu, size_t count);

// Writes at adu the ADU of a request typed as for a serial device: the unit,
// the function code and the data (count bytes, no CRC), after a header of
// the transaction id, protocol 0 and the length. Returns the ADU's length,
// count + MbapLengthEnd, at most MbapMaxAdu; 0, writing nothing, where count
// is not from MbapShortestLength to MbapLongestLength.
size_t WrapMbap(uint16_t transaction, const unsigned char* unitAndPdu, size_t count, unsigned char* adu);

// Writes at frame the RTU frame a whole ADU of count bytes stands for: the
// unit, the PDU and their CRC, low byte first (count - MbapLengthEnd +
// MbapFrameCrcBytes bytes, at most RtuMaxFrame), and returns its length; 0 where count is not
// that of an ADU with a function code.
size_t MbapToRtuFrame(const unsigned char* adu, size_t count, unsigned char* frame);

// What the reader found: an ADU whole, or a fault of the stream. A header
// that breaks the protocol leaves no way to find the next ADU (the stream
// has no marks between them): the reader hands over every later byte as
// unframed, until it is reset for a new stream.
enum MbapResult {
    MbapWhole,           // an ADU, its header as the protocol asks
    MbapOtherProtocol,   // a protocol id other than Modbus's 0
    MbapLengthTooShort,  // a length below MbapShortestLength
    MbapLengthTooLong,   // a length above MbapLongestLength
    MbapCut,             // the stream ended inside an ADU, or its header
    MbapUnframed         // bytes after a faulty header
};

// One thing the reader hands over. Its bytes stay valid only during the
// call that hands it over.
struct MbapItem {
    MbapResult result;
    const unsigned char* bytes;  // the ADU, the faulty header (MbapLengthEnd bytes), or the bytes cut or unframed
    size_t count;
    MbapHeader header;   // as read, where its MbapLengthEnd bytes are there
    size_t expected;     // for MbapCut: the ADU's length by its header (0 where the header is cut)
};

// "protocol 1, not Modbus's 0", "length 1, shorter than a unit and a
// function code (2)", "cut after 9 of 13 bytes": what a fault is, in the
// words of the lines and the messages; nothing for MbapWhole.
std::string MbapFaultText(const MbapItem& item);

class MbapSink {
public:
    virtual void OnMbapItem(const MbapItem& item) = 0;

protected:
    ~MbapSink() = default;
};

class MbapReader {
public:
    explicit MbapReader(MbapSink& sink) : sink_(sink) {}

    // Takes the next piece of the stream, of any size, and hands over each
    // ADU it completes, in order, and each fault as it is found.
    void Feed(const unsigned char* bytes, size_t count);

    // The stream ended: an ADU begun and not complete is handed over as
    // MbapCut. The reader is then as new.
    void Finish();

    // A new stream, such as a connection made again: what is held is
    // dropped unseen, and a fault of the old stream is forgotten.
    void Reset();

    // Bytes of an ADU begun and not complete, and its length by its header
    // (0 while the header is not all here): an answer cut so far.
    size_t Held() const { return held_; }
    size_t Due() const { return held_ ? due_ : 0; }

    // A header was faulty: the bytes that follow are unframed.
    bool Lost() const { return lost_; }

private:
    bool TakeHeader(const unsigned char* header);

    MbapSink& sink_;
    unsigned char adu_[MbapMaxAdu];
    size_t held_ = 0;
    size_t due_ = 0;  // the held ADU's length, once its header is here
    bool lost_ = false;
};

#endif
