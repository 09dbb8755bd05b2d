#include "send.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "byte_order.h"
#include "console_stop.h"
#include "crc16_fast.h"
#include "dulmex_crc.h"
#include "exchange.h"
#include "frames_output.h"
#include "hex_codec.h"
#include "item_writer.h"
#include "text_lines.h"

namespace {

// The shortest request: a slave and a function code; as typed, with its CRC.
constexpr size_t ShortestRequest = 2;
constexpr size_t ShortestFrame = 4;
// A request line's longest text, as for every other line.
constexpr unsigned LongestRequestText = CrcToolLineLimit;

struct Tally {
    unsigned long long requests = 0, answered = 0, exceptions = 0, broadcasts = 0, notDue = 0, failed = 0;
};

// The requests of the command line, or of standard input one a line (lines
// of only spaces and tabs left out), as frames to send: the first text that
// does not parse or is too short is the reason none is sent.
class RequestLines {
public:
    static constexpr bool TakesRuns = false;

    explicit RequestLines(const ToolOptions& options) : asIs_(options.asIs) {}

    Answer Refuse(const char* message, unsigned long lineNumber)
    {
        Fail(lineNumber, message);
        return Answer();
    }

    Answer AnswerText(char* text, size_t, unsigned long lineNumber)
    {
        if (!error.empty() || !*(text + std::strspn(text, " \t"))) return Answer();
        unsigned count = 0;
        if (ParseHexBytes(text, bytes_.data(), &count, LongestRequestText + 1) != ParseOk) {
            Fail(lineNumber, std::string("a request is hex pairs: ") + text);
        } else if (!asIs_ && count < ShortestRequest) {
            Fail(lineNumber, "a request holds at least a slave and a function code");
        } else if (asIs_ && count < ShortestFrame) {
            Fail(lineNumber, "a frame sent as it is holds at least a slave, a function code and the CRC");
        } else {
            std::vector<unsigned char> frame(bytes_.begin(), bytes_.begin() + count);
            if (!asIs_) {
                const std::array<unsigned char, 2> wire = CrcAsCarried(ModbusCrc16Fast(frame.data(), count));
                frame.insert(frame.end(), wire.begin(), wire.end());
            }
            frames.push_back(std::move(frame));
        }
        return Answer();
    }

    std::vector<std::vector<unsigned char>> frames;
    std::string error;  // the first line's that was refused

private:
    void Fail(unsigned long lineNumber, const std::string& why)
    {
        if (error.empty()) error = (lineNumber ? "line " + std::to_string(lineNumber) + ": " : std::string()) + why;
    }

    const bool asIs_;
    std::vector<unsigned char> bytes_ = std::vector<unsigned char>((LongestRequestText + 2) / 2);
};

// The requests to send; false, with the reason, where one line is refused or
// none is given.
bool ReadRequests(const ToolOptions& options, std::FILE* in, std::vector<std::vector<unsigned char>>& frames,
                  std::string& error)
{
    RequestLines lines(options);
    TextTally tally;
    std::string text = options.text;
    AnswerTexts(lines, options.haveText, text, in, tally);
    error = lines.error;
    if (error.empty() && lines.frames.empty()) error = "no request to send";
    frames = std::move(lines.frames);
    return error.empty();
}

// The word of each outcome a note tells of, as the records name it.
struct OutcomeWord {
    ExchangeOutcome outcome;
    std::string_view word;
};
constexpr OutcomeWord OutcomeWords[] = {
    { ExchangeOtherSlave, "another slave" }, { ExchangeMismatch, "mismatch" },   { ExchangeBadCrc, "bad crc" },
    { ExchangeCut, "cut answer" },           { ExchangeNoAnswer, "no answer" },  { ExchangeEchoOnly, "echo only" },
    { ExchangeCollision, "collision" },
};
constexpr std::string_view EchoFoundWord = "echo found";
constexpr char EchoFoundText[] = "the adapter reads back what it sends: its echo is dropped from now on";
constexpr char SentAgainText[] = ", sent again";
// Polling waits for its next round in slices this long, so that a stop
// is seen at once.
constexpr int64_t StopCheckUs = 50000;

// "no answer in 1000 ms": what became of a request that its own items do
// not say. Nothing for an answer, an exception, a broadcast or a request
// the protocol leaves unanswered.
std::string OutcomeText(const ExchangeResult& result, const ToolOptions& options, const unsigned char* request)
{
    switch (result.outcome) {
    case ExchangeAnswered:
    case ExchangeException:
    case ExchangeBroadcast:
    case ExchangeNoAnswerDue: return {};
    case ExchangeOtherSlave:
        return "answer from slave " + std::to_string(result.slave) + ", asked " + std::to_string(request[0]);
    case ExchangeMismatch: return "answer does not match its request";
    case ExchangeBadCrc: return "answer with a bad CRC";
    case ExchangeCut:
        return "answer cut after " + std::to_string(result.got) +
               (result.expected ? " of " + std::to_string(result.expected) : std::string()) + " bytes";
    case ExchangeNoAnswer: return "no answer in " + std::to_string(options.timeoutUs / 1000) + " ms";
    case ExchangeEchoOnly:
        return "only the request's echo came back: is slave " + std::to_string(request[0]) +
               " there? (--echo if the adapter echoes, --no-echo if it does not)";
    case ExchangeCollision: return "the echo differs from what was sent: another sender on the line";
    case ExchangeLineGone: return {};
    }
    return {};
}

// The notes of what became of a request: that its echo showed the adapter
// echoes, and its outcome where its items do not say it, with the figures
// the line names.
std::vector<SendNote> NotesOf(const ExchangeResult& result, const ToolOptions& options,
                              const std::vector<unsigned char>& frame, bool sentAgain)
{
    std::vector<SendNote> notes;
    if (result.echoFound) notes.push_back({ EchoFoundWord, EchoFoundText, result.decidedUs, frame.data(), frame.size() });
    const std::string text = OutcomeText(result, options, frame.data());
    if (text.empty()) return notes;
    SendNote note = { {}, text + (sentAgain ? SentAgainText : ""), result.decidedUs, frame.data(), frame.size() };
    for (const OutcomeWord& row : OutcomeWords)
        if (row.outcome == result.outcome) note.word = row.word;
    switch (result.outcome) {
    case ExchangeNoAnswer:
    case ExchangeEchoOnly: note.timeoutMs = options.timeoutUs / 1000; break;
    case ExchangeOtherSlave: note.answeredBy = result.slave; break;
    case ExchangeCut:
        note.received = result.got;
        if (result.expected) note.expected = result.expected;
        break;
    default: break;
    }
    note.sentAgain = sentAgain;
    notes.push_back(std::move(note));
    return notes;
}

// Waits until the time, or a stop.
void WaitUntil(std::chrono::steady_clock::time_point until)
{
    while (!ConsoleStopRequested() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_until(std::min(until, std::chrono::steady_clock::now() + std::chrono::microseconds(StopCheckUs)));
}

// The adapter's echo as told, unless the kernel's RS-485 mode keeps it off
// the receiver: then there is nothing to drop.
AdapterEcho EchoOfLine(const ToolOptions& options, const SerialRs485& rs485, std::FILE* err)
{
    if (!rs485.echoSuppressed) return options.echo;
    if (options.echo == EchoOn)
        std::fprintf(err, "dulmex-crc: the RS-485 mode of %s keeps the echo off the line: --echo is not needed\n",
                     options.port.c_str());
    return EchoOff;
}

// The requests, round after round, each sent and its outcome told.
class Rounds {
public:
    Rounds(const ToolOptions& options, LineExchange& talk, FramesOutput& output)
        : options_(options), talk_(talk), output_(output)
    {
    }

    // Sends the rounds the options ask for (--interval alone polls until
    // stopped), until a stop or the line going away; false for the latter.
    bool Run(const std::vector<std::vector<unsigned char>>& frames, std::FILE* err)
    {
        const unsigned long long rounds = options_.count ? options_.count : options_.intervalGiven ? ~0ull : 1;
        const auto started = std::chrono::steady_clock::now();
        for (unsigned long long round = 0; round < rounds && !ConsoleStopRequested(); ++round) {
            // The requests again, start to start, from the first round on.
            if (round) WaitUntil(started + std::chrono::microseconds(options_.intervalUs) * round);
            for (const std::vector<unsigned char>& frame : frames) {
                if (ConsoleStopRequested()) break;
                const ExchangeResult result = SendOne(frame);
                if (result.outcome == ExchangeLineGone) {
                    output_.Flush();
                    std::fprintf(err, "dulmex-crc: %s went away: %s\n", options_.port.c_str(), result.reason.c_str());
                    return false;
                }
                const std::vector<SendNote> notes = NotesOf(result, options_, frame, false);
                output_.Outcome(notes.data(), notes.size());
            }
        }
        return true;
    }

    Tally tally;

private:
    // Sends the frame, and again where nothing or a damaged answer came (an
    // exception is the device's word, and is not asked twice); counts the
    // last outcome.
    ExchangeResult SendOne(const std::vector<unsigned char>& frame)
    {
        ExchangeResult result = talk_.Send(frame.data(), frame.size());
        for (unsigned retry = 0; retry < options_.retries && !ConsoleStopRequested() &&
                                 (result.outcome == ExchangeNoAnswer || result.outcome == ExchangeBadCrc ||
                                  result.outcome == ExchangeCut);
             ++retry) {
            const std::vector<SendNote> notes = NotesOf(result, options_, frame, true);
            output_.Outcome(notes.data(), notes.size());
            result = talk_.Send(frame.data(), frame.size());
        }
        ++tally.requests;
        switch (result.outcome) {
        case ExchangeAnswered: ++tally.answered; break;
        case ExchangeException: ++tally.exceptions; break;
        case ExchangeBroadcast: ++tally.broadcasts; break;
        case ExchangeNoAnswerDue: ++tally.notDue; break;
        case ExchangeLineGone: break;
        default: ++tally.failed; break;
        }
        return result;
    }

    const ToolOptions& options_;
    LineExchange& talk_;
    FramesOutput& output_;
};

void WriteTally(const Tally& tally, std::FILE* err)
{
    std::fprintf(err, "requests: %llu, answered: %llu, exceptions: %llu, not answered as asked: %llu, broadcasts: %llu",
                 tally.requests, tally.answered, tally.exceptions, tally.failed, tally.broadcasts);
    if (tally.notDue) std::fprintf(err, ", no answer due: %llu", tally.notDue);
    std::fputc('\n', err);
}

}  // namespace

int SendToLine(const ToolOptions& options, std::FILE* in, std::FILE* out, std::FILE* err)
{
    std::vector<std::vector<unsigned char>> frames;
    std::string error;
    if (!ReadRequests(options, in, frames, error)) {
        std::fprintf(err, "dulmex-crc: %s\n", error.c_str());
        return CrcToolRefused;
    }
    SerialRs485 rs485 = options.rs485;
    std::unique_ptr<CaptureLine> line = OpenSerialLine(options.port, options.serial, error, SerialSend, &rs485);
    if (!line) {
        std::fprintf(err, "dulmex-crc: %s\n", error.c_str());
        return CrcToolRefused;
    }
    const AdapterEcho echo = EchoOfLine(options, rs485, err);
    const ConsoleStopScope stop;
    OutputFiles files(out);
    FramesOutputSettings settings;
    if (!OpenLineOutputs(options, err, files, settings)) return CrcToolRefused;
    // The exchanges stay on standard output; the summary goes beside them.
    settings.statsBeside = true;
    settings.sending = true;

    Tally tally;
    bool gone = false;
    {
        FramesOutput output(out, err, settings);
        LineItems items(output, files.Save());
        const ExchangeSettings exchange = { options.serial.baud, BitsPerCharacter(options.serial), options.gapUs,
                                            options.timeoutUs, SerialLatencyUs(options.port), options.turnaroundUs,
                                            echo };
        LineExchange talk(*line, exchange, items, WallClockUs());
        Rounds rounds(options, talk, output);
        gone = !rounds.Run(frames, err);
        talk.Finish();
        output.WriteSummary();
        tally = rounds.tally;
    }
    WriteTally(tally, err);
    if (gone) return CrcToolRefused;
    return tally.exceptions || tally.failed ? CrcToolBadFrame : CrcToolOk;
}
