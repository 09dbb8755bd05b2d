#include "mbap_exchange.h"

#include <algorithm>
#include <cstring>

#include "modbus_functions.h"

namespace {

constexpr size_t ReadRoom = 4096;
// Any unit but 0, to ask the function's own rule with.
constexpr unsigned char AnyUnit = 1;

// Whether an answer is due: Modbus/TCP has no broadcast (unit 0 addresses
// the server itself, which answers), so only a request its function leaves
// unanswered is not waited for.
bool AnswerDue(const unsigned char* request, size_t count)
{
    unsigned char asked[MbapLongestLength];
    std::memcpy(asked, request, count);
    asked[0] = AnyUnit;
    return RtuAnswerDue(asked, count);
}

}  // namespace

MbapExchange::MbapExchange(CaptureLine& line, const MbapExchangeSettings& settings, LiveOutput& output,
                           int64_t wallStartUs)
    : line_(line),
      settings_(settings),
      output_(output),
      wallOffsetUs_(wallStartUs - line.NowUs()),
      times_(0),
      items_(*this),
      buffer_(ReadRoom)
{
}

void MbapExchange::OnRtuItem(const RtuItem& item)
{
    // Bytes that came are stamped when they came; the request when it went.
    const int64_t atUs = item.sent ? sentUs_ : times_.TimeOf(items_.ItemStart());
    output_.OnItem(item, atUs + wallOffsetUs_);
    if (!awaiting_ || item.sent || answered_ || item.status == RtuNoise) return;
    const MbapCarried& carried = *item.mbap;
    // An ADU of another id answers another request, where the stream can
    // still be trusted to say so: the answer may still come.
    const bool otherId = carried.headerRead && carried.header.transaction != transaction_;
    if (otherId && !items_.Lost()) {
        if (other_.outcome == ExchangeNoAnswer) {
            other_ = { ExchangeOtherTransaction };
            other_.answeredTransaction = carried.header.transaction;
        }
        return;
    }
    answered_ = true;
    answer_ = AnswerOf(item);
    answerFrame_.assign(item.bytes, item.bytes + item.count);
    answerAfterUs_ = atUs - sentUs_;
}

ExchangeResult MbapExchange::AnswerOf(const RtuItem& item) const
{
    if (item.status == RtuBad) {
        ExchangeResult bad = { ExchangeBadHeader };
        bad.reason = std::string(item.mbap->fault);
        return bad;
    }
    if (item.bytes[0] != unit_) return { ExchangeOtherSlave, item.bytes[0] };
    // An exception answer of a function the table does not list is one too.
    if (item.role == RtuExceptionAnswer || ((item.bytes[1] & RtuExceptionBit) && item.count == RtuExceptionFrame))
        return { ExchangeException };
    if (item.mismatches) return { ExchangeMismatch };
    return { ExchangeAnswered };
}

bool MbapExchange::Take(int64_t waitUs, bool& got, std::string& reason)
{
    const LineRead read = line_.Read(buffer_.data(), buffer_.size(), waitUs);
    got = read.kind == LineBytes;
    if (read.kind == LineGone) {
        reason = read.reason;
        return false;
    }
    if (!got) return true;
    output_.OnBytes(buffer_.data(), read.count);
    times_.Add(read.count, read.atUs, read.atUs);
    lastReadUs_ = read.atUs;
    items_.Feed(buffer_.data(), read.count);
    output_.OnBatch();
    return true;
}

bool MbapExchange::Drain(std::string& reason)
{
    // What is there already, without waiting for more.
    for (bool got = true; got;)
        if (!Take(0, got, reason)) return false;
    return true;
}

ExchangeResult MbapExchange::Send(const unsigned char* request, size_t count)
{
    ExchangeResult gone = { ExchangeLineGone };
    if (!Drain(gone.reason)) return gone;
    // A quiet line where a faulty header lost the stream: the server has
    // answered what it was asked, and the next byte starts an ADU.
    if (!items_.Held()) items_.Reframe();

    unsigned char adu[MbapMaxAdu];
    transaction_ = ++lastTransaction_;
    const size_t length = WrapMbap(transaction_, request, count, adu);
    unit_ = request[0];
    answered_ = false;
    answerFrame_.clear();
    other_ = {};
    if (!line_.Write(adu, length, gone.reason)) return gone;
    sentUs_ = line_.NowUs();
    awaiting_ = true;
    items_.AddSent(adu, length);
    output_.OnBatch();

    // The first byte within the wait; an ADU begun may take a little
    // longer to end, as its segments follow each other.
    const bool due = AnswerDue(request, count);
    const int64_t deadlineUs = sentUs_ + (due ? settings_.timeoutUs : settings_.turnaroundUs);
    while (!answered_) {
        const int64_t untilUs = items_.Held() ? std::max(deadlineUs, lastReadUs_ + QuietMarginUs) : deadlineUs;
        const int64_t nowUs = line_.NowUs();
        if (nowUs >= untilUs) break;
        bool got = false;
        if (!Take(untilUs - nowUs, got, gone.reason)) {
            awaiting_ = false;
            return gone;
        }
    }
    awaiting_ = false;

    ExchangeResult result = { due ? ExchangeNoAnswer : ExchangeNoAnswerDue };
    if (answered_) {
        result = answer_;
    } else if (items_.Held()) {
        // The answer stopped short: what came is handed over cut, and the
        // stream framed afresh from the next byte.
        result = { ExchangeCut, 0, static_cast<unsigned>(items_.Held()), static_cast<unsigned>(items_.Due()) };
        items_.Finish();
        output_.OnBatch();
    } else if (other_.outcome != ExchangeNoAnswer) {
        result = other_;
    }
    result.transaction = transaction_;
    result.decidedUs = line_.NowUs() + wallOffsetUs_;
    return result;
}

void MbapExchange::Finish()
{
    items_.Finish();
    output_.OnBatch();
}
