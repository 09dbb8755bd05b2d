// Talking to a device on a line: each request sent once the line has been
// quiet for the protocol's gap (bytes that came meanwhile, a late answer
// perhaps, are read and handed over as items first, never flushed
// unseen), and its answer read by the same scanner that listens: by the
// function code's length rule and the CRC, never by silence alone. The
// first byte may take up to the timeout; between bytes the line may pause
// for the gap and the adapter's latency. A frame that answers another
// request (another slave's, one that does not match it by the one rule of
// rtu_match.h, whatever came between them) does not end the wait:
// the answer may still come within the timeout. A broadcast, or a request
// the protocol leaves unanswered (RtuAnswerDue), is not answered: the line
// is only watched for the turnaround, where a slave that does not know the
// request may still answer with an exception. An adapter that reads back what it sends is told, or
// found by a request whose answer could not repeat it; until then a copy of
// the request that comes back at once is taken for its echo, never for its
// answer. No byte is placed before the request's end or the previous
// read's last byte, so that items keep their order and no response time is
// negative, on a line that carries no timing (a pseudo-terminal) too. Platform-free: the line and
// its clock are given.
#ifndef DULMEX_BUS_EXCHANGE_H
#define DULMEX_BUS_EXCHANGE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "capture_line.h"
#include "live_capture.h"
#include "rtu_frames.h"
#include "timed_scanner.h"

// Whether the adapter reads back what it sends (2-wire RS-485).
enum AdapterEcho { EchoUnknown, EchoOn, EchoOff };

struct ExchangeSettings {
    unsigned baud;
    unsigned bitsPerCharacter;
    int64_t gapUs;         // the silence before a request; 0 for the protocol's 3.5 characters
    int64_t timeoutUs;     // from the request's end to the answer's first byte
    int64_t latencyUs;     // what the adapter may hold bytes back, allowed between them
    int64_t turnaroundUs;  // how long the line is watched after a request left unanswered
    AdapterEcho echo;      // as told; EchoUnknown to find it
};

// What became of a request, each its own outcome.
enum ExchangeOutcome {
    ExchangeAnswered,    // an ok answer of its slave and function
    ExchangeException,   // an exception answer
    ExchangeOtherSlave,  // an answer from another slave
    ExchangeMismatch,    // an answer that does not match the request
    ExchangeBadCrc,      // an answer of a frame's length that fails its CRC
    ExchangeCut,         // bytes of an answer that stopped short
    ExchangeNoAnswer,    // nothing within the timeout
    ExchangeEchoOnly,    // only a copy of the request, with the echo unknown: its echo, or its answer?
    ExchangeBroadcast,   // sent to slave 0: no answer awaited
    ExchangeNoAnswerDue, // a request the protocol leaves unanswered: none awaited
    ExchangeCollision,   // the adapter's echo was not what was sent
    ExchangeLineGone,    // the line went away, or would not take the bytes
    // Of Modbus/TCP (mbap_exchange.h):
    ExchangeOtherTransaction,  // only an answer of another transaction id
    ExchangeBadHeader          // an answer whose MBAP header is faulty
};

struct ExchangeResult {
    ExchangeResult(ExchangeOutcome outcome_ = ExchangeNoAnswer, unsigned char slave_ = 0, unsigned got_ = 0,
                   unsigned expected_ = 0, std::string reason_ = {})
        : outcome(outcome_), slave(slave_), got(got_), expected(expected_), reason(std::move(reason_))
    {
    }

    ExchangeOutcome outcome;
    unsigned char slave;  // for ExchangeOtherSlave: who answered
    unsigned got;         // for ExchangeCut: the bytes that came
    unsigned expected;    // and how many the answer's length rule asks (0: untold)
    std::string reason;   // for ExchangeLineGone, and what is wrong for ExchangeBadHeader
    bool echoFound = false;  // this request's exact bytes came back first: the adapter echoes
    int64_t decidedUs = 0;   // the wall clock when the outcome was known
    long transaction = -1;          // of Modbus/TCP: the request's transaction id
    long answeredTransaction = -1;  // and for ExchangeOtherTransaction, the answer's
};

// What --send talks through, whatever the line: a request sent, and what
// became of it; what came is handed over as items, as a capture's are.
class RequestExchange {
public:
    // Sends the request, as the exchange takes it, and reads the answer.
    virtual ExchangeResult Send(const unsigned char* request, size_t count) = 0;

    // Decides what is still held, as at the end of a file.
    virtual void Finish() = 0;

    // The last request's answer as the RTU frame it is or stands for, CRC
    // and all, and the time from the request's end to its first byte:
    // where the last Send answered, excepted or came with a bad CRC (or
    // header); else empty.
    virtual const std::vector<unsigned char>& AnswerFrame() const = 0;
    virtual int64_t AnswerAfterUs() const = 0;

protected:
    ~RequestExchange() = default;
};

class LineExchange final : public RequestExchange, private TimedItemSink {
public:
    // Items go to output, stamped with the wall clock (wallStartUs is its
    // time at the line's NowUs() when constructed); those of the requests
    // sent, marked as such (RtuItem::sent).
    LineExchange(CaptureLine& line, const ExchangeSettings& settings, LiveOutput& output, int64_t wallStartUs);

    // Sends the frame (as it is: its CRC already on it) and reads the answer.
    ExchangeResult Send(const unsigned char* frame, size_t count) override;

    // Decides what is still held, as at the end of a file.
    void Finish() override;

    // The wall clock now, as the items are stamped.
    int64_t WallNowUs() { return line_.NowUs() + wallOffsetUs_; }

    // Whether the adapter echoes, as told or found so far.
    AdapterEcho Echo() const { return echo_; }

    const std::vector<unsigned char>& AnswerFrame() const override { return answer_; }
    int64_t AnswerAfterUs() const override { return answerAfterUs_; }

private:
    // What came back while the echo was waited for.
    enum EchoSeen { EchoCopy, EchoNone, EchoOther, EchoGone };
    // What the echo told of the request just sent.
    struct EchoCheck {
        bool found = false;      // its exact bytes came back first: the adapter echoes
        bool copyTaken = false;  // a copy taken for the echo, the adapter still unknown
        bool collision = false;  // an echo was due and something else came
    };

    void OnItem(const RtuItem& item, int64_t timeUs) override;
    bool Feed(const LineRead& read);
    void FeedBytes(const unsigned char* bytes, size_t count, int64_t atUs, const LineFlag* flags = nullptr,
                   size_t flagCount = 0);
    EchoSeen TakeEcho(const unsigned char* frame, size_t count, int64_t sentUs, std::string& reason);
    // The steps of a request: the line quiet, the request on it (an item
    // like any other), its echo where the adapter may read back what it
    // sends, and its outcome. False where the line went away, with why.
    bool Quiet(std::string& reason);
    bool Put(const unsigned char* frame, size_t count, std::string& reason);
    bool CheckEcho(const unsigned char* frame, size_t count, EchoCheck& echo, std::string& reason);
    bool AwaitOutcome(const unsigned char* frame, size_t count, EchoCheck& echo, ExchangeResult& result,
                      std::string& reason);
    bool WatchTurnaround(int64_t endUs, std::string& reason);
    bool AwaitAnswer(int64_t endUs, int64_t waitUs, std::string& reason);
    ExchangeResult Outcome();
    ExchangeResult Decided(ExchangeResult result);

    CaptureLine& line_;
    ExchangeSettings settings_;
    LiveOutput& output_;
    int64_t characterUs_;
    int64_t gapUs_;
    int64_t wallOffsetUs_;
    TimedScanner scanner_;
    std::vector<unsigned char> buffer_;
    AdapterEcho echo_;       // told, or found
    // The items after the request being answered: its answer frame, where
    // one came (copied, as an item's bytes last only its call), the first
    // frame that answers another request, and the noise.
    bool awaiting_ = false;
    int64_t requestEndUs_ = 0;             // when its write ended, on the line's clock
    unsigned long long requestStart_ = 0;  // the stream offsets of the request
    unsigned long long requestEnd_ = 0;
    RtuPendingRequest request_ = {};  // the request being answered, as its answer must fit it
    RtuRequestHead requestHead_ = {};
    bool answered_ = false;
    ExchangeResult other_;  // ExchangeOtherSlave or ExchangeMismatch; ExchangeNoAnswer for none
    RtuStatus answerStatus_ = RtuNoise;
    RtuRole answerRole_ = RtuOtherFunction;
    std::vector<unsigned char> answer_;
    int64_t answerAfterUs_ = 0;
    unsigned noiseAfter_ = 0;
    std::vector<unsigned char> noiseBytes_;
};

#endif
