// --stats: a bus summed up per slave and function code, at the end of a
// capture (or at Ctrl-C on a live line): a table aligned for a terminal, or
// one JSON object for scripts.
#ifndef DULMEX_FORMATS_STATS_SUMMARY_H
#define DULMEX_FORMATS_STATS_SUMMARY_H

#include <cstdio>

#include "item_writer.h"
#include "transactions.h"

void WriteStatsTable(const TransactionTracker& tracker, std::FILE* out);
void WriteStatsJson(const TransactionTracker& tracker, std::FILE* out);

// The summary as the items' writer: nothing for each item, which the
// transactions before it count; the table or the object at the end.
class ItemStats : public ItemWriter {
public:
    ItemStats(TransactionTracker& tracker, std::FILE* out, bool json) : tracker_(tracker), out_(out), json_(json) {}

    void Write(const RtuItem&, int64_t, const ItemPairing&) override {}
    void Finish() override
    {
        tracker_.Finish();
        if (json_)
            WriteStatsJson(tracker_, out_);
        else
            WriteStatsTable(tracker_, out_);
        std::fflush(out_);
    }

private:
    TransactionTracker& tracker_;
    std::FILE* out_;
    const bool json_;
};

#endif
