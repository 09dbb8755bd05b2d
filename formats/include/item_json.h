// The items of a capture as JSON Lines, one object a line, for scripts:
//   {"status":"ok","time":"2026-12-18T14:03:27.120544Z","bytes":"11 03 00 6B 00 03 76 87",
//    "slave":17,"role":"request","function":3,"name":"read holding registers","start":107,"quantity":3}
// The fields are those of the description, walked the same way
// (rtu_fields.h), with every value in full; docs/dulmex-crc-items.schema.json
// says what each object may hold.
#ifndef DULMEX_FORMATS_ITEM_JSON_H
#define DULMEX_FORMATS_ITEM_JSON_H

#include <cstdint>

#include "item_writer.h"
#include "rtu_frames.h"
#include "time_text.h"
#include "tool_output.h"
#include "transactions.h"

class ItemJson : public ItemWriter {
public:
    // timed: the items carry the times of their first bytes; an answer
    // paired in time with its request carries "response_ms".
    ItemJson(ToolOutput& output, bool timed) : output_(output), timed_(timed) {}

    void Write(const RtuItem& item, int64_t timeUs, const ItemPairing& pairing) override;
    // Each note a record of its own:
    //   {"outcome":"no answer","time":"...","request":"11 03 00 6B 00 02 76 87","timeout_ms":50}
    void Outcome(const SendNote* notes, size_t count) override;

private:
    ToolOutput& output_;
    const bool timed_;
};

#endif
