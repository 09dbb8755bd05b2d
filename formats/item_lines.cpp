#include "item_lines.h"

#include <cstdio>
#include <cstring>

#include "hex_block.h"
#include "hex_codec.h"
#include "number_text.h"

namespace {

// ", answered in 12.4 ms" where the pairing timed an answer.
char* WriteResponseTime(const ItemPairing& pairing, char* text)
{
    if (!pairing.answers || !pairing.timed) return text;
    const int n = std::snprintf(text, ResponseTextLength, ", answered in %.1f ms", pairing.responseMs);
    return n > 0 && static_cast<size_t>(n) < ResponseTextLength ? text + n : text;
}

}  // namespace

char* WriteItemDescription(const RtuItem& item, const ItemPairing& pairing, char* text)
{
    text = WriteResponseTime(pairing, DescribeRtuItem(item, text));
    if (!item.served) return text;
    const std::string_view served = item.served->text.substr(0, RtuServedTextCapacity);
    return PutText(text, served);
}

char* WriteItemText(const RtuItem& item, const ItemPairing& pairing, char* text)
{
    if (item.opens) text = PutRtuWord(text, RtuStatusWords[item.status]);
    text = WriteSpacedHex(item.bytes, item.count, text);
    if (item.status == RtuNoise) return text;
    return WriteItemDescription(item, pairing, PutText(text, ItemDescriptionSeparator));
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
    char* text = output_.Room(ClockTimeLength + ItemTextRoom(item.count) + 1);
    if (item.opens && stamped_) text = WriteClockTime(timeUs, text);
    text = WriteItemText(item, pairing, text);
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
