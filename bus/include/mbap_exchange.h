// Talking to a Modbus/TCP server on a TCP line: each request is typed as
// for a serial device (the unit, the function code and the data, no CRC)
// and goes out at once in its MBAP header: a new transaction id for every
// request sent, a retry too, protocol 0 and the length. TCP keeps each
// message whole, so no silence is waited for; what came since the last
// exchange (a late answer perhaps) is read and handed over first. The
// answer is the ADU of the request's id, within the timeout, its header
// checked as the reader does (protocol, length; mbap_items.h: its length
// against the function's own) and its unit against the request's. An ADU
// of another id answers another request: it is shown, and the answer may
// still come. Every ADU is handed over as an item of a capture is, its
// header carried along (RtuItem::mbap), stamped when it arrived: a TCP
// line carries no line timing. Modbus/TCP has no broadcast: unit 0 is
// answered as any other; a request its function leaves unanswered
// (diagnostics' force listen only) is only watched for the turnaround.
// Platform-free: the line and its clock are given.
#ifndef DULMEX_BUS_MBAP_EXCHANGE_H
#define DULMEX_BUS_MBAP_EXCHANGE_H

#include <cstdint>
#include <vector>

#include "capture_line.h"
#include "exchange.h"
#include "live_capture.h"
#include "mbap_items.h"
#include "stream_times.h"

struct MbapExchangeSettings {
    int64_t timeoutUs;     // from the request's end to the answer's first byte
    int64_t turnaroundUs;  // how long the line is watched after a request left unanswered
};

class MbapExchange final : public RequestExchange, private RtuItemSink {
public:
    // Items go to output stamped with the wall clock (wallStartUs is its
    // time at the line's NowUs() when constructed); the requests sent
    // marked as such (RtuItem::sent).
    MbapExchange(CaptureLine& line, const MbapExchangeSettings& settings, LiveOutput& output, int64_t wallStartUs);

    // Sends the unit and PDU of count bytes (from MbapShortestLength to
    // MbapLongestLength) wrapped in their header, and reads the answer.
    ExchangeResult Send(const unsigned char* request, size_t count) override;

    // An ADU begun and not ended is handed over cut.
    void Finish() override;

    const std::vector<unsigned char>& AnswerFrame() const override { return answerFrame_; }
    int64_t AnswerAfterUs() const override { return answerAfterUs_; }

private:
    void OnRtuItem(const RtuItem& item) override;
    bool Drain(std::string& reason);
    bool Take(int64_t waitUs, bool& got, std::string& reason);
    ExchangeResult AnswerOf(const RtuItem& item) const;

    CaptureLine& line_;
    MbapExchangeSettings settings_;
    LiveOutput& output_;
    int64_t wallOffsetUs_;
    StreamTimes times_;
    MbapItems items_;
    std::vector<unsigned char> buffer_;
    int64_t lastReadUs_ = 0;  // when the last bytes came, on the line's clock
    int64_t sentUs_ = 0;      // when the last request was out
    uint16_t lastTransaction_ = 0;
    // The request being answered, and what came for it: its answer, or
    // the first ADU of another transaction.
    bool awaiting_ = false;
    uint16_t transaction_ = 0;
    unsigned char unit_ = 0;
    bool answered_ = false;
    ExchangeResult answer_;
    std::vector<unsigned char> answerFrame_;  // its RTU frame (mbap_items.h)
    int64_t answerAfterUs_ = 0;
    ExchangeResult other_;  // ExchangeOtherTransaction; ExchangeNoAnswer for none
};

#endif
