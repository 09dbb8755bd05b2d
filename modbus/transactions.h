// Who answered, how fast, and who never did: the items of a capture, in
// stream order and with their times where the input has them, paired into
// transactions and summed up per slave and function code.
//   - An answer or exception answers the request just before it when it has
//     the request's slave and code (and for a read, the byte count its
//     quantity asks for: rtu_match.h's FitOfAnswer); the echo of a write of
//     one coil or register is its answer, as the scanner already tells.
//   - A request goes unanswered when another request comes first, the line
//     is quiet for longer than the timeout after it (where there are times),
//     or the capture ends. A broadcast (slave 0), or a request the protocol
//     leaves unanswered (RtuAnswerDue), expects no answer.
//   - An answer of the slave a request waits on that does not match it
//     (rtu_match.h) is not its answer, but may be a late answer to an
//     earlier request: the right one may still come. Where none does, the
//     request is counted mismatched; where it does, what did not match is
//     an answer without request.
//   - An answer with no request before it that it answers is counted as
//     such, not against the slave.
//   - A frame of a function the table does not list may be a request or an
//     answer: it counts as a request once an exception of its slave and
//     code comes right after it, and that exception answers it.
//   - A bad frame is counted for its CRC (those sent high byte first also
//     on their own), or for the bytes the UART flagged where the line
//     reports them.
// The response time runs from the end of the request (its first byte's
// time and its length in character times) to the answer's first byte, as a
// master's response timeout counts. Memory stays bounded: counters for the
// slave and code pairs that occur, and response times in a fixed histogram
// of log-spaced buckets fine enough for a percentile within 1 %.
// No window system, no platform.
#ifndef DULMEX_MODBUS_TRANSACTIONS_H
#define DULMEX_MODBUS_TRANSACTIONS_H

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "rtu_frames.h"

struct TransactionSettings {
    bool timed = false;          // the items carry times
    int64_t characterUs = 573;   // a character's time on the line (11 bits at 19200 baud)
    int64_t timeoutUs = 1000000;
    bool keepTimes = false;      // gather response times for the summary
};

// Response times, in microseconds, in buckets each 1/100 wider than the one
// before, from 1 us to over an hour; the least and the most kept exactly.
// Only the buckets that hold a time take room, a few dozen on a real bus,
// each a bucket number and a count.
class ResponseTimes {
public:
    void Add(int64_t us);
    unsigned long long Count() const { return count_; }
    double MinMs() const { return minUs_ / 1000.0; }
    double MaxMs() const { return maxUs_ / 1000.0; }
    // The time below which the fraction of them lies (0.5 for the median),
    // the middle of its bucket.
    double PercentileMs(double fraction) const;

private:
    static constexpr double Growth = 1.01;
    static constexpr unsigned Buckets = 2400;
    static unsigned BucketOf(int64_t us);

    std::vector<std::pair<uint16_t, uint32_t>> buckets_;  // by bucket
    unsigned long long count_ = 0;
    int64_t minUs_ = 0;
    int64_t maxUs_ = 0;
};

// What the capture shows of one slave and function code.
struct TransactionRow {
    unsigned long long requests = 0;
    unsigned long long answers = 0;
    std::map<unsigned char, unsigned long long> exceptions;  // by exception code
    unsigned long long unanswered = 0;
    unsigned long long mismatched = 0;  // answered by an answer that does not match
    unsigned long long badCrc = 0;
    unsigned long long crcSwapped = 0;  // of badCrc, sent high byte first (RtuItem::crcSwapped)
    unsigned long long uartErrors = 0;  // bad for bytes the UART flagged (RtuItem::byteErrors)
    ResponseTimes responses;
};

// What an item is in its transaction.
struct ItemPairing {
    bool answers = false;       // an answer or exception paired with its request
    bool unlisted = false;      // that request is a frame of a function the table does not list
    bool timed = false;
    double responseMs = 0;      // from the request's end, where timed
};

class TransactionTracker {
public:
    explicit TransactionTracker(const TransactionSettings& settings) : settings_(settings) {}
    // The row index points into this tracker's own rows.
    TransactionTracker(const TransactionTracker&) = delete;
    TransactionTracker& operator=(const TransactionTracker&) = delete;

    // The next item of the stream, its first byte at timeUs where timed.
    ItemPairing Add(const RtuItem& item, int64_t timeUs);

    // The capture ended: a request still waiting goes unanswered.
    void Finish();

    // Rows by slave, then function code.
    const std::map<std::pair<unsigned char, unsigned char>, TransactionRow>& Rows() const { return rows_; }
    unsigned long long NoiseBytes() const { return noiseBytes_; }
    unsigned long long AnswersWithoutRequest() const { return orphans_; }
    bool AnyUartErrors() const { return uartErrors_; }
    bool AnyCrcSwapped() const { return crcSwapped_; }
    bool Timed() const { return settings_.timed; }

private:
    struct Waiting {
        bool valid = false;
        bool mismatched = false;  // an answer of its slave that does not match came
        RtuPendingRequest request;
        int64_t endUs = 0;
    };

    // A row by slave and code: looked up in the map once, then through the
    // index of those met, as every frame asks for its row.
    TransactionRow& Row(unsigned char slave, unsigned char code)
    {
        if (index_.empty()) index_.resize(RowIndexSize);
        TransactionRow*& row = index_[slave << 8 | code];
        if (!row) row = &rows_[{ slave, code }];
        return *row;
    }
    void Unanswered();
    // The steps of Add: a bad frame counted, a request awaited, an answer
    // paired with its request.
    void CountBad(const RtuItem& item);
    void AddRequest(const RtuItem& item, int64_t timeUs);
    ItemPairing AddAnswer(const RtuItem& item, int64_t timeUs, const Waiting& unlisted);
    // When a frame that starts at timeUs ends, a character a byte.
    int64_t EndUs(const RtuItem& item, int64_t timeUs) const
    {
        return timeUs + static_cast<int64_t>(item.count) * settings_.characterUs;
    }

    TransactionSettings settings_;
    static constexpr size_t RowIndexSize = 256 * 256;
    std::map<std::pair<unsigned char, unsigned char>, TransactionRow> rows_;
    std::vector<TransactionRow*> index_;  // into rows_, whose nodes stay put
    Waiting waiting_;
    // The frame of an unlisted function just before, which its exception
    // would answer.
    Waiting unlisted_;
    unsigned long long noiseBytes_ = 0;
    unsigned long long orphans_ = 0;
    unsigned long long uartErrors_ = 0;
    unsigned long long crcSwapped_ = 0;
};

#endif
