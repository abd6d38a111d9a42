// cpu_features.cpp - detecting the processor's features and the
// environment's choice of loops, once per process.
//
// The library needs no C++ runtime, so the result is kept in plain atomic
// words rather than in function-local statics (whose guarded
// initialisation is the runtime's).  Threads that detect at the same time
// find the same answer and store the same words.
#include "cpu_features.h"

#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace v5d_internal {

namespace {

// 0 until detected; then 1 | the features as bits.
enum : unsigned { kDetected = 1, kSse2 = 2, kAvx2 = 4, kBmi2 = 8, kForced = 16, kFma = 32 };
unsigned detected_bits = 0;

unsigned detect() {
    unsigned bits = kDetected;
#if defined(GRIDCUBE_X86_KERNELS)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) bits |= kSse2;
    if (__builtin_cpu_supports("avx2")) bits |= kAvx2;
    if (__builtin_cpu_supports("fma")) bits |= kFma;
    if (__builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt"))
        bits |= kBmi2;
#endif
    const char *scalar = std::getenv(kScalarKernelsVariable);
    if (scalar != nullptr && scalar[0] != '\0' && std::strcmp(scalar, "0") != 0) bits |= kForced;
    return bits;
}

unsigned feature_bits() {
    unsigned bits = __atomic_load_n(&detected_bits, __ATOMIC_ACQUIRE);
    if (bits == 0) {
        bits = detect();
        __atomic_store_n(&detected_bits, bits, __ATOMIC_RELEASE);
    }
    return bits;
}

CpuFeatures features_of(unsigned bits) {
    CpuFeatures f;
    f.sse2 = (bits & kSse2) != 0;
    f.avx2 = (bits & kAvx2) != 0;
    f.bmi2 = (bits & kBmi2) != 0;
    f.fma = (bits & kFma) != 0;
    return f;
}

}  // namespace

CpuFeatures processor_features() { return features_of(feature_bits()); }

CpuFeatures cpu_features() {
    const unsigned bits = feature_bits();
    return (bits & kForced) ? CpuFeatures{} : features_of(bits);
}

namespace {
// 0 until asked; then the size + 1, so that an unknown size is kept too.
unsigned long level2_bytes_plus_one = 0;
}  // namespace

unsigned long level2_cache_bytes() {
    unsigned long v = __atomic_load_n(&level2_bytes_plus_one, __ATOMIC_ACQUIRE);
    if (v == 0) {
#if defined(_SC_LEVEL2_CACHE_SIZE)
        const long size = sysconf(_SC_LEVEL2_CACHE_SIZE);
#else
        const long size = 0;
#endif
        v = (size > 0 ? static_cast<unsigned long>(size) : 0) + 1;
        __atomic_store_n(&level2_bytes_plus_one, v, __ATOMIC_RELEASE);
    }
    return v - 1;
}

bool scalar_kernels_forced() { return (feature_bits() & kForced) != 0; }

}  // namespace v5d_internal
