// Recovery of RTU frames from a capture: at each byte, a frame of a listed
// function whose CRC checks, unless it breaks the protocol's limits with
// noise on both sides; else one that keeps them whose CRC checks with its
// two bytes swapped, sent high byte first, unless noise stands on both
// sides of it (bad, but a frame's end as sure as a CRC that checks); else
// a frame of another function taken on its CRC alone where a run of such
// frames, one or two glitch bytes apart at most, reaches a recovered frame
// or the end; else, once a frame was recovered or at the stream's start,
// bytes of a listed function's length that fail the CRC, where a recovered
// frame or the end follows them and they start inside no frame that
// checks; else noise. Neither of the last two may cover the start of a
// frame that checks, so both must end where the first one after them
// starts.
#include "rtu_frames.h"

#include "byte_order.h"
#include "crc16_fast.h"
#include "modbus_functions.h"

namespace {

// What is held past the byte being decided: the longest frame, the frame
// after it, and the frames that may start inside it.
constexpr size_t Lookahead = 4 * RtuMaxFrame;
// Noise is handed over in pieces of at most this many bytes.
constexpr size_t NoisePiece = 4096;
// Decided bytes are dropped once this many have gathered.
constexpr size_t CompactAt = 1 << 16;
// The bytes a line's turnaround may leave between two frames: a driver
// switching over reads a 00 or an FF.
constexpr size_t MostGlitchBytes = 2;

bool IsGlitchByte(unsigned char b)
{
    return b == 0x00 || b == 0xFF;
}

// What a frame's last two bytes are to the CRC of the bytes before them:
// one register for both orders, so that trying the swapped one costs
// nothing.
enum CrcFit { CrcFails, CrcChecks, CrcSwapped };

CrcFit FitOfCrc(const unsigned char* frame, unsigned count)
{
    const unsigned crc = ModbusCrc16Register(ModbusCrc16Start, frame, count - 2);
    if (crc == LoadLittle16(frame + count - 2)) return CrcChecks;
    return crc == LoadBig16(frame + count - 2) ? CrcSwapped : CrcFails;
}

// Whether the two bytes at frame (slave, code) begin a frame of a listed
// function: an exception answer of one, or read device identification
// with its MEI type.
const ModbusFunction* ListedFunction(const unsigned char* frame, size_t available)
{
    if (frame[1] & RtuExceptionBit) return FindModbusFunction(static_cast<unsigned char>(frame[1] & ~RtuExceptionBit));
    // Told by the code, not by the row's rule, so that the row's load does
    // not wait on it.
    if (frame[1] == RtuDeviceIdentificationCode && (available < 3 || frame[2] != RtuDeviceIdentificationMei))
        return nullptr;
    return FindModbusFunction(frame[1]);
}

// Whether a frame goes to slave 0, every slave at once: a request, as a
// broadcast gets no answer.
bool Broadcast(const unsigned char* frame)
{
    return frame[0] == RtuBroadcastSlave;
}

// A frame of a function the table does not list is of no role it can
// tell, but for an exception, which its shape tells: the code with its
// exception bit and one byte.
RtuRole UnlistedRole(const unsigned char* frame, unsigned count)
{
    return (frame[1] & RtuExceptionBit) && count == RtuExceptionFrame ? RtuExceptionAnswer : RtuOtherFunction;
}

// Whether the bytes that tell a frame's length under rule are among the
// available ones; length is what RtuFrameLength made of them.
bool LengthTold(const RtuLengthRule& rule, size_t available, unsigned length)
{
    switch (rule.kind) {
    case RtuLengthFixed: return true;
    case RtuLengthCountByte: return rule.at < available;
    case RtuLengthCountWord: return rule.at + 1 < available;
    case RtuLengthObjects:
    case RtuLengthSubFunction: return length || available >= RtuMaxFrame;
    }
    return true;
}

}  // namespace

RtuFrameScanner::RtuFrameScanner(RtuItemSink& sink) : sink_(sink) {}

void RtuFrameScanner::Feed(const unsigned char* bytes, size_t count)
{
    held_.insert(held_.end(), bytes, bytes + count);
    Scan();
}

unsigned char* RtuFrameScanner::FeedRoom(size_t most)
{
    roomAt_ = held_.size();
    held_.resize(roomAt_ + most);
    return held_.data() + roomAt_;
}

void RtuFrameScanner::FeedWritten(size_t count)
{
    held_.resize(roomAt_ + count);
    Scan();
}

void RtuFrameScanner::Scan()
{
    while (Available() >= Lookahead) Step();
    TakeCompleteFrames();
    Compact();
}

void RtuFrameScanner::TakeCompleteFrames()
{
    // A frame that checks at the next byte is decided by its own bytes (and
    // the frame before it), whatever follows.
    while (Available()) {
        const Candidate good = GoodFrameAt(head_);
        if (!good.length || good.waits || (Doubtful(good) && !FrameBefore())) return;
        Emit(good.swapped ? RtuBad : RtuOk, good);
    }
}

size_t RtuFrameScanner::Pause()
{
    pausing_ = true;
    size_t due = 0;
    while (Available()) {
        const Candidate good = GoodFrameAt(head_);
        due = good.length && !good.waits ? 0 : FrameDueAt(head_);
        if (due) {
            // Bytes that start a listed frame not all here wait for the rest,
            // unless a frame that keeps the limits starts after them: then
            // that frame decides them, as it would on a file.
            const size_t next = CleanFrameFrom(head_ + 1);
            if (next == held_.size()) break;
            due = 0;
            while (head_ < next && Available()) Step();
            continue;
        }
        Step();
    }
    EndNoise();
    pausing_ = false;
    ForgetSearch();
    Compact();
    return due;
}

void RtuFrameScanner::Settle()
{
    finished_ = true;
    while (Available()) Step();
    EndNoise();
    finished_ = false;
    ForgetSearch();
    Compact();
}

void RtuFrameScanner::Finish()
{
    Settle();
    held_.clear();
    head_ = noiseStart_ = 0;
    afterFrame_ = true;
    recovered_ = false;
    atStart_ = true;
    pending_ = {};
}

size_t RtuFrameScanner::Held() const
{
    return held_.size() - noiseStart_;
}

bool RtuFrameScanner::FrameBefore() const
{
    return afterFrame_ && head_ == noiseStart_ && !noiseGoesOn_;
}

void RtuFrameScanner::ForgetSearch()
{
    searchFrom_ = searchTo_ = nextFrame_ = 0;
}

bool RtuFrameScanner::CleanFrameAt(size_t at) const
{
    const Candidate frame = GoodFrameAt(at);
    // One sent swapped ends what comes before it where it is taken itself:
    // with a frame, the end or a silence after it.
    return frame.length && !frame.breaksLimits && (!frame.swapped || FrameOrEndAt(at + frame.length));
}

size_t RtuFrameScanner::CleanFrameFrom(size_t at) const
{
    for (; at + RtuMinFrame <= held_.size(); ++at)
        if (CleanFrameAt(at)) return at;
    return held_.size();
}

size_t RtuFrameScanner::FrameDueAt(size_t at) const
{
    const size_t available = held_.size() - at;
    const unsigned char* frame = &held_[at];
    // A slave and no code yet, or read device identification without its
    // MEI type: a frame may start here, of any length.
    const size_t unknown = RtuMaxFrame - available;
    if (available < 2) return unknown;
    if ((frame[1] & ~RtuExceptionBit) == RtuDeviceIdentificationCode && available < 3) return unknown;
    const ModbusFunction* function = ListedFunction(frame, available);
    if (!function) return 0;
    if (frame[1] & RtuExceptionBit) return available < RtuExceptionFrame ? RtuExceptionFrame - available : 0;
    size_t due = 0;
    for (const RtuLengthRule& rule : { function->request, function->answer }) {
        const unsigned length = RtuFrameLength(rule, frame, available);
        const size_t rest = !LengthTold(rule, available, length) ? unknown : length > available ? length - available : 0;
        if (rest > due) due = rest;
    }
    return due;
}

void RtuFrameScanner::Step()
{
    const Candidate good = GoodFrameAt(head_);
    // A match that breaks the protocol, or one swapped, with noise on both
    // sides is chance: its first byte is noise, and its bytes no bad frame.
    if (good.length) {
        if (Doubtful(good) && InsideNoise(head_ + good.length)) return NoiseByte();
        return Emit(good.swapped ? RtuBad : RtuOk, good);
    }
    if (const unsigned length = OtherFunctionAt(head_)) {
        const unsigned char* frame = &held_[head_];
        const RtuRole role = UnlistedRole(frame, length);
        return Emit(RtuOk, { length, role, RtuBreaksLimits(frame, length, role) });
    }
    const Candidate bad = BadFrameAt(head_);
    if (bad.length) return Emit(RtuBad, bad);
    NoiseByte();
}

void RtuFrameScanner::NoiseByte()
{
    ++head_;
    if (head_ - noiseStart_ >= NoisePiece) EmitNoise(true);
}

bool RtuFrameScanner::FrameOrEndAt(size_t at) const
{
    // The end of the stream, and a silence of the line, count as a frame's.
    if (at >= held_.size()) return finished_ || pausing_;
    return GoodFrameAt(at).length != 0;
}

bool RtuFrameScanner::InsideNoise(size_t end) const
{
    return !FrameBefore() && !FrameOrEndAt(end);
}

RtuFrameScanner::Listed RtuFrameScanner::ListedAt(size_t at) const
{
    const size_t available = held_.size() - at;
    if (available < RtuMinFrame) return { nullptr, nullptr, 0 };
    const unsigned char* frame = &held_[at];
    return { ListedFunction(frame, available), frame, available };
}

void RtuFrameScanner::FindGoodFrame(size_t at, Candidate& found) const
{
    const Candidate none = { 0, RtuRequest, false };
    // Named, not bound, as the lambda below takes them.
    const Listed listed = ListedAt(at);
    const ModbusFunction* const function = listed.function;
    const unsigned char* const frame = listed.frame;
    const size_t available = listed.available;
    if (!function) return;

    if (frame[1] & RtuExceptionBit) {
        if (available < RtuExceptionFrame) return;
        const CrcFit fit = FitOfCrc(frame, RtuExceptionFrame);
        if (fit == CrcFails) return;
        const bool breaks = RtuBreaksLimits(frame, RtuExceptionFrame, RtuExceptionAnswer);
        if (fit == CrcChecks) found = { RtuExceptionFrame, RtuExceptionAnswer, breaks };
        else if (!breaks) found = { RtuExceptionFrame, RtuExceptionAnswer, false, false, true };
        return;
    }
    // Where both a request and an answer check, the frame before decides: so
    // the one it would choose is tried first, and the other only if that
    // fails or breaks the protocol where the other keeps it. A broadcast is
    // never answered, so for slave 0 the request comes first. An answer
    // whose rule has two forms is tried in both, the one its words select
    // first.
    const Candidate request = { RtuFrameLength(function->request, frame, available), RtuRequest, false };
    const Candidate answer = { RtuFrameLength(function->answer, frame, available), RtuAnswer, false };
    const Candidate firstForm = { RtuFirstFormLength(function->answer, frame, available), RtuAnswer, false };
    const unsigned answerLength = answer.length ? answer.length : firstForm.length;
    const bool answerFirst =
        !Broadcast(frame) && answerLength && FitOfAnswer(frame, answerLength, pending_) >= RtuFitsAnswer;
    // A frame that checks but breaks the protocol, and failing that one
    // that keeps it sent swapped, where none that checks keeps it.
    Candidate breaking = none, swapped = none;
    // A frame tried before the one taken but not all here yet (a live line)
    // could still change the choice.
    bool waits = false;
    // Where the longest frame is held, as in a file but near its end, every
    // length is told and every frame here.
    const bool allHere = available >= RtuMaxFrame;
    // Whether c checks and keeps the protocol; else it may be kept as the
    // frame that breaks it, or the one sent swapped.
    const auto takes = [&](const Candidate& c) {
        const RtuLengthRule& rule = c.role == RtuAnswer ? function->answer : function->request;
        if (!allHere && (!LengthTold(rule, available, c.length) || c.length > available)) {
            waits = true;
            return false;
        }
        if (!c.length) return false;
        const CrcFit fit = FitOfCrc(frame, c.length);
        if (fit == CrcFails) return false;
        const bool breaks = RtuBreaksLimits(frame, c.length, c.role);
        if (fit == CrcChecks && !breaks) return true;
        if (fit == CrcChecks && !breaking.length) breaking = { c.length, c.role, true };
        if (fit == CrcSwapped && !breaks && !swapped.length) swapped = { c.length, c.role, false, false, true };
        return false;
    };
    const auto taken = [&](const Candidate& c) { found = { c.length, c.role, false, waits }; };
    const Candidate& first = answerFirst ? answer : request;
    if (takes(first)) return taken(first);
    if (answerFirst && firstForm.length && takes(firstForm)) return taken(firstForm);
    const Candidate& second = answerFirst ? request : answer;
    if (takes(second)) return taken(second);
    if (!answerFirst && firstForm.length && takes(firstForm)) return taken(firstForm);
    found = breaking.length ? breaking : swapped;
    found.waits = waits;
}

size_t RtuFrameScanner::NextFrameAfter(size_t at)
{
    // Bytes between at and the frame found last hold no frame either.
    if (at >= searchFrom_ && at < (nextFrame_ ? nextFrame_ : searchTo_)) {
        if (nextFrame_) return nextFrame_ <= at + RtuMaxFrame ? nextFrame_ : 0;
    } else {
        searchFrom_ = searchTo_ = at + 1;
        nextFrame_ = 0;
    }
    const size_t last = at + RtuMaxFrame;
    for (; searchTo_ <= last && searchTo_ < held_.size(); ++searchTo_)
        if (CleanFrameAt(searchTo_)) return nextFrame_ = searchTo_;
    if (searchTo_ == held_.size() && (finished_ || pausing_)) return nextFrame_ = searchTo_;
    return 0;
}

unsigned RtuFrameScanner::UnlistedFrameAt(size_t at, size_t end) const
{
    const auto [function, frame, available] = ListedAt(at);
    if (!frame || function || end < at + RtuMinFrame) return 0;
    // The first length whose CRC checks is the frame's: zero bytes after a
    // frame keep the register at 0, and are no part of it.
    const unsigned longest = static_cast<unsigned>(end - at < RtuMaxFrame ? end - at : RtuMaxFrame);
    return ModbusCrc16FirstCheck(frame, RtuMinFrame, longest);
}

bool RtuFrameScanner::UnlistedRunEndsAt(size_t at, size_t end, bool glitchFirst) const
{
    // A glitch of the line may stand between the frames of the run, and
    // before the frame it ends at, but not before the end or a silence.
    const bool endIsFrame = end < held_.size();
    for (bool first = true; at != end; first = false) {
        const size_t most = first && !glitchFirst ? 0 : MostGlitchBytes;
        unsigned length = 0;
        size_t glitches = 0;
        for (;; ++glitches) {
            if (at + glitches == end) return !glitches || endIsFrame;
            if ((length = UnlistedFrameAt(at + glitches, end)) != 0) break;
            if (glitches == most || !IsGlitchByte(held_[at + glitches])) return false;
        }
        at += glitches + length;
    }
    return true;
}

unsigned RtuFrameScanner::OtherFunctionAt(size_t at)
{
    const auto [function, frame, available] = ListedAt(at);
    if (!frame || function) return 0;
    const size_t next = NextFrameAfter(at);
    const unsigned length = UnlistedFrameAt(at, next);
    if (!length) return 0;
    // A frame that breaks the protocol after noise must have a frame right
    // after it: a glitch is noise, and a match inside noise is chance.
    const bool glitchAfter = FrameBefore() || !RtuBreaksLimits(frame, length, UnlistedRole(frame, length));
    return UnlistedRunEndsAt(at + length, next, glitchAfter) ? length : 0;
}

bool RtuFrameScanner::InsideFrameBefore(size_t at) const
{
    // Noise that began where a frame ended may begin with a frame of an
    // unlisted function that no run anchors: a frame still, so no bad frame
    // starts inside it.
    if (!afterFrame_ || noiseGoesOn_ || noiseStart_ >= at) return false;
    const unsigned length = UnlistedFrameAt(noiseStart_, held_.size());
    return length && noiseStart_ + length > at;
}

RtuFrameScanner::Candidate RtuFrameScanner::BadFrameAt(size_t at)
{
    const Candidate none = { 0, RtuRequest, false };
    // Before the first frame, a capture may have begun inside one: only
    // bytes from its very start are a frame's, a boundary like a frame.
    const bool first = !recovered_;
    if (first && !(atStart_ && at == noiseStart_)) return none;
    const auto [function, frame, available] = ListedAt(at);
    if (!function) return none;

    Candidate tries[2] = { none, none };
    if (frame[1] & RtuExceptionBit) {
        tries[0] = { RtuExceptionFrame, RtuExceptionAnswer, false };
    } else {
        const Candidate request = { RtuFrameLength(function->request, frame, available), RtuRequest, false };
        // A broadcast gets no answer: no bad frame of slave 0 is one.
        const Candidate answer = { Broadcast(frame) ? 0 : RtuFrameLength(function->answer, frame, available), RtuAnswer,
                                   false };
        // The answer first where it is of the function of the request before
        // it: its damaged bytes may be any others.
        const bool answerFirst = FitOfAnswer(frame, answer.length, pending_) >= RtuFitsFunction;
        tries[0] = answerFirst ? answer : request;
        tries[1] = answerFirst ? request : answer;
    }
    const size_t next = NextFrameAfter(at);
    for (const Candidate& c : tries) {
        if (!c.length || at + c.length != next) continue;
        // There a cut frame's tail may have a frame's length by chance, but
        // seldom keeps the protocol's limits as well, and then the end or a
        // frame of the same slave (its answer, its next request) after it.
        if (first && (RtuBreaksLimits(frame, c.length, c.role) || (next < held_.size() && held_[next] != frame[0])))
            return none;
        return InsideFrameBefore(at) ? none : c;
    }
    return none;
}

void RtuFrameScanner::Emit(RtuStatus status, const Candidate& frame)
{
    EndNoise();
    const unsigned char* bytes = &held_[head_];
    const RtuViolations* violations = nullptr;
    const RtuMismatches* mismatches = nullptr;
    if (status == RtuOk && frame.breaksLimits) {
        violations_ = FindRtuViolations(bytes, frame.length, frame.role);
        violations = &violations_;
    }
    if (status == RtuOk && (frame.role == RtuAnswer || frame.role == RtuExceptionAnswer)) {
        const RtuAnswerFit fit = FitOfAnswer(bytes, frame.length, pending_, &pendingHead_);
        if (fit != RtuFitsNothing && fit != RtuFitsAll) {
            FindRtuMismatches(bytes, frame.length, frame.role, pending_, pendingHead_, mismatches_);
            if (mismatches_.count) mismatches = &mismatches_;
        }
    }
    sink_.OnRtuItem(
        { status, bytes, frame.length, true, false, frame.role, pending_, violations, mismatches, nullptr, frame.swapped });
    pending_ = status == RtuOk ? PendingAfter(bytes, frame.length, frame.role) : RtuPendingRequest{};
    if (pending_.valid) KeepRtuRequestHead(pendingHead_, bytes, frame.length);
    // One sent swapped ends as surely as one that checks.
    afterFrame_ = status == RtuOk || frame.swapped;
    recovered_ = recovered_ || afterFrame_;
    atStart_ = false;
    head_ += frame.length;
    noiseStart_ = head_;
}

void RtuFrameScanner::EndNoise()
{
    if (head_ > noiseStart_ || noiseGoesOn_) EmitNoise(false);
}

void RtuFrameScanner::EmitNoise(bool continues)
{
    const unsigned count = static_cast<unsigned>(head_ - noiseStart_);
    sink_.OnRtuItem({ RtuNoise, count ? &held_[noiseStart_] : nullptr, count, !noiseGoesOn_, continues, RtuOtherFunction, {},
                      nullptr, nullptr, nullptr });
    atStart_ = false;
    noiseGoesOn_ = continues;
    noiseStart_ = head_;
}

void RtuFrameScanner::Compact()
{
    if (noiseStart_ < CompactAt) return;
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(noiseStart_));
    head_ -= noiseStart_;
    noiseStart_ = 0;
    ForgetSearch();
}
