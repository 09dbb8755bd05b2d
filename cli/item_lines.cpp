/*
 * Turns decoded items and the outcomes of sending into lines of text. ItemLines builds a line in
 * place in room taken from output_, each writer returning the new end of the text, and commits
 * what was written. An item may come in pieces: the piece that opens it brings the time and the
 * status word, the last one the line end.
 */
#include "item_lines.h"

#include <cstdio>
#include <cstring>

#include "hex_block.h"
#include "number_text.h"

char* WriteResponseTime(const ItemPairing& pairing, char* text)
{
    if (!pairing.answers || !pairing.timed) return text;
    const int n = std::snprintf(text, ResponseTextLength, ", answered in %.1f ms", pairing.responseMs);
    // snprintf returns the length it wanted, so a text that was cut is dropped whole.
    return n > 0 && static_cast<size_t>(n) < ResponseTextLength ? text + n : text;
}

char* WriteItemText(const RtuItem& item, const ItemPairing& pairing, char* text)
{
    if (item.opens) text = PutRtuWord(text, RtuStatusWords[item.status]);
    text = WriteSpacedHex(item.bytes, item.count, text);
    if (item.status == RtuNoise) return text;
    std::memcpy(text, "  ", 2);
    return WriteResponseTime(pairing, DescribeRtuItem(item, text + 2));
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
    // Without a stamp the length is 0, so %.*s does not read the unset buffer.
    const size_t length = stamped ? static_cast<size_t>(WriteClockTime(note.timeUs, stamp) - stamp) : 0;
    std::fprintf(stream, "%.*s%s\n", static_cast<int>(length), stamp, note.text.c_str());
}
