// A stream of Modbus/TCP's ADUs as the items of a capture, so that every
// writer, the pairing and the summary take them as they take RTU frames:
//   - a whole ADU is the RTU frame it stands for (its unit, its PDU and
//     their CRC, made here), read by the frame scanner for its role, the
//     request it answers and its description, ok, with its MBAP header
//     carried along (RtuItem::mbap);
//   - an ADU whose length fits no frame of its function, a header that
//     breaks the protocol and an ADU cut short are bad, as their bytes
//     came, with what is wrong;
//   - the bytes after a faulty header, which leaves no way to find the
//     next ADU, are one run of noise, in pieces as they come (RtuItem's
//     opens and continues), until the stream ends or is framed again.
// Every byte of the stream is in exactly one item, in order; each ADU is
// handed over as soon as it is whole. ADUs the program sent itself (a
// request of --send) are taken apart from the stream they answer.
// Platform-free; memory is one ADU and the scanner's window of one frame.
#ifndef DULMEX_MODBUS_MBAP_ITEMS_H
#define DULMEX_MODBUS_MBAP_ITEMS_H

#include <cstddef>
#include <string>

#include "mbap.h"
#include "rtu_frames.h"

class MbapItems : private MbapSink, private RtuItemSink {
public:
    explicit MbapItems(RtuItemSink& sink);

    // The next piece of the stream, of any size.
    void Feed(const unsigned char* bytes, size_t count);

    // An ADU the program sent, whole, not of the stream: its item goes to
    // the sink at once, marked sent (RtuItem::sent).
    void AddSent(const unsigned char* adu, size_t count);

    // The stream ended, or will be read no further where it stands: an ADU
    // begun is handed over cut. The next byte fed starts an ADU.
    void Finish();

    // Where a faulty header left the stream unframed: the next byte fed
    // starts an ADU, as it does where a server has answered all it was
    // asked and the line is quiet.
    void Reframe();

    // Within the sink's call: where the item's first byte is in the
    // stream, counted in the stream's own bytes (a whole ADU is longer than
    // its RTU frame); for a sent ADU, where the stream stood.
    unsigned long long ItemStart() const { return itemStart_; }

    // An ADU begun, and its length by its header (0 while the header is
    // not all here); whether the stream is unframed.
    size_t Held() const { return reader_.Held(); }
    size_t Due() const { return reader_.Due(); }
    bool Lost() const { return reader_.Lost(); }

private:
    void OnMbapItem(const MbapItem& item) override;
    void OnRtuItem(const RtuItem& item) override;
    void TakeWhole(const unsigned char* adu, size_t count, bool sent);
    void EndNoise();
    void HandFault(const unsigned char* bytes, size_t count, const MbapHeader& header, bool headerRead,
                   bool sent, const std::string& fault);

    RtuItemSink& sink_;
    MbapReader reader_;
    RtuFrameScanner scanner_;
    unsigned long long streamFed_ = 0;  // the stream's bytes handed over
    unsigned long long itemStart_ = 0;
    // The ADU being read by the scanner: its RTU frame, and whether the
    // scanner's first item is that frame whole.
    unsigned char frame_[RtuMaxFrame];
    size_t frameCount_ = 0;
    bool sent_ = false;
    bool noiseOpen_ = false;  // a run of noise goes on
    unsigned itemsOfFrame_ = 0;
    bool frameWhole_ = false;
    MbapCarried carried_ = {};
    std::string fault_;  // what carried_.fault views
};

#endif
