#include "frames_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "number_text.h"
#include "stats_summary.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// The longest noise packet; a longer run goes on in the next.
constexpr size_t NoisePacket = 65536;

PacketDirection DirectionOf(const RtuItem& item)
{
    if (item.status != RtuOk) return PacketDirectionUnknown;
    switch (item.role) {
    case RtuRequest: return PacketDirectionOutbound;
    case RtuAnswer:
    case RtuExceptionAnswer: return PacketDirectionInbound;
    case RtuOtherFunction: break;
    }
    return PacketDirectionUnknown;
}

}  // namespace

FramesOutput::FramesOutput(std::FILE* out, std::FILE* err, const FramesOutputSettings& settings)
    : settings_(settings), output_(out, err), lines_(output_, settings.timed), json_(output_)
{
    if (settings_.pcapng) pcapng_ = std::make_unique<PcapngWriter>(settings_.pcapng, LinkTypeUser0, settings_.interfaceName);
    if (settings_.timed || settings_.stats) {
        settings_.transactions.timed = settings_.timed;
        settings_.transactions.keepTimes = settings_.stats;
        transactions_ = std::make_unique<TransactionTracker>(settings_.transactions);
    }
    linesOnly_ = settings_.lines && !settings_.json && !settings_.stats && !pcapng_ && !transactions_;
}

void FramesOutput::WriteEach(const RtuItem& item, int64_t timeUs)
{
    const ItemPairing pairing = transactions_ ? transactions_->Add(item, timeUs) : ItemPairing{};
    if (settings_.lines && !settings_.stats) {
        if (settings_.json)
            json_.Write(item, settings_.timed, timeUs, pairing);
        else
            lines_.Write(item, timeUs, &pairing);
    }
    if (pcapng_) WritePacket(item, settings_.timed ? timeUs : settings_.startUs, pairing);
}

void FramesOutput::WritePacket(const RtuItem& item, int64_t timeUs, const ItemPairing& pairing)
{
    if (item.status == RtuNoise) {
        if (item.opens) noiseUs_ = timeUs;
        for (size_t at = 0; at < item.count;) {
            const size_t n = std::min(NoisePacket - noise_.size(), item.count - at);
            noise_.insert(noise_.end(), item.bytes + at, item.bytes + at + n);
            at += n;
            if (noise_.size() == NoisePacket) {
                pcapng_->WritePacket(noiseUs_, noise_.data(), noise_.size(), PacketDirectionUnknown, "noise", 5);
                noise_.clear();
            }
        }
        if (!item.continues && !noise_.empty()) {
            pcapng_->WritePacket(noiseUs_, noise_.data(), noise_.size(), PacketDirectionUnknown, "noise", 5);
            noise_.clear();
        }
        return;
    }
    // The comment is the item's line: its status and description.
    char comment[RtuDescriptionCapacity + ResponseTextLength + 8];
    char* end = comment;
    end = PutChar(PutText(end, RtuStatusWord(item.status)), ' ');
    end = WriteResponseTime(pairing, DescribeRtuItem(item, end));
    pcapng_->WritePacket(timeUs, item.bytes, item.count, DirectionOf(item), comment, static_cast<size_t>(end - comment));
}

void FramesOutput::Flush()
{
    output_.FlushStream();
    if (pcapng_) pcapng_->Flush();
}

void FramesOutput::WriteSummary()
{
    Flush();
    if (settings_.stats) {
        transactions_->Finish();
        if (settings_.json)
            WriteStatsJson(*transactions_, output_.Stream());
        else
            WriteStatsTable(*transactions_, output_.Stream());
        std::fflush(output_.Stream());
    }
    std::fprintf(output_.Errors(), "ok frames: %s, bad frames: %s, noise bytes: %s\n", std::to_string(frames_).c_str(),
                 std::to_string(badFrames_).c_str(), std::to_string(noiseBytes_).c_str());
}

bool OpenFramesOutput(const ToolOptions& options, const std::string& interfaceName, bool timed, std::FILE* out,
                      std::FILE* err, FramesOutputSettings& settings)
{
    settings.startUs = WallClockUs();
    settings.interfaceName = interfaceName;
    settings.timed = timed;
    settings.json = options.json;
    settings.stats = options.stats;
    settings.transactions.characterUs = CharacterTimeUs(options.serial.baud, BitsPerCharacter(options.serial));
    settings.transactions.timeoutUs = options.timeoutUs;
    if (options.pcapngOut.empty()) return true;
    if (options.pcapngOut == "-") {
#ifdef _WIN32
        _setmode(_fileno(out), _O_BINARY);
#endif
        settings.pcapng = out;
        settings.lines = false;
        return true;
    }
    settings.pcapng = std::fopen(options.pcapngOut.c_str(), "wb");
    if (!settings.pcapng) {
        std::fprintf(err, "dulmex-crc: cannot write %s: %s\n", options.pcapngOut.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

void ClosePcapngOutput(const FramesOutputSettings& settings, std::FILE* out)
{
    if (settings.pcapng && settings.pcapng != out) std::fclose(settings.pcapng);
}
