// --stats: a bus summed up per slave and function code, at the end of a
// capture (or at Ctrl-C on a live line): a table aligned for a terminal, or
// one JSON object for scripts.
#ifndef DULMEX_CLI_STATS_SUMMARY_H
#define DULMEX_CLI_STATS_SUMMARY_H

#include <cstdio>

#include "transactions.h"

void WriteStatsTable(const TransactionTracker& tracker, std::FILE* out);
void WriteStatsJson(const TransactionTracker& tracker, std::FILE* out);

#endif
