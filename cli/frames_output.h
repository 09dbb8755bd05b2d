// Where the items of --frames go: text lines or JSON Lines on standard
// output, a pcapng file (or standard output) for Wireshark, or both, or the
// --stats summary; with the counts for the summary on standard error. The
// writers are chosen once, from the options.
#ifndef DULMEX_CLI_FRAMES_OUTPUT_H
#define DULMEX_CLI_FRAMES_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "capture_file.h"
#include "frame_values.h"
#include "item_writer.h"
#include "live_capture.h"
#include "options.h"
#include "rtu_frames.h"
#include "tool_output.h"
#include "transactions.h"

struct FramesOutputSettings {
    bool lines = true;        // the items on standard output (not where it carries pcapng)
    bool json = false;        // as JSON Lines, not text
    bool timed = false;       // the input carries times: lines stamped, records timed
    std::FILE* pcapng = nullptr;     // the exact record (--pcapng)
    std::FILE* wireshark = nullptr;  // decoded with no setup (--wireshark)
    std::string interfaceName;  // of the pcapng's one interface
    // The line's settings, where they are known (a live line, a capture
    // file): "19200 8E1" and bits a second, for the pcapng's interface.
    std::string lineDescription;
    uint64_t lineSpeed = 0;
    int64_t startUs = 0;      // the run's start: the packets' time where the input carries none
    bool stats = false;       // a summary at the end instead of the items
    bool statsBeside = false; // the summary on standard error, the items still written
    bool sending = false;     // the program sent the requests: directions known exactly
    bool serving = false;     // the program answered the requests: likewise
    bool summary = true;      // the counts on standard error at the end
    std::vector<bool> slaves; // only these slaves' frames (256 flags); empty for every item
    TransactionSettings transactions;
    std::shared_ptr<FrameValues> values;  // reads the values frames carry (--as, --map); nullptr for none
};

class FramesOutput {
public:
    FramesOutput(std::FILE* out, std::FILE* err, const FramesOutputSettings& settings);

    // timeUs is the item's first byte's, where the input carries times. The
    // transactions pair it first, where there are times to tell of or a
    // summary to make; then every writer takes it.
    void Write(const RtuItem& item, int64_t timeUs)
    {
        if (!settings_.slaves.empty() && (item.status == RtuNoise || !settings_.slaves[item.bytes[0]])) return;
        switch (item.status) {
        case RtuOk: ++frames_; break;
        case RtuBad: ++badFrames_; break;
        case RtuNoise: noiseBytes_ += item.count; break;
        }
        const ItemPairing pairing = transactions_ ? transactions_->Add(item, timeUs) : ItemPairing{};
        for (const std::unique_ptr<ItemWriter>& writer : writers_) writer->Write(item, timeUs, pairing);
    }
    // What became of the program's own request, its items all written
    // (--send): each writer tells of the notes as it does, and where
    // standard output carries packets, their lines go to standard error.
    void Outcome(const SendNote* notes, size_t count);
    // Everything written so far reaches its streams.
    void Flush();
    // "ok frames: N, bad frames: N, noise bytes: N" on standard error; with
    // --stats, the bus summed up on standard output first.
    void WriteSummary();
    bool AnyBadOrNoise() const { return badFrames_ || noiseBytes_; }
    // A packet file could not be written (its reader went away).
    bool Broken() const
    {
        return (settings_.pcapng && std::ferror(settings_.pcapng)) ||
               (settings_.wireshark && std::ferror(settings_.wireshark));
    }
    ToolOutput& Output() { return output_; }

private:
    FramesOutputSettings settings_;
    ToolOutput output_;
    // Transactions, where there are times to tell of or a summary to make.
    std::unique_ptr<TransactionTracker> transactions_;
    // The outputs the options ask for, in the order they are written.
    std::vector<std::unique_ptr<ItemWriter>> writers_;
    unsigned long long frames_ = 0;
    unsigned long long badFrames_ = 0;
    unsigned long long noiseBytes_ = 0;
};

// The files the options ask for: the pcapng streams of --pcapng and
// --wireshark (standard output for -) and a live line's --save file, each
// closed when this ends, in the reverse of their opening; standard output
// never. What writes to them ends before it does.
class OutputFiles {
public:
    explicit OutputFiles(std::FILE* out) : out_(out) {}
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;
    ~OutputFiles();

    // The stream a file of packets goes to: none for no path, standard
    // output (in place of the lines) for -, else the file made. False, with
    // the reason on err, where it cannot be made.
    bool OpenPackets(const std::string& path, std::FILE* err, std::FILE*& stream, bool& lines);
    // The --save file, where path names one; false as above.
    bool OpenSave(const std::string& path, std::FILE* err);
    std::FILE* Save() const { return save_; }

private:
    std::FILE* Create(const std::string& path, std::FILE* err);

    std::FILE* const out_;
    std::vector<std::FILE*> opened_;
    std::FILE* save_ = nullptr;
};

// For a live line, listened to or talked to, named lineName: the --save
// file where asked for and the outputs, as OpenFramesOutput makes them.
// False, with the reason on err, when one cannot be made (files closes
// what was).
bool OpenLineOutputs(const ToolOptions& options, const std::string& lineName, std::FILE* err, OutputFiles& files,
                     FramesOutputSettings& settings);

// A line's items to the writers, and its raw bytes to the --save file, all
// flushed at each batch, so that nothing decided is lost when the program
// is killed.
class LineItems : public LiveOutput {
public:
    LineItems(FramesOutput& output, std::FILE* save) : output_(output), save_(save) {}

    void OnBytes(const unsigned char* bytes, size_t count) override
    {
        if (save_) std::fwrite(bytes, 1, count, save_);
    }
    void OnItem(const RtuItem& item, int64_t timeUs) override { output_.Write(item, timeUs); }
    void OnBatch() override
    {
        output_.Flush();
        if (save_) std::fflush(save_);
    }

private:
    FramesOutput& output_;
    std::FILE* save_;
};

// The settings the options ask for, the input's interface name and whether
// it carries times (and then the line's settings are known: the options'
// serial ones); where --pcapng or --wireshark asks for one, the pcapng
// stream opened into files (on standard output it takes the place of the
// lines). False, with the reason on err, when a file cannot be made.
bool OpenFramesOutput(const ToolOptions& options, const std::string& interfaceName, bool timed, std::FILE* err,
                      OutputFiles& files, FramesOutputSettings& settings);

#endif
