// The CPU-feature module: the features that the vector loops may use are
// the processor's, or none when GRIDCUBE_SCALAR_KERNELS forces the plain
// loops (ctest runs this test both ways); the choice is made once, and the
// library's loops follow it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "compress_kernels.h"
#include "cpu_features.h"

using namespace v5d_internal;

namespace {

bool forced_by_environment() {
    const char *s = std::getenv(kScalarKernelsVariable);
    return s != nullptr && *s != '\0' && std::string(s) != "0";
}

TEST(CpuFeatures, ForcedPlainLoopsUseNoFeature) {
    const bool forced = forced_by_environment();
    EXPECT_EQ(scalar_kernels_forced(), forced);
    const CpuFeatures p = processor_features(), f = cpu_features();
    EXPECT_EQ(f.sse2, !forced && p.sse2);
    EXPECT_EQ(f.avx2, !forced && p.avx2);
    EXPECT_EQ(f.bmi2, !forced && p.bmi2);
    EXPECT_EQ(f.fma, !forced && p.fma);
#if defined(__x86_64__)
    EXPECT_TRUE(p.sse2);  // part of the architecture
#endif
    // The compression loops follow the choice; the AVX2 table stays
    // reachable by name for tests and benchmarks wherever the processor runs it.
    EXPECT_EQ(compress_avx2_kernels() != nullptr, p.avx2);
    const compress_kernels *want = f.avx2 ? compress_avx2_kernels() : &compress_scalar_kernels;
    EXPECT_EQ(&compress_select_kernels(), want);
}

TEST(CpuFeatures, DetectedOnce) {
    const bool forced = scalar_kernels_forced();
    const char *before = std::getenv(kScalarKernelsVariable);
    const std::string saved = before ? before : "";
    setenv(kScalarKernelsVariable, forced ? "0" : "1", 1);
    EXPECT_EQ(scalar_kernels_forced(), forced);
    EXPECT_EQ(cpu_features().avx2, !forced && processor_features().avx2);
    if (before)
        setenv(kScalarKernelsVariable, saved.c_str(), 1);
    else
        unsetenv(kScalarKernelsVariable);
}

}  // namespace
