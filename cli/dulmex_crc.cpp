#include "dulmex_crc.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "calculate.h"
#include "capture_file.h"
#include "crc16_fast.h"
#include "hex_block.h"
#include "hex_codec.h"
#include "extcap.h"
#include "kernels.h"
#include "frames_output.h"
#include "listen.h"
#include "send.h"
#include "live_capture.h"
#include "options.h"
#include "rtu_frames.h"
#include "stream_times.h"
#include "tool_output.h"
#include "wireshark_packets.h"

namespace {

constexpr char Version[] = "dulmex-crc V1.0\n";
constexpr char TooLongMessage[] = "Input characters are more than 65536!";
constexpr char TooShortMessage[] = "A frame holds at least one byte and its two CRC bytes!";

// The parser may scan one character past the longest line it accepts, to
// find that line's terminator.
constexpr unsigned ParseLimit = CrcToolLineLimit + 1;
constexpr unsigned MaxBytes = (ParseLimit + 1) / 2;
// The input is read in blocks of this size.
constexpr size_t ReadBlock = 1 << 20;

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
            std::array<unsigned char, 2> crc = ModbusCrc16Fast(bytes_.data(), count - 2);
            if (bytes_[count - 2] == crc[1] && bytes_[count - 1] == crc[0]) {
                Append("ok");
            } else {
                const unsigned char wire[2] = { crc[1], crc[0] };
                Append("bad: expected ");
                AppendSpacedHex(wire, 2);
                answer.badFrame = true;
            }
        } else {
            std::array<unsigned char, 2> crc = ModbusCrc16Fast(bytes_.data(), count);
            const unsigned char wire[2] = { crc[1], crc[0] };
            if (mode_ == Mode::Frame) {
                AppendSpacedHex(bytes_.data(), count);
                Append(" ");
            }
            AppendSpacedHex(mode_ == Mode::Value ? crc.data() : wire, 2);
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
// one capture, whose items are written as the scanner decides them.
class FramesTool : private RtuItemSink {
public:
    static constexpr bool TakesRuns = true;

    // times, where the input carries them, tells when each byte came; the
    // line's gap and character time tell when the packets' times show a
    // silence.
    FramesTool(FramesOutput& output, StreamTimes* times, int64_t gapUs = 0, int64_t characterUs = 0)
        : output_(output), times_(times), gapUs_(gapUs), characterUs_(characterUs), scanner_(*this),
          bytes_(ReadBlock / 2 + MaxBytes + 1)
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
        switch (ParseHexBlock(text, readable, bytes_.data(), &count, ParseLimit, HexSpacesTabsLineEnds)) {
        case ParseOk: scanner_.Feed(bytes_.data(), count); break;
        case ParseEmpty: break;
        case ParseSyntaxError: return Refuse(CalcSyntaxErrorMessage, lineNumber);
        case ParseTooLong: return Refuse(TooLongMessage, lineNumber);
        }
        return Answer();
    }

    // Adds the whole lines from start (up to its last LF before stop) in one
    // parse, as line ends carry no meaning in a capture; the buffer may be
    // read up to bufferEnd. Where any of them is too long or does not parse,
    // adds nothing and returns start, for the lines to be answered one by
    // one; else returns where the next line starts.
    char* AnswerRun(char* start, char* stop, const char* bufferEnd, unsigned long& lineNumber)
    {
        char* last = LastEndOfShortLines(start, stop);
        if (!last) return start;
        *last = '\0';
        unsigned count = 0;
        switch (ParseHexBlock(start, bufferEnd - start, bytes_.data(), &count, static_cast<unsigned>(last - start + 1),
                              HexSpacesTabsLineEnds)) {
        case ParseOk: scanner_.Feed(bytes_.data(), count); break;
        case ParseEmpty: break;
        case ParseSyntaxError:
        case ParseTooLong:
            *last = '\n';
            return start;
        }
        lineNumber += static_cast<unsigned long>(CountLineEnds(start, last)) + 1;
        return last + 1;
    }

    void AddBytes(const unsigned char* bytes, size_t count) { scanner_.Feed(bytes, count); }

    // A packet's payload, all of it at the packet's time (its first
    // byte's). A silence before it, from the last packet's end at the
    // line's speed, tells the scanner what a live line's would: a hint
    // that decides sooner, never a cut.
    void AddPacket(const unsigned char* bytes, size_t count, int64_t timeUs)
    {
        if (times_->Any() && scanner_.Held()) {
            const int64_t quietUs = timeUs - lastEndUs_;
            if (quietUs >= gapUs_) {
                const size_t due = scanner_.Pause();
                if (scanner_.Held() && quietUs >= static_cast<int64_t>(due) * characterUs_ + QuietMarginUs)
                    scanner_.Settle();
            }
        }
        times_->Add(count, timeUs, timeUs);
        scanner_.Feed(bytes, count);
        lastEndUs_ = timeUs + static_cast<int64_t>(count) * characterUs_;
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
    void OnRtuItem(const RtuItem& item) override
    {
        output_.Write(item, times_ ? times_->TimeOf(handed_) : 0);
        handed_ += item.count;
    }

    FramesOutput& output_;
    StreamTimes* times_;
    const int64_t gapUs_;
    const int64_t characterUs_;
    int64_t lastEndUs_ = 0;  // the last packet's end, where it had a time
    RtuFrameScanner scanner_;
    std::vector<unsigned char> bytes_;  // a line's bytes, or a whole run's
    unsigned long long handed_ = 0;     // bytes of the stream handed over as items
};

// What a whole run has met so far.
struct Tally {
    bool refused = false;
    bool bad = false;

    void Add(const Answer& answer)
    {
        refused = refused || answer.refused;
        bad = bad || answer.badFrame;
    }
};

// Answers the line from start to lineEnd (a line end not included), which
// the tool may overwrite with a terminator; the buffer may be read up to
// bufferEnd.
template <class Tool>
void AnswerLine(Tool& tool, char* start, char* lineEnd, const char* bufferEnd, unsigned long lineNumber, Tally& tally)
{
    if (lineEnd > start && lineEnd[-1] == '\r') --lineEnd;
    if (static_cast<size_t>(lineEnd - start) > CrcToolLineLimit) {
        tally.Add(tool.Refuse(TooLongMessage, lineNumber));
        return;
    }
    *lineEnd = '\0';
    tally.Add(tool.AnswerText(start, bufferEnd - start, lineNumber));
}

// Reads the input in large blocks and answers each line (LF or CR LF). A
// line longer than the limit is refused, and the rest of it skipped.
template <class Tool>
void AnswerLines(Tool& tool, std::FILE* in, Tally& tally)
{
    std::vector<char> buffer(ReadBlock + CrcToolLineLimit + 2);
    size_t held = 0;          // bytes in the buffer not yet answered
    bool skipping = false;    // inside a line already refused as too long
    unsigned long lineNumber = 0;

    for (;;) {
        size_t got = std::fread(buffer.data() + held, 1, buffer.size() - held - 1, in);
        size_t end = held + got;
        bool atEof = got == 0;
        char* start = buffer.data();
        char* stop = buffer.data() + end;
        const char* bufferEnd = buffer.data() + buffer.size();
        if constexpr (Tool::TakesRuns) {
            if (!skipping) start = tool.AnswerRun(start, stop, bufferEnd, lineNumber);
        }

        for (;;) {
            char* newline = static_cast<char*>(std::memchr(start, '\n', stop - start));
            if (!newline) break;
            ++lineNumber;
            if (skipping)
                skipping = false;
            else
                AnswerLine(tool, start, newline, bufferEnd, lineNumber, tally);
            start = newline + 1;
        }

        held = stop - start;
        if (atEof) {
            if (held && !skipping)  // a last line without a line end
                AnswerLine(tool, start, start + held, bufferEnd, ++lineNumber, tally);
            return;
        }
        if (held > CrcToolLineLimit + 1 && !skipping) {
            // This line is too long whatever follows: refuse it now. It is
            // counted when its line end comes.
            tally.Add(tool.Refuse(TooLongMessage, lineNumber + 1));
            skipping = true;
        }
        if (skipping) {
            held = 0;
        } else {
            std::memmove(buffer.data(), start, held);
        }
    }
}

// Adds all of in, as raw bytes, to the capture.
void AddBinary(FramesTool& tool, std::FILE* in)
{
    std::vector<unsigned char> block(ReadBlock);
    for (size_t got; (got = std::fread(block.data(), 1, block.size(), in)) > 0;) tool.AddBytes(block.data(), got);
}

class FileSource : public ByteSource {
public:
    explicit FileSource(std::FILE* in) : in_(in) {}
    size_t Read(unsigned char* bytes, size_t room) override { return std::fread(bytes, 1, room, in_); }

private:
    std::FILE* in_;
};

// The line a capture file's first packet tells of, where it names one:
// its interface's description, else its speed at the default character.
void LineOfCapture(const CapturedPacket& first, SerialSettings& serial)
{
    if (ReadSerialSettingsText(*first.lineDescription, serial)) return;
    if (first.lineSpeed && first.lineSpeed <= 0xFFFFFFFFu) serial.baud = static_cast<unsigned>(first.lineSpeed);
}

// The RTU bytes of a packet of Wireshark's exported PDUs (carried, its tags
// read), at frame (room for RtuMaxFrame): a frame from its comment's bytes
// where it holds them, so that a bad frame comes back exactly, else from its
// Modbus/TCP form; noise as it is. False for a packet of another dissector.
bool RtuBytesOfPacket(const CapturedPacket& packet, const WiresharkPacket& carried, unsigned char* frame,
                      const unsigned char*& bytes, size_t& count)
{
    switch (carried.kind) {
    case WiresharkFrame:
        bytes = frame;
        count = RtuBytesOfComment(packet.comment, frame);
        if (!count) count = RtuFrameOfPacket(carried, frame);
        return true;
    case WiresharkNoise:
        bytes = carried.payload;
        count = carried.count;
        return true;
    case WiresharkOther: break;
    }
    return false;
}

// Adds the payloads of a pcap or pcapng file, in order, from its first
// packet (where it had one) on. A packet that carries no RTU bytes (of
// another link type, or for another of Wireshark's dissectors), or a
// damaged file, ends the capture there, refused.
Answer AddCaptureFile(FramesTool& tool, CaptureFileReader& reader, const CapturedPacket* first, std::FILE* err)
{
    CapturedPacket packet;
    if (first) packet = *first;
    Answer answer;
    unsigned char frame[RtuMaxFrame];
    for (bool more = first != nullptr; more; more = reader.Next(packet)) {
        const unsigned char* bytes = packet.bytes;
        size_t count = packet.count;
        if (packet.linkType == LinkTypeExportedPdu) {
            const WiresharkPacket carried = ReadWiresharkPacket(packet.bytes, packet.count);
            if (!RtuBytesOfPacket(packet, carried, frame, bytes, count)) {
                tool.Flush();
                std::fprintf(err, "dulmex-crc: the capture holds a packet for Wireshark's \"%.*s\" dissector, not a "
                                  "Modbus RTU frame or noise\n",
                             static_cast<int>(carried.dissector.size()), carried.dissector.data());
                answer.refused = true;
                return answer;
            }
        } else if (!IsUserLinkType(packet.linkType)) {
            tool.Flush();
            std::fprintf(err, "dulmex-crc: the capture holds packets of link type %u, not of a user link type "
                              "(147 to 162) that carries RTU bytes, or 252 as --wireshark writes\n", packet.linkType);
            answer.refused = true;
            return answer;
        }
        tool.AddPacket(bytes, count, packet.timeUs);
    }
    if (reader.Damaged()) {
        tool.Flush();
        std::fprintf(err, "dulmex-crc: capture damaged at byte %llu: %s\n", reader.DamageAt(), reader.Damage().c_str());
        answer.refused = true;
    }
    return answer;
}

// Answers the texts of the command line (joined), or else of in, line by line.
template <class Tool>
void AnswerTexts(Tool& tool, bool haveText, std::string& text, std::FILE* in, Tally& tally)
{
    if (!haveText)
        AnswerLines(tool, in, tally);
    else if (text.size() > CrcToolLineLimit)
        tally.Add(tool.Refuse(TooLongMessage, 0));
    else
        tally.Add(tool.AnswerText(&text[0], text.size() + 1, 0));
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
        std::fputs(Version, out);
        return CrcToolOk;
    }
    const std::string kernelRefusal = KernelRefusal();
    if (!kernelRefusal.empty()) {
        std::fprintf(err, "dulmex-crc: %s\n", kernelRefusal.c_str());
        return CrcToolRefused;
    }
    if (IsExtcapCall(options)) return RunExtcap(options, out, err);
    if (options.mode == Mode::Send) return SendToLine(options, in, out, err);
    if (!options.port.empty()) return ListenToLine(options, out, err);

    Tally tally;
    if (options.mode == Mode::Frames) {
        // A capture file's line, as its first packet's interface tells it,
        // times its answers, unless the options say otherwise.
        FileSource source(in);
        CaptureFileReader reader(source);
        CapturedPacket first = {};
        const bool haveFirst = options.pcapIn && reader.Next(first);
        ToolOptions line = options;
        if (haveFirst && !options.lineGiven) LineOfCapture(first, line.serial);
        FramesOutputSettings settings;
        if (!OpenFramesOutput(line, "stdin", options.pcapIn, out, err, settings)) return CrcToolRefused;
        StreamTimes times(0);
        {
            FramesOutput output(out, err, settings);
            const unsigned bits = BitsPerCharacter(line.serial);
            FramesTool tool(output, options.pcapIn ? &times : nullptr,
                            options.gapUs ? options.gapUs : ProtocolGapUs(line.serial.baud, bits),
                            CharacterTimeUs(line.serial.baud, bits));
            if (options.pcapIn)
                tally.Add(AddCaptureFile(tool, reader, haveFirst ? &first : nullptr, err));
            else if (options.binary)
                AddBinary(tool, in);
            else
                AnswerTexts(tool, options.haveText, options.text, in, tally);
            tally.Add(tool.Finish());
        }
        ClosePcapngOutput(settings, out);
    } else {
        CrcTool tool(options.mode, out, err);
        AnswerTexts(tool, options.haveText, options.text, in, tally);
    }
    std::fflush(out);
    return tally.refused ? CrcToolRefused : tally.bad ? CrcToolBadFrame : CrcToolOk;
}
