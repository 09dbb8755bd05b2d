#include "dulmex_crc.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "byte_order.h"
#include "calculate.h"
#include "capture_file.h"
#include "crc16_fast.h"
#include "hex_block.h"
#include "hex_codec.h"
#include "extcap.h"
#include "kernels.h"
#include "frames_output.h"
#include "item_wireshark.h"
#include "listen.h"
#include "mbap_capture.h"
#include "scan.h"
#include "send.h"
#include "serve.h"
#include "live_capture.h"
#include "options.h"
#include "packet_times.h"
#include "rtu_frames.h"
#include "text_lines.h"
#include "timed_scanner.h"
#include "tool_output.h"
#include "wireshark_packets.h"

namespace {

constexpr char TooShortMessage[] = "A frame holds at least one byte and its two CRC bytes!";

// The parser may scan one character past the longest line it accepts, to
// find that line's terminator.
constexpr unsigned ParseLimit = LineParseLimit;
constexpr unsigned MaxBytes = LineMostBytes;
// --frames parses and scans a block's text, and reads raw bytes, in pieces
// of this size, so that the bytes are scanned while the cache still holds
// them, and the function table with them.
constexpr size_t RunPiece = 1 << 16;
constexpr size_t BinaryPiece = 1 << 15;

// The value, --wire, --frame and --check: one answer a text.
class CrcTool : public ToolOutput {
public:
    static constexpr bool TakesRuns = false;

    CrcTool(Mode mode, std::FILE* out, std::FILE* err) : ToolOutput(out, err), mode_(mode), bytes_(MaxBytes) {}

    // Answers one terminated text, of which readable characters may be read
    // (the next lines of a buffer too); lineNumber 0 means it came from the
    // command line.
    Answer AnswerText(char* text, size_t readable, unsigned long lineNumber)
    {
        Answer answer;
        unsigned count = 0;
        switch (ParseHexBlock(text, readable, bytes_.data(), &count, ParseLimit)) {
        case ParseOk: break;
        case ParseSyntaxError: return Refuse(CalcSyntaxErrorMessage, lineNumber);
        case ParseEmpty: return Refuse(CalcEmptyMessage, lineNumber);
        case ParseTooLong: return Refuse(TooLongMessage, lineNumber);
        }

        if (mode_ == Mode::Check) {
            if (count < 3) return Refuse(TooShortMessage, lineNumber);
            const std::array<unsigned char, 2> wire = CrcAsCarried(ModbusCrc16Fast(bytes_.data(), count - 2));
            if (bytes_[count - 2] == wire[0] && bytes_[count - 1] == wire[1]) {
                Append("ok");
            } else {
                Append("bad: expected ");
                AppendSpacedHex(wire.data(), 2);
                answer.badFrame = true;
            }
        } else {
            const std::array<unsigned char, 2> crc = ModbusCrc16Fast(bytes_.data(), count);
            const std::array<unsigned char, 2> wire = CrcAsCarried(crc);
            if (mode_ == Mode::Frame) {
                AppendSpacedHex(bytes_.data(), count);
                Append(" ");
            }
            AppendSpacedHex(mode_ == Mode::Value ? crc.data() : wire.data(), 2);
        }
        Append("\n");
        return answer;
    }

private:
    Mode mode_;
    std::vector<unsigned char> bytes_;
};

// The LF that ends the last whole line from start before stop, where no line
// up to it is longer than the limit (not counting a CR); else nullptr. Looks
// back from a limit's reach at a time, as a run's lines are many and short.
char* LastEndOfShortLines(char* start, char* stop)
{
    constexpr size_t Reach = CrcToolLineLimit + 2;  // the longest line, a CR and its LF
    char* last = nullptr;
    for (char* at = start;;) {
        const size_t reach = static_cast<size_t>(stop - at) < Reach ? static_cast<size_t>(stop - at) : Reach;
        char* newline = at + reach;
        while (newline != at && newline[-1] != '\n') --newline;
        if (newline == at) return reach == Reach ? nullptr : last;
        last = newline - 1;
        // Only the first line from at can reach the limit.
        if (static_cast<size_t>(last - at) == Reach - 1 && last[-1] != '\r' && !std::memchr(at, '\n', Reach - 1))
            return nullptr;
        at = newline;
    }
}

// How many LFs there are from start to end: counted in byte lanes, a block
// at a time, so that the compiler can keep the lanes in vector registers.
size_t CountLineEnds(const char* start, const char* end)
{
    constexpr size_t Lanes = 32;
    constexpr size_t Rounds = 255;  // before a byte lane could overflow
    size_t lines = 0;
    while (static_cast<size_t>(end - start) >= Lanes) {
        const size_t blocks = static_cast<size_t>(end - start) / Lanes;
        const size_t rounds = blocks < Rounds ? blocks : Rounds;
        unsigned char lanes[Lanes] = {};
        for (size_t r = 0; r < rounds; ++r, start += Lanes)
            for (size_t i = 0; i < Lanes; ++i) lanes[i] = static_cast<unsigned char>(lanes[i] + (start[i] == '\n'));
        for (const unsigned char n : lanes) lines += n;
    }
    for (; start != end; ++start) lines += *start == '\n';
    return lines;
}

// --frames: the texts, the raw bytes or the packets of a capture file are
// one capture, whose items are written as the timed scanner decides them.
class FramesTool : private TimedItemSink {
public:
    static constexpr bool TakesRuns = true;

    // timing tells, where the input carries times, how they are read and
    // when the packets' times show a silence; stampedAtFirst, how its
    // packets are stamped.
    FramesTool(FramesOutput& output, const TimedScannerSettings& timing = {}, bool stampedAtFirst = true)
        : output_(output), stampedAtFirst_(stampedAtFirst), scanner_(*this, timing)
    {
    }

    Answer Refuse(const char* message, unsigned long lineNumber) { return output_.Output().Refuse(message, lineNumber); }

    // What is written so far reaches its streams, before a message.
    void Flush() { output_.Flush(); }

    // Adds a line of hex text to the capture (tabs and CRs count as spaces;
    // an empty line adds nothing); a line that does not parse adds nothing
    // either.
    Answer AnswerText(char* text, size_t readable, unsigned long lineNumber)
    {
        unsigned count = 0;
        const ParseResult parsed =
            ParseHexBlock(text, readable, scanner_.FeedRoom(MaxBytes), &count, ParseLimit, HexSpacesTabsLineEnds);
        scanner_.FeedWritten(parsed == ParseOk ? count : 0);
        switch (parsed) {
        case ParseOk:
        case ParseEmpty: break;
        case ParseSyntaxError: return Refuse(CalcSyntaxErrorMessage, lineNumber);
        case ParseTooLong: return Refuse(TooLongMessage, lineNumber);
        }
        return Answer();
    }

    // Adds the whole lines from start (up to its last LF before stop) a
    // piece at a time, each in one parse, as line ends carry no meaning in a
    // capture; the buffer may be read up to bufferEnd. From a piece where
    // any line is too long or does not parse, adds nothing and returns its
    // start, for its lines to be answered one by one; else returns where the
    // next line starts.
    char* AnswerRun(char* start, char* stop, const char* bufferEnd, unsigned long& lineNumber)
    {
        for (;;) {
            char* const pieceStop = static_cast<size_t>(stop - start) > RunPiece ? start + RunPiece : stop;
            char* const next = AnswerPiece(start, pieceStop, bufferEnd, lineNumber);
            if (next == start || pieceStop == stop) return next;
            start = next;
        }
    }

    // Reads all of in, as raw bytes, into the capture.
    void AddBinary(std::FILE* in)
    {
        for (;;) {
            const size_t got = std::fread(scanner_.FeedRoom(BinaryPiece), 1, BinaryPiece, in);
            scanner_.FeedWritten(got);
            if (!got) return;
        }
    }

    // A piece of a run, as AnswerRun takes it.
    char* AnswerPiece(char* start, char* stop, const char* bufferEnd, unsigned long& lineNumber)
    {
        char* last = LastEndOfShortLines(start, stop);
        if (!last) return start;
        *last = '\0';
        unsigned count = 0;
        const unsigned limit = static_cast<unsigned>(last - start + 1);
        const ParseResult parsed = ParseHexBlock(start, bufferEnd - start, scanner_.FeedRoom((limit + 1) / 2), &count, limit,
                                                 HexSpacesTabsLineEnds);
        scanner_.FeedWritten(parsed == ParseOk ? count : 0);
        if (parsed == ParseSyntaxError || parsed == ParseTooLong) {
            *last = '\n';
            return start;
        }
        lineNumber += static_cast<unsigned long>(CountLineEnds(start, last)) + 1;
        return last + 1;
    }

    // A packet's payload, at its time (timed_scanner.h): a silence before
    // it tells the scanner what a live line's would, a hint that decides
    // sooner, never a cut.
    void AddPacket(const unsigned char* bytes, size_t count, int64_t timeUs)
    {
        scanner_.FeedPacket(bytes, count, timeUs, stampedAtFirst_);
    }

    // Ends the capture: its last items, then the summary on standard error.
    Answer Finish()
    {
        scanner_.Finish();
        output_.WriteSummary();
        Answer answer;
        answer.badFrame = output_.AnyBadOrNoise();
        return answer;
    }

private:
    void OnItem(const RtuItem& item, int64_t timeUs) override { output_.Write(item, timeUs); }

    FramesOutput& output_;
    const bool stampedAtFirst_;
    TimedScanner scanner_;
};

class FileSource : public ByteSource {
public:
    explicit FileSource(std::FILE* in) : in_(in) {}
    size_t Read(unsigned char* bytes, size_t room) override { return std::fread(bytes, 1, room, in_); }

private:
    std::FILE* in_;
};

// What a capture file's first packet tells of its line: its settings, as
// its interface's description names them, else its speed at the default
// character (either only where the options do not name the line). Returns
// the step its times are a byte apart: the one this program's description
// notes (whatever the options say: it tells how the file's times were
// made), else the line's character time.
int64_t LineOfCapture(const CapturedPacket& first, bool lineGiven, SerialSettings& serial)
{
    SerialSettings described = serial;
    int64_t stepUs = 0;
    if (ReadLineDescriptionText(*first.lineDescription, described, stepUs)) {
        const bool noted = stepUs != CharacterTimeUs(described.baud, BitsPerCharacter(described));
        if (!lineGiven) serial = described;
        if (noted) return stepUs;
    } else if (!lineGiven && first.lineSpeed && first.lineSpeed <= 0xFFFFFFFFu) {
        serial.baud = static_cast<unsigned>(first.lineSpeed);
    }
    return CharacterTimeUs(serial.baud, BitsPerCharacter(serial));
}

// Whether this program wrote the capture, and so stamped its packets at
// their first bytes: its section names it, or (in files from before it did)
// its interface describes the line as this program does.
bool OfThisProgram(const CapturedPacket& first)
{
    const std::string& application = *first.application;
    const size_t name = sizeof ProgramName - 1;
    if (application.compare(0, name, ProgramName) == 0 && (application.size() == name || application[name] == ' '))
        return true;
    SerialSettings serial;
    int64_t stepUs;
    return ReadLineDescriptionText(*first.lineDescription, serial, stepUs);
}

// The RTU bytes of a capture file's packets, one at a time, from its first
// packet (where it had one) on: a user link type's payload as it is, an
// exported PDU's frame or noise. A packet that carries no RTU bytes (of
// another link type, or for another of Wireshark's dissectors), or a
// damaged file, ends them, with what to say.
class CaptureBytes {
public:
    CaptureBytes(CaptureFileReader& reader, const CapturedPacket* first)
        : reader_(reader), pending_(first != nullptr)
    {
        if (first) packet_ = *first;
    }

    // The next packet's bytes (valid until the next call) and time; false
    // at the end, or where the capture cannot go on (Refusal() says why).
    bool Next(const unsigned char*& bytes, size_t& count, int64_t& timeUs)
    {
        if (ended_ && !pending_) return false;
        if (!pending_ && !reader_.Next(packet_)) return End();
        pending_ = false;
        bytes = packet_.bytes;
        count = packet_.count;
        timeUs = packet_.timeUs;
        if (packet_.linkType == LinkTypeExportedPdu) {
            const WiresharkPacket carried = ReadWiresharkPacket(packet_.bytes, packet_.count);
            if (!RtuBytesOfWiresharkPacket(carried, packet_.comment, frame_, bytes, count))
                return Refuse("the capture holds a packet for Wireshark's \"" + std::string(carried.dissector) +
                              "\" dissector, not a Modbus RTU frame or noise");
        } else if (!IsUserLinkType(packet_.linkType)) {
            return Refuse("the capture holds packets of link type " + std::to_string(packet_.linkType) +
                          ", not of a user link type (147 to 162) that carries RTU bytes, or 252 as --wireshark writes");
        }
        return true;
    }

    // Empty where the capture ended cleanly.
    const std::string& Refusal() const { return refusal_; }

private:
    bool End()
    {
        ended_ = true;
        if (reader_.Damaged())
            refusal_ = "capture damaged at byte " + std::to_string(reader_.DamageAt()) + ": " + reader_.Damage();
        return false;
    }
    bool Refuse(const std::string& why)
    {
        refusal_ = why;
        ended_ = true;
        return false;
    }

    CaptureFileReader& reader_;
    CapturedPacket packet_ = {};
    bool pending_;  // the first packet, read before, not yet handed over
    bool ended_ = false;
    std::string refusal_;
    unsigned char frame_[RtuMaxFrame];
};

// The packets of a capture file's start, held back for their times to be
// judged (packet_times.h): their bytes one after the other.
struct HeldPackets {
    std::vector<PacketSpan> spans;
    std::vector<unsigned char> bytes;

    void Take(CaptureBytes& packets)
    {
        const unsigned char* b;
        size_t count;
        int64_t timeUs;
        while (spans.size() < PacketTimesLookAhead && bytes.size() < PacketTimesLookAheadBytes &&
               packets.Next(b, count, timeUs)) {
            spans.push_back({ timeUs, count });
            bytes.insert(bytes.end(), b, b + count);
        }
    }
};

// Adds the packets held, then the rest of the file's; a capture that cannot
// go on ends there, refused.
Answer AddCaptureFile(FramesTool& tool, const HeldPackets& held, CaptureBytes& packets, std::FILE* err)
{
    size_t at = 0;
    for (const PacketSpan& span : held.spans) {
        tool.AddPacket(held.bytes.data() + at, span.count, span.timeUs);
        at += span.count;
    }
    const unsigned char* bytes;
    size_t count;
    int64_t timeUs;
    while (packets.Next(bytes, count, timeUs)) tool.AddPacket(bytes, count, timeUs);
    Answer answer;
    if (!packets.Refusal().empty()) {
        tool.Flush();
        std::fprintf(err, "dulmex-crc: %s\n", packets.Refusal().c_str());
        answer.refused = true;
    }
    return answer;
}

// "no kernel named avx512, tabel (this build has: scalar, sse2, avx2;
// table, folding)" where DULMEX_KERNEL names kernels that this build does
// not hold or this processor does not run, each as given; empty where it
// names none such. A run that was asked for a kernel it cannot use would
// measure another.
std::string KernelRefusal()
{
    const std::string unknown = UnknownKernelNames();
    if (unknown.empty()) return {};
    std::string text = "no kernel named ";
    for (char c : unknown) text += c == ',' ? std::string(", ") : std::string(1, c);
    text += " (this build has: ";
    for (KernelFamily family : { KernelHex, KernelCrc }) {
        if (family != KernelHex) text += "; ";
        // The reference first, as the families grow from it.
        const std::vector<const CoreKernel*> kernels = AvailableKernels(family);
        for (auto kernel = kernels.rbegin(); kernel != kernels.rend(); ++kernel)
            text += std::string(kernel == kernels.rbegin() ? "" : ", ") + (*kernel)->name;
    }
    return text + ")";
}

// What reads the values --as and --map ask for, and for --send those of
// its requests in words: the map read before anything else is, and refused
// (with its file and line) before anything is.
bool ReadValuesAsked(ToolOptions& options, std::string& error)
{
    if (!options.asGiven && options.mapFile.empty() && options.mode != Mode::Send) return true;
    options.values = std::make_shared<FrameValues>();
    if (options.asGiven) options.values->ReadAs(options.asType);
    return options.mapFile.empty() || options.values->LoadMap(options.mapFile, error);
}

}  // namespace

int RunDulmexCrc(int argc, char** argv, std::FILE* in, std::FILE* out, std::FILE* err)
{
    ToolOptions options;
    std::string error;
    if (!ReadToolOptions(argc, argv, options, error)) {
        std::fprintf(err, "dulmex-crc: %s\n%s", error.c_str(), ToolUsage);
        return CrcToolRefused;
    }
    if (options.help) {
        std::fputs(ToolHelp().c_str(), out);
        return CrcToolOk;
    }
    if (options.version) {
        std::fprintf(out, "%s\n", ProgramVersion);
        return CrcToolOk;
    }
    const std::string kernelRefusal = KernelRefusal();
    if (!kernelRefusal.empty()) {
        std::fprintf(err, "dulmex-crc: %s\n", kernelRefusal.c_str());
        return CrcToolRefused;
    }
    if (!ReadValuesAsked(options, error)) {
        std::fprintf(err, "dulmex-crc: %s\n", error.c_str());
        return CrcToolRefused;
    }
    if (IsExtcapCall(options)) return RunExtcap(options, out, err);
    if (options.mode == Mode::Send) return SendToLine(options, in, out, err);
    if (options.mode == Mode::Serve) return ServeLine(options, out, err);
    if (options.mode == Mode::Scan) return ScanLine(options, out, err);
    if (!options.port.empty() || options.rtuOverTcp) return ListenToLine(options, out, err);
    if (options.mbap) return ReadMbapCapture(options, in, out, err);

    TextTally tally;
    if (options.mode == Mode::Frames) {
        // A capture file's line, as its first packet's interface tells it,
        // times its answers, unless the options say otherwise; its first
        // packets' times tell how to read them, unless it is this
        // program's file or the options say.
        FileSource source(in);
        CaptureFileReader reader(source);
        CapturedPacket first = {};
        const bool haveFirst = options.pcapIn && reader.Next(first);
        ToolOptions line = options;
        const int64_t stepUs = haveFirst ? LineOfCapture(first, options.lineGiven, line.serial) : 0;
        const unsigned bits = BitsPerCharacter(line.serial);
        const int64_t characterUs = CharacterTimeUs(line.serial.baud, bits);
        CaptureBytes packets(reader, haveFirst ? &first : nullptr);
        HeldPackets held;
        if (options.pcapIn) held.Take(packets);
        PacketStamp told = options.packetTime;
        if (told == PacketStampUnknown && haveFirst && OfThisProgram(first)) told = PacketStampFirst;
        const PacketTimesVerdict verdict =
            JudgePacketTimes(held.spans.data(), held.spans.size(), stepUs, told);

        FramesOutputSettings settings;
        OutputFiles files(out);
        if (!OpenFramesOutput(line, "stdin", options.pcapIn, err, files, settings)) return CrcToolRefused;
        if (options.pcapIn) {
            settings.transactions.characterUs = verdict.characterUs;
            settings.lineDescription = LineDescriptionText(line.serial, verdict.characterUs);
            if (!verdict.fits)
                std::fprintf(err, "dulmex-crc: the packets' times leave less room than %s takes: is the line faster? "
                                  "(--baud)\n", SerialSettingsText(line.serial).c_str());
        }
        TimedScannerSettings timing;
        if (options.pcapIn) {
            timing.stepUs = verdict.characterUs;
            timing.characterUs = characterUs;
            timing.gapUs = options.gapUs ? options.gapUs : ProtocolGapUs(line.serial.baud, bits);
        }
        {
            FramesOutput output(out, err, settings);
            FramesTool tool(output, timing, verdict.stamp == PacketStampFirst);
            if (options.pcapIn)
                tally.Add(AddCaptureFile(tool, held, packets, err));
            else if (options.binary)
                tool.AddBinary(in);
            else
                AnswerTexts(tool, options.haveText, options.text, in, tally);
            tally.Add(tool.Finish());
        }
    } else {
        CrcTool tool(options.mode, out, err);
        AnswerTexts(tool, options.haveText, options.text, in, tally);
    }
    std::fflush(out);
    return tally.refused ? CrcToolRefused : tally.bad ? CrcToolBadFrame : CrcToolOk;
}
