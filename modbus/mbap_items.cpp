#include "mbap_items.h"

#include "modbus_functions.h"

namespace {

// "length 7 fits no PDU of read holding registers": an ADU whole by its
// header whose unit and PDU are no frame of their function's length rule.
std::string LengthFault(const MbapHeader& header, unsigned char code)
{
    const ModbusFunction* function = FindModbusFunction(static_cast<unsigned char>(code & ~RtuExceptionBit));
    const std::string name = function ? std::string(function->name) : "function " + std::to_string(code);
    return "length " + std::to_string(header.length) + " fits no PDU of " + name;
}

}  // namespace

MbapItems::MbapItems(RtuItemSink& sink) : sink_(sink), reader_(*this), scanner_(*this) {}

void MbapItems::Feed(const unsigned char* bytes, size_t count)
{
    reader_.Feed(bytes, count);
}

void MbapItems::AddSent(const unsigned char* adu, size_t count)
{
    EndNoise();
    itemStart_ = streamFed_;
    TakeWhole(adu, count, true);
}

void MbapItems::Finish()
{
    reader_.Finish();
    EndNoise();
}

void MbapItems::Reframe()
{
    if (!reader_.Lost()) return;
    EndNoise();
    reader_.Reset();
}

void MbapItems::EndNoise()
{
    if (!noiseOpen_) return;
    noiseOpen_ = false;
    itemStart_ = streamFed_;
    const RtuItem end = { RtuNoise, frame_, 0, false, false, RtuOtherFunction, {}, nullptr, nullptr };
    sink_.OnRtuItem(end);
}

void MbapItems::OnMbapItem(const MbapItem& item)
{
    itemStart_ = streamFed_;
    streamFed_ += item.count;
    switch (item.result) {
    case MbapWhole: return TakeWhole(item.bytes, item.count, false);
    case MbapUnframed: {
        // One run of noise, in pieces, until the stream is framed again.
        const RtuItem noise = { RtuNoise, item.bytes, static_cast<unsigned>(item.count), !noiseOpen_, true,
                                RtuOtherFunction, {}, nullptr, nullptr };
        noiseOpen_ = true;
        return sink_.OnRtuItem(noise);
    }
    case MbapOtherProtocol:
    case MbapLengthTooShort:
    case MbapLengthTooLong:
    case MbapCut: break;
    }
    HandFault(item.bytes, item.count, item.header, item.count >= MbapLengthEnd, false, MbapFaultText(item));
}

void MbapItems::TakeWhole(const unsigned char* adu, size_t count, bool sent)
{
    const MbapHeader header = ReadMbapHeader(adu, count);
    frameCount_ = MbapToRtuFrame(adu, count, frame_);
    if (!frameCount_)
        return HandFault(adu, count, header, count >= MbapLengthEnd, sent,
                         LengthFault(header, count > MbapHeaderBytes ? adu[MbapHeaderBytes] : 0));
    carried_ = { header, true, {} };
    sent_ = sent;
    itemsOfFrame_ = 0;
    frameWhole_ = false;
    // The ADU is all there is: what the scanner holds of it is decided at
    // once, as at a silence.
    scanner_.Feed(frame_, frameCount_);
    scanner_.Pause();
    scanner_.Settle();
    if (!frameWhole_) HandFault(adu, count, header, true, sent, LengthFault(header, adu[MbapHeaderBytes]));
}

void MbapItems::OnRtuItem(const RtuItem& item)
{
    // The ADU is a frame only where the scanner's first item is all of it;
    // otherwise its pieces are not told, the ADU is, as it came.
    if (itemsOfFrame_++ || item.status != RtuOk || item.count != frameCount_) return;
    frameWhole_ = true;
    RtuItem whole = item;
    whole.sent = sent_;
    whole.mbap = &carried_;
    sink_.OnRtuItem(whole);
}

void MbapItems::HandFault(const unsigned char* bytes, size_t count, const MbapHeader& header, bool headerRead,
                          bool sent, const std::string& fault)
{
    fault_ = fault;
    carried_ = { header, headerRead, fault_ };
    RtuItem bad = { RtuBad, bytes, static_cast<unsigned>(count), true, false, RtuOtherFunction, {}, nullptr, nullptr };
    bad.sent = sent;
    bad.mbap = &carried_;
    sink_.OnRtuItem(bad);
}
