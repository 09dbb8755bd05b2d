#include "send.h"

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "byte_order.h"
#include "console_stop.h"
#include "crc16_fast.h"
#include "dulmex_crc.h"
#include "exchange.h"
#include "frames_output.h"
#include "hex_codec.h"
#include "time_text.h"

namespace {

// The shortest request: a slave and a function code; as typed, with its CRC.
constexpr size_t ShortestRequest = 2;
constexpr size_t ShortestFrame = 4;
// A request line's longest text, as for every other line.
constexpr unsigned LongestRequestText = CrcToolLineLimit;

struct Tally {
    unsigned long long requests = 0, answered = 0, exceptions = 0, broadcasts = 0, failed = 0;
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

// "HH:MM:SS.ffffff no answer in 1000 ms": what became of a request that
// its own items do not say. Nothing for an answer, an exception or a
// broadcast.
std::string OutcomeText(const ExchangeResult& result, const ToolOptions& options, const unsigned char* request)
{
    switch (result.outcome) {
    case ExchangeAnswered:
    case ExchangeException:
    case ExchangeBroadcast: return {};
    case ExchangeOtherSlave:
        return "answer from slave " + std::to_string(result.slave) + ", asked " + std::to_string(request[0]);
    case ExchangeMismatch: return "answer does not match its request";
    case ExchangeBadCrc: return "answer with a bad CRC";
    case ExchangeCut:
        return "answer cut after " + std::to_string(result.got) +
               (result.expected ? " of " + std::to_string(result.expected) : std::string()) + " bytes";
    case ExchangeNoAnswer: return "no answer in " + std::to_string(options.timeoutUs / 1000) + " ms";
    case ExchangeCollision: return "the echo differs from what was sent: another sender on the line";
    case ExchangeLineGone: return {};
    }
    return {};
}

// A line of what became of a request, after the time.
void Say(FramesOutput& output, LineExchange& talk, const std::string& text)
{
    char stamp[ClockTimeLength];
    output.Output().Append((std::string(stamp, WriteClockTime(talk.WallNowUs(), stamp)) + text + "\n").c_str());
    output.Flush();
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
    bool echo = options.echo;
    if (echo && rs485.echoSuppressed) {
        std::fprintf(err, "dulmex-crc: the RS-485 mode of %s keeps the echo off the line: --echo is not needed\n",
                     options.port.c_str());
        echo = false;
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
        const unsigned long long rounds = options.count ? options.count : 1;
        const auto started = std::chrono::steady_clock::now();
        for (unsigned long long round = 0; round < rounds && !gone && !ConsoleStopRequested(); ++round) {
            // The requests again, start to start, from the first round on.
            if (round) std::this_thread::sleep_until(started + std::chrono::microseconds(options.intervalUs * round));
            for (const std::vector<unsigned char>& frame : frames) {
                if (ConsoleStopRequested()) break;
                ExchangeResult result = talk.Send(frame.data(), frame.size());
                // Again where nothing or a damaged answer came; an exception
                // is the device's word, and is not asked twice.
                for (unsigned retry = 0; retry < options.retries && !ConsoleStopRequested() &&
                                         (result.outcome == ExchangeNoAnswer || result.outcome == ExchangeBadCrc ||
                                          result.outcome == ExchangeCut);
                     ++retry) {
                    Say(output, talk, OutcomeText(result, options, frame.data()) + ", sent again");
                    result = talk.Send(frame.data(), frame.size());
                }
                ++tally.requests;
                switch (result.outcome) {
                case ExchangeAnswered: ++tally.answered; break;
                case ExchangeException: ++tally.exceptions; break;
                case ExchangeBroadcast: ++tally.broadcasts; break;
                case ExchangeLineGone: gone = true; break;
                default: ++tally.failed; break;
                }
                if (gone) {
                    output.Flush();
                    std::fprintf(err, "dulmex-crc: %s went away: %s\n", options.port.c_str(), result.reason.c_str());
                    break;
                }
                if (result.echoFound)
                    Say(output, talk, "the adapter reads back what it sends: its echo is dropped from now on");
                const std::string text = OutcomeText(result, options, frame.data());
                if (!text.empty()) Say(output, talk, text);
            }
        }
        talk.Finish();
        if (save) std::fclose(save);
        output.WriteSummary();
    }
    ClosePcapngOutput(settings, out);
    ConsoleStopDone();
    std::fprintf(err, "requests: %llu, answered: %llu, exceptions: %llu, not answered as asked: %llu, broadcasts: %llu\n",
                 tally.requests, tally.answered, tally.exceptions, tally.failed, tally.broadcasts);
    if (gone) return CrcToolRefused;
    return tally.exceptions || tally.failed ? CrcToolBadFrame : CrcToolOk;
}
