// Where the items of --frames go, one writer an output: text lines, JSON
// Lines, pcapng packets, the --stats summary. The list of writers is made
// once from the options (frames_output.h), for files and live lines alike,
// and every item goes to each in turn, with what the pairing of
// transactions made of it. A writer keeps no state of the stream that the
// item tells itself (where a noise run opens and goes on).
#ifndef DULMEX_FORMATS_ITEM_WRITER_H
#define DULMEX_FORMATS_ITEM_WRITER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rtu_frames.h"
#include "transactions.h"

// What became of a request the program sent (--send), where its items do
// not say it: one note a thing to say, with the word of its kind, its line,
// and the figures the line names, for a record.
struct SendNote {
    std::string_view word;  // the record's "outcome": "no answer"
    std::string text;       // the line after its time: "no answer in 50 ms"
    int64_t timeUs;         // when it was known (microseconds since 1970)
    const unsigned char* request;  // the request's bytes, its CRC among them (of Modbus/TCP, its unit and PDU)
    size_t requestCount;
    // The figures, where the kind names them; -1 for none.
    long long timeoutMs = -1;
    int answeredBy = -1;       // the slave that answered another's request
    long long received = -1;   // the bytes of an answer cut short
    long long expected = -1;   // and what its length rule asks, where told
    long long transaction = -1;          // a Modbus/TCP request's id
    long long answeredTransaction = -1;  // the id of an answer to another request
    bool sentAgain = false;    // the request goes again (--retries)
};

class ItemWriter {
public:
    virtual ~ItemWriter() = default;

    // The next item, its first byte at timeUs (microseconds since 1970)
    // where the input has times.
    virtual void Write(const RtuItem& item, int64_t timeUs, const ItemPairing& pairing) = 0;
    // The program's own request has all its items written: what became of
    // it, where they do not say it (no note for an answer).
    virtual void Outcome(const SendNote*, size_t) {}
    // Everything written so far reaches its stream.
    virtual void Flush() {}
    // The capture ended: what is written only at the end.
    virtual void Finish() {}
};

#endif
