#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kernels.h"

namespace {

// DULMEX_KERNEL chooses what every test of this run goes through: a name it
// gives that this machine cannot run must fail the run, not be passed over.
TEST(Kernels, TheKernelsDulmexKernelNamesAreInUse)
{
    EXPECT_STREQ(UnknownKernelNames(), "");
    const char* asked = std::getenv("DULMEX_KERNEL");
    for (KernelFamily family : { KernelHex, KernelCrc }) {
        const CoreKernel& active = ActiveKernel(family);
        EXPECT_EQ(active.family, family);
        std::string named;
        for (const CoreKernel* kernel : AvailableKernels(family))
            if (asked && (std::string(",") + asked + ",").find(std::string(",") + kernel->name + ",") != std::string::npos)
                named = kernel->name;
        // Where none of the family was named, the most preferred.
        EXPECT_EQ(active.name, named.empty() ? AvailableKernels(family).front()->name : named);
    }
}

TEST(Kernels, EveryAvailableKernelCanBeChosenByName)
{
    for (KernelFamily family : { KernelHex, KernelCrc }) {
        const CoreKernel& before = ActiveKernel(family);
        ASSERT_FALSE(AvailableKernels(family).empty());
        EXPECT_STREQ(AvailableKernels(family).back()->name, family == KernelHex ? "scalar" : "table");
        for (const CoreKernel* kernel : AvailableKernels(family)) {
            EXPECT_TRUE(UseKernel(kernel->name));
            EXPECT_EQ(&ActiveKernel(family), kernel);
        }
        EXPECT_TRUE(UseKernel(before.name));
    }
    EXPECT_FALSE(UseKernel("avx512"));
}

}  // namespace
