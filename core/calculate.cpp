/*
 * Parses the text into a local byte array, takes the CRC of the bytes stored and formats it as
 * hex; any parse result but ParseOk returns its message first.
 */
#include "calculate.h"

#include <cstring>

#include "crc16.h"
#include "hex_codec.h"

namespace {

constexpr unsigned CalcByteBufferSize = 2048;
static_assert(CalcByteBufferSize >= (CalcParseLimit + 1) / 2,
              "the parser may store a byte for every two characters it scans");

CalcOutcome MakeOutcome(CalcKind kind, const char* text)
{
    CalcOutcome outcome;
    outcome.kind = kind;
    // Copies at most 63 characters; strncpy adds no terminator to a text that long, so the next
    // line does.
    std::strncpy(outcome.text, text, sizeof outcome.text - 1);
    outcome.text[sizeof outcome.text - 1] = '\0';
    return outcome;
}

}  // namespace

CalcOutcome CalculateCrcText(const char* text)
{
    unsigned char bytes[CalcByteBufferSize];
    unsigned count = 0;

    switch (ParseHexBytes(text, bytes, &count, CalcParseLimit)) {
    case ParseOk:
        break;
    case ParseSyntaxError:
        return MakeOutcome(CalcError, CalcSyntaxErrorMessage);
    // Without this case, zero bytes would give the initial register, "FF FF ", as if it were a
    // result.
    case ParseEmpty:
        return MakeOutcome(CalcError, CalcEmptyMessage);
    case ParseTooLong:
        return MakeOutcome(CalcError, CalcTooLongMessage);
    }

    std::array<unsigned char, 2> crc = ModbusCrc16(bytes, count);
    char resultText[32];
    BytesToSpacedHex(crc.data(), resultText, static_cast<unsigned>(crc.size()));
    return MakeOutcome(CalcResult, resultText);
}
