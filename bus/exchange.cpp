#include "exchange.h"

#include <algorithm>

#include "echo_read.h"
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
      scanner_(*this, { characterUs_, characterUs_, gapUs_, wallOffsetUs_, true }),
      buffer_(ReadRoom),
      echo_(settings.echo)
{
}

void LineExchange::OnItem(const RtuItem& item, int64_t timeUs)
{
    const unsigned long long at = scanner_.Handed();
    if (at >= requestStart_ && at < requestEnd_) {
        RtuItem sent = item;
        sent.sent = true;
        output_.OnItem(sent, timeUs);
    } else {
        output_.OnItem(item, timeUs);
    }
    if (!awaiting_ || at < requestEnd_ || answered_) return;
    if (item.status == RtuNoise) {
        noiseAfter_ += item.count;
        noiseBytes_.insert(noiseBytes_.end(), item.bytes, item.bytes + item.count);
        return;
    }
    // Another slave's answer, or one of this slave that does not match the
    // request (rtu_match.h), answers another request (a late answer,
    // perhaps): the answer may still come.
    const RtuAnswerFit fit = FitOfAnswer(item.bytes, item.count, request_, &requestHead_);
    if (item.status == RtuOk && fit != RtuFitsAll) {
        if (other_.outcome == ExchangeNoAnswer)
            other_ = fit == RtuFitsNothing ? ExchangeResult{ ExchangeOtherSlave, item.bytes[0] }
                                           : ExchangeResult{ ExchangeMismatch };
        return;
    }
    answered_ = true;
    answerStatus_ = item.status;
    answerRole_ = item.role;
    answer_.assign(item.bytes, item.bytes + item.count);
    answerAfterUs_ = timeUs - wallOffsetUs_ - scanner_.SentEndUs();
}

bool LineExchange::Feed(const LineRead& read)
{
    if (read.kind != LineBytes) return false;
    FeedBytes(buffer_.data(), read.count, read.atUs, read.flags, read.flagCount);
    return true;
}

void LineExchange::FeedBytes(const unsigned char* bytes, size_t count, int64_t atUs, const LineFlag* flags,
                             size_t flagCount)
{
    output_.OnBytes(bytes, count);
    // Worked back from the read, a character time a byte, but never before
    // the request's end (StreamTimes::AddArrivedAt).
    scanner_.FeedRead(bytes, count, atUs, flags, flagCount);
}

LineExchange::EchoSeen LineExchange::TakeEcho(const unsigned char* frame, size_t count, int64_t sentUs,
                                              std::string& reason)
{
    const EchoRead echo = ReadEcho(line_, frame, count, sentUs, characterUs_, settings_.latencyUs + gapUs_);
    if (echo.gone) {
        reason = echo.reason;
        return EchoGone;
    }
    if (IsEcho(echo, frame, count)) return EchoCopy;
    if (echo.back.empty()) return EchoNone;
    // Not the echo: what came is the line's.
    FeedBytes(echo.back.data(), echo.back.size(), echo.lastUs);
    return EchoOther;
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
    scanner_.DecideAll();
    output_.OnBatch();
    return true;
}

bool LineExchange::WatchTurnaround(int64_t endUs, std::string& reason)
{
    const int64_t untilUs = endUs + settings_.turnaroundUs;
    for (int64_t nowUs = line_.NowUs(); nowUs < untilUs; nowUs = line_.NowUs()) {
        const LineRead read = line_.Read(buffer_.data(), buffer_.size(), untilUs - nowUs);
        if (read.kind == LineGone) {
            reason = read.reason;
            return false;
        }
        Feed(read);
    }
    scanner_.DecideAll();
    output_.OnBatch();
    return true;
}

bool LineExchange::AwaitAnswer(int64_t endUs, int64_t waitUs, std::string& reason)
{
    // The first byte within the wait; then bytes until a frame is whole,
    // with pauses of the gap and the adapter's latency between them.
    const int64_t allowanceUs = ProtocolGapUs(settings_.baud, settings_.bitsPerCharacter) + settings_.latencyUs;
    const int64_t deadlineUs = endUs + waitUs;
    while (!answered_) {
        // Bytes after the request not yet handed over (some may have come
        // with the echo's wait) are a frame on its way.
        const bool onTheWay = scanner_.Fed() > std::max(scanner_.Handed(), requestEnd_);
        const int64_t untilUs = onTheWay ? scanner_.LastReadUs() + allowanceUs : deadlineUs;
        const int64_t nowUs = line_.NowUs();
        const LineRead read = line_.Read(buffer_.data(), buffer_.size(), untilUs > nowUs ? untilUs - nowUs : 0);
        if (read.kind == LineGone) {
            reason = read.reason;
            return false;
        }
        if (Feed(read)) {
            output_.OnBatch();
            continue;
        }
        if (read.atUs < untilUs) continue;
        if (!onTheWay) break;
        // Quiet for longer than a frame may pause: what is held is all.
        scanner_.DecideAtSilence();
        if (!answered_) scanner_.DecideAll();
        // After a frame that answers another request, the answer may still
        // come within the timeout.
        if (answered_ || other_.outcome == ExchangeNoAnswer || read.atUs >= deadlineUs) break;
    }
    output_.OnBatch();
    return true;
}

ExchangeResult LineExchange::Send(const unsigned char* frame, size_t count)
{
    ExchangeResult gone = { ExchangeLineGone };
    if (!Quiet(gone.reason) || !Put(frame, count, gone.reason)) return gone;
    EchoCheck echo;
    if (echo_ != EchoOff && !CheckEcho(frame, count, echo, gone.reason)) return gone;
    if (echo.collision) {
        scanner_.DecideAll();
        awaiting_ = false;
        output_.OnBatch();
        return Decided({ ExchangeCollision });
    }
    ExchangeResult result;
    if (!AwaitOutcome(frame, count, echo, result, gone.reason)) return gone;
    result.echoFound = echo.found;
    awaiting_ = false;
    return Decided(result);
}

bool LineExchange::Put(const unsigned char* frame, size_t count, std::string& reason)
{
    answered_ = false;
    answer_.clear();
    other_ = {};
    noiseAfter_ = 0;
    noiseBytes_.clear();
    if (!line_.Write(frame, count, reason)) return false;
    requestEndUs_ = line_.NowUs();
    // The request is on the line: an item like any other, its bytes a
    // character time apart up to the end of the write (which waits for the
    // wire), so that a response time counts from that end
    // (StreamTimes::AddWrittenEndingAt).
    requestStart_ = scanner_.Fed();
    requestEnd_ = requestStart_ + count;
    request_ = PendingAfter(frame, static_cast<unsigned>(count), RtuRequest);
    KeepRtuRequestHead(requestHead_, frame, static_cast<unsigned>(count));
    awaiting_ = true;
    scanner_.FeedSent(frame, count, requestEndUs_);
    // Its end is known: what it decides is handed over.
    scanner_.DecideAtSilence();
    output_.OnBatch();
    return true;
}

bool LineExchange::CheckEcho(const unsigned char* frame, size_t count, EchoCheck& echo, std::string& reason)
{
    // An adapter that reads back what it sends: its echo first, dropped.
    // Unknown, a copy of a request that gets no answer, or whose answer
    // cannot repeat it (all but 5, 6, 8 and the like), shows such an
    // adapter; and no copy, or other bytes, one that does not echo. A copy
    // of a request whose answer repeats it is taken for the echo, and the
    // answer awaited: a second copy tells.
    const EchoSeen seen = TakeEcho(frame, count, requestEndUs_, reason);
    if (seen == EchoGone) return false;
    // Where an echo was due, another sender took the line at the same time.
    echo.collision = echo_ == EchoOn && seen != EchoCopy;
    const ModbusFunction* function = FindModbusFunction(frame[1]);
    const bool answerRepeats =
        RtuAnswerDue(frame, count) && function && function->requestLayout == function->answerLayout;
    if (echo_ == EchoUnknown && seen == EchoCopy && answerRepeats) {
        echo.copyTaken = true;
    } else if (echo_ == EchoUnknown) {
        echo_ = seen == EchoCopy ? EchoOn : EchoOff;
        echo.found = echo_ == EchoOn;
    }
    return true;
}

bool LineExchange::AwaitOutcome(const unsigned char* frame, size_t count, EchoCheck& echo, ExchangeResult& result,
                                std::string& reason)
{
    if (frame[0] == RtuBroadcastSlave) {
        if (!WatchTurnaround(requestEndUs_, reason)) return false;
        result = { ExchangeBroadcast };
        return true;
    }
    if (!RtuAnswerDue(frame, count)) {
        // A slave that does not know the request may still say so.
        if (!AwaitAnswer(requestEndUs_, settings_.turnaroundUs, reason)) return false;
        result = Outcome();
        if (result.outcome == ExchangeNoAnswer) result = { ExchangeNoAnswerDue };
        return true;
    }
    if (!AwaitAnswer(requestEndUs_, settings_.timeoutUs, reason)) return false;
    result = Outcome();
    // After the copy taken for the echo, an answer shows it was one; a
    // silence leaves it the echo or the answer.
    if (echo.copyTaken && answered_) {
        echo_ = EchoOn;
        echo.found = true;
    } else if (echo.copyTaken && result.outcome == ExchangeNoAnswer) {
        result = { ExchangeEchoOnly, frame[0] };
    }
    return true;
}

ExchangeResult LineExchange::Decided(ExchangeResult result)
{
    result.decidedUs = WallNowUs();
    return result;
}

ExchangeResult LineExchange::Outcome()
{
    if (!answered_) {
        if (other_.outcome != ExchangeNoAnswer) return other_;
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
    // An exception answer of a function the table does not list is one too.
    const bool exception = answerRole_ == RtuExceptionAnswer ||
                           ((answer_[1] & RtuExceptionBit) && answer_.size() == RtuExceptionFrame);
    return { exception ? ExchangeException : ExchangeAnswered };
}

void LineExchange::Finish()
{
    scanner_.Finish();
    output_.OnBatch();
}
