#include "dulmex_crc.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "calculate.h"
#include "crc16.h"
#include "hex_block.h"
#include "hex_codec.h"

namespace {

enum class Mode { Value, Wire, Frame, Check };

constexpr char Usage[] = "usage: dulmex-crc [--wire | --frame | --check] [HEX...]\n";
constexpr char Help[] =
    "Prints the Modbus CRC-16 of hex bytes, high byte first: dulmex-crc 01 03 00 00 00 01 gives 0A 84.\n"
    "With no HEX arguments, reads one text per line from standard input.\n"
    "  --wire    the two CRC bytes as a frame carries them, low byte first: 84 0A\n"
    "  --frame   the frame with its CRC appended: 01 03 00 00 00 01 84 0A\n"
    "  --check   each text is a whole frame ending in its CRC (low byte first): prints ok,\n"
    "            or bad: expected XX XX with the bytes it should end with\n"
    "Exit status: 0 all well, 1 a frame failed its check, 2 a text or the command line was refused.\n";
constexpr char Version[] = "dulmex-crc V1.0\n";
constexpr char TooLongMessage[] = "Input characters are more than 65536!";
constexpr char TooShortMessage[] = "A frame holds at least one byte and its two CRC bytes!";

// The parser may scan one character past the longest line it accepts, to
// find that line's terminator.
constexpr unsigned ParseLimit = CrcToolLineLimit + 1;
constexpr unsigned MaxBytes = (ParseLimit + 1) / 2;

// Writes "HH HH ... HH" (no trailing space) for the bytes.
void AppendSpacedHex(std::string& out, const unsigned char* bytes, unsigned count)
{
    static const char digits[] = "0123456789ABCDEF";
    for (unsigned i = 0; i < count; ++i) {
        if (i) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
}

// How one text was answered.
struct Answer {
    bool refused = false;
    bool badFrame = false;
};

class CrcTool {
public:
    CrcTool(Mode mode, std::FILE* out, std::FILE* err) : mode_(mode), out_(out), err_(err), bytes_(MaxBytes) {}
    ~CrcTool() { Flush(); }

    // Answers one terminated text, of which readable characters may be read
    // (the next lines of a buffer too); lineNumber 0 means it came from the
    // command line.
    Answer AnswerText(const char* text, size_t readable, unsigned long lineNumber)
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
            std::array<unsigned char, 2> crc = ModbusCrc16(bytes_.data(), count - 2);
            if (bytes_[count - 2] == crc[1] && bytes_[count - 1] == crc[0]) {
                line_ += "ok";
            } else {
                const unsigned char wire[2] = { crc[1], crc[0] };
                line_ += "bad: expected ";
                AppendSpacedHex(line_, wire, 2);
                answer.badFrame = true;
            }
        } else {
            std::array<unsigned char, 2> crc = ModbusCrc16(bytes_.data(), count);
            const unsigned char wire[2] = { crc[1], crc[0] };
            switch (mode_) {
            case Mode::Value: AppendSpacedHex(line_, crc.data(), 2); break;
            case Mode::Wire: AppendSpacedHex(line_, wire, 2); break;
            case Mode::Frame:
                AppendSpacedHex(line_, bytes_.data(), count);
                line_ += ' ';
                AppendSpacedHex(line_, wire, 2);
                break;
            case Mode::Check: break;
            }
        }
        line_ += '\n';
        if (line_.size() > (1u << 16)) Flush();
        return answer;
    }

    void Flush()
    {
        if (!line_.empty()) std::fwrite(line_.data(), 1, line_.size(), out_);
        line_.clear();
    }

    Answer Refuse(const char* message, unsigned long lineNumber)
    {
        // Keep the order of the two streams readable where they meet.
        Flush();
        std::fflush(out_);
        if (lineNumber)
            std::fprintf(err_, "line %lu: %s\n", lineNumber, message);
        else
            std::fprintf(err_, "%s\n", message);
        Answer answer;
        answer.refused = true;
        return answer;
    }

private:
    Mode mode_;
    std::FILE* out_;
    std::FILE* err_;
    std::vector<unsigned char> bytes_;
    std::string line_;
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
void AnswerLine(CrcTool& tool, char* start, char* lineEnd, const char* bufferEnd, unsigned long lineNumber,
                Tally& tally)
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
void AnswerLines(CrcTool& tool, std::FILE* in, Tally& tally)
{
    const size_t blockSize = 1 << 20;
    std::vector<char> buffer(blockSize + CrcToolLineLimit + 2);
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

}  // namespace

int RunDulmexCrc(int argc, char** argv, std::FILE* in, std::FILE* out, std::FILE* err)
{
    Mode mode = Mode::Value;
    std::string text;
    bool haveText = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--wire") == 0) {
            mode = Mode::Wire;
        } else if (std::strcmp(arg, "--frame") == 0) {
            mode = Mode::Frame;
        } else if (std::strcmp(arg, "--check") == 0) {
            mode = Mode::Check;
        } else if (std::strcmp(arg, "--help") == 0) {
            std::fputs(Usage, out);
            std::fputs(Help, out);
            return CrcToolOk;
        } else if (std::strcmp(arg, "--version") == 0) {
            std::fputs(Version, out);
            return CrcToolOk;
        } else if (arg[0] == '-' && arg[1] != '\0') {
            std::fprintf(err, "dulmex-crc: unknown option %s\n%s", arg, Usage);
            return CrcToolRefused;
        } else {
            if (haveText) text += ' ';
            text += arg;
            haveText = true;
        }
    }

    Tally tally;
    {
        CrcTool tool(mode, out, err);
        if (!haveText)
            AnswerLines(tool, in, tally);
        else if (text.size() > CrcToolLineLimit)
            tally.Add(tool.Refuse(TooLongMessage, 0));
        else
            tally.Add(tool.AnswerText(text.c_str(), text.size() + 1, 0));
    }
    std::fflush(out);
    return tally.refused ? CrcToolRefused : tally.bad ? CrcToolBadFrame : CrcToolOk;
}
