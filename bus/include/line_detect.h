// Finding an unknown line's speed and parity by listening, on one open port
// whose settings change (SerialLine::Reconfigure), never reopened.
//   - The rate: received as 8 data bits, no parity, parity checking off, so
//     that whatever the bus's parity the bytes come through whole. Each rate
//     tried in turn is scored by the frames the scanner recovers within the
//     protocol's limits; it is accepted at 4 ok frames in a row covering at
//     least 80 % of the bytes heard. A rate is given up after 3 s of bytes
//     with no frame (sooner where 3 longest frames' worth came and none was
//     in them), and after 10 s whatever came; nothing at all in 10 s is a
//     silent bus, whatever the rate.
//   - The parity, at the rate found, with the UART's error reports on: even,
//     odd and none, each until 4 frames, its first error, or 2 s (where a
//     frame came by then; else up to 10 s for one); the first with frames
//     and no errors wins. The CRC cannot tell parities apart,
//     only the UART's errors can; a receiver of no parity cannot tell one
//     stop bit from two, so "none" is 8N1 or 8N2.
// About 2 characters and the adapter's latency are dropped after each
// change. Times are the line's own clock (CaptureLine::NowUs), so that a
// modelled line runs as fast as it can. No window system.
#ifndef DULMEX_BUS_LINE_DETECT_H
#define DULMEX_BUS_LINE_DETECT_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "line_rates.h"
#include "serial_line.h"

// The rates tried where none are given, in order.
inline constexpr auto& DetectDefaultRates = ModbusCommonRates;

struct DetectSettings {
    std::vector<unsigned> rates;  // to try; empty where the rate is known
    bool findParity = true;       // else the known parity and stop bits are kept
    SerialSettings known = SerialDefaults;
    int64_t latencyUs = 16000;    // the adapter's, dropped with 2 characters after each change
};

enum DetectStage { DetectRate, DetectParity };

// How a trial ended.
enum DetectVerdict {
    DetectAccepted,    // 4 frames in a row, 80 % of the bytes in frames
    DetectNoFrames,    // bytes for 3 s and no frame
    DetectTooFew,      // frames, but never 4 in a row over 80 % in 10 s
    DetectQuiet,       // nothing heard in 10 s
    DetectErrors,      // the UART reported errors
    DetectClean,       // frames and no errors
    DetectNotHeard,    // no frame in 2 s
    DetectCut          // a stop was asked for, or the line went away
};

struct DetectTrial {
    DetectStage stage;
    SerialSettings settings;
    unsigned long long bytes = 0;
    unsigned long long frames = 0;      // ok frames within the limits
    unsigned long long frameBytes = 0;  // their bytes
    unsigned long long errors = 0;      // bytes the UART flagged
    int64_t listenedUs = 0;
    DetectVerdict verdict = DetectCut;

    // The share of the bytes heard that were in frames, 0 to 1.
    double Coverage() const { return bytes ? static_cast<double>(frameBytes) / bytes : 0; }
};

enum DetectOutcome { DetectFound, DetectSilent, DetectNothingWon, DetectStopped, DetectLineGone, DetectRefused };

struct DetectResult {
    DetectOutcome outcome = DetectNothingWon;
    SerialSettings found = SerialDefaults;
    bool stopBitsUnknown = false;  // no parity: 8N1 or 8N2
    std::vector<DetectTrial> trials;
    int winner = -1;               // the trial that decided the rate (found, or the best tried)
    int runnerUp = -1;             // the best other rate tried, where there was one
    double marginPercent = 0;      // winner's coverage less the runner-up's, in points
    int64_t busUs = 0;             // time listened, changes and drops included
    std::string reason;            // for DetectLineGone and DetectRefused: the line's words
};

// Told of each trial as it ends.
using DetectProgress = std::function<void(const DetectTrial&)>;

DetectResult DetectLineSettings(SerialLine& line, const DetectSettings& settings, const DetectProgress& progress,
                                const std::function<bool()>& stopRequested);

// "19200 8E1", or "19200 8N1 or 8N2" where the stop bits are not known.
std::string DetectedSettingsText(const DetectResult& result);

#endif
