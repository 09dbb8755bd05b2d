// The scalar kernel's row: the reference scan, one character at a time.
#include "hex_block.h"

#include "hex_block_scan.h"

namespace {

ParseResult ParseHexBlockScalar(const char* text, size_t, unsigned char* bytes, unsigned* count, unsigned limit,
                                HexSeparators separators)
{
    // The reference never reads past the terminator, so readable is not its
    // concern; with spaces alone it is ParseHexBytes.
    return separators == HexSpaces ? ParseHexBytes(text, bytes, count, limit)
                                   : ScanHexPairs<true>(text, bytes, count, limit);
}

char* WriteSpacedHexByTable(const unsigned char* bytes, size_t count, char* text)
{
    return WriteSpacedHexScalar(bytes, count, text);
}

}  // namespace

const CoreKernel* HexScalarKernel()
{
    static constexpr CoreKernel row = { "scalar", KernelHex, { false, false, false }, ParseHexBlockScalar,
                                        WriteSpacedHexByTable, nullptr };
    return &row;
}
