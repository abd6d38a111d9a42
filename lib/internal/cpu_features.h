/*
 * cpu_features.h - the processor's features, detected once, and the one
 * place where every vectorised loop of the project learns which of its
 * forms to run: the compression loops, the byte swaps of the binary I/O,
 * the grid packer's transposes, the converter's level scanner and the
 * inspector's statistics.
 *
 * Each form gives the same results as the plain loop; the environment
 * variable GRIDCUBE_SCALAR_KERNELS set to anything but "" or "0" makes every
 * one of them take the plain loop, so that tests can check both ways and a
 * user can rule out the vector forms.  The variable is read once, with the
 * detection; a later change has no effect.
 */
#ifndef V5D_CPU_FEATURES_H
#define V5D_CPU_FEATURES_H

#if defined(__x86_64__) || defined(__i386__)
/* Vector loops for x86 are compiled function by function for the
 * instruction sets they use and run only where cpu_features() has them. */
#define GRIDCUBE_X86_KERNELS 1
#define AVX2_FN __attribute__((target("avx2")))
#define AVX2_BMI2_FN __attribute__((target("avx2,bmi,bmi2,popcnt")))
#define AVX2_FMA_FN __attribute__((target("avx2,fma")))
#endif

namespace v5d_internal {

struct CpuFeatures {
    bool sse2 = false;
    bool avx2 = false;
    /* bmi, bmi2 and popcnt together, as the level scanner uses them */
    bool bmi2 = false;
    /* fused multiply-add (with AVX2 in the read's expansion) */
    bool fma = false;
};

/* What the processor has, whatever the environment. */
CpuFeatures processor_features();

/* What the vector loops may use: the processor's features, or none when
 * GRIDCUBE_SCALAR_KERNELS forces the plain loops. */
CpuFeatures cpu_features();

/* Whether GRIDCUBE_SCALAR_KERNELS forces the plain loops. */
bool scalar_kernels_forced();

/* The size of a core's second-level cache in bytes as the C library tells
 * it, asked once; 0 when it does not know. */
unsigned long level2_cache_bytes();

constexpr char kScalarKernelsVariable[] = "GRIDCUBE_SCALAR_KERNELS";

}  // namespace v5d_internal

#endif /* V5D_CPU_FEATURES_H */
