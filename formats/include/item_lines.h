// The items of a capture as text, one a line: the status, the bytes, and
// for a frame two spaces and its description; in live capture, the local
// time of the first byte before them ("14:03:27.120544 ", as tcpdump prints
// it).
#ifndef DULMEX_FORMATS_ITEM_LINES_H
#define DULMEX_FORMATS_ITEM_LINES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "frame_values.h"
#include "hex_block.h"
#include "item_writer.h"
#include "rtu_frames.h"
#include "time_text.h"
#include "tool_output.h"
#include "transactions.h"

class ItemLines : public ItemWriter {
public:
    // values, where given, reads the values a frame carries, written after
    // its fields.
    ItemLines(ToolOutput& output, bool stamped, const FrameValues* values = nullptr)
        : output_(output), stamped_(stamped), values_(values)
    {
    }

    // timeUs is written where the lines are stamped; an answer paired in
    // time with its request ends in ", answered in 12.4 ms".
    void Write(const RtuItem& item, int64_t timeUs, const ItemPairing& pairing) override;
    // Each note its line, after its time where the lines are stamped.
    void Outcome(const SendNote* notes, size_t count) override;

private:
    ToolOutput& output_;
    const bool stamped_;
    const FrameValues* values_;
};

// Writes an item's line after its time: its status (unless a piece of
// noise goes on), " HH" a byte, and for a frame the separator, its
// description and its response time; returns the end, within
// ItemTextRoom(count) characters of text, and the reading's room
// (FrameValuesTextRoom) where one is given. An item of Modbus/TCP shows the
// bytes it carried (RtuShownCount), then the separator and "tid N" where
// its header came, then its description, or what is wrong with it:
//   ok 11 03 00 6B 00 02  tid 1  slave 17 request read holding registers: start 107, quantity 2
//   bad 00 07 00 01 00 06  tid 7  protocol id 1, not Modbus (0)
// The one writer of the line: the text output and the comments of
// --wireshark.
char* WriteItemText(const RtuItem& item, const ItemPairing& pairing, char* text,
                    const FrameReading* values = nullptr);

// What a frame's line says after its bytes and the separator: its
// description, the values read where a reading is given (after the
// frame's fields, before what it breaks or does not match),
// ", answered in 12.4 ms" where the pairing timed an answer, and what the
// program did with a request it served; returns the end, within
// ItemDescriptionRoom characters and the reading's room.
constexpr size_t ResponseTextLength = 40;
constexpr size_t ItemDescriptionRoom = RtuDescriptionCapacity + ResponseTextLength + RtuServedTextCapacity;
char* WriteItemDescription(const RtuItem& item, const ItemPairing& pairing, char* text,
                           const FrameReading* values = nullptr);

// Between a frame's bytes and its description.
constexpr std::string_view ItemDescriptionSeparator = "  ";
// Before a Modbus/TCP item's transaction id, and the most its words take:
// the separator, the id, and a separator again.
constexpr std::string_view ItemTransactionWord = "tid ";
constexpr size_t ItemTransactionRoom = 2 * ItemDescriptionSeparator.size() + ItemTransactionWord.size() + 5;

// Writes a note's line to the stream: its time ("14:03:27.120544 "), where
// stamped, and its text.
void WriteNoteLine(std::FILE* stream, const SendNote& note, bool stamped);

constexpr size_t ItemTextRoom(size_t count)
{
    return RtuWordRoom + 3 * count + HexWriteSlack + ItemTransactionRoom + ItemDescriptionSeparator.size() +
           ItemDescriptionRoom;
}

// The way back: the bytes of a frame's line as WriteItemText writes it
// (its status word, then " HH" a byte up to the separator or the end),
// written at out (room for RtuMaxFrame); returns how many, 0 where the
// text holds none.
size_t ItemTextBytes(std::string_view text, unsigned char* out);

#endif
