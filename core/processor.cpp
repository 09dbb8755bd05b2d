/*
 * Asks the processor, through the compiler's built-ins or the CPUID instruction, which of the
 * instruction sets the kernels need it offers.
 */
#include "processor.h"

#if defined(_MSC_VER) && !defined(__clang__) && (defined(_M_IX86) || defined(_M_X64))
#include <intrin.h>
#define DULMEX_CPUID_MSVC 1
#elif (defined(__GNUC__) || defined(__clang__)) && (defined(__i386__) || defined(__x86_64__))
#define DULMEX_CPUID_GNU 1
#endif

ProcessorFeatures ReadProcessorFeatures()
{
    // All false to begin with, so a build with neither way of asking reports no features.
    ProcessorFeatures features = { false, false, false };
#if defined(DULMEX_CPUID_GNU)
    __builtin_cpu_init();
    features.sse2 = __builtin_cpu_supports("sse2");
    features.avx2 = __builtin_cpu_supports("avx2");
    features.pclmul = __builtin_cpu_supports("pclmul");
#elif defined(DULMEX_CPUID_MSVC)
    int info[4];
    // info receives EAX, EBX, ECX and EDX in that order, so info[3] is EDX.
    __cpuid(info, 1);
    features.sse2 = (info[3] >> 26) & 1;
    features.pclmul = (info[2] >> 1) & 1;
    // AVX2 also needs the system to save the wide registers (OSXSAVE, XCR0).
    const bool osSavesYmm = ((info[2] >> 27) & 1) && (_xgetbv(0) & 6) == 6;
    __cpuidex(info, 7, 0);
    features.avx2 = osSavesYmm && ((info[1] >> 5) & 1);
#endif
    return features;
}
