// The items of a capture as JSON Lines, one object a line, for scripts:
//   {"status":"ok","time":"2026-12-18T14:03:27.120544Z","bytes":"11 03 00 6B 00 03 76 87",
//    "slave":17,"role":"request","function":3,"name":"read holding registers","start":107,"quantity":3}
// The fields are those of the description, walked the same way
// (rtu_fields.h), with every value in full, then the values a frame
// carries where they are read (frame_values.h):
//   "values":[{"address":107,"type":"f32","order":"CDAB","value":25.5}]
//   "values":[{"name":"flow","value":25.5,"unit":"l/min","table":"holding","address":107,"type":"f32",...}]
// docs/dulmex-crc-items.schema.json says what each object may hold.
#ifndef DULMEX_FORMATS_ITEM_JSON_H
#define DULMEX_FORMATS_ITEM_JSON_H

#include <cstdint>

#include "frame_values.h"
#include "item_writer.h"
#include "rtu_frames.h"
#include "time_text.h"
#include "tool_output.h"
#include "transactions.h"

class ItemJson : public ItemWriter {
public:
    // timed: the items carry the times of their first bytes; an answer
    // paired in time with its request carries "response_ms".
    // values, where given, reads the values a frame carries: "values", a
    // value each, after its fields.
    ItemJson(ToolOutput& output, bool timed, const FrameValues* values = nullptr)
        : output_(output), timed_(timed), values_(values)
    {
    }

    void Write(const RtuItem& item, int64_t timeUs, const ItemPairing& pairing) override;
    // Each note a record of its own:
    //   {"outcome":"no answer","time":"...","request":"11 03 00 6B 00 02 76 87","timeout_ms":50}
    void Outcome(const SendNote* notes, size_t count) override;

private:
    ToolOutput& output_;
    const bool timed_;
    const FrameValues* values_;
};

#endif
