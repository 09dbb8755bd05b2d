#include "exchange.h"

#include <algorithm>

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
      buffer_(ReadRoom),
      echo_(settings.echo)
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
    FeedBytes(buffer_.data(), read.count, read.atUs);
    return true;
}

void LineExchange::FeedBytes(const unsigned char* bytes, size_t count, int64_t atUs)
{
    output_.OnBytes(bytes, count);
    int64_t firstUs = atUs - static_cast<int64_t>(count - 1) * characterUs_;
    if (times_.Any() && firstUs < times_.LastUs()) firstUs = times_.LastUs();
    // Nothing that came back came before the request was out.
    if (firstUs < sentUs_) firstUs = sentUs_;
    if (firstUs > atUs) firstUs = atUs;
    times_.Add(count, firstUs, atUs);
    fed_ += count;
    scanner_.Feed(bytes, count);
}

bool LineExchange::TakeEcho(const unsigned char* frame, size_t count, int64_t sentUs, ExchangeResult& result)
{
    // The echo comes as the bytes go out: within the adapter's latency.
    std::vector<unsigned char> back;
    const int64_t deadlineUs = sentUs + settings_.latencyUs + gapUs_ + static_cast<int64_t>(count) * characterUs_;
    int64_t lastUs = sentUs;
    while (back.size() < count) {
        const int64_t waitUs = deadlineUs - line_.NowUs();
        if (waitUs <= 0) break;
        const LineRead read = line_.Read(buffer_.data(), count - back.size(), waitUs);
        if (read.kind == LineGone) {
            result = { ExchangeLineGone, 0, 0, 0, read.reason };
            return false;
        }
        if (read.kind != LineBytes) break;
        back.insert(back.end(), buffer_.data(), buffer_.data() + read.count);
        lastUs = read.atUs;
        // Bytes that part from the request are no echo: no need to wait on.
        if (!std::equal(back.begin(), back.end(), frame)) break;
    }
    if (back.size() == count && std::equal(back.begin(), back.end(), frame)) {
        result.echoFound = !echo_;
        echo_ = true;
        return true;
    }
    // Not the echo: what came is the line's, and where an echo was due,
    // another sender took the line at the same time.
    if (!back.empty()) FeedBytes(back.data(), back.size(), lastUs);
    if (echo_) {
        scanner_.Pause();
        scanner_.Settle();
        result = { ExchangeCollision };
        return false;
    }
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

    // An adapter that reads back what it sends: its echo first, dropped.
    // Without being told, a request whose answer cannot repeat it (all but
    // 5, 6 and 8) that comes back as it went shows such an adapter.
    const ModbusFunction* function = FindModbusFunction(frame[1]);
    const bool answerRepeats = function && function->requestLayout == function->answerLayout;
    ExchangeResult echoed;
    if ((echo_ || !answerRepeats) && !TakeEcho(frame, count, endUs, echoed)) {
        awaiting_ = false;
        output_.OnBatch();
        return echoed;
    }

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
        ExchangeResult broadcast = { ExchangeBroadcast };
        broadcast.echoFound = echoed.echoFound;
        return broadcast;
    }

    // The first byte within the timeout; then bytes until the answer is
    // whole, with pauses of the gap and the adapter's latency between them.
    const int64_t allowanceUs = ProtocolGapUs(settings_.baud, settings_.bitsPerCharacter) + settings_.latencyUs;
    // Bytes of the answer may have come with the echo's wait.
    bool any = fed_ > requestEnd_;
    int64_t lastUs = any ? times_.LastUs() : endUs;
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
    result.echoFound = echoed.echoFound;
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
