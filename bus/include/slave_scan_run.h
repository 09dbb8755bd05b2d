// Running a scan (--scan) over a line: each setting of the plan in turn,
// on one open port whose settings change (SerialLine::Reconfigure, then
// about 2 characters and the adapter's latency dropped), each id asked the
// probe through one LineExchange a setting, so that the line is quiet for
// 3.5 characters (and the plan's interval more) before every request. A TCP
// line has no settings to change: through an RTU-over-TCP gateway the
// requests go as on a port, at the plan's one setting's timing; to a
// Modbus/TCP server, in MBAP headers (MbapExchange), each unit asked.
// Found: a probe answered or excepted as ScanAnswerFinds says;
// another slave's answer, a mismatch or an echo is an item, not a find.
// Never slave 0, never a write: the probe and the questions are reads.
//   - Retries: an id whose answer came garbled (a bad CRC, cut short) is
//     asked again at once: something is there. An id that stayed silent
//     is asked once more at the end of its setting's pass, where anything
//     at all was heard at that setting (a slave found, an answer of any
//     kind, noise); at a setting where all stayed silent a second pass
//     would only double the time to find nothing. So a bus with no slave
//     takes one pass: the ids' probes and timeouts.
//   - A slave found is asked the questions of ScanQuestions (43/14 again
//     while AddScanDeviceId says more follow, at most 3 times), each sent
//     again once where nothing or a garbled answer came.
// A stop asked for ends the scan with what was found. Times are the line's
// own clock (CaptureLine::NowUs), so that a modelled line runs as fast as
// it can. No window system, no platform.
#ifndef DULMEX_BUS_SLAVE_SCAN_RUN_H
#define DULMEX_BUS_SLAVE_SCAN_RUN_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "exchange.h"
#include "live_capture.h"
#include "serial_line.h"
#include "slave_scan.h"

struct ScanRunSettings {
    SerialLine* port = nullptr;  // the line as a port whose settings change; nullptr for a TCP line
    bool mbap = false;           // the line is a Modbus/TCP server's
    int64_t latencyUs = SerialDefaultLatencyUs;  // the adapter's
    AdapterEcho echo = EchoUnknown;
    int64_t wallOffsetUs = 0;  // the wall clock less the line's NowUs(), for the items' times
};

// What the run tells as it goes: each id before it is asked, and whether
// to stop.
struct ScanRunWatch {
    std::function<void(const ScanProgress&)> progress;
    std::function<bool()> stopRequested;
};

enum ScanRunEnd { ScanRunDone, ScanRunStopped, ScanRunRefused, ScanRunLineGone };

struct ScanRunResult {
    std::vector<ScanFound> found;
    ScanSummary summary = {};
    ScanRunEnd end = ScanRunDone;
    std::string reason;  // for ScanRunRefused (the port refused a setting) and ScanRunLineGone
};

// Scans the line as the plan says; every exchange's items go to output.
// Over a TCP line the plan holds one setting.
ScanRunResult RunSlaveScan(CaptureLine& line, const ScanPlan& plan, const ScanRunSettings& settings,
                           LiveOutput& output, const ScanRunWatch& watch);

#endif
