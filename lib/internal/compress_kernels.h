/*
 * compress_kernels.h - the per-level loops of grid compression and
 * expansion, as a table of functions with a plain scalar form and, on x86,
 * an AVX2 form chosen at run time.
 *
 * Every form gives the same bits for the same input: the AVX2 loops do
 * lane by lane exactly the double-precision operations of the scalar ones,
 * and hand their odd tails to the scalar ones.  The one exception is the
 * sign or payload of a NaN that expansion makes from NaN scales and biases
 * (possible only for a caller's or a file's ga and gb, never for those that
 * compression computes): which NaN comes out is the processor's choice.
 * The grid-level rules (scale
 * and bias, the near-zero test of expansion) live in compress.cpp and are
 * shared by all forms.
 */
#ifndef V5D_COMPRESS_KERNELS_H
#define V5D_COMPRESS_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "cpu_features.h"

namespace v5d_internal {

struct compress_kernels {
    /* Smallest and largest value of n values that are neither missing
     * (1.0e30 or more) nor NaN, scanning in order with strict comparisons
     * from 1.0e30 and -1.0e30: of equal values (0.0 and -0.0) the first one
     * met is kept. */
    void (*level_extremes)(const float *data, std::size_t n, float *minval, float *maxval);
    /* One level into 1-byte codes: missing or NaN gives 255, otherwise
     * rint((value - gb) * r) in double, clamped to 0..254. */
    void (*pack_level_1)(const float *data, std::size_t n, float gb, float r, std::uint8_t *codes);
    /* The same into 2-byte codes: 65535, and 0..65534. */
    void (*pack_level_2)(const float *data, std::size_t n, float gb, float r, std::uint16_t *codes);
    /* One level of 1-byte codes through a table of the 256 values. */
    void (*expand_level_1)(const std::uint8_t *codes, std::size_t n, const float table[256], float *data);
    /* One level of 2-byte codes: 65535 gives MISSING, any other code c
     * gives c * ga + gb in double, rounded to single precision. */
    void (*expand_level_2)(const std::uint16_t *codes, std::size_t n, float ga, float gb, float *data);
    const char *name;
};

/* The portable loops; also the tails of the AVX2 ones. */
extern const compress_kernels compress_scalar_kernels;

void scalar_level_extremes(const float *data, std::size_t n, float *minval, float *maxval);
void scalar_pack_level_1(const float *data, std::size_t n, float gb, float r, std::uint8_t *codes);
void scalar_pack_level_2(const float *data, std::size_t n, float gb, float r, std::uint16_t *codes);
void scalar_expand_level_1(const std::uint8_t *codes, std::size_t n, const float table[256], float *data);
void scalar_expand_level_2(const std::uint16_t *codes, std::size_t n, float ga, float gb, float *data);

/* The AVX2 loops, or null when this build or this processor has none
 * (whatever the environment: tests and benchmarks run both tables). */
const compress_kernels *compress_avx2_kernels();

/* The table of the public operations, as cpu_features() allows: the
 * fastest one this processor runs, or the scalar one when the plain loops
 * are forced. */
const compress_kernels &compress_select_kernels();

/* The grid operations with a given table (the public ones use
 * compress_select_kernels()). */
void compute_ga_gb(const compress_kernels &k, int nr, int nc, int nl, const float data[], int compressmode, float ga[],
                   float gb[], float *minval, float *maxval);
/* The second half of compute_ga_gb: with the extremes of each level in ga
 * (minimum) and gb (maximum), as level_extremes gives them, the scales and
 * biases in their place and the grid's extremes.  A grid packed level by
 * level with these and pack_level is, bit for bit, what compress_grid_using
 * packs. */
void scale_and_bias_from_extremes(int nl, int compressmode, float ga[], float gb[], float *minval, float *maxval);
/* n values of one level into the codes of mode 1 or 2 with its scale and
 * bias; any other mode packs nothing. */
void pack_level(const compress_kernels &k, int compressmode, const float *data, std::size_t n, float ga, float gb,
                void *codes);
void compress_grid_using(const compress_kernels &k, int nr, int nc, int nl, int compressmode, const float data[],
                         void *compdata, float ga[], float gb[], float *minval, float *maxval);
void decompress_grid_using(const compress_kernels &k, int nr, int nc, int nl, int compressmode, const void *compdata,
                           const float ga[], const float gb[], float data[]);

}  // namespace v5d_internal

#endif /* V5D_COMPRESS_KERNELS_H */
