#include "serve_loop.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "crc16.h"
#include "echo_read.h"
#include "modbus_functions.h"
#include "timed_scanner.h"

namespace {

// How long a read waits while nothing is held or due, so that a stop is
// seen soon.
constexpr int64_t IdleWaitUs = 100000;
constexpr size_t ReadRoom = 4096;

class ServeLoop : private TimedItemSink {
public:
    ServeLoop(CaptureLine& line, const ServeSettings& settings, ServedSlaves& slaves, ServeOutput& output,
              int64_t wallStartUs)
        : line_(line),
          settings_(settings),
          slaves_(slaves),
          output_(output),
          characterUs_(CharacterTimeUs(settings.baud, settings.bitsPerCharacter)),
          gapUs_(settings.gapUs ? settings.gapUs : ProtocolGapUs(settings.baud, settings.bitsPerCharacter)),
          wallOffsetUs_(wallStartUs - line.NowUs()),
          stepUs_(LineStepUs(line, settings.baud, settings.bitsPerCharacter)),
          answersBeforeGap_(settings.turnaroundGiven && settings.turnaroundUs < gapUs_),
          // The program talks on the line: what it reads goes after its own answers.
          scanner_(*this, { stepUs_, characterUs_, gapUs_, wallOffsetUs_, true }),
          answers_(slaves.devices.size()),
          buffer_(ReadRoom)
    {
    }

    LiveResult Run(const std::function<bool()>& stopRequested);

private:
    // An answer built, waiting for its time.
    struct Pending {
        bool valid = false;
        unsigned char answer[RtuMaxFrame];
        unsigned count = 0;
        unsigned char request[RtuMaxFrame];
        unsigned requestCount = 0;
        int64_t requestEndUs = 0;  // its request's last byte, on the line's clock
        int64_t sendAtUs = 0;
    };

    struct Span {
        unsigned long long start, end;
    };

    void OnItem(const RtuItem& item, int64_t timeUs) override;
    bool Serves(const RtuItem& item) const;
    bool Plays(unsigned char slave) const;
    bool WholeRequest(const unsigned char* frame, size_t count) const;
    void FeedRead(const unsigned char* bytes, size_t count, int64_t atUs, const LineFlag* flags = nullptr,
                  size_t flagCount = 0);
    void Remember(const unsigned char* bytes, size_t count);
    void DecideWholeRequest();
    size_t TakeUntoldEcho(const unsigned char* bytes, size_t count, int64_t atUs);
    void Serve(const RtuItem& item, int64_t timeUs);
    void FeedSent(const unsigned char* bytes, size_t count, int64_t endUs);
    void Miss(ServeMiss miss, const unsigned char* request, unsigned count);
    void WriteAtOnce();
    bool Send(std::string& reason);
    bool TakeEcho(const unsigned char* sent, unsigned count, int64_t endUs, std::string& reason);
    bool CountReached() const { return settings_.count && frames_ >= settings_.count; }

    CaptureLine& line_;
    const ServeSettings settings_;
    ServedSlaves& slaves_;
    ServeOutput& output_;
    const int64_t characterUs_;
    const int64_t gapUs_;
    const int64_t wallOffsetUs_;
    const int64_t stepUs_;  // between a read's bytes: a character, or none on a line that carries no timing
    // A whole request is answered before the gap would tell its end.
    const bool answersBeforeGap_;
    TimedScanner scanner_;
    std::deque<Span> own_;  // the program's own bytes not yet handed over
    std::vector<SlaveAnswer> answers_;  // a slave's each, as a broadcast reaches them all
    std::vector<ServedTake> takes_;
    std::vector<unsigned char> buffer_;
    std::vector<unsigned char> recent_;  // the last bytes fed, at most a frame's
    std::vector<LineFlag> flags_;
    Pending pending_;
    // The pending answer already written, as it was due as soon as its
    // request came out (its end then), or the reason its write failed.
    bool written_ = false;
    int64_t writtenEndUs_ = 0;
    bool writeFailed_ = false;
    std::string writeReason_;
    // The last answer sent, when it ended, and how much of it came back
    // as an echo no one told of.
    std::vector<unsigned char> lastSent_;
    int64_t lastSentEndUs_ = 0;
    size_t echoed_ = 0;
    bool echoTold_ = false;
    unsigned long long frames_ = 0;
};

bool ServeLoop::Plays(unsigned char slave) const
{
    if (slave == RtuBroadcastSlave) return true;
    for (const SlaveDevice& device : slaves_.devices)
        if (device.slave == slave) return true;
    return false;
}

bool ServeLoop::Serves(const RtuItem& item) const
{
    // A code the scanner does not list comes as another function: to one
    // of these slaves, and without the exception bit, it is a request.
    if (item.status != RtuOk || (item.role != RtuRequest && item.role != RtuOtherFunction)) return false;
    if (item.count < RtuMinFrame || (item.bytes[1] & RtuExceptionBit)) return false;
    return Plays(item.bytes[0]);
}

// Count bytes at frame are one request of a listed function to one of these
// slaves, of its function's length, whose CRC checks. A code the table does
// not hold has no length to tell its end: the gap tells it.
bool ServeLoop::WholeRequest(const unsigned char* frame, size_t count) const
{
    if (count < RtuMinFrame || count > RtuMaxFrame || !Plays(frame[0])) return false;
    const ModbusFunction* function = FindModbusFunction(frame[1]);
    if (!function) return false;
    if (RtuFrameLength(function->request, frame, count) != count &&
        RtuFirstFormLength(function->request, frame, count) != count)
        return false;
    return ModbusCrc16Update(ModbusCrc16Start, frame, static_cast<unsigned>(count)) == 0;
}

void ServeLoop::Remember(const unsigned char* bytes, size_t count)
{
    if (!answersBeforeGap_) return;
    recent_.insert(recent_.end(), bytes, bytes + count);
    if (recent_.size() > RtuMaxFrame) recent_.erase(recent_.begin(), recent_.end() - RtuMaxFrame);
}

void ServeLoop::FeedRead(const unsigned char* bytes, size_t count, int64_t atUs, const LineFlag* flags,
                         size_t flagCount)
{
    Remember(bytes, count);
    scanner_.FeedRead(bytes, count, atUs, flags, flagCount);
}

// Where the answer may go before the gap: bytes held that end in a whole
// request to one of these slaves end as a silence of the gap would end
// them. A request's own bytes checking by chance before its end is as
// likely as a CRC checking by chance.
void ServeLoop::DecideWholeRequest()
{
    const size_t held = std::min<size_t>(scanner_.Held(), recent_.size());
    const unsigned char* start = recent_.data() + recent_.size() - held;
    for (size_t at = 0; at + RtuMinFrame <= held; ++at)
        if (WholeRequest(start + at, held - at)) return scanner_.DecideAtSilence();
}

size_t ServeLoop::TakeUntoldEcho(const unsigned char* bytes, size_t count, int64_t atUs)
{
    if (settings_.echo || echoed_ >= lastSent_.size()) return 0;
    const size_t n = std::min(count, lastSent_.size() - echoed_);
    if ((echoed_ == 0 && atUs - lastSentEndUs_ >= gapUs_) || !std::equal(bytes, bytes + n, &lastSent_[echoed_])) {
        // No echo: what came of the answer's start before is the line's.
        if (echoed_) FeedRead(lastSent_.data(), echoed_, atUs);
        echoed_ = lastSent_.size();
        return 0;
    }
    echoed_ += n;
    if (echoed_ == lastSent_.size() && !echoTold_) {
        echoTold_ = true;
        output_.OnMissed(ServeEchoUntold, lastSent_.data(), static_cast<unsigned>(lastSent_.size()),
                         atUs + wallOffsetUs_);
    }
    return n;
}

void ServeLoop::OnItem(const RtuItem& item, int64_t timeUs)
{
    if (CountReached()) return;
    if (item.status == RtuOk) ++frames_;
    const unsigned long long at = scanner_.Handed();
    while (!own_.empty() && own_.front().end <= at) own_.pop_front();
    if (!own_.empty() && own_.front().start <= at) {
        RtuItem sent = item;
        sent.sent = true;
        return output_.OnItem(sent, timeUs);
    }
    if (item.status != RtuNoise)
        for (SlaveDevice& device : slaves_.devices) CountSlaveBusFrame(device, item.status == RtuOk);
    if (!Serves(item)) return output_.OnItem(item, timeUs);
    Serve(item, timeUs);
}

void ServeLoop::FeedSent(const unsigned char* bytes, size_t count, int64_t endUs)
{
    own_.push_back({ scanner_.Fed(), scanner_.Fed() + count });
    Remember(bytes, count);
    scanner_.FeedSent(bytes, count, endUs);
    // Nothing else was sent meanwhile: the answer's end is a frame's end.
    scanner_.DecideAtSilence();
}

void ServeLoop::Serve(const RtuItem& item, int64_t timeUs)
{
    // Bytes fed after the request before it came out came within the gap:
    // a silence of the gap lets a frame out at the latest. Else the request
    // ended with the last read.
    const bool followed = scanner_.Fed() > scanner_.Handed() + item.count;
    const int64_t lastUs = scanner_.LastReadUs();
    takes_.clear();
    const SlaveAnswer* answer = nullptr;
    for (size_t i = 0; i < slaves_.devices.size(); ++i) {
        const SlaveOutcome outcome = AnswerSlaveRequest(slaves_.devices[i], item.bytes, item.count, answers_[i]);
        if (outcome == SlaveIgnores) continue;
        takes_.push_back({ &slaves_.devices[i], outcome, &answers_[i].changes });
        if (outcome == SlaveAnswers || outcome == SlaveRefuses) answer = &answers_[i];
    }
    if (takes_.empty()) return output_.OnItem(item, timeUs);

    const SlaveFaultRule* fault = nullptr;
    if (answer) {
        // The answer before this one was waiting still: this request took
        // the line from it.
        if (pending_.valid) Miss(ServeLineBusy, pending_.request, pending_.requestCount);
        Pending& next = pending_;
        std::memcpy(next.answer, answer->bytes, answer->count);
        next.count = answer->count;
        int64_t delayUs = 0;
        fault = slaves_.faults.Match(item.bytes, item.count);
        if (fault) delayUs = static_cast<int64_t>(ApplySlaveFault(*fault, item.bytes, next.answer, next.count)) * 1000;
        std::memcpy(next.request, item.bytes, item.count);
        next.requestCount = item.count;
        next.requestEndUs = lastUs;
        const int64_t afterUs = settings_.turnaroundGiven ? settings_.turnaroundUs : gapUs_;
        next.sendAtUs = lastUs + afterUs + settings_.rtsDelayUs + delayUs;
        next.valid = next.count > 0;
    }
    if (pending_.valid && followed) Miss(ServeLineBusy, pending_.request, pending_.requestCount);
    if (answer) WriteAtOnce();
    output_.OnServed(item, timeUs, { item.bytes, item.count, takes_.data(), static_cast<unsigned>(takes_.size()), fault });
}

// An answer due at once goes on the line before its request is told: the
// master waits for it, not for the lines. It is told after, as ever.
void ServeLoop::WriteAtOnce()
{
    if (!pending_.valid || CountReached() || line_.NowUs() < pending_.sendAtUs) return;
    written_ = true;
    writeFailed_ = !line_.Write(pending_.answer, pending_.count, writeReason_);
    writtenEndUs_ = line_.NowUs();
}

void ServeLoop::Miss(ServeMiss miss, const unsigned char* request, unsigned count)
{
    if (miss == ServeLineBusy) pending_.valid = false;
    output_.OnMissed(miss, request, count, line_.NowUs() + wallOffsetUs_);
}

bool ServeLoop::TakeEcho(const unsigned char* sent, unsigned count, int64_t endUs, std::string& reason)
{
    const EchoRead echo = ReadEcho(line_, sent, count, endUs, characterUs_, settings_.latencyUs + gapUs_);
    if (echo.gone) {
        reason = echo.reason;
        return false;
    }
    output_.OnBytes(sent, count);
    FeedSent(sent, count, endUs);
    if (IsEcho(echo, sent, count)) return true;
    // Not the echo: what came is the line's.
    if (!echo.back.empty()) {
        output_.OnBytes(echo.back.data(), echo.back.size());
        FeedRead(echo.back.data(), echo.back.size(), std::max(echo.lastUs, endUs));
    }
    Miss(ServeEchoDiffers, pending_.request, pending_.requestCount);
    return true;
}

bool ServeLoop::Send(std::string& reason)
{
    pending_.valid = false;
    const bool written = written_;
    written_ = false;
    if (written && writeFailed_) {
        reason = writeReason_;
        return false;
    }
    if (!written && !line_.Write(pending_.answer, pending_.count, reason)) return false;
    const int64_t endUs = written ? writtenEndUs_ : line_.NowUs();
    lastSent_.assign(pending_.answer, pending_.answer + pending_.count);
    lastSentEndUs_ = endUs;
    echoed_ = 0;
    if (settings_.echo) return TakeEcho(pending_.answer, pending_.count, endUs, reason);
    output_.OnBytes(pending_.answer, pending_.count);
    FeedSent(pending_.answer, pending_.count, endUs);
    return true;
}

LiveResult ServeLoop::Run(const std::function<bool()>& stopRequested)
{
    LiveResult result = { LiveStopped, {} };
    while (!stopRequested() && !CountReached()) {
        // Wait for the next byte, the silence that decides more, or the
        // answer's time.
        const int64_t nowUs = line_.NowUs();
        int64_t waitUs = IdleWaitUs;
        if (scanner_.Held()) waitUs = std::min(waitUs, scanner_.DecidesAtUs() - nowUs);
        if (pending_.valid) waitUs = std::min(waitUs, pending_.sendAtUs - nowUs);
        const LineRead read = line_.Read(buffer_.data(), buffer_.size(), std::max<int64_t>(waitUs, 0));
        if (read.kind == LineGone) {
            result = { LiveLineGone, read.reason };
            break;
        }
        const size_t echo = read.kind == LineBytes ? TakeUntoldEcho(buffer_.data(), read.count, read.atUs) : 0;
        if (read.kind == LineBytes && echo < read.count) {
            const unsigned char* bytes = buffer_.data() + echo;
            const size_t count = read.count - echo;
            // Bytes within the gap after a request leave its answer unsent.
            const int64_t firstUs = read.atUs - static_cast<int64_t>(count - 1) * stepUs_;
            if (pending_.valid && firstUs < pending_.requestEndUs + gapUs_)
                Miss(ServeLineBusy, pending_.request, pending_.requestCount);
            output_.OnBytes(bytes, count);
            // A flag's place is among the read's bytes, an echo taken off the front.
            flags_.clear();
            for (size_t i = 0; i < read.flagCount; ++i)
                if (read.flags[i].at >= echo) flags_.push_back({ read.flags[i].at - echo, read.flags[i].error });
            FeedRead(bytes, count, read.atUs, flags_.data(), flags_.size());
            if (answersBeforeGap_) DecideWholeRequest();
        } else if (read.kind != LineBytes) {
            scanner_.Silent(read.atUs);
        }
        if (pending_.valid && !CountReached() && line_.NowUs() >= pending_.sendAtUs && !Send(result.reason)) {
            result.end = LiveLineGone;
            break;
        }
        output_.OnBatch();
    }
    if (CountReached()) result = { LiveCountReached, {} };
    else scanner_.Finish();
    output_.OnBatch();
    return result;
}

}  // namespace

LiveResult RunServeLoop(CaptureLine& line, const ServeSettings& settings, ServedSlaves& slaves, ServeOutput& output,
                        const std::function<bool()>& stopRequested, int64_t wallStartUs)
{
    ServeLoop loop(line, settings, slaves, output, wallStartUs);
    return loop.Run(stopRequested);
}
