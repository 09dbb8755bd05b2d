// Where the items of --frames go, one writer an output: text lines, JSON
// Lines, pcapng packets, the --stats summary. The list of writers is made
// once from the options (frames_output.h), for files and live lines alike,
// and every item goes to each in turn, with what the pairing of
// transactions made of it. A writer keeps no state of the stream that the
// item tells itself (where a noise run opens and goes on).
#ifndef DULMEX_FORMATS_ITEM_WRITER_H
#define DULMEX_FORMATS_ITEM_WRITER_H

#include <cstdint>

#include "rtu_frames.h"
#include "transactions.h"

class ItemWriter {
public:
    virtual ~ItemWriter() = default;

    // The next item, its first byte at timeUs (microseconds since 1970)
    // where the input has times.
    virtual void Write(const RtuItem& item, int64_t timeUs, const ItemPairing& pairing) = 0;
    // Everything written so far reaches its stream.
    virtual void Flush() {}
    // The capture ended: what is written only at the end.
    virtual void Finish() {}
};

#endif
