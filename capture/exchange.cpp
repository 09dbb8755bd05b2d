#include "exchange.h"

#include "modbus_functions.h"

namespace {

constexpr size_t ReadRoom = 4096;
// The longest the line is waited on to fall quiet before a request: a bus
// that never does is sent to all the same.
constexpr int64_t MostQuietWaitUs = 1000000;

}  // namespace

LineExchange::LineExchange(CaptureLine& line, const ExchangeSettings& settings, LiveOutput& output, int64_t wallStartUs)
    : line_(line),
      settings_(settings),
      output_(output),
      characterUs_(CharacterTimeUs(settings.baud, settings.bitsPerCharacter)),
      gapUs_(settings.gapUs ? settings.gapUs : ProtocolGapUs(settings.baud, settings.bitsPerCharacter)),
      wallOffsetUs_(wallStartUs - line.NowUs()),
      times_(characterUs_),
      scanner_(*this),
      buffer_(ReadRoom)
{
}

void LineExchange::OnRtuItem(const RtuItem& item)
{
    const unsigned long long at = handed_;
    if (item.opens) itemTimeUs_ = times_.TimeOf(at) + wallOffsetUs_;
    handed_ += item.count;
    output_.OnItem(item, itemTimeUs_);
    if (!awaiting_ || at < requestEnd_ || answered_) return;
    if (item.status == RtuNoise) {
        noiseAfter_ += item.count;
        noiseBytes_.insert(noiseBytes_.end(), item.bytes, item.bytes + item.count);
        return;
    }
    answered_ = true;
    answerStatus_ = item.status;
    answerRole_ = item.role;
    answerMismatches_ = item.mismatches != nullptr;
    answer_.assign(item.bytes, item.bytes + item.count);
}

bool LineExchange::Feed(const LineRead& read)
{
    if (read.kind != LineBytes) return false;
    output_.OnBytes(buffer_.data(), read.count);
    int64_t firstUs = read.atUs - static_cast<int64_t>(read.count - 1) * characterUs_;
    if (times_.Any() && firstUs < times_.LastUs()) firstUs = times_.LastUs();
    // Nothing that came back came before the request was out.
    if (firstUs < sentUs_) firstUs = sentUs_;
    if (firstUs > read.atUs) firstUs = read.atUs;
    times_.Add(read.count, firstUs, read.atUs);
    fed_ += read.count;
    scanner_.Feed(buffer_.data(), read.count);
    return true;
}

bool LineExchange::Quiet(std::string& reason)
{
    const int64_t startUs = line_.NowUs();
    for (;;) {
        const LineRead read = line_.Read(buffer_.data(), buffer_.size(), gapUs_);
        if (read.kind == LineGone) {
            reason = read.reason;
            return false;
        }
        if (!Feed(read) || read.atUs - startUs > MostQuietWaitUs) break;
    }
    // What came since the last exchange is decided before the request.
    scanner_.Pause();
    scanner_.Settle();
    output_.OnBatch();
    return true;
}

ExchangeResult LineExchange::Send(const unsigned char* frame, size_t count)
{
    ExchangeResult result = { ExchangeLineGone };
    if (!Quiet(result.reason)) return result;

    awaiting_ = false;
    answered_ = false;
    noiseAfter_ = 0;
    noiseBytes_.clear();
    if (!line_.Write(frame, count, result.reason)) return result;
    const int64_t endUs = line_.NowUs();
    // The request is on the line: an item like any other, its bytes a
    // character time apart up to the end of the write (which waits for the
    // wire), so that a response time counts from that end.
    const int64_t lengthUs = static_cast<int64_t>(count) * characterUs_;
    times_.Add(count, endUs - lengthUs, endUs - characterUs_);
    sentUs_ = endUs;
    fed_ += count;
    requestEnd_ = fed_;
    awaiting_ = true;
    scanner_.Feed(frame, count);
    scanner_.Pause();
    output_.OnBatch();

    if (frame[0] == RtuBroadcastSlave) {
        for (int64_t nowUs = endUs; nowUs < endUs + settings_.turnaroundUs; nowUs = line_.NowUs()) {
            const LineRead read = line_.Read(buffer_.data(), buffer_.size(), endUs + settings_.turnaroundUs - nowUs);
            if (read.kind == LineGone) return { ExchangeLineGone, 0, 0, 0, read.reason };
            Feed(read);
        }
        scanner_.Pause();
        scanner_.Settle();
        awaiting_ = false;
        output_.OnBatch();
        return { ExchangeBroadcast };
    }

    // The first byte within the timeout; then bytes until the answer is
    // whole, with pauses of the gap and the adapter's latency between them.
    const int64_t allowanceUs = ProtocolGapUs(settings_.baud, settings_.bitsPerCharacter) + settings_.latencyUs;
    bool any = false;
    int64_t lastUs = endUs;
    while (!answered_) {
        const int64_t nowUs = line_.NowUs();
        const int64_t waitUs = any ? lastUs + allowanceUs - nowUs : endUs + settings_.timeoutUs - nowUs;
        const LineRead read = line_.Read(buffer_.data(), buffer_.size(), waitUs > 0 ? waitUs : 0);
        if (read.kind == LineGone) return { ExchangeLineGone, 0, 0, 0, read.reason };
        if (Feed(read)) {
            any = true;
            lastUs = read.atUs;
            output_.OnBatch();
            continue;
        }
        if (read.atUs < (any ? lastUs + allowanceUs : endUs + settings_.timeoutUs)) continue;
        // Quiet for longer than an answer may pause: what is held is all.
        scanner_.Pause();
        if (!answered_) scanner_.Settle();
        break;
    }
    output_.OnBatch();
    result = Outcome(frame);
    awaiting_ = false;
    return result;
}

ExchangeResult LineExchange::Outcome(const unsigned char* request)
{
    if (!answered_) {
        if (!noiseAfter_) return { ExchangeNoAnswer };
        // How long the answer's rule says it is, where its first bytes tell.
        unsigned expected = 0;
        if (noiseBytes_.size() >= 2) {
            const unsigned char code = static_cast<unsigned char>(noiseBytes_[1] & ~RtuExceptionBit);
            if (noiseBytes_[1] & RtuExceptionBit)
                expected = RtuExceptionFrame;
            else if (const ModbusFunction* function = FindModbusFunction(code))
                expected = RtuFrameLength(function->answer, noiseBytes_.data(), noiseBytes_.size());
        }
        return { ExchangeCut, 0, noiseAfter_, expected, {} };
    }
    if (answerStatus_ == RtuBad) return { ExchangeBadCrc };
    if (answer_[0] != request[0]) return { ExchangeOtherSlave, answer_[0] };
    if (answerMismatches_) return { ExchangeMismatch };
    // An exception answer of a function the table does not list is one too.
    const bool exception = answerRole_ == RtuExceptionAnswer ||
                           ((answer_[1] & RtuExceptionBit) && answer_.size() == RtuExceptionFrame);
    if (exception) return { ExchangeException };
    return { ExchangeAnswered };
}

void LineExchange::Finish()
{
    scanner_.Finish();
    output_.OnBatch();
}
