// What the processor running the program offers of the instruction sets the
// core's fast paths are built for, so that each is chosen at run time and the
// programs still run on any processor. No window system.
#ifndef DULMEX_CORE_PROCESSOR_H
#define DULMEX_CORE_PROCESSOR_H

struct ProcessorFeatures {
    bool sse2;
    bool avx2;    // with the system saving the wide registers
    bool pclmul;  // carry-less multiplication
};

// Asks the processor (CPUID); all false off x86. Cheap enough to ask again.
ProcessorFeatures ReadProcessorFeatures();

#endif
