// level_reader.cpp - one level of a grid record into C order in blocks of
// columns that stay in the cache (see level_reader.h).
#include "level_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "cpu_features.h"

#ifdef GRIDCUBE_X86_KERNELS
#include <immintrin.h>
#endif

#include "v5d.h"

namespace gridcube_ext {

namespace {

// Points of one block: a whole level of the largest grid (400 x 400), whose
// codes and, for 2-byte codes, values stay within the second cache level,
// so that rows are long enough to be streamed into place.
constexpr std::size_t kBlockPoints = 160000;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

inline float marked(float x) { return x >= 1.0e30f ? kNan : x; }

inline std::uint32_t swapped(std::uint32_t u) { return __builtin_bswap32(u); }
inline std::uint16_t swapped(std::uint16_t u) { return __builtin_bswap16(u); }

// Whether c * ga + gb is exact in double for every code c from 0 to
// most_code: the terms are whole multiples of the lowest bit of ga or of gb,
// so the sum is when it stays below 2^52 of those bits.
bool sums_exact_in_double(float ga, float gb, int most_code) {
    if (!std::isfinite(ga) || !std::isfinite(gb)) return false;
    int lowest = std::numeric_limits<int>::max();
    for (const float x : {ga, gb}) {
        if (x == 0.0f) continue;
        int exponent = 0;
        // x = m * 2^(exponent - 24) with m a whole number below 2^24
        auto m = static_cast<std::int64_t>(std::ldexp(std::frexp(static_cast<double>(x), &exponent), 24));
        exponent -= 24;
        for (; (m & 1) == 0; m >>= 1) ++exponent;
        lowest = std::min(lowest, exponent);
    }
    if (lowest == std::numeric_limits<int>::max()) return true;  // both zero
    const double bound =
        static_cast<double>(most_code) * std::fabs(static_cast<double>(ga)) + std::fabs(static_cast<double>(gb));
    return bound < std::ldexp(1.0, 52 + lowest);
}

// Whether every c * ga + gb for c from 0 to most_code, exact in double,
// rounds to a single below 1.0e30: rounding keeps the order, so the largest
// of them tells.
bool sums_below_marks(float ga, float gb, int most_code) {
    const double largest = std::max(0.0, static_cast<double>(most_code) * static_cast<double>(ga)) + gb;
    return static_cast<float>(largest) < 1.0e30f;
}

void mark_values(float *v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) v[i] = marked(v[i]);
}

// How the elements of a block become values, one at a time (value) and, with
// AVX2, eight neighbours at a time (eight).

// 4-byte values, swapped from the file's order (Swap) and marked when
// missing (Mark).
template <bool Swap, bool Mark>
struct Words {
    using Element = float;
    float value(const float *p) const {
        std::uint32_t u;
        std::memcpy(&u, p, sizeof u);
        if (Swap) u = swapped(u);
        float f;
        std::memcpy(&f, &u, sizeof f);
        return Mark ? marked(f) : f;
    }
#ifdef GRIDCUBE_X86_KERNELS
    AVX2_FMA_FN __m256 eight(const float *p) const {
        __m256 v;
        if (Swap) {
            const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7,
                                                   6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
            v = _mm256_castsi256_ps(
                _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), order));
        } else {
            v = _mm256_loadu_ps(p);
        }
        if (Mark) v = _mm256_blendv_ps(v, _mm256_set1_ps(kNan), _mm256_cmp_ps(v, _mm256_set1_ps(1.0e30f), _CMP_GE_OQ));
        return v;
    }
#endif
};

// 1-byte codes through the level's table of 256 values (marked already
// when they are to be).
struct TableCodes {
    using Element = unsigned char;
    const float *table;
    float value(const unsigned char *p) const { return table[*p]; }
#ifdef GRIDCUBE_X86_KERNELS
    AVX2_FMA_FN __m256 eight(const unsigned char *p) const {
        std::int64_t b;
        std::memcpy(&b, p, sizeof b);
        return _mm256_i32gather_ps(table, _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(b)), 4);
    }
#endif
};

// 2-byte codes expanded in registers by the library's rule for them (see
// expand_level_2 in compress_kernels.h: 65535 is MISSING, any other code c
// is c * ga + gb in double, rounded to single precision), swapped from the
// file's order (Swap), missing points NaN (Mark).  The product of a 16-bit
// code and a float is exact in double, and the sum is rounded once to
// double and once to single, lane by lane as in the plain loop; the tests
// hold both forms to the stored codes bit for bit.
template <bool Swap, bool Mark>
struct ScaledCodes {
    using Element = std::uint16_t;
    double ga, gb;
    float value(const std::uint16_t *p) const {
        std::uint16_t c;
        std::memcpy(&c, p, sizeof c);
        if (Swap) c = swapped(c);
        if (c == 65535) return Mark ? kNan : MISSING;
        const double product = static_cast<double>(c) * ga;
        const float v = static_cast<float>(product + gb);
        return Mark ? marked(v) : v;
    }
#ifdef GRIDCUBE_X86_KERNELS
    AVX2_FMA_FN __m256 eight(const std::uint16_t *p) const {
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        if (Swap) c = _mm_shuffle_epi8(c, _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
        const __m256i wide = _mm256_cvtepu16_epi32(c);
        const __m256d scale = _mm256_set1_pd(ga), bias = _mm256_set1_pd(gb);
        const __m256d low = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(wide)), scale);
        const __m256d high = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(wide, 1)), scale);
        __m256 v =
            _mm256_set_m128(_mm256_cvtpd_ps(_mm256_add_pd(high, bias)), _mm256_cvtpd_ps(_mm256_add_pd(low, bias)));
        const __m256 missing = _mm256_castsi256_ps(_mm256_cmpeq_epi32(wide, _mm256_set1_epi32(65535)));
        if (Mark) {
            v = _mm256_blendv_ps(v, _mm256_set1_ps(kNan), _mm256_cmp_ps(v, _mm256_set1_ps(1.0e30f), _CMP_GE_OQ));
            return _mm256_blendv_ps(v, _mm256_set1_ps(kNan), missing);
        }
        return _mm256_blendv_ps(v, _mm256_set1_ps(MISSING), missing);
    }
#endif
};

#ifdef GRIDCUBE_X86_KERNELS
// 2-byte codes of a fused level (see LevelExpansion): c * ga + gb in one
// rounding, eight at a time; the rest as ScaledCodes.  Values are tested
// for 1.0e30 only when they are marked and some can reach it (Test).
template <bool Swap, bool Mark, bool Test = Mark>
struct FusedWords {
    using Element = std::uint16_t;
    float ga, gb;
    float value(const std::uint16_t *p) const { return ScaledCodes<Swap, Mark>{ga, gb}.value(p); }
    AVX2_FMA_FN __m256 eight(const std::uint16_t *p) const {
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        if (Swap) c = _mm_shuffle_epi8(c, _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
        const __m256i wide = _mm256_cvtepu16_epi32(c);
        __m256 v = _mm256_fmadd_ps(_mm256_cvtepi32_ps(wide), _mm256_set1_ps(ga), _mm256_set1_ps(gb));
        const __m256 missing = _mm256_castsi256_ps(_mm256_cmpeq_epi32(wide, _mm256_set1_epi32(65535)));
        if (Test) v = _mm256_blendv_ps(v, _mm256_set1_ps(kNan), _mm256_cmp_ps(v, _mm256_set1_ps(1.0e30f), _CMP_GE_OQ));
        return _mm256_blendv_ps(v, _mm256_set1_ps(Mark ? kNan : MISSING), missing);
    }
};

// 1-byte codes of a fused level: c * ga + gb in one rounding (marked when
// it is to be), but for the two codes set apart, which take their values
// from the table.
template <bool Mark>
struct FusedBytes {
    using Element = unsigned char;
    const float *table;
    float ga, gb;
    int code0, code1;
    float value0, value1;
    explicit FusedBytes(const LevelExpansion &e)
        : table(e.table),
          ga(e.ga),
          gb(e.gb),
          code0(e.apart_code[0]),
          code1(e.apart_code[1]),
          value0(e.apart_value[0]),
          value1(e.apart_value[1]) {}
    float value(const unsigned char *p) const { return table[*p]; }
    AVX2_FMA_FN __m256 eight(const unsigned char *p) const {
        std::int64_t b;
        std::memcpy(&b, p, sizeof b);
        const __m256i wide = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(b));
        __m256 v = _mm256_fmadd_ps(_mm256_cvtepi32_ps(wide), _mm256_set1_ps(ga), _mm256_set1_ps(gb));
        if (Mark) v = _mm256_blendv_ps(v, _mm256_set1_ps(kNan), _mm256_cmp_ps(v, _mm256_set1_ps(1.0e30f), _CMP_GE_OQ));
        v = _mm256_blendv_ps(v, _mm256_set1_ps(value0),
                             _mm256_castsi256_ps(_mm256_cmpeq_epi32(wide, _mm256_set1_epi32(code0))));
        return _mm256_blendv_ps(v, _mm256_set1_ps(value1),
                                _mm256_castsi256_ps(_mm256_cmpeq_epi32(wide, _mm256_set1_epi32(code1))));
    }
};
#endif

// The block's columns (bc of them, each `stride` elements from the last,
// nrows taken) into rows of dest.  Eight rows at a time: each column gives
// one short contiguous run, and the eight rows of dest being filled stay in
// the cache.
template <class Kind>
void columns_to_rows_scalar(const typename Kind::Element *src, std::size_t stride, int nrows, int bc, const Kind &kind,
                            float *dest, std::size_t row_stride) {
    constexpr int kRows = 8;
    for (int r0 = 0; r0 < nrows; r0 += kRows) {
        const int r1 = std::min(nrows, r0 + kRows);
        for (int j = 0; j < bc; ++j) {
            const auto *column = src + static_cast<std::size_t>(j) * stride;
            float *out = dest + j;
            for (int r = r0; r < r1; ++r) out[static_cast<std::size_t>(r) * row_stride] = kind.value(column + r);
        }
    }
}

#ifdef GRIDCUBE_X86_KERNELS
#define GRIDCUBE_AVX2_TRANSPOSE 1

// The same in tiles of 8 x 8 with AVX2: eight columns' runs of eight rows
// turned into values in registers, transposed and stored as eight runs of
// a row.  Bit for bit what the scalar form gives.  Where the rows or the
// columns do not come out in eights, the last tile overlaps the one before
// it and stores some of its values again (the same values).
template <class Kind>
AVX2_FMA_FN inline void tile_to_rows(const typename Kind::Element *c, std::size_t stride, const Kind &kind, float *o,
                                     std::size_t row_stride) {
    const __m256 a0 = kind.eight(c), a1 = kind.eight(c + stride), a2 = kind.eight(c + 2 * stride),
                 a3 = kind.eight(c + 3 * stride), a4 = kind.eight(c + 4 * stride), a5 = kind.eight(c + 5 * stride),
                 a6 = kind.eight(c + 6 * stride), a7 = kind.eight(c + 7 * stride);
    const __m256 t0 = _mm256_unpacklo_ps(a0, a1), t1 = _mm256_unpackhi_ps(a0, a1);
    const __m256 t2 = _mm256_unpacklo_ps(a2, a3), t3 = _mm256_unpackhi_ps(a2, a3);
    const __m256 t4 = _mm256_unpacklo_ps(a4, a5), t5 = _mm256_unpackhi_ps(a4, a5);
    const __m256 t6 = _mm256_unpacklo_ps(a6, a7), t7 = _mm256_unpackhi_ps(a6, a7);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    _mm256_storeu_ps(o, _mm256_permute2f128_ps(u0, u4, 0x20));
    _mm256_storeu_ps(o + row_stride, _mm256_permute2f128_ps(u1, u5, 0x20));
    _mm256_storeu_ps(o + 2 * row_stride, _mm256_permute2f128_ps(u2, u6, 0x20));
    _mm256_storeu_ps(o + 3 * row_stride, _mm256_permute2f128_ps(u3, u7, 0x20));
    _mm256_storeu_ps(o + 4 * row_stride, _mm256_permute2f128_ps(u0, u4, 0x31));
    _mm256_storeu_ps(o + 5 * row_stride, _mm256_permute2f128_ps(u1, u5, 0x31));
    _mm256_storeu_ps(o + 6 * row_stride, _mm256_permute2f128_ps(u2, u6, 0x31));
    _mm256_storeu_ps(o + 7 * row_stride, _mm256_permute2f128_ps(u3, u7, 0x31));
}

template <class Kind>
AVX2_FMA_FN void columns_to_rows_avx2(const typename Kind::Element *src, std::size_t stride, int nrows, int bc,
                                      const Kind &kind, float *dest, std::size_t row_stride) {
    if (nrows < 8 || bc < 8) return columns_to_rows_scalar(src, stride, nrows, bc, kind, dest, row_stride);
    for (int r = 0;; r += 8) {
        r = std::min(r, nrows - 8);
        for (int j = 0;; j += 8) {
            j = std::min(j, bc - 8);
            tile_to_rows(src + static_cast<std::size_t>(j) * stride + r, stride, kind,
                         dest + static_cast<std::size_t>(r) * row_stride + j, row_stride);
            if (j == bc - 8) break;
        }
        if (r == nrows - 8) break;
    }
}

// n floats from src to dest, the whole cache lines of dest with stores that
// pass the cache by: lines that are only written are not read first.
AVX2_FMA_FN void stream_row(const float *src, float *dest, std::size_t n) {
    std::size_t i = 0;
    for (; i < n && (reinterpret_cast<std::uintptr_t>(dest + i) & 63) != 0; ++i) dest[i] = src[i];
    for (; i + 16 <= n; i += 16) {
        _mm256_stream_ps(dest + i, _mm256_loadu_ps(src + i));
        _mm256_stream_ps(dest + i + 8, _mm256_loadu_ps(src + i + 8));
    }
    for (; i < n; ++i) dest[i] = src[i];
}

// Rows long enough for whole lines: eight rows at a time transposed into a
// strip that stays in the first cache level, then streamed into dest.
template <class Kind>
AVX2_FMA_FN void columns_to_rows_streamed(const typename Kind::Element *src, std::size_t stride, int nrows, int bc,
                                          const Kind &kind, float *dest, std::size_t row_stride,
                                          std::vector<float> &strip) {
    const std::size_t width = static_cast<std::size_t>(bc);
    if (strip.size() < 8 * width) strip.resize(8 * width);
    const int h = std::min(8, nrows);
    for (int r = 0;; r += 8) {
        r = std::min(r, nrows - h);  // the last strip overlaps the one before it
        columns_to_rows_avx2(src + r, stride, h, bc, kind, strip.data(), width);
        for (int i = 0; i < h; ++i)
            stream_row(strip.data() + static_cast<std::size_t>(i) * width,
                       dest + static_cast<std::size_t>(r + i) * row_stride, width);
        if (r == nrows - h) break;
    }
    _mm_sfence();
}

#endif

// Rows of at least this many values are streamed.
constexpr int kStreamedColumns = 64;

template <class Kind>
void columns_to_rows(const typename Kind::Element *src, std::size_t stride, int nrows, int bc, const Kind &kind,
                     float *dest, std::size_t row_stride) {
#ifdef GRIDCUBE_AVX2_TRANSPOSE
    // The processor's AVX2, unless GRIDCUBE_SCALAR_KERNELS asks for the
    // plain loops (cpu_features.h).
    static const bool avx2 = v5d_internal::cpu_features().avx2 && v5d_internal::cpu_features().fma;
    if (avx2 && bc >= kStreamedColumns) {
        thread_local std::vector<float> strip;
        return columns_to_rows_streamed(src, stride, nrows, bc, kind, dest, row_stride, strip);
    }
    if (avx2) return columns_to_rows_avx2(src, stride, nrows, bc, kind, dest, row_stride);
#endif
    columns_to_rows_scalar(src, stride, nrows, bc, kind, dest, row_stride);
}

// One block of codes (bc columns from the window's row0, `stride` codes
// from one column to the next), in the file's byte order when Swap, into
// dest.  The codes are only read.
template <bool Swap>
void block_to_rows(const unsigned char *codes, std::size_t stride, int nrows, int bc, const LevelExpansion &e,
                   float *dest, std::size_t row_stride) {
    if (e.mode == 4) {
        const auto *words = reinterpret_cast<const float *>(codes);
        if (e.mark)
            columns_to_rows(words, stride, nrows, bc, Words<Swap, true>{}, dest, row_stride);
        else
            columns_to_rows(words, stride, nrows, bc, Words<Swap, false>{}, dest, row_stride);
    } else if (e.mode == 1) {
#ifdef GRIDCUBE_X86_KERNELS
        // (FusedBytes<false> leaves the values untested, the codes set apart
        // marked in the table.)
        if (e.fused && e.mark && !e.below_marks)
            return columns_to_rows(codes, stride, nrows, bc, FusedBytes<true>(e), dest, row_stride);
        if (e.fused) return columns_to_rows(codes, stride, nrows, bc, FusedBytes<false>(e), dest, row_stride);
#endif
        columns_to_rows(codes, stride, nrows, bc, TableCodes{e.table}, dest, row_stride);
    } else {
        const auto *c = reinterpret_cast<const std::uint16_t *>(codes);
#ifdef GRIDCUBE_X86_KERNELS
        if (e.fused && e.mark && e.below_marks)
            return columns_to_rows(c, stride, nrows, bc, FusedWords<Swap, true, false>{e.ga, e.gb}, dest, row_stride);
        if (e.fused && e.mark)
            return columns_to_rows(c, stride, nrows, bc, FusedWords<Swap, true>{e.ga, e.gb}, dest, row_stride);
        if (e.fused)
            return columns_to_rows(c, stride, nrows, bc, FusedWords<Swap, false>{e.ga, e.gb}, dest, row_stride);
#endif
        const double ga = e.ga, gb = e.gb;
        if (e.mark)
            columns_to_rows(c, stride, nrows, bc, ScaledCodes<Swap, true>{ga, gb}, dest, row_stride);
        else
            columns_to_rows(c, stride, nrows, bc, ScaledCodes<Swap, false>{ga, gb}, dest, row_stride);
    }
}

// Columns of one block: as many whole columns as kBlockPoints hold, in
// eights (the tiles of the transposition) when there are that many.
int block_columns(const LevelWindow &w) {
    const std::size_t rows = static_cast<std::size_t>(std::max(w.nr, 1));
    std::size_t bc = kBlockPoints / rows;
    if (bc >= 8) bc -= bc % 8;
    return static_cast<int>(std::clamp<std::size_t>(bc, 1, static_cast<std::size_t>(w.ncols)));
}

// Bytes of a block of bc columns from the window's first row of the first
// column to its last row of the last one.
std::size_t block_codes(const LevelWindow &w, int bc) {
    return (static_cast<std::size_t>(bc) - 1) * static_cast<std::size_t>(w.nr) + static_cast<std::size_t>(w.nrows);
}

bool pread_all(int fd, unsigned char *to, std::size_t bytes, std::int64_t offset) {
    while (bytes > 0) {
        const ssize_t got = pread(fd, to, bytes, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        to += got;
        bytes -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

}  // namespace

LevelExpansion::LevelExpansion(int mode_, float ga_, float gb_, bool mark_)
    : mode(mode_), mark(mark_), ga(ga_), gb(gb_), table{} {
    if (mode == 2) {
        fused = sums_exact_in_double(ga, gb, 65534);
        below_marks = fused && sums_below_marks(ga, gb, 65534);
    }
    if (mode != 1) return;
    unsigned char codes[256];
    for (int c = 0; c < 256; ++c) codes[c] = static_cast<unsigned char>(c);
    v5dDecompressGrid(256, 1, 1, 1, codes, &ga_, &gb_, table);
    if (mark) mark_values(table, 256);
    // The table's values against the sums: where these are exact in double,
    // c * ga + gb rounded once is c * ga + gb rounded in double and then to
    // single, as in the table but for the codes that it sets apart.
    if (!sums_exact_in_double(ga, gb, 255)) return;
    int apart = 0;
    for (int c = 0; c < 256; ++c) {
        float v = static_cast<float>(static_cast<double>(c) * static_cast<double>(ga) + static_cast<double>(gb));
        if (mark) v = marked(v);
        if (std::memcmp(&v, &table[c], sizeof v) == 0) continue;
        if (apart == 2) return;
        apart_code[apart] = static_cast<unsigned char>(c);
        apart_value[apart] = table[c];
        ++apart;
    }
    for (; apart < 2; ++apart) apart_value[apart] = table[apart_code[apart]];  // code 255 again
    fused = true;
    below_marks = sums_below_marks(ga, gb, 254);
}

bool read_level_from_file(int fd, std::int64_t codes_offset, int k, const LevelExpansion &e, const LevelWindow &w,
                          float *dest, std::size_t row_stride, LevelScratch &scratch) {
    if (w.nrows <= 0 || w.ncols <= 0) return true;
    const int bc_most = block_columns(w);
    const std::size_t mode = static_cast<std::size_t>(e.mode);
    const std::size_t stride = static_cast<std::size_t>(w.nr);
    const std::int64_t level_start =
        codes_offset + static_cast<std::int64_t>(k) * w.nr * w.nc * static_cast<std::int64_t>(mode);
    if (scratch.size() < block_codes(w, bc_most) * mode) scratch.resize(block_codes(w, bc_most) * mode);
    for (int c = 0; c < w.ncols; c += bc_most) {
        const int bc = std::min(bc_most, w.ncols - c);
        const std::int64_t first = static_cast<std::int64_t>(w.col0 + c) * w.nr + w.row0;
        if (!pread_all(fd, scratch.data(), block_codes(w, bc) * mode,
                       level_start + first * static_cast<std::int64_t>(mode)))
            return false;
        block_to_rows<true>(scratch.data(), stride, w.nrows, bc, e, dest + c, row_stride);
    }
    return true;
}

void expand_level_in_memory(const void *level_codes, const LevelExpansion &e, const LevelWindow &w, float *dest,
                            std::size_t row_stride, LevelScratch &) {
    if (w.nrows <= 0 || w.ncols <= 0) return;
    const int bc_most = block_columns(w);
    const std::size_t mode = static_cast<std::size_t>(e.mode);
    const std::size_t stride = static_cast<std::size_t>(w.nr);
    const auto *codes = static_cast<const unsigned char *>(level_codes);
    for (int c = 0; c < w.ncols; c += bc_most) {
        const int bc = std::min(bc_most, w.ncols - c);
        const std::size_t first = static_cast<std::size_t>(w.col0 + c) * stride + static_cast<std::size_t>(w.row0);
        block_to_rows<false>(codes + first * mode, stride, w.nrows, bc, e, dest + c, row_stride);
    }
}

}  // namespace gridcube_ext
