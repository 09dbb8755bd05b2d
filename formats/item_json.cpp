/*
 * Spells each item as one JSON object on a line of its own, for scripts to read. ItemJson::Write
 * reserves room for the item's longest form, writes through a bare pointer that the helpers take
 * and return advanced, then commits what was written. A frame's own fields come from PutRtuFrame,
 * which is handed a JsonSpell to spell them with; the values, findings, response time and served
 * note follow. Noise may come in pieces, a call each, and its object stays open between them.
 * ItemJson::Outcome writes objects of another shape, one for each send note.
 */
#include "item_json.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "byte_order.h"
#include "frame_values.h"
#include "crc16.h"
#include "hex_block.h"
#include "json_string.h"
#include "modbus_functions.h"
#include "number_text.h"
#include "rtu_fields.h"

namespace {

char* Put(char* out, std::string_view s)
{
    return PutText(out, s);
}

char* PutNumber(char* out, unsigned long long value)
{
    return PutLongDecimal(out, value);
}

// ,"key":
char* PutKey(char* out, const char* key)
{
    // The comma comes first, so a key can only follow an earlier field of the same object. The
    // first field of an object is therefore written by hand, as the status is in ItemJson::Write.
    out = Put(out, ",\"");
    out = Put(out, key);
    return Put(out, "\":");
}

// "HH HH ...", the spaced hex of the bytes.
char* PutHexString(char* out, const unsigned char* bytes, size_t count)
{
    // With no bytes there is no leading space to overwrite, so the pointer steps past the quote's
    // place by hand and the result is an empty string.
    char* const quote = out;
    // " HH" a byte: the first space becomes the opening quote.
    out = count ? WriteSpacedHex(bytes, count, out) : out + 1;
    *quote = '"';
    *out++ = '"';
    return out;
}

// The fields for scripts: every value, in full, named.
struct JsonSpell {
    // Text that comes without a key has no place in a JSON object, so the pointer goes back
    // unmoved; Count does the same.
    char* Literal(char* out, std::string_view) { return out; }

    char* Count(char* out, unsigned) { return out; }

    char* Role(char* out, const char* key, std::string_view, RtuRole role)
    {
        return PutJsonString(PutKey(out, key), RtuRoleWord(role));
    }

    char* Key(char* out, const char* key, std::string_view word) { return PutJsonString(PutKey(out, key), word); }

    char* KeyNumber(char* out, const char* key, unsigned value) { return PutNumber(PutKey(out, key), value); }

    char* Flag(char* out, const char* key) { return Put(PutKey(out, key), "true"); }

    char* Bytes(char* out, const char* key, std::string_view, const unsigned char* bytes, unsigned count)
    {
        return PutHexString(PutKey(out, key), bytes, count);
    }

    char* Number(char* out, const char* key, std::string_view, unsigned value)
    {
        return PutNumber(PutKey(out, key), value);
    }

    // JSON has no hexadecimal numbers, so the value goes out in decimal, 0x10 as 16, and the
    // unnamed last argument is ignored.
    char* Hex(char* out, const char* key, std::string_view, unsigned value, unsigned)
    {
        return PutNumber(PutKey(out, key), value);
    }

    char* Choice(char* out, const char* key, std::string_view, std::string_view word)
    {
        return PutJsonString(PutKey(out, key), word);
    }

    // Two bytes a register, high byte first: 01 02 00 0A with a count of 2 gives [258,10]. The
    // count is of registers, so twice as many bytes are read.
    char* Registers(char* out, const char* key, std::string_view, const unsigned char* values, unsigned count)
    {
        out = PutKey(out, key);
        *out++ = '[';
        for (unsigned i = 0; i < count; ++i) {
            if (i) *out++ = ',';
            out = PutNumber(out, LoadBig16(values + 2 * i));
        }
        *out++ = ']';
        return out;
    }

    // The lowest bit of each byte comes first, and the count is of bits, so the unused high bits
    // of the last byte are left out. Bytes CD 01 with a count of 10 give [1,0,1,1,0,0,1,1,1,0].
    char* Bits(char* out, const char* key, std::string_view, const unsigned char* bits, unsigned count)
    {
        out = PutKey(out, key);
        *out++ = '[';
        for (unsigned i = 0; i < count; ++i) {
            if (i) *out++ = ',';
            *out++ = static_cast<char>('0' + ((bits[i / 8] >> (i % 8)) & 1));
        }
        *out++ = ']';
        return out;
    }

    char* Data(char* out, const char* key, const unsigned char* bytes, unsigned count)
    {
        return PutHexString(PutKey(out, key), bytes, count);
    }

    // Opens the list that Object fills and EndObjects closes; the three must be called in that
    // order. Object puts a comma before each entry but the one with index 0, so the indexes have
    // to start there.
    char* Objects(char* out, const char* key)
    {
        out = PutKey(out, key);
        *out++ = '[';
        return out;
    }

    char* Object(char* out, unsigned index, unsigned id, const unsigned char* text, unsigned length)
    {
        if (index) *out++ = ',';
        out = PutNumber(Put(out, "{\"id\":"), id);
        out = PutJsonString(Put(out, ",\"value\":"), text, length);
        *out++ = '}';
        return out;
    }

    char* EndObjects(char* out)
    {
        *out++ = ']';
        return out;
    }
};

// The frame's own fields, walked as its description is (rtu_fields.h).
char* PutFrame(char* out, const RtuItem& item)
{
    JsonSpell spell;
    return PutRtuFrame(out, item.bytes, item.count, item.role, item.pending, RtuCrcNoteOf(item), spell);
}

// ,"values":[...]: what the reading found, by a type as the core writes it,
// by the map a value each.
char* PutValues(char* out, const FrameReading& reading)
{
    const RtuCarriedValues& carried = reading.carried;
    // A type given for the whole reading applies to all its registers and wins over the map's
    // entries, which are not looked at then.
    if (reading.type) return WriteRegisterValuesJson(*reading.type, carried.start, carried.values, carried.count, out);
    out = Put(out, ",\"values\":[");
    bool first = true;
    ForEachFrameValue(reading, [&](const FrameValue& value) {
        out = PutJsonText(Put(out, first ? "{\"name\":" : ",{\"name\":"), value.entry->name);
        first = false;
        // A value the frame carries only in part cannot be decoded, so it gets no "value" key. It
        // is still listed, with "straddles" and the number of its registers that came, so a script
        // can tell it from one that is absent.
        if (!value.Straddles()) {
            out = Put(out, ",\"value\":");
            // Without a type the value is a single bit, written as the number 1 or 0 and not as
            // true or false.
            out = value.type ? WriteRegisterValueJson(*value.type, DecodeRegisterValue(*value.type, value.registers), out)
                             : Put(out, value.on ? "1" : "0");
        }
        if (!value.entry->unit.empty()) out = PutJsonText(Put(out, ",\"unit\":"), value.entry->unit);
        out = PutJsonString(Put(out, ",\"table\":"), RegisterTableRows[value.table].name);
        out = PutNumber(Put(out, ",\"address\":"), value.address);
        if (value.type) out = WriteRegisterTypeJson(*value.type, out);
        if (value.Straddles()) out = PutNumber(Put(out, ",\"straddles\":true,\"registers_carried\":"), value.carried);
        *out++ = '}';
    });
    *out++ = ']';
    return out;
}

// "key":["text",...] for a list of findings, each as its writer spells it
// into at most Capacity characters.
template <unsigned Capacity, class List, class Writer>
char* PutTexts(char* out, const char* key, const List& found, Writer write)
{
    out = PutKey(out, key);
    *out++ = '[';
    for (unsigned i = 0; i < found.count; ++i) {
        if (i) *out++ = ',';
        char text[Capacity];
        // The length comes from the pointer the writer returns, so the text needs no terminating
        // zero. Capacity must be the one that belongs to the writer passed, as nothing here checks
        // the text against it.
        const char* end = write(found.list[i], text);
        out = PutJsonString(out, std::string_view(text, static_cast<size_t>(end - text)));
    }
    *out++ = ']';
    return out;
}

// "uart_errors":["parity error at byte 3",...], and "uart_error_count"
// where more were flagged than are listed.
char* PutByteErrors(char* out, const RtuByteErrors& errors)
{
    out = PutKey(out, "uart_errors");
    *out++ = '[';
    for (unsigned i = 0; i < errors.Listed(); ++i) {
        if (i) *out++ = ',';
        char text[RtuByteErrorTextCapacity];
        const char* end = WriteRtuByteError(errors, i, text);
        out = PutJsonString(out, std::string_view(text, static_cast<size_t>(end - text)));
    }
    *out++ = ']';
    // Written only when the list is cut short, so a missing "uart_error_count" means that the list
    // is whole.
    if (errors.count > errors.Listed()) out = PutDecimal(PutKey(out, "uart_error_count"), errors.count);
    return out;
}

// ,"transaction":N where a Modbus/TCP item's header came.
char* PutTransaction(char* out, const MbapCarried& mbap)
{
    return mbap.headerRead ? PutNumber(PutKey(out, "transaction"), mbap.header.transaction) : out;
}

}  // namespace

void ItemJson::Write(const RtuItem& item, int64_t timeUs, const ItemPairing& pairing)
{
    // At most 16 characters a byte (a bit list), and the fixed parts.
    const FrameReading values = values_ ? values_->Read(item) : FrameReading{};
    // The 19 is those 16 characters and 3 more for the byte's own spaced hex. The helpers get no
    // end of the buffer to check against, so a new or longer field has to be counted here. The
    // served note has no fixed bound and is added by its actual length.
    char* const start = output_.Room(19 * size_t(item.count) + HexWriteSlack + 1024 + FrameValuesJsonRoom(values) +
                                     (item.served ? item.served->json.size() : 0));
    char* out = start;
    // A later piece of noise adds only its bytes to the string left open. The space that
    // WriteSpacedHex puts before each byte also parts the pieces: 01 02 and then 03 read "01 02
    // 03".
    if (!item.opens) {
        out = WriteSpacedHex(item.bytes, item.count, out);
    } else {
        out = PutJsonString(Put(out, "{\"status\":"), RtuStatusWord(item.status));
        if (timed_) {
            out = Put(out, ",\"time\":\"");
            out = WriteRfc3339(timeUs, out);
            *out++ = '"';
        }
        out = Put(out, ",\"bytes\":");
        if (item.status == RtuNoise) {
            // Its bytes may come in pieces: the string is closed with the last.
            char* const quote = out;
            out = item.count ? WriteSpacedHex(item.bytes, item.count, out) : out + 1;
            *quote = '"';
        } else if (item.mbap && !item.mbap->fault.empty()) {
            // A faulty ADU of Modbus/TCP: its bytes as they came, and what is wrong.
            out = PutTransaction(PutHexString(out, item.bytes, item.count), *item.mbap);
            // This branch closes its object itself and writes none of the frame's fields, since a
            // faulty ADU is not taken apart.
            out = Put(PutJsonString(PutKey(out, "fault"), item.mbap->fault), "}\n");
        } else {
            out = PutHexString(out, item.bytes, RtuShownCount(item));
            if (item.mbap) out = PutTransaction(out, *item.mbap);
            out = PutFrame(out, item);
            if (values.Any()) out = PutValues(out, values);
            if (item.violations)
                out = PutTexts<RtuViolationTextCapacity>(out, "violations", *item.violations, WriteRtuViolation);
            if (item.mismatches)
                out = PutTexts<RtuMismatchTextCapacity>(out, "mismatch", *item.mismatches, WriteRtuMismatch);
            if (item.byteErrors) out = PutByteErrors(out, *item.byteErrors);
            if (pairing.answers && pairing.timed) {
                // The key takes 15 of the 48 characters. Text that did not fit would leave n at 48
                // or more; the pointer then stays where it was, so the next write covers the cut
                // text and the field is simply absent.
                const int n = std::snprintf(out, 48, ",\"response_ms\":%.3f", pairing.responseMs);
                if (n > 0 && n < 48) out += n;
            }
            // The served JSON begins with its own comma, as WriteServedNote builds it, so it can
            // follow the fields before it unchanged.
            if (item.served) out = Put(out, item.served->json);
            out = Put(out, "}\n");
        }
    }
    // Only the last piece of noise ends the string and the object. One that opens and does not
    // continue passes through both ends in the same call.
    if (item.status == RtuNoise && !item.continues) out = Put(out, "\"}\n");
    output_.Commit(out);
}

void ItemJson::Outcome(const SendNote* notes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const SendNote& note = notes[i];
        char* const start = output_.Room(3 * note.requestCount + HexWriteSlack + 256);
        char* out = PutJsonString(Put(start, "{\"outcome\":"), note.word);
        if (timed_) {
            out = Put(out, ",\"time\":\"");
            out = WriteRfc3339(note.timeUs, out);
            *out++ = '"';
        }
        out = PutHexString(PutKey(out, "request"), note.request, note.requestCount);
        const struct {
            const char* key;
            long long value;
        } figures[] = { { "timeout_ms", note.timeoutMs }, { "answered_by", note.answeredBy },
                        { "received", note.received }, { "expected", note.expected },
                        { "transaction", note.transaction }, { "answered_transaction", note.answeredTransaction } };
        // A figure below zero counts as not given and its key is left out, while zero is written.
        // The test also guards the cast, which would turn a negative number into a huge one.
        for (const auto& figure : figures)
            if (figure.value >= 0) out = PutNumber(PutKey(out, figure.key), static_cast<unsigned long long>(figure.value));
        if (note.sentAgain) out = Put(out, ",\"sent_again\":true");
        output_.Commit(Put(out, "}\n"));
    }
}
