// --stats: a bus summed up per slave and function code, at the end of a
// capture (or at Ctrl-C on a live line): a table aligned for a terminal, or
// one JSON object for scripts.
#ifndef DULMEX_FORMATS_STATS_SUMMARY_H
#define DULMEX_FORMATS_STATS_SUMMARY_H

#include <cstdio>

#include "frame_values.h"
#include "item_writer.h"
#include "transactions.h"

// With values (nullptr for none), where any were seen, the table of them
// after the bus's, or "values" in the object:
//   slave  value               type      seen  changes  last        least       most
//      17  flow (holding 107)  f32/CDAB    30       12  25.5 l/min  20.1 l/min  26 l/min
//   "values": [{"slave": 17, "name": "flow", "table": "holding", "address": 107, "type": "f32/CDAB",
//               "unit": "l/min", "seen": 30, "changes": 12, "last": 25.5, "least": 20.1, "most": 26}]
// (least and most for numbers only; "name" and "unit" where a map gives
// them; "values_left_out" where more were seen than the table holds).
void WriteStatsTable(const TransactionTracker& tracker, std::FILE* out, const FrameValueTally* values = nullptr);
void WriteStatsJson(const TransactionTracker& tracker, std::FILE* out, const FrameValueTally* values = nullptr);

// The summary as the items' writer: nothing for each item, which the
// transactions before it count, but its values where they are read; the
// table or the object at the end.
class ItemStats : public ItemWriter {
public:
    ItemStats(TransactionTracker& tracker, std::FILE* out, bool json, const FrameValues* values = nullptr)
        : tracker_(tracker), out_(out), json_(json), values_(values)
    {
    }

    void Write(const RtuItem& item, int64_t, const ItemPairing&) override
    {
        if (values_) tally_.Add(values_->Read(item));
    }
    void Finish() override
    {
        tracker_.Finish();
        const FrameValueTally* values = values_ ? &tally_ : nullptr;
        if (json_)
            WriteStatsJson(tracker_, out_, values);
        else
            WriteStatsTable(tracker_, out_, values);
        std::fflush(out_);
    }

private:
    TransactionTracker& tracker_;
    std::FILE* out_;
    const bool json_;
    const FrameValues* values_;
    FrameValueTally tally_;
};

#endif
