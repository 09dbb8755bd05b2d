/*
 * Picks one kernel for each family and keeps it in ChosenKernels, which ActiveKernel reads. The
 * first request finds a null pointer and runs ChooseAll, which stores the preferred runnable
 * kernels and then applies the names in DULMEX_KERNEL. UseKernel can replace a choice later, but
 * only after that first choice has been made.
 */
#include "kernels.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool Runs(const ProcessorFeatures& needs, const ProcessorFeatures& has)
{
    return (!needs.sse2 || has.sse2) && (!needs.avx2 || has.avx2) && (!needs.pclmul || has.pclmul);
}

// Every row, the most preferred of each family first.
std::vector<const CoreKernel*> Rows()
{
    std::vector<const CoreKernel*> rows;
    for (const CoreKernel* row : { HexAvx2Kernel(), HexSse2Kernel(), HexScalarKernel(), CrcFoldingKernel(),
                                   CrcTableKernel() })
        if (row) rows.push_back(row);
    return rows;
}

// Takes a length because name may be a slice of a longer list. Only available kernels are
// searched, so one this processor cannot run counts as unknown.
const CoreKernel* Named(const char* name, size_t length)
{
    for (const CoreKernel* row : AvailableKernels(KernelHex))
        if (std::strlen(row->name) == length && std::strncmp(row->name, name, length) == 0) return row;
    for (const CoreKernel* row : AvailableKernels(KernelCrc))
        if (std::strlen(row->name) == length && std::strncmp(row->name, name, length) == 0) return row;
    return nullptr;
}

std::string unknownNames;

void ChooseAll()
{
    // Defaults go in first, so a family that no name mentions keeps its best kernel. front() needs
    // a non-empty list, which the reference rows provide.
    for (KernelFamily family : { KernelHex, KernelCrc })
        ChosenKernels[family].store(AvailableKernels(family).front(), std::memory_order_relaxed);
    const char* asked = std::getenv("DULMEX_KERNEL");
    // With "sse2,table", length is 4 and at moves on 5 to "table". Empty names are skipped, and of
    // two names in one family the later wins.
    for (const char* at = asked; at && *at;) {
        const char* comma = std::strchr(at, ',');
        const size_t length = comma ? static_cast<size_t>(comma - at) : std::strlen(at);
        if (const CoreKernel* row = Named(at, length))
            ChosenKernels[row->family].store(row, std::memory_order_relaxed);
        else if (length)
            unknownNames += (unknownNames.empty() ? "" : ",") + std::string(at, length);
        at += length + (comma ? 1 : 0);
    }
}

}  // namespace

// Chosen on first use; constant-initialised, so that no guarded static (and
// so no thread library) is needed.
std::atomic<const CoreKernel*> ChosenKernels[2] = { { nullptr }, { nullptr } };

std::vector<const CoreKernel*> AvailableKernels(KernelFamily family)
{
    const ProcessorFeatures has = ReadProcessorFeatures();
    std::vector<const CoreKernel*> available;
    for (const CoreKernel* row : Rows())
        if (row->family == family && Runs(row->needs, has)) available.push_back(row);
    return available;
}

const CoreKernel& ChooseKernels(KernelFamily family)
{
    ChooseAll();
    return *ChosenKernels[family].load(std::memory_order_relaxed);
}

bool UseKernel(const char* name)
{
    const CoreKernel* row = Named(name, std::strlen(name));
    if (!row) return false;
    // Must come before the store: otherwise the other family's first use would run ChooseAll and
    // overwrite this choice.
    ActiveKernel(row->family);  // the others chosen first, and DULMEX_KERNEL read
    ChosenKernels[row->family].store(row, std::memory_order_relaxed);
    return true;
}

const char* UnknownKernelNames()
{
    // Called only so that DULMEX_KERNEL has been read before the names are returned.
    ActiveKernel(KernelHex);
    return unknownNames.c_str();
}
