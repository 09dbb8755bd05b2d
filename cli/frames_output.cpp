/*
 * Sets up where decoded items go and drives the writers that put them there. OpenFramesOutput
 * fills the settings from the options and opens the packet files; the FramesOutput constructor
 * then makes one writer for each form asked for, and Outcome, Flush and WriteSummary pass each
 * call on to all of them. OutputFiles owns the files it creates, while the settings and writers
 * only hold their pointers, so it must outlive the writing.
 */
#include "frames_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "binary_stream.h"
#include "item_json.h"
#include "item_lines.h"
#include "item_pcapng.h"
#include "item_wireshark.h"
#include "stats_summary.h"


// Works on its own copy of the settings, whose transaction part it completes before making the
// tracker. Without timing, statistics or Wireshark's form no tracker is made.
FramesOutput::FramesOutput(std::FILE* out, std::FILE* err, const FramesOutputSettings& settings)
    : settings_(settings), output_(out, err)
{
    // Wireshark's form pairs answers by the transactions' ids.
    if (settings_.timed || settings_.stats || settings_.wireshark) {
        settings_.transactions.timed = settings_.timed;
        settings_.transactions.keepTimes = settings_.stats;
        settings_.transactions.sumRows = settings_.stats;
        transactions_ = std::make_unique<TransactionTracker>(settings_.transactions);
    }
    // The summary in place of the items, or beside them on standard error.
    const bool items = settings_.lines && (!settings_.stats || settings_.statsBeside);
    if (settings_.stats) {
        std::FILE* to = settings_.statsBeside ? output_.Errors() : output_.Stream();
        // The tracker can be dereferenced here because statistics are one of the reasons for
        // making it above.
        writers_.push_back(std::make_unique<ItemStats>(*transactions_, to, settings_.json, settings_.values.get()));
    }
    if (items && settings_.json)
        writers_.push_back(std::make_unique<ItemJson>(output_, settings_.timed, settings_.values.get()));
    else if (items)
        writers_.push_back(std::make_unique<ItemLines>(output_, settings_.timed, settings_.values.get()));
    // What became of a request goes into a file's comments; standard
    // output that carries the packets is read live, and takes them as they come.
    const auto inFile = [&](std::FILE* stream) { return settings_.sending && stream != output_.Stream(); };
    // Sending wins over serving where both are set; with neither, the program only listens.
    const ItemParty party = settings_.sending ? PartyMaster : settings_.serving ? PartySlave : PartyListener;
    if (settings_.pcapng)
        writers_.push_back(std::make_unique<ItemPcapng>(settings_.pcapng, settings_.interfaceName,
                                                        settings_.lineDescription, settings_.lineSpeed,
                                                        settings_.timed, settings_.startUs, party,
                                                        inFile(settings_.pcapng)));
    if (settings_.wireshark)
        writers_.push_back(std::make_unique<ItemWireshark>(settings_.wireshark, settings_.interfaceName,
                                                           settings_.lineDescription, settings_.lineSpeed,
                                                           settings_.timed, settings_.startUs, party,
                                                           inFile(settings_.wireshark)));
}

// Hands the notes to every writer, and writes them as lines itself only when no item lines are
// wanted.
void FramesOutput::Outcome(const SendNote* notes, size_t count)
{
    for (const std::unique_ptr<ItemWriter>& writer : writers_) writer->Outcome(notes, count);
    // Where standard output carries packets, the lines go beside it.
    if (!settings_.lines) {
        // Pushes out what standard output still holds before the lines go to standard error, so
        // that the two keep their order where they share a terminal.
        output_.FlushStream();
        for (size_t i = 0; i < count; ++i) WriteNoteLine(output_.Errors(), notes[i], settings_.timed);
    }
    Flush();
}

void FramesOutput::Flush()
{
    output_.FlushStream();
    for (const std::unique_ptr<ItemWriter>& writer : writers_) writer->Flush();
}

void FramesOutput::WriteSummary()
{
    Flush();
    // Every writer is finished even when the closing counts are turned off; settings_.summary
    // governs only the line below.
    for (const std::unique_ptr<ItemWriter>& writer : writers_) writer->Finish();
    if (!settings_.summary) return;
    std::fprintf(output_.Errors(), "ok frames: %s, bad frames: %s, noise bytes: %s\n", std::to_string(frames_).c_str(),
                 std::to_string(badFrames_).c_str(), std::to_string(noiseBytes_).c_str());
}

// Closes only what Create opened, last opened first. Standard output may carry packets too, but is
// never in this list and stays open.
OutputFiles::~OutputFiles()
{
    for (auto file = opened_.rbegin(); file != opened_.rend(); ++file) std::fclose(*file);
}

std::FILE* OutputFiles::Create(const std::string& path, std::FILE* err)
{
    // Empties a file that already exists, and writes bytes without line-end translation.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file) {
        opened_.push_back(file);
        return file;
    }
    std::fprintf(err, "dulmex-crc: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return nullptr;
}

// No path is a success with a null stream, so a null stream alone does not mean failure. "-" sends
// the packets to standard output, which has to be binary and free of text lines; any other path
// leaves lines as it was.
bool OutputFiles::OpenPackets(const std::string& path, std::FILE* err, std::FILE*& stream, bool& lines)
{
    stream = nullptr;
    if (path.empty()) return true;
    if (path == "-") {
        SetStreamBinary(out_);
        stream = out_;
        lines = false;
        return true;
    }
    return (stream = Create(path, err)) != nullptr;
}

bool OutputFiles::OpenSave(const std::string& path, std::FILE* err)
{
    // No path counts as success and leaves save_ untouched.
    return path.empty() || (save_ = Create(path, err)) != nullptr;
}

bool OpenFramesOutput(const ToolOptions& options, const std::string& interfaceName, bool timed, std::FILE* err,
                      OutputFiles& files, FramesOutputSettings& settings)
{
    settings.startUs = WallClockUs();
    settings.interfaceName = interfaceName;
    settings.timed = timed;
    // The line's speed and description are given only for timed items; the writers otherwise get
    // these fields as the caller left them.
    if (timed) {
        settings.lineDescription = SerialSettingsText(options.serial);
        settings.lineSpeed = options.serial.baud;
    }
    settings.json = options.json;
    settings.stats = options.stats;
    settings.slaves = options.slaves;
    settings.values = options.values;
    // Wireshark's capture writes packets alone.
    if (options.mode == Mode::ExtcapCapture) settings.lines = settings.summary = false;
    // The time one character takes follows from the speed and the bits in a character, so both
    // come from the same serial settings.
    settings.transactions.characterUs = CharacterTimeUs(options.serial.baud, BitsPerCharacter(options.serial));
    settings.transactions.timeoutUs = options.timeoutUs;
    // The second file is not created if the first fails. Both calls share settings.lines, which
    // they can only turn off, so one "-" is enough to silence the lines.
    return files.OpenPackets(options.pcapngOut, err, settings.pcapng, settings.lines) &&
           files.OpenPackets(options.wiresharkOut, err, settings.wireshark, settings.lines);
}

bool OpenLineOutputs(const ToolOptions& options, const std::string& lineName, std::FILE* err, OutputFiles& files,
                     FramesOutputSettings& settings)
{
    // Items from a line are always timed. The save file comes first: if it can't be created, no
    // packet file is touched and the settings stay unfilled.
    return files.OpenSave(options.save, err) && OpenFramesOutput(options, lineName, true, err, files, settings);
}
