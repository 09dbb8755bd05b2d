// The core's fast kernels in one registry: a row for each, with its name,
// the processor features it needs and its functions. A kernel's file gives
// its row only where its compiler was given that instruction set, so no row
// stands without its code. One chooser takes, for each family, the first
// row the processor can run, in the order of preference, unless DULMEX_KERNEL
// (a comma-separated list of names, read on first use) or UseKernel names
// another: so tests and benchmarks run any kernel through the same calls.
// No window system.
#ifndef DULMEX_CORE_KERNELS_H
#define DULMEX_CORE_KERNELS_H

#include <atomic>
#include <cstddef>
#include <vector>

#include "hex_codec.h"
#include "processor.h"

// What may stand between pairs: spaces only (the rule of ParseHexBytes), or
// also tabs, CRs and LFs, for a capture read as one text across its lines.
enum HexSeparators { HexSpaces, HexSpacesTabsLineEnds };

// The families a kernel belongs to: the hex-pair parse and writer
// (hex_block.h), and the CRC register over long runs (crc16_fast.h).
enum KernelFamily { KernelHex, KernelCrc };

using HexParseFunction = ParseResult (*)(const char* text, size_t readable, unsigned char* bytes, unsigned* count,
                                         unsigned limit, HexSeparators separators);
using HexWriteFunction = char* (*)(const unsigned char* bytes, size_t count, char* text);
using CrcRegisterFunction = unsigned (*)(unsigned crc, const unsigned char* bytes, unsigned count);

struct CoreKernel {
    const char* name;         // "scalar", "sse2", "avx2"; "table", "folding"
    KernelFamily family;
    ProcessorFeatures needs;  // what the processor must offer
    // The hex family's functions, with ParseHexBlock's and WriteSpacedHex's
    // contracts; the CRC family's, with ModbusCrc16Register's.
    HexParseFunction parse;
    HexWriteFunction write;
    CrcRegisterFunction crc;
};

// The rows, each from its kernel's file: nullptr where this build does not
// hold the kernel. The scalar and table rows, the references, always exist.
const CoreKernel* HexScalarKernel();
const CoreKernel* HexSse2Kernel();
const CoreKernel* HexAvx2Kernel();
const CoreKernel* CrcTableKernel();
const CoreKernel* CrcFoldingKernel();

// The kernels of a family this build holds and this processor runs, the
// most preferred first; the reference always among them.
std::vector<const CoreKernel*> AvailableKernels(KernelFamily family);

// The kernels in use, by family, once chosen; nullptr before.
extern std::atomic<const CoreKernel*> ChosenKernels[2];

// Chooses every family's kernel (the processor's best, or DULMEX_KERNEL's),
// and returns the family's.
const CoreKernel& ChooseKernels(KernelFamily family);

// The kernel of the family in use. Inline, as every parse and CRC asks.
inline const CoreKernel& ActiveKernel(KernelFamily family)
{
    const CoreKernel* kernel = ChosenKernels[family].load(std::memory_order_relaxed);
    return kernel ? *kernel : ChooseKernels(family);
}

// Makes the kernel of that name the one in use for its family from now on.
// False, changing nothing, where no available kernel has that name.
bool UseKernel(const char* name);

// The names DULMEX_KERNEL gave that no available kernel has, comma
// separated; empty when it named none such, or was not set.
const char* UnknownKernelNames();

#endif
