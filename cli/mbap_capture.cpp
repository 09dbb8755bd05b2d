/*
 * Reads a Modbus/TCP capture, as text or raw bytes, and reports its items. Input goes through
 * MbapTool into items_, which hands each item back through OnRtuItem, and from there to the
 * FramesOutput. Finish has to come after the last input, since it ends an ADU begun and then
 * writes the summary.
 */
#include "mbap_capture.h"

#include <vector>

#include "calculate.h"
#include "dulmex_crc.h"
#include "frames_output.h"
#include "hex_block.h"
#include "mbap_items.h"
#include "text_lines.h"

namespace {

// The capture's texts or bytes, one stream, its items written as they are
// decided.
class MbapTool : private RtuItemSink {
public:
    static constexpr bool TakesRuns = false;

    explicit MbapTool(FramesOutput& output) : output_(output), items_(*this), bytes_(LineMostBytes) {}

    Answer Refuse(const char* message, unsigned long lineNumber) { return output_.Output().Refuse(message, lineNumber); }

    // A line of hex text, as --frames reads one; a line that does not parse
    // adds nothing.
    Answer AnswerText(char* text, size_t readable, unsigned long lineNumber)
    {
        unsigned count = 0;
        switch (ParseHexBlock(text, readable, bytes_.data(), &count, LineParseLimit, HexSpacesTabsLineEnds)) {
        case ParseOk: items_.Feed(bytes_.data(), count); break;
        case ParseEmpty: break;
        case ParseSyntaxError: return Refuse(CalcSyntaxErrorMessage, lineNumber);
        case ParseTooLong: return Refuse(TooLongMessage, lineNumber);
        }
        return Answer();
    }

    void AddBytes(const unsigned char* bytes, size_t count) { items_.Feed(bytes, count); }

    // The capture's end: an ADU begun is cut; then the summary.
    Answer Finish()
    {
        items_.Finish();
        output_.WriteSummary();
        Answer answer;
        answer.badFrame = output_.AnyBadOrNoise();
        return answer;
    }

private:
    // Items go out with time 0, as this input carries no times.
    void OnRtuItem(const RtuItem& item) override { output_.Write(item, 0); }

    FramesOutput& output_;
    MbapItems items_;
    std::vector<unsigned char> bytes_;
};

}  // namespace

int ReadMbapCapture(const ToolOptions& options, std::FILE* in, std::FILE* out, std::FILE* err)
{
    FramesOutputSettings settings;
    OutputFiles files(out);
    // Outputs are opened before anything is read, so a refusal here comes before any input is used
    // up.
    if (!OpenFramesOutput(options, "stdin", false, err, files, settings)) return CrcToolRefused;
    TextTally tally;
    {
        FramesOutput output(out, err, settings);
        MbapTool tool(output);
        if (options.binary) {
            std::vector<unsigned char> block(ReadBlock);
            // fread may give fewer bytes than asked for; only 0 ends the loop, at the input's end
            // or an error.
            for (size_t got; (got = std::fread(block.data(), 1, block.size(), in)) > 0;) tool.AddBytes(block.data(), got);
        } else {
            std::string text = options.text;
            AnswerTexts(tool, options.haveText, text, in, tally);
        }
        tally.Add(tool.Finish());
    }
    // output has ended with the block above, so anything it wrote to out by then is flushed too.
    std::fflush(out);
    return tally.refused ? CrcToolRefused : tally.bad ? CrcToolBadFrame : CrcToolOk;
}
