/*
 * Converts between Modbus/TCP ADUs and RTU frames, and cuts a TCP byte stream into ADUs. The
 * reader's state is three fields: held_ counts the bytes gathered in adu_, due_ is the ADU's
 * length once TakeHeader has accepted its header, and lost_ ends framing after a faulty one. Feed
 * passes an ADU on straight from the caller's piece where it lies there whole, and gathers it in
 * adu_ where it is split. Finish reports what is still held as cut, then resets.
 */
#include "mbap.h"

#include <algorithm>
#include <cstring>

#include "crc16_fast.h"

namespace {

unsigned Load16(const unsigned char* at)
{
    return unsigned(at[0]) << 8 | at[1];
}

unsigned char* Store16(unsigned char* at, unsigned v)
{
    at[0] = static_cast<unsigned char>(v >> 8);
    at[1] = static_cast<unsigned char>(v);
    return at + 2;
}

// Where the header's fields are.
constexpr size_t TransactionAt = 0;
constexpr size_t ProtocolAt = 2;
constexpr size_t LengthAt = 4;

}  // namespace

MbapHeader ReadMbapHeader(const unsigned char* adu, size_t count)
{
    // Reads six bytes whatever count says; only the unit, the seventh, depends on it, so
    // TakeHeader, which passes six, gets unit 0.
    return { static_cast<uint16_t>(Load16(adu + TransactionAt)), static_cast<uint16_t>(Load16(adu + ProtocolAt)),
             static_cast<uint16_t>(Load16(adu + LengthAt)), static_cast<unsigned char>(count >= MbapHeaderBytes ? adu[MbapLengthEnd] : 0) };
}

size_t WrapMbap(uint16_t transaction, const unsigned char* unitAndPdu, size_t count, unsigned char* adu)
{
    if (count < MbapShortestLength || count > MbapLongestLength) return 0;
    unsigned char* at = Store16(adu + TransactionAt, transaction);
    at = Store16(at, MbapModbusProtocol);
    at = Store16(at, static_cast<unsigned>(count));
    std::memcpy(at, unitAndPdu, count);
    return MbapLengthEnd + count;
}

size_t MbapToRtuFrame(const unsigned char* adu, size_t count, unsigned char* frame)
{
    if (count < MbapLengthEnd + MbapShortestLength || count > MbapMaxAdu) return 0;
    const size_t body = count - MbapLengthEnd;
    std::memcpy(frame, adu + MbapLengthEnd, body);
    const std::array<unsigned char, 2> crc = ModbusCrc16Fast(frame, static_cast<unsigned>(body));
    // ModbusCrc16Fast gives the high byte first, so the two are swapped here. An ADU of 12 bytes
    // has a body of 6 and makes a frame of 8.
    frame[body] = crc[1];
    frame[body + 1] = crc[0];
    return body + MbapFrameCrcBytes;
}

std::string MbapFaultText(const MbapItem& item)
{
    const std::string length = "length " + std::to_string(item.header.length);
    switch (item.result) {
    case MbapWhole: return {};
    case MbapOtherProtocol:
        return "protocol id " + std::to_string(item.header.protocol) + ", not Modbus (" +
               std::to_string(MbapModbusProtocol) + ")";
    case MbapLengthTooShort:
        return length + ", shorter than a unit and a function code (" + std::to_string(MbapShortestLength) + ")";
    case MbapLengthTooLong:
        return length + ", longer than a unit and the longest PDU (" + std::to_string(MbapLongestLength) + ")";
    case MbapCut:
        if (!item.expected) return "cut after " + std::to_string(item.count) + " bytes, inside the header";
        return "cut after " + std::to_string(item.count) + " of " + std::to_string(item.expected) + " bytes";
    case MbapUnframed: return "after a faulty header, framed no further";
    }
    return {};
}

bool MbapReader::TakeHeader(const unsigned char* header)
{
    const MbapHeader read = ReadMbapHeader(header, MbapLengthEnd);
    MbapResult fault = MbapWhole;
    // Only the first fault is reported, the protocol id before the length.
    if (read.protocol != MbapModbusProtocol)
        fault = MbapOtherProtocol;
    else if (read.length < MbapShortestLength)
        fault = MbapLengthTooShort;
    else if (read.length > MbapLongestLength)
        fault = MbapLengthTooLong;
    if (fault != MbapWhole) {
        // The state is settled before the sink is called. The six header bytes go out with the
        // fault, so they must not stay held.
        lost_ = true;
        held_ = 0;
        sink_.OnMbapItem({ fault, header, MbapLengthEnd, read, 0 });
        return false;
    }
    // A length field of 6 makes 12 bytes due.
    due_ = MbapLengthEnd + read.length;
    return true;
}

void MbapReader::Feed(const unsigned char* bytes, size_t count)
{
    while (count) {
        if (lost_) {
            sink_.OnMbapItem({ MbapUnframed, bytes, count, {}, 0 });
            return;
        }
        if (!held_) {
            // Whole ADUs straight from the piece, with no copy.
            if (!due_ && count >= MbapLengthEnd && !TakeHeader(bytes)) {
                bytes += MbapLengthEnd;
                count -= MbapLengthEnd;
                continue;
            }
            // With less than the whole ADU here, due_ stays set and the bytes are gathered below:
            // 9 of 12 are copied, and the next piece owes 3.
            if (due_ && count >= due_) {
                sink_.OnMbapItem({ MbapWhole, bytes, due_, ReadMbapHeader(bytes, due_), 0 });
                bytes += due_;
                count -= due_;
                due_ = 0;
                continue;
            }
        }
        // The rest of the header, or of the ADU, gathered.
        const size_t take = std::min((due_ ? due_ : MbapLengthEnd) - held_, count);
        // While due_ is 0 no more than the header's six bytes are taken; after that due_, at most
        // MbapMaxAdu, keeps the copy inside adu_.
        std::memcpy(adu_ + held_, bytes, take);
        held_ += take;
        bytes += take;
        count -= take;
        // After a fault held_ is already 0, and the rest of the piece goes out as unframed on the
        // next turn.
        if (!due_ && held_ == MbapLengthEnd && !TakeHeader(adu_)) continue;
        if (due_ && held_ == due_) {
            sink_.OnMbapItem({ MbapWhole, adu_, due_, ReadMbapHeader(adu_, due_), 0 });
            held_ = 0;
            due_ = 0;
        }
    }
}

void MbapReader::Finish()
{
    if (held_) {
        // With fewer than six bytes held, due_ is still 0, which MbapFaultText words as a cut
        // inside the header.
        const MbapHeader header = held_ >= MbapLengthEnd ? ReadMbapHeader(adu_, held_) : MbapHeader{};
        sink_.OnMbapItem({ MbapCut, adu_, held_, header, due_ });
    }
    Reset();
}

void MbapReader::Reset()
{
    held_ = 0;
    due_ = 0;
    lost_ = false;
}
