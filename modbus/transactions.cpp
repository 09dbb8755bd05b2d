#include "transactions.h"

#include <algorithm>
#include <cmath>

#include "modbus_functions.h"

unsigned ResponseTimes::BucketOf(int64_t us)
{
    if (us < 1) return 0;
    const double b = std::log(static_cast<double>(us)) / std::log(Growth);
    return b >= Buckets - 1 ? Buckets - 1 : static_cast<unsigned>(b) + 1;
}

void ResponseTimes::Add(int64_t us)
{
    if (us < 0) us = 0;
    const uint16_t bucket = static_cast<uint16_t>(BucketOf(us));
    auto at = std::lower_bound(buckets_.begin(), buckets_.end(), bucket,
                               [](const std::pair<uint16_t, uint32_t>& b, uint16_t key) { return b.first < key; });
    if (at != buckets_.end() && at->first == bucket)
        ++at->second;
    else
        buckets_.insert(at, { bucket, 1 });
    if (!count_ || us < minUs_) minUs_ = us;
    if (!count_ || us > maxUs_) maxUs_ = us;
    ++count_;
}

double ResponseTimes::PercentileMs(double fraction) const
{
    if (!count_) return 0;
    // The rank of the value asked for, counted from 1, as the nearest rank.
    unsigned long long rank = static_cast<unsigned long long>(std::ceil(fraction * count_));
    if (rank < 1) rank = 1;
    unsigned long long seen = 0;
    for (const auto& [b, n] : buckets_) {
        seen += n;
        if (seen < rank) continue;
        // The bucket's middle, but never outside what was seen.
        double us = b == 0 ? 0 : std::pow(Growth, b - 1 + 0.5);
        if (us < minUs_) us = static_cast<double>(minUs_);
        if (us > maxUs_) us = static_cast<double>(maxUs_);
        return us / 1000.0;
    }
    return MaxMs();
}

void TransactionTracker::Unanswered()
{
    if (!waiting_.valid) return;
    TransactionRow& row = Row(waiting_.request.slave, waiting_.request.code);
    ++(waiting_.mismatched ? row.mismatched : row.unanswered);
    waiting_.valid = false;
}

void TransactionTracker::Finish()
{
    Unanswered();
}

namespace {

// A frame's function code, an exception's without its bit.
unsigned char CodeOf(const RtuItem& item)
{
    return static_cast<unsigned char>(item.bytes[1] & ~RtuExceptionBit);
}

}  // namespace

ItemPairing TransactionTracker::Add(const RtuItem& item, int64_t timeUs)
{
    if (item.status == RtuNoise) {
        noiseBytes_ += item.count;
        return {};
    }
    // The frame of an unlisted function just before, for this item alone.
    const Waiting unlisted = unlisted_;
    unlisted_.valid = false;
    if (item.status == RtuBad) {
        CountBad(item);
        return {};
    }
    if (item.role == RtuOtherFunction) {
        unlisted_.valid = true;
        unlisted_.request = { true, item.bytes[0], CodeOf(item), false, 0, 0, 0 };
        unlisted_.endUs = EndUs(item, timeUs);
        return {};
    }
    // A request waited longer than the timeout for this: it went unanswered.
    if (waiting_.valid && settings_.timed && timeUs - waiting_.endUs > settings_.timeoutUs) Unanswered();
    if (item.role == RtuRequest) {
        AddRequest(item, timeUs);
        return {};
    }
    return AddAnswer(item, timeUs, unlisted);
}

void TransactionTracker::CountBad(const RtuItem& item)
{
    TransactionRow& row = Row(item.bytes[0], CodeOf(item));
    if (item.byteErrors) {
        ++row.uartErrors;
        ++uartErrors_;
    } else {
        ++row.badCrc;
        if (item.crcSwapped) {
            ++row.crcSwapped;
            ++crcSwapped_;
        }
    }
}

void TransactionTracker::AddRequest(const RtuItem& item, int64_t timeUs)
{
    Unanswered();
    ++Row(item.bytes[0], CodeOf(item)).requests;
    if (!RtuAnswerDue(item.bytes, item.count)) return;
    waiting_.valid = true;
    waiting_.mismatched = false;
    waiting_.request = PendingAfter(item.bytes, item.count, RtuRequest);
    waiting_.endUs = EndUs(item, timeUs);
}

ItemPairing TransactionTracker::AddAnswer(const RtuItem& item, int64_t timeUs, const Waiting& unlisted)
{
    ItemPairing pairing;
    const unsigned char slave = item.bytes[0];
    // One of the slave waited on that does not match is no answer to the
    // request, but may be a late answer to an earlier one: the right answer
    // may still come.
    if (item.mismatches && waiting_.valid && waiting_.request.slave == slave) {
        if (waiting_.mismatched) ++orphans_;
        waiting_.mismatched = true;
        return pairing;
    }
    const bool exception = item.role == RtuExceptionAnswer;
    const bool answers = waiting_.valid && FitOfAnswer(item.bytes, item.count, waiting_.request) >= RtuFitsAnswer;
    // An unlisted function's exception answers the frame right before it,
    // within the timeout: that frame was its request.
    const bool answersUnlisted = !answers && exception && unlisted.valid &&
                                 FitOfAnswer(item.bytes, item.count, unlisted.request) >= RtuFitsAnswer &&
                                 !(settings_.timed && timeUs - unlisted.endUs > settings_.timeoutUs);
    if (!answers && !answersUnlisted) {
        ++orphans_;
        return pairing;
    }
    // What did not match answered nothing here.
    if (waiting_.mismatched) ++orphans_;
    TransactionRow& row = Row(slave, CodeOf(item));
    if (answersUnlisted) ++row.requests;
    if (exception)
        ++row.exceptions[item.bytes[2]];
    else
        ++row.answers;
    pairing.answers = true;
    pairing.unlisted = answersUnlisted;
    if (settings_.timed) {
        const int64_t us = timeUs - (answersUnlisted ? unlisted.endUs : waiting_.endUs);
        if (settings_.keepTimes) row.responses.Add(us);
        pairing.timed = true;
        pairing.responseMs = us / 1000.0;
    }
    if (answers) waiting_.valid = false;
    return pairing;
}
