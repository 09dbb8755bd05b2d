// core_tests: GoogleTest's own options, --hex-kernel=NAME (scalar, sse2,
// avx2) to run every test with that hex-pair kernel instead of the fastest,
// and --crc=table to run them with the CRC's table form instead of folding.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "crc16_fast.h"
#include "hex_block.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const char option[] = "--hex-kernel=";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--crc=table") == 0) {
            UseCrcMethod(CrcByTable);
            continue;
        }
        if (std::strncmp(argv[i], option, sizeof option - 1) != 0) continue;
        const char* name = argv[i] + sizeof option - 1;
        bool chosen = false;
        for (int k = 0; k < HexKernelCount; ++k)
            if (std::strcmp(name, HexKernelName(static_cast<HexKernel>(k))) == 0)
                chosen = UseHexKernel(static_cast<HexKernel>(k));
        if (!chosen) {
            std::fprintf(stderr, "core_tests: no hex kernel %s here\n", name);
            return 2;
        }
    }
    std::printf("hex kernel: %s; CRC by %s\n", HexKernelName(ActiveHexKernel()), ActiveCrcMethod() == CrcByTable ? "table" : "folding");
    return RUN_ALL_TESTS();
}
