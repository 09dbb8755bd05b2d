#include "hex_block.h"

#include <atomic>

#include "hex_block_scan.h"
#include "processor.h"

namespace {

HexKernel FastestAvailable()
{
    if (HexKernelAvailable(HexKernelAvx2)) return HexKernelAvx2;
    if (HexKernelAvailable(HexKernelSse2)) return HexKernelSse2;
    return HexKernelScalar;
}

// The kernel in use, chosen on first use; constant-initialised, so that no
// guarded static (and so no thread library) is needed.
constexpr int NotChosen = -1;
std::atomic<int> chosenKernel{ NotChosen };

HexKernel ChosenKernel()
{
    int kernel = chosenKernel.load(std::memory_order_relaxed);
    if (kernel == NotChosen) {
        kernel = FastestAvailable();
        chosenKernel.store(kernel, std::memory_order_relaxed);
    }
    return static_cast<HexKernel>(kernel);
}

}  // namespace

const char* HexKernelName(HexKernel kernel)
{
    switch (kernel) {
    case HexKernelScalar: return "scalar";
    case HexKernelSse2: return "sse2";
    case HexKernelAvx2: return "avx2";
    }
    return "?";
}

bool HexKernelAvailable(HexKernel kernel)
{
    switch (kernel) {
    case HexKernelScalar: return true;
    case HexKernelSse2: return HexKernelSse2Built() && ReadProcessorFeatures().sse2;
    case HexKernelAvx2: return HexKernelAvx2Built() && ReadProcessorFeatures().avx2;
    }
    return false;
}

HexKernel ActiveHexKernel()
{
    return ChosenKernel();
}

bool UseHexKernel(HexKernel kernel)
{
    if (!HexKernelAvailable(kernel)) return false;
    chosenKernel.store(kernel, std::memory_order_relaxed);
    return true;
}

ParseResult ParseHexBlockWith(HexKernel kernel, const char* text, size_t readable, unsigned char* bytes,
                              unsigned* count, unsigned limit, HexSeparators separators)
{
    switch (kernel) {
    case HexKernelSse2: return ParseHexBlockSse2(text, readable, bytes, count, limit, separators);
    case HexKernelAvx2: return ParseHexBlockAvx2(text, readable, bytes, count, limit, separators);
    case HexKernelScalar: break;
    }
    // The reference never reads past the terminator, so readable is not its
    // concern; with spaces alone it is ParseHexBytes.
    return separators == HexSpaces ? ParseHexBytes(text, bytes, count, limit)
                                   : ScanHexPairs<true>(text, bytes, count, limit);
}

ParseResult ParseHexBlock(const char* text, size_t readable, unsigned char* bytes, unsigned* count, unsigned limit,
                          HexSeparators separators)
{
    return ParseHexBlockWith(ChosenKernel(), text, readable, bytes, count, limit, separators);
}

char* WriteSpacedHexWith(HexKernel kernel, const unsigned char* bytes, size_t count, char* text)
{
    return kernel == HexKernelAvx2 ? WriteSpacedHexAvx2(bytes, count, text) : WriteSpacedHexScalar(bytes, count, text);
}

char* WriteSpacedHex(const unsigned char* bytes, size_t count, char* text)
{
    return WriteSpacedHexWith(ChosenKernel(), bytes, count, text);
}
