#include "item_lines.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "hex_block.h"
#include "hex_codec.h"
#include "number_text.h"

namespace {

constexpr std::string_view AnsweredIn = ", answered in ";
constexpr std::string_view Milliseconds = " ms";

// ", answered in 12.4 ms" where the pairing timed an answer: the figure as
// printf's %.1f writes it, without the cost of a format string at every
// answer.
char* WriteResponseTime(const ItemPairing& pairing, char* text)
{
    if (!pairing.answers || !pairing.timed) return text;
    char* const figure = PutText(text, AnsweredIn);
    const std::to_chars_result written = std::to_chars(figure, text + ResponseTextLength - Milliseconds.size(),
                                                       pairing.responseMs, std::chars_format::fixed, 1);
    return written.ec == std::errc() ? PutText(written.ptr, Milliseconds) : text;
}

}  // namespace

char* WriteItemDescription(const RtuItem& item, const ItemPairing& pairing, char* text, const FrameReading* values)
{
    if (!values || !values->Any()) {
        text = WriteResponseTime(pairing, DescribeRtuItem(item, text));
    } else {
        if (item.status == RtuNoise) return text;
        char* out = DescribeRtuFrame(item.bytes, item.count, item.role, item.pending, RtuCrcNoteOf(item), text);
        text = WriteResponseTime(pairing, DescribeRtuItemNotes(item, WriteFrameValues(*values, out)));
    }
    if (!item.served) return text;
    const std::string_view served = item.served->text.substr(0, RtuServedTextCapacity);
    return PutText(text, served);
}

char* WriteItemText(const RtuItem& item, const ItemPairing& pairing, char* text, const FrameReading* values)
{
    if (item.opens) text = PutRtuWord(text, RtuStatusWords[item.status]);
    text = WriteSpacedHex(item.bytes, RtuShownCount(item), text);
    if (item.status == RtuNoise) return text;
    if (item.mbap) {
        if (item.mbap->headerRead) {
            text = PutText(PutText(text, ItemDescriptionSeparator), ItemTransactionWord);
            text = PutDecimal(text, item.mbap->header.transaction);
        }
        // A faulty ADU is no frame to describe: what is wrong with it is all.
        if (!item.mbap->fault.empty()) return PutText(PutText(text, ItemDescriptionSeparator), item.mbap->fault);
    }
    return WriteItemDescription(item, pairing, PutText(text, ItemDescriptionSeparator), values);
}

size_t ItemTextBytes(std::string_view text, unsigned char* out)
{
    // After the status word, " HH" a byte; a pair followed by anything but
    // a space (the next byte's, or the separator's) is not one.
    size_t at = text.find(' ');
    if (at == std::string_view::npos) return 0;
    size_t count = 0;
    while (at + 3 <= text.size() && text[at] == ' ' && count < RtuMaxFrame) {
        if ((at + 3 < text.size() && text[at + 3] != ' ') || !HexPairToByte(&text[at + 1], &out[count])) break;
        ++count;
        at += 3;
    }
    return count;
}

void ItemLines::Write(const RtuItem& item, int64_t timeUs, const ItemPairing& pairing)
{
    // Written in place: the time, the item's text, the line end.
    const FrameReading values = values_ ? values_->Read(item) : FrameReading{};
    char* text = output_.Room(ClockTimeLength + ItemTextRoom(item.count) + FrameValuesTextRoom(values) + 1);
    if (item.opens && stamped_) text = WriteClockTime(timeUs, text);
    text = WriteItemText(item, pairing, text, &values);
    if (!item.continues) *text++ = '\n';
    output_.Commit(text);
}

void ItemLines::Outcome(const SendNote* notes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        char* text = output_.Room(ClockTimeLength + notes[i].text.size() + 1);
        if (stamped_) text = WriteClockTime(notes[i].timeUs, text);
        text = PutText(text, notes[i].text);
        *text++ = '\n';
        output_.Commit(text);
    }
}

void WriteNoteLine(std::FILE* stream, const SendNote& note, bool stamped)
{
    char stamp[ClockTimeLength];
    const size_t length = stamped ? static_cast<size_t>(WriteClockTime(note.timeUs, stamp) - stamp) : 0;
    std::fprintf(stream, "%.*s%s\n", static_cast<int>(length), stamp, note.text.c_str());
}
