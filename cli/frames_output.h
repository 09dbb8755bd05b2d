// Where the items of --frames go: text lines or JSON Lines on standard
// output, a pcapng file (or standard output) for Wireshark, or both; with
// the counts for the summary on standard error.
#ifndef DULMEX_CLI_FRAMES_OUTPUT_H
#define DULMEX_CLI_FRAMES_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "capture_file.h"
#include "item_json.h"
#include "item_lines.h"
#include "options.h"
#include "rtu_frames.h"
#include "tool_output.h"
#include "transactions.h"

struct FramesOutputSettings {
    bool lines = true;        // the items on standard output (not where it carries pcapng)
    bool json = false;        // as JSON Lines, not text
    bool timed = false;       // the input carries times: lines stamped, records timed
    std::FILE* pcapng = nullptr;
    std::string interfaceName;  // of the pcapng's one interface
    int64_t startUs = 0;      // the run's start: the packets' time where the input carries none
    bool stats = false;       // a summary at the end instead of the items
    TransactionSettings transactions;
};

class FramesOutput {
public:
    FramesOutput(std::FILE* out, std::FILE* err, const FramesOutputSettings& settings);

    // timeUs is the item's first byte's, where the input carries times.
    // Inline: it runs for every item, and most runs want text lines alone.
    void Write(const RtuItem& item, int64_t timeUs)
    {
        switch (item.status) {
        case RtuOk: ++frames_; break;
        case RtuBad: ++badFrames_; break;
        case RtuNoise: noiseBytes_ += item.count; break;
        }
        if (linesOnly_)
            lines_.Write(item, timeUs);
        else
            WriteEach(item, timeUs);
    }
    // Everything written so far reaches its streams.
    void Flush();
    // "ok frames: N, bad frames: N, noise bytes: N" on standard error; with
    // --stats, the bus summed up on standard output first.
    void WriteSummary();
    bool AnyBadOrNoise() const { return badFrames_ || noiseBytes_; }
    ToolOutput& Output() { return output_; }

private:
    void WriteEach(const RtuItem& item, int64_t timeUs);
    void WritePacket(const RtuItem& item, int64_t timeUs, const ItemPairing& pairing);

    FramesOutputSettings settings_;
    ToolOutput output_;
    ItemLines lines_;
    ItemJson json_;
    std::unique_ptr<PcapngWriter> pcapng_;
    // Transactions, where there are times to tell of or a summary to make.
    std::unique_ptr<TransactionTracker> transactions_;
    bool linesOnly_ = false;  // text lines, and nothing else to do
    // A noise run's pieces, gathered into one packet (up to a packet's
    // worth), and when it began.
    std::vector<unsigned char> noise_;
    int64_t noiseUs_ = 0;
    unsigned long long frames_ = 0;
    unsigned long long badFrames_ = 0;
    unsigned long long noiseBytes_ = 0;
};

// The settings the options ask for, the input's interface name and whether
// it carries times; where --pcapng asks for one, the pcapng stream opened (on
// standard output it takes the place of the lines). False, with the reason on
// err, when the file cannot be made.
bool OpenFramesOutput(const ToolOptions& options, const std::string& interfaceName, bool timed, std::FILE* out,
                      std::FILE* err, FramesOutputSettings& settings);
void ClosePcapngOutput(const FramesOutputSettings& settings, std::FILE* out);

#endif
