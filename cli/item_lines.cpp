#include "item_lines.h"

#include <cstdio>
#include <cstring>

#include "hex_block.h"
#include "number_text.h"

char* WriteResponseTime(const ItemPairing& pairing, char* text)
{
    if (!pairing.answers || !pairing.timed) return text;
    const int n = std::snprintf(text, ResponseTextLength, ", answered in %.1f ms", pairing.responseMs);
    return n > 0 && static_cast<size_t>(n) < ResponseTextLength ? text + n : text;
}

void ItemLines::Write(const RtuItem& item, int64_t timeUs, const ItemPairing& pairing)
{
    // Written in place: the time, the status (but where a piece of noise
    // goes on), " HH" a byte, two spaces and the description, the line end.
    char* text = output_.Room(ClockTimeLength + RtuWordRoom + 3 * size_t(item.count) + HexWriteSlack + 2 +
                              RtuDescriptionCapacity + ResponseTextLength + 1);
    if (item.opens) {
        if (stamped_) text = WriteClockTime(timeUs, text);
        text = PutRtuWord(text, RtuStatusWords[item.status]);
    }
    text = WriteSpacedHex(item.bytes, item.count, text);
    if (item.status != RtuNoise) {
        std::memcpy(text, "  ", 2);
        text = WriteResponseTime(pairing, DescribeRtuItem(item, text + 2));
    }
    if (!item.continues) *text++ = '\n';
    output_.Commit(text);
}
