// Fuzz target for the input side of the calculator: any bytes as the typed
// text, any scan limit. Checks what must hold for every input, whatever the
// parser's path through it.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "calculate.h"
#include "crc16.h"
#include "hex_block.h"
#include "hex_codec.h"

namespace {

void Require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

constexpr unsigned char Guard = 0xA5;
constexpr size_t GuardBytes = 16;

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

void CheckParse(const char* text, unsigned limit)
{
    const size_t capacity = (limit + 1) / 2;
    std::vector<unsigned char> bytes(capacity + GuardBytes, Guard);
    unsigned count = 0xFFFFFFFFu;
    ParseResult result = ParseHexBytes(text, bytes.data(), &count, limit);

    Require(result == ParseOk || result == ParseTooLong || result == ParseSyntaxError || result == ParseEmpty,
            "a known result");
    Require(result == ParseOk || count == 0, "count is 0 unless ParseOk");
    Require(count <= capacity, "count within (limit + 1) / 2");
    for (size_t i = capacity; i < bytes.size(); ++i) Require(bytes[i] == Guard, "nothing written past the buffer");

    if (result != ParseOk) return;
    Require(count > 0, "ParseOk reads a byte");

    // The bytes written back as hex are the text's digits without the spaces.
    std::string digits;
    for (const char* p = text; *p; ++p) {
        if (*p == ' ') continue;
        char c = *p;
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        digits += c;
    }
    std::vector<char> spaced(3 * count + 1);
    BytesToSpacedHex(bytes.data(), spaced.data(), count);
    std::string written;
    for (char c : std::string(spaced.data())) if (c != ' ') written += c;
    Require(written == digits, "bytes written back equal the text's digits");

    // A frame followed by its CRC, low byte first, checks to zero.
    std::array<unsigned char, 2> crc = ModbusCrc16(bytes.data(), count);
    std::vector<unsigned char> frame(bytes.begin(), bytes.begin() + count);
    frame.push_back(crc[1]);
    frame.push_back(crc[0]);
    std::array<unsigned char, 2> check = ModbusCrc16(frame.data(), static_cast<unsigned>(frame.size()));
    Require(check[0] == 0 && check[1] == 0, "frame with its CRC checks to 00 00");
}

// Every hex kernel of this processor gives the reference's result, count and
// bytes, reading no further than the terminator.
void CheckKernels(const char* text, size_t readable, unsigned limit, HexSeparators separators)
{
    const size_t capacity = (limit + 1) / 2;
    std::vector<unsigned char> reference(capacity + GuardBytes, Guard);
    unsigned referenceCount = 0;
    const ParseResult expected =
        HexScalarKernel()->parse(text, readable, reference.data(), &referenceCount, limit, separators);
    static const std::vector<const CoreKernel*> kernels = AvailableKernels(KernelHex);
    for (const CoreKernel* kernel : kernels) {
        std::vector<unsigned char> bytes(capacity + GuardBytes, Guard);
        unsigned count = 0xFFFFFFFFu;
        const ParseResult result = kernel->parse(text, readable, bytes.data(), &count, limit, separators);
        Require(result == expected, "a kernel's result is the reference's");
        Require(count == referenceCount, "a kernel's count is the reference's");
        Require(std::equal(bytes.begin(), bytes.begin() + count, reference.begin()), "a kernel's bytes are the reference's");
        for (size_t i = capacity; i < bytes.size(); ++i) Require(bytes[i] == Guard, "no kernel writes past the buffer");
    }
}

void CheckCalculate(const char* text)
{
    CalcOutcome outcome = CalculateCrcText(text);
    if (outcome.kind == CalcResult) {
        const char* t = outcome.text;
        Require(std::strlen(t) == 6 && IsUpperHex(t[0]) && IsUpperHex(t[1]) && t[2] == ' ' && IsUpperHex(t[3]) &&
                    IsUpperHex(t[4]) && t[5] == ' ',
                "a result is \"HH HH \"");
        return;
    }
    Require(outcome.kind == CalcError, "a known kind");
    Require(std::strcmp(outcome.text, CalcSyntaxErrorMessage) == 0 || std::strcmp(outcome.text, CalcEmptyMessage) == 0 ||
                std::strcmp(outcome.text, CalcTooLongMessage) == 0,
            "an error is one of the three messages");
}

}  // namespace

// The first two bytes choose the limit (0 to 4095); the rest is the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    unsigned limit = size >= 2 ? ((data[0] << 8) | data[1]) & 0x0FFF : 1024;
    const uint8_t* textData = size >= 2 ? data + 2 : data;
    size_t textSize = size >= 2 ? size - 2 : size;

    // The text exactly as long as the input, terminated: the parser may read
    // its terminator but nothing past it (AddressSanitizer sees to that).
    char* text = static_cast<char*>(std::malloc(textSize + 1));
    std::memcpy(text, textData, textSize);
    text[textSize] = '\0';
    CheckParse(text, limit);
    CheckKernels(text, textSize + 1, limit, HexSpaces);
    CheckKernels(text, textSize + 1, limit, HexSpacesTabsLineEnds);
    CheckCalculate(text);
    std::free(text);
    return 0;
}
