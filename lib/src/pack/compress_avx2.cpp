/*
 * compress_avx2.cpp - the per-level loops of compression and expansion with
 * AVX2, compiled for that instruction set function by function and used
 * only when the processor has it.
 *
 * Each lane does the scalar loop's own operations: floats widened to
 * double, (value - gb) * r in double, rint in the current rounding mode,
 * and c * ga + gb in double rounded once to single precision.  Tails shorter
 * than a vector go to the scalar loops.
 */
#include "compress_kernels.h"
#include "cpu_features.h"

#include "v5d.h"

#if defined(GRIDCUBE_X86_KERNELS)
#include <immintrin.h>
#endif

namespace v5d_internal {

#if defined(GRIDCUBE_X86_KERNELS)

namespace {

/* The extreme of the partial results of a scan (vector lanes and the tail),
 * as the in-order scan would give it.  Equal values differ only as 0.0 and
 * -0.0: when the partials hold both, the first zero of the level decides. */
float merge_extreme(const float *parts, int count, bool want_min, const float *data, std::size_t n) {
    float m = parts[0];
    for (int j = 1; j < count; j++)
        if (want_min ? parts[j] < m : parts[j] > m) m = parts[j];
    if (m != 0.0f) return m;
    bool negative = false, positive = false;
    for (int j = 0; j < count; j++) {
        if (parts[j] != 0.0f) continue;
        if (__builtin_signbit(parts[j]))
            negative = true;
        else
            positive = true;
    }
    if (!(negative && positive)) return negative ? -0.0f : 0.0f;
    for (std::size_t i = 0; i < n; i++)
        if (data[i] == 0.0f) return data[i];
    return m; /* not reached: a zero partial comes from the data */
}

AVX2_FN void avx2_level_extremes(const float *data, std::size_t n, float *minval, float *maxval) {
    const __m256 start = _mm256_set1_ps(1.0e30f);
    const __m256 low = _mm256_set1_ps(-1.0e30f);
    __m256 mn0 = start, mn1 = start, mx0 = low, mx1 = low;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256 a = _mm256_loadu_ps(data + i);
        const __m256 b = _mm256_loadu_ps(data + i + 8);
        /* min_ps(x, acc) is x < acc ? x : acc: a missing value (not below
         * the start) or a NaN leaves acc as it is. */
        mn0 = _mm256_min_ps(a, mn0);
        mn1 = _mm256_min_ps(b, mn1);
        const __m256 va = _mm256_cmp_ps(a, start, _CMP_LT_OQ);
        const __m256 vb = _mm256_cmp_ps(b, start, _CMP_LT_OQ);
        mx0 = _mm256_max_ps(_mm256_blendv_ps(low, a, va), mx0);
        mx1 = _mm256_max_ps(_mm256_blendv_ps(low, b, vb), mx1);
    }
    float mins[17], maxs[17];
    _mm256_storeu_ps(mins, mn0);
    _mm256_storeu_ps(mins + 8, mn1);
    _mm256_storeu_ps(maxs, mx0);
    _mm256_storeu_ps(maxs + 8, mx1);
    scalar_level_extremes(data + i, n - i, &mins[16], &maxs[16]);
    *minval = merge_extreme(mins, 17, true, data, n);
    *maxval = merge_extreme(maxs, 17, false, data, n);
}

/* Codes of four values, in the range 0..top, as 32-bit integers. */
AVX2_FN inline __m128i four_codes(__m128 v, __m256d gb, __m256d r, __m256d top) {
    __m256d x = _mm256_cvtps_pd(v);
    x = _mm256_mul_pd(_mm256_sub_pd(x, gb), r);
    x = _mm256_round_pd(x, _MM_FROUND_CUR_DIRECTION);
    /* max_pd(x, 0) gives 0 for a NaN x, as the scalar clamp does. */
    x = _mm256_min_pd(_mm256_max_pd(x, _mm256_setzero_pd()), top);
    return _mm256_cvttpd_epi32(x);
}

/* All ones in each 16-bit lane whose value is missing or NaN. */
AVX2_FN inline __m128i missing_mask16(__m256 v) {
    const __m256i m = _mm256_castps_si256(_mm256_cmp_ps(v, _mm256_set1_ps(1.0e30f), _CMP_NLT_UQ));
    return _mm_packs_epi32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
}

AVX2_FN void avx2_pack_level_1(const float *data, std::size_t n, float gb, float r, std::uint8_t *codes) {
    const __m256d gbv = _mm256_set1_pd(gb), rv = _mm256_set1_pd(r);
    const __m256d top = _mm256_set1_pd(254.0);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256 a = _mm256_loadu_ps(data + i);
        const __m256 b = _mm256_loadu_ps(data + i + 8);
        const __m128i ca = _mm_packs_epi32(four_codes(_mm256_castps256_ps128(a), gbv, rv, top),
                                           four_codes(_mm256_extractf128_ps(a, 1), gbv, rv, top));
        const __m128i cb = _mm_packs_epi32(four_codes(_mm256_castps256_ps128(b), gbv, rv, top),
                                           four_codes(_mm256_extractf128_ps(b, 1), gbv, rv, top));
        const __m128i c = _mm_packus_epi16(ca, cb);
        const __m128i m = _mm_packs_epi16(missing_mask16(a), missing_mask16(b));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(codes + i), _mm_or_si128(c, m));
    }
    scalar_pack_level_1(data + i, n - i, gb, r, codes + i);
}

AVX2_FN void avx2_pack_level_2(const float *data, std::size_t n, float gb, float r, std::uint16_t *codes) {
    const __m256d gbv = _mm256_set1_pd(gb), rv = _mm256_set1_pd(r);
    const __m256d top = _mm256_set1_pd(65534.0);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 a = _mm256_loadu_ps(data + i);
        const __m128i c = _mm_packus_epi32(four_codes(_mm256_castps256_ps128(a), gbv, rv, top),
                                           four_codes(_mm256_extractf128_ps(a, 1), gbv, rv, top));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(codes + i), _mm_or_si128(c, missing_mask16(a)));
    }
    scalar_pack_level_2(data + i, n - i, gb, r, codes + i);
}

/* c * ga + gb in double, rounded to single precision, for eight codes. */
AVX2_FN inline __m256 eight_values(__m256i c, __m256d ga, __m256d gb) {
    const __m256d lo = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(c)), ga), gb);
    const __m256d hi = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(c, 1)), ga), gb);
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(lo)), _mm256_cvtpd_ps(hi), 1);
}

AVX2_FN void avx2_expand_level_2(const std::uint16_t *codes, std::size_t n, float ga, float gb, float *data) {
    const __m256d gav = _mm256_set1_pd(ga), gbv = _mm256_set1_pd(gb);
    const __m256i missing_code = _mm256_set1_epi32(65535);
    const __m256 missing = _mm256_set1_ps(MISSING);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i c = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(codes + i)));
        const __m256 v = eight_values(c, gav, gbv);
        const __m256 m = _mm256_castsi256_ps(_mm256_cmpeq_epi32(c, missing_code));
        _mm256_storeu_ps(data + i, _mm256_blendv_ps(v, missing, m));
    }
    scalar_expand_level_2(codes + i, n - i, ga, gb, data + i);
}

const compress_kernels avx2_kernels = {
    avx2_level_extremes, avx2_pack_level_1, avx2_pack_level_2, scalar_expand_level_1, avx2_expand_level_2, "avx2",
};

}  // namespace

const compress_kernels *compress_avx2_kernels() {
    if (processor_features().avx2) return &avx2_kernels;
    return nullptr;
}

#else

const compress_kernels *compress_avx2_kernels() { return nullptr; }

#endif

}  // namespace v5d_internal
