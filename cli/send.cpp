#include "send.h"

#include <algorithm>
#include <array>
#include <chrono>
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

namespace {

// The shortest request: a slave and a function code; as typed, with its CRC.
constexpr size_t ShortestRequest = 2;
constexpr size_t ShortestFrame = 4;
// A request line's longest text, as for every other line.
constexpr unsigned LongestRequestText = CrcToolLineLimit;

struct Tally {
    unsigned long long requests = 0, answered = 0, exceptions = 0, broadcasts = 0, notDue = 0, failed = 0;
};

// The requests of the command line, or of standard input one a line (empty
// lines left out), as frames to send. False, with the reason, for a text
// that does not parse or is too short.
bool ReadRequests(const ToolOptions& options, std::FILE* in, std::vector<std::vector<unsigned char>>& frames,
                  std::string& error)
{
    std::vector<std::string> texts;
    std::vector<unsigned long> lineNumbers;
    if (options.haveText) {
        texts.push_back(options.text);
        lineNumbers.push_back(0);
    } else {
        std::string line;
        unsigned long number = 0;
        for (int c; (c = std::fgetc(in)) != EOF || !line.empty();) {
            if (c != EOF && c != '\n') {
                line += static_cast<char>(c);
                continue;
            }
            ++number;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.find_first_not_of(" \t") != std::string::npos) {
                texts.push_back(line);
                lineNumbers.push_back(number);
            }
            line.clear();
            if (c == EOF) break;
        }
    }
    std::vector<unsigned char> bytes((LongestRequestText + 2) / 2);
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string where = lineNumbers[i] ? "line " + std::to_string(lineNumbers[i]) + ": " : "";
        unsigned count = 0;
        if (texts[i].size() > LongestRequestText ||
            ParseHexBytes(texts[i].c_str(), bytes.data(), &count, LongestRequestText + 1) != ParseOk) {
            error = where + "a request is hex pairs: " + texts[i];
            return false;
        }
        if (!options.asIs && count < ShortestRequest) {
            error = where + "a request holds at least a slave and a function code";
            return false;
        }
        if (options.asIs && count < ShortestFrame) {
            error = where + "a frame sent as it is holds at least a slave, a function code and the CRC";
            return false;
        }
        std::vector<unsigned char> frame(bytes.begin(), bytes.begin() + count);
        if (!options.asIs) {
            const std::array<unsigned char, 2> wire = CrcAsCarried(ModbusCrc16Fast(frame.data(), count));
            frame.insert(frame.end(), wire.begin(), wire.end());
        }
        frames.push_back(std::move(frame));
    }
    if (frames.empty()) {
        error = "no request to send";
        return false;
    }
    return true;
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
    // The kernel's mode keeps the echo off the receiver: nothing to drop.
    AdapterEcho echo = options.echo;
    if (rs485.echoSuppressed) {
        if (echo == EchoOn)
            std::fprintf(err, "dulmex-crc: the RS-485 mode of %s keeps the echo off the line: --echo is not needed\n",
                         options.port.c_str());
        echo = EchoOff;
    }
    std::FILE* save = nullptr;
    FramesOutputSettings settings;
    if (!OpenLineOutputs(options, out, err, save, settings)) return CrcToolRefused;
    // The exchanges stay on standard output; the summary goes beside them.
    settings.statsBeside = true;
    settings.sending = true;

    InstallConsoleStop();
    Tally tally;
    bool gone = false;
    {
        FramesOutput output(out, err, settings);
        LineItems items(output, save);
        const ExchangeSettings exchange = { options.serial.baud, BitsPerCharacter(options.serial), options.gapUs,
                                            options.timeoutUs, SerialLatencyUs(options.port), options.turnaroundUs,
                                            echo };
        LineExchange talk(*line, exchange, items, WallClockUs());
        // --interval alone polls until stopped.
        const unsigned long long rounds = options.count ? options.count : options.intervalGiven ? ~0ull : 1;
        const auto started = std::chrono::steady_clock::now();
        for (unsigned long long round = 0; round < rounds && !gone && !ConsoleStopRequested(); ++round) {
            // The requests again, start to start, from the first round on.
            if (round) WaitUntil(started + std::chrono::microseconds(options.intervalUs) * round);
            for (const std::vector<unsigned char>& frame : frames) {
                if (ConsoleStopRequested()) break;
                ExchangeResult result = talk.Send(frame.data(), frame.size());
                // Again where nothing or a damaged answer came; an exception
                // is the device's word, and is not asked twice.
                for (unsigned retry = 0; retry < options.retries && !ConsoleStopRequested() &&
                                         (result.outcome == ExchangeNoAnswer || result.outcome == ExchangeBadCrc ||
                                          result.outcome == ExchangeCut);
                     ++retry) {
                    const std::vector<SendNote> notes = NotesOf(result, options, frame, true);
                    output.Outcome(notes.data(), notes.size());
                    result = talk.Send(frame.data(), frame.size());
                }
                ++tally.requests;
                switch (result.outcome) {
                case ExchangeAnswered: ++tally.answered; break;
                case ExchangeException: ++tally.exceptions; break;
                case ExchangeBroadcast: ++tally.broadcasts; break;
                case ExchangeNoAnswerDue: ++tally.notDue; break;
                case ExchangeLineGone: gone = true; break;
                default: ++tally.failed; break;
                }
                if (gone) {
                    output.Flush();
                    std::fprintf(err, "dulmex-crc: %s went away: %s\n", options.port.c_str(), result.reason.c_str());
                    break;
                }
                const std::vector<SendNote> notes = NotesOf(result, options, frame, false);
                output.Outcome(notes.data(), notes.size());
            }
        }
        talk.Finish();
        if (save) std::fclose(save);
        output.WriteSummary();
    }
    ClosePcapngOutput(settings, out);
    ConsoleStopDone();
    std::fprintf(err, "requests: %llu, answered: %llu, exceptions: %llu, not answered as asked: %llu, broadcasts: %llu",
                 tally.requests, tally.answered, tally.exceptions, tally.failed, tally.broadcasts);
    if (tally.notDue) std::fprintf(err, ", no answer due: %llu", tally.notDue);
    std::fputc('\n', err);
    if (gone) return CrcToolRefused;
    return tally.exceptions || tally.failed ? CrcToolBadFrame : CrcToolOk;
}
