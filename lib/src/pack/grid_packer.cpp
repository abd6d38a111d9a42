// grid_packer.cpp - one grid packed from its values where they lie: the
// extremes of each level, the scales and biases, the codes of each level in
// the file's order.
//
// A source is taken in one of four layouts.  Float32 values in the file's
// order go to the compression loops as they are.  Rows of float32 values
// whose columns lie next to each other (a C-ordered numpy array, rows in
// either direction) are scanned and packed row by row where they lie, and
// only the codes are turned into the file's order, in blocks transposed in
// registers while they are in the cache; float64 rows are made float32 rows
// in the thread's scratch area first.  Any other source is copied into the
// file's order value by value, in tiles so that both sides stay in the
// cache (the transposes in registers where cpu_features() allows SSE2, else
// plain loops).  Every layout gives the same extremes and codes: the codes of a
// value do not depend on its neighbours, and the extremes of a level in any
// order are the same numbers except for the sign of a zero, which is taken
// from the first zero in the file's order.
#include "grid_packer.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "binio.h"
#include "cpu_features.h"

namespace v5d_internal {

namespace {

constexpr std::size_t kScratchAlign = 64;

std::size_t round_up(std::size_t bytes) { return (bytes + kScratchAlign - 1) & ~(kScratchAlign - 1); }

inline std::size_t points_of(int nr, int nc) {
    if (nr <= 0 || nc <= 0) return 0;
    return static_cast<std::size_t>(nr) * static_cast<std::size_t>(nc);
}

// One value taken from the source: NaN and values of 1.0e30 or more are
// MISSING when marked.
template <bool Mark, class T>
inline float taken(T x) {
    if constexpr (Mark) return x < T(1.0e30) ? static_cast<float>(x) : MISSING;
    return static_cast<float>(x);
}

// Level `level` of any strides into the file's order, row fastest, in
// tiles so that both sides stay in the cache.
template <class T, bool Mark>
void strided_to_file_order(const unsigned char *level, std::ptrdiff_t sr, std::ptrdiff_t sc, int nr, int nc,
                           float *out) {
    constexpr int kTile = 32;
    for (int c0 = 0; c0 < nc; c0 += kTile) {
        const int c1 = std::min(nc, c0 + kTile);
        for (int r0 = 0; r0 < nr; r0 += kTile) {
            const int r1 = std::min(nr, r0 + kTile);
            for (int c = c0; c < c1; ++c) {
                const unsigned char *column = level + c * sc;
                float *dest = out + points_of(c, nr);
                for (int r = r0; r < r1; ++r) {
                    T x;
                    std::memcpy(&x, column + r * sr, sizeof x);
                    dest[r] = taken<Mark>(x);
                }
            }
        }
    }
}

// One level of float32 rows (row r at level + r * sr, its columns next to
// each other) into the file's order, as the bytes of the file when Swap
// (a little-endian host making big-endian floats) while they are in
// registers.
template <bool Mark, bool Swap>
void rows_to_file_order(const unsigned char *level, std::ptrdiff_t sr, int nr, int nc, float *out, bool vectors) {
    int r4 = 0, c4 = 0;
#if defined(__SSE2__)
    // 4 x 4 blocks transposed in registers.
    constexpr int kTile = 16;  // tiles of 16 x 16
    const __m128 limit = _mm_set1_ps(1.0e30f), missing = _mm_set1_ps(MISSING);
    const auto finish = [&](__m128 v) {
        if constexpr (Mark) {
            const __m128 ok = _mm_cmplt_ps(v, limit);  // false for NaN
            v = _mm_or_ps(_mm_and_ps(ok, v), _mm_andnot_ps(ok, missing));
        }
        if constexpr (Swap) {
            __m128i w = _mm_castps_si128(v);
            w = _mm_shufflehi_epi16(_mm_shufflelo_epi16(w, 0xB1), 0xB1);
            w = _mm_or_si128(_mm_slli_epi16(w, 8), _mm_srli_epi16(w, 8));
            v = _mm_castsi128_ps(w);
        }
        return v;
    };
    if (vectors) {
        r4 = nr & ~3;
        c4 = nc & ~3;
    }
    for (int c0 = 0; c0 < c4; c0 += kTile) {
        const int c1 = std::min(c4, c0 + kTile);
        for (int r0 = 0; r0 < r4; r0 += kTile) {
            const int r1 = std::min(r4, r0 + kTile);
            for (int r = r0; r < r1; r += 4) {
                const unsigned char *row = level + r * sr;
                for (int c = c0; c < c1; c += 4) {
                    __m128 a = _mm_loadu_ps(reinterpret_cast<const float *>(row + c * 4));
                    __m128 b = _mm_loadu_ps(reinterpret_cast<const float *>(row + sr + c * 4));
                    __m128 d = _mm_loadu_ps(reinterpret_cast<const float *>(row + 2 * sr + c * 4));
                    __m128 e = _mm_loadu_ps(reinterpret_cast<const float *>(row + 3 * sr + c * 4));
                    _MM_TRANSPOSE4_PS(a, b, d, e);
                    float *o = out + points_of(c, nr) + r;
                    _mm_storeu_ps(o, finish(a));
                    _mm_storeu_ps(o + nr, finish(b));
                    _mm_storeu_ps(o + 2 * nr, finish(d));
                    _mm_storeu_ps(o + 3 * nr, finish(e));
                }
            }
        }
    }
#endif
    // The rows and columns that make no whole block.
    for (int c = 0; c < nc; ++c)
        for (int r = c < c4 ? r4 : 0; r < nr; ++r) {
            float x;
            std::memcpy(&x, level + r * sr + c * 4, sizeof x);
            x = taken<Mark>(x);
            float *o = out + points_of(c, nr) + r;
            if constexpr (Swap)
                copy_to_file_order32(&x, o, 1);
            else
                *o = x;
        }
}

// Codes of one level from rows of nc contiguous codes (the order they were
// packed in) to the file's order: nc runs of nr.  The blocks before row r0
// and column c0 are done already.
template <class Code>
void codes_to_file_order_rest(const Code *rows, int nr, int nc, int r0, int c0, Code *out) {
    for (int c = c0; c < nc; ++c)
        for (int r = 0; r < nr; ++r) out[points_of(c, nr) + r] = rows[points_of(r, nc) + c];
    for (int c = 0; c < c0; ++c)
        for (int r = r0; r < nr; ++r) out[points_of(c, nr) + r] = rows[points_of(r, nc) + c];
}

void codes_to_file_order(const std::uint16_t *rows, int nr, int nc, std::uint16_t *out, bool vectors) {
    int r8 = 0, c8 = 0;
#if defined(__SSE2__)
    // 8 x 8 blocks transposed in registers.
    const auto load = [](const std::uint16_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
    if (vectors) {
        r8 = nr & ~7;
        c8 = nc & ~7;
    }
    for (int r = 0; r < r8; r += 8) {
        const std::uint16_t *row = rows + points_of(r, nc);
        for (int c = 0; c < c8; c += 8) {
            const std::uint16_t *p = row + c;
            const __m128i a0 = load(p), a1 = load(p + nc), a2 = load(p + 2 * nc), a3 = load(p + 3 * nc);
            const __m128i a4 = load(p + 4 * nc), a5 = load(p + 5 * nc), a6 = load(p + 6 * nc), a7 = load(p + 7 * nc);
            const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
            const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
            const __m128i b4 = _mm_unpacklo_epi16(a4, a5), b5 = _mm_unpackhi_epi16(a4, a5);
            const __m128i b6 = _mm_unpacklo_epi16(a6, a7), b7 = _mm_unpackhi_epi16(a6, a7);
            const __m128i c0 = _mm_unpacklo_epi32(b0, b2), c1 = _mm_unpackhi_epi32(b0, b2);
            const __m128i c2 = _mm_unpacklo_epi32(b1, b3), c3 = _mm_unpackhi_epi32(b1, b3);
            const __m128i c4 = _mm_unpacklo_epi32(b4, b6), c5 = _mm_unpackhi_epi32(b4, b6);
            const __m128i c6 = _mm_unpacklo_epi32(b5, b7), c7 = _mm_unpackhi_epi32(b5, b7);
            const __m128i columns[8] = {_mm_unpacklo_epi64(c0, c4), _mm_unpackhi_epi64(c0, c4),
                                        _mm_unpacklo_epi64(c1, c5), _mm_unpackhi_epi64(c1, c5),
                                        _mm_unpacklo_epi64(c2, c6), _mm_unpackhi_epi64(c2, c6),
                                        _mm_unpacklo_epi64(c3, c7), _mm_unpackhi_epi64(c3, c7)};
            for (int j = 0; j < 8; ++j)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + points_of(c + j, nr) + r), columns[j]);
        }
    }
#endif
    codes_to_file_order_rest(rows, nr, nc, r8, c8, out);
}

void codes_to_file_order(const std::uint8_t *rows, int nr, int nc, std::uint8_t *out, bool vectors) {
    int r8 = 0, c8 = 0;
#if defined(__SSE2__)
    // 8 x 8 blocks of bytes transposed in registers.
    const auto load = [](const std::uint8_t *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); };
    const auto store = [](std::uint8_t *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); };
    if (vectors) {
        r8 = nr & ~7;
        c8 = nc & ~7;
    }
    for (int r = 0; r < r8; r += 8) {
        const std::uint8_t *row = rows + points_of(r, nc);
        for (int c = 0; c < c8; c += 8) {
            const std::uint8_t *p = row + c;
            const __m128i t0 = _mm_unpacklo_epi8(load(p), load(p + nc));
            const __m128i t1 = _mm_unpacklo_epi8(load(p + 2 * nc), load(p + 3 * nc));
            const __m128i t2 = _mm_unpacklo_epi8(load(p + 4 * nc), load(p + 5 * nc));
            const __m128i t3 = _mm_unpacklo_epi8(load(p + 6 * nc), load(p + 7 * nc));
            const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
            const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
            const __m128i pairs[4] = {_mm_unpacklo_epi32(u0, u2), _mm_unpackhi_epi32(u0, u2),
                                      _mm_unpacklo_epi32(u1, u3), _mm_unpackhi_epi32(u1, u3)};
            for (int j = 0; j < 4; ++j) {
                store(out + points_of(c + 2 * j, nr) + r, pairs[j]);
                store(out + points_of(c + 2 * j + 1, nr) + r, _mm_unpackhi_epi64(pairs[j], pairs[j]));
            }
        }
    }
#endif
    codes_to_file_order_rest(rows, nr, nc, r8, c8, out);
}

// Whether the file's order of 4-byte values is this host's swapped.
constexpr bool swaps_to_file_order = std::endian::native == std::endian::little;

bool on_float_boundary(std::intptr_t x) { return x % static_cast<std::intptr_t>(alignof(float)) == 0; }

}  // namespace

GridSource file_order_source(const float *data, int nr, int nc) {
    GridSource s;
    s.base = data;
    s.row_stride = static_cast<std::ptrdiff_t>(sizeof(float));
    s.column_stride = static_cast<std::ptrdiff_t>(sizeof(float)) * nr;
    s.level_stride = static_cast<std::ptrdiff_t>(points_of(nr, nc) * sizeof(float));
    s.type = SourceType::Float32;
    return s;
}

GridPacker::GridPacker(int nr, int nc, int nl, int mode, const GridSource &source, CodeOrder order,
                       const compress_kernels &kernels)
    : nr_(nr),
      nc_(nc),
      nl_(nl),
      mode_(mode),
      plane_(points_of(nr, nc)),
      levels_(nl > 0 ? static_cast<std::size_t>(nl) : 0),
      code_width_(mode == 1 || mode == 2 ? static_cast<std::size_t>(mode)
                  : mode >= 4            ? 4
                                         : 0),
      source_(source),
      order_(order),
      kernels_(kernels),
      vectors_(cpu_features().sse2) {
    const bool is_float = source.type == SourceType::Float32;
    const std::ptrdiff_t value_bytes = is_float ? 4 : 8;
    // The loops read float32 values as floats: they must lie on float
    // boundaries (numpy's own arrays do); float64 values are copied out.
    const bool aligned = on_float_boundary(reinterpret_cast<std::intptr_t>(source.base)) &&
                         on_float_boundary(source.level_stride) && on_float_boundary(source.row_stride);
    if (aligned && is_float && source.row_stride == 4 && source.column_stride == 4 * static_cast<std::ptrdiff_t>(nr))
        layout_ = Layout::FileOrder;
    else if (aligned && source.column_stride == value_bytes)
        layout_ = is_float ? Layout::RowsInRuns : Layout::DoubleRows;
    else
        layout_ = Layout::Strided;
    // The scratch area: a level of float32 values (a copy in the file's
    // order, or rows made from float64), then a level of codes in rows.
    const bool values = layout_ == Layout::Strided || layout_ == Layout::DoubleRows;
    const bool row_codes = (layout_ == Layout::RowsInRuns || layout_ == Layout::DoubleRows) && (mode == 1 || mode == 2);
    scratch_bytes_ = (values ? round_up(plane_ * sizeof(float)) : 0) + (row_codes ? plane_ * code_width_ : 0);
}

const unsigned char *GridPacker::level_base(int k) const {
    return static_cast<const unsigned char *>(source_.base) + static_cast<std::ptrdiff_t>(k) * source_.level_stride;
}

const float *GridPacker::file_order_level(int k, void *scratch) const {
    if (layout_ == Layout::FileOrder) return reinterpret_cast<const float *>(level_base(k));
    float *out = static_cast<float *>(scratch);
    const std::ptrdiff_t sr = source_.row_stride, sc = source_.column_stride;
    if (source_.type == SourceType::Float64)
        strided_to_file_order<double, true>(level_base(k), sr, sc, nr_, nc_, out);
    else if (source_.mark_missing)
        strided_to_file_order<float, true>(level_base(k), sr, sc, nr_, nc_, out);
    else
        strided_to_file_order<float, false>(level_base(k), sr, sc, nr_, nc_, out);
    return out;
}

const unsigned char *GridPacker::level_rows(int k, void *scratch, std::ptrdiff_t *row_stride) const {
    const unsigned char *first = level_base(k);
    if (layout_ == Layout::RowsInRuns) {
        *row_stride = source_.row_stride;
        return first;
    }
    float *out = static_cast<float *>(scratch);
    for (int r = 0; r < nr_; ++r) {
        const unsigned char *row = first + r * source_.row_stride;
        float *dest = out + points_of(r, nc_);
        for (int c = 0; c < nc_; ++c) {
            double x;
            std::memcpy(&x, row + c * static_cast<std::ptrdiff_t>(sizeof x), sizeof x);
            dest[c] = taken<true>(x);
        }
    }
    *row_stride = static_cast<std::ptrdiff_t>(nc_) * 4;
    return reinterpret_cast<const unsigned char *>(out);
}

void GridPacker::level_extremes(int k, float *minval, float *maxval, void *scratch) const {
    if (layout_ == Layout::FileOrder || layout_ == Layout::Strided || plane_ == 0) {
        const float *level = plane_ == 0 ? nullptr : file_order_level(k, scratch);
        kernels_.level_extremes(level, plane_, minval, maxval);
        return;
    }
    std::ptrdiff_t sr = 0;
    const unsigned char *rows = level_rows(k, scratch, &sr);
    const auto row = [&](int r) { return reinterpret_cast<const float *>(rows + r * sr); };
    float lo = 1.0e30f, hi = -1.0e30f;
    const std::ptrdiff_t row_bytes = static_cast<std::ptrdiff_t>(nc_) * static_cast<std::ptrdiff_t>(sizeof(float));
    if (sr == row_bytes || sr == -row_bytes) {
        // Rows one after another (upwards when flipped): the level in one run.
        kernels_.level_extremes(row(sr > 0 ? 0 : nr_ - 1), plane_, &lo, &hi);
    } else {
        for (int r = 0; r < nr_; ++r) {
            float a, b;
            kernels_.level_extremes(row(r), static_cast<std::size_t>(nc_), &a, &b);
            if (a < lo) lo = a;
            if (b > hi) hi = b;
        }
    }
    if (lo == 0.0f || hi == 0.0f) {
        // The zero that a scan in the file's order meets first.
        float zero = 0.0f;
        bool found = false;
        for (int c = 0; c < nc_ && !found; ++c)
            for (int r = 0; r < nr_ && !found; ++r)
                if (row(r)[c] == 0.0f) {
                    zero = row(r)[c];
                    found = true;
                }
        if (lo == 0.0f) lo = zero;
        if (hi == 0.0f) hi = zero;
    }
    *minval = lo;
    *maxval = hi;
}

void GridPacker::scales_from_extremes(float ga[], float gb[], float *gridmin, float *gridmax) const {
    scale_and_bias_from_extremes(nl_, mode_, ga, gb, gridmin, gridmax);
}

void GridPacker::pack_values(int k, void *codes, void *scratch) const {
    float *out = static_cast<float *>(codes);
    switch (layout_) {
    case Layout::FileOrder: {
        const float *level = file_order_level(k, scratch);
        if (source_.mark_missing) {
            for (std::size_t i = 0; i < plane_; ++i) out[i] = taken<true>(level[i]);
            break;
        }
        if (order_ == CodeOrder::File) {
            copy_to_file_order32(level, out, plane_);
            return;
        }
        if (level != out) std::memcpy(out, level, plane_ * sizeof(float));
        break;
    }
    case Layout::RowsInRuns:
    case Layout::DoubleRows: {
        std::ptrdiff_t sr = 0;
        const unsigned char *rows = level_rows(k, scratch, &sr);
        const bool mark = source_.mark_missing || layout_ == Layout::DoubleRows;
        if (order_ == CodeOrder::File && swaps_to_file_order) {
            // The bytes of the file as the values are transposed.
            if (mark)
                rows_to_file_order<true, true>(rows, sr, nr_, nc_, out, vectors_);
            else
                rows_to_file_order<false, true>(rows, sr, nr_, nc_, out, vectors_);
            return;
        }
        if (mark)
            rows_to_file_order<true, false>(rows, sr, nr_, nc_, out, vectors_);
        else
            rows_to_file_order<false, false>(rows, sr, nr_, nc_, out, vectors_);
        break;
    }
    case Layout::Strided:
        file_order_level(k, out);  // copied straight into place
        break;
    }
    // While the level is in the cache: the bytes of the file.
    if (order_ == CodeOrder::File) copy_to_file_order32(out, out, plane_);
}

void GridPacker::pack_level(int k, float ga, float gb, void *codes, void *scratch) const {
    if (plane_ == 0) return;
    if (code_width_ == 4) return pack_values(k, codes, scratch);
    if (code_width_ == 0) return;
    if (layout_ == Layout::FileOrder || layout_ == Layout::Strided) {
        v5d_internal::pack_level(kernels_, mode_, file_order_level(k, scratch), plane_, ga, gb, codes);
        return codes_to_file_bytes(codes);
    }
    // Row by row where the rows lie, into the codes' part of the scratch
    // area, then into the file's order while they are in the cache.
    std::ptrdiff_t sr = 0;
    const unsigned char *rows = level_rows(k, scratch, &sr);
    unsigned char *row_codes = static_cast<unsigned char *>(scratch) + scratch_bytes_ - level_code_bytes();
    for (int r = 0; r < nr_; ++r)
        v5d_internal::pack_level(kernels_, mode_, reinterpret_cast<const float *>(rows + r * sr),
                                 static_cast<std::size_t>(nc_), ga, gb, row_codes + points_of(r, nc_) * code_width_);
    if (mode_ == 2)
        codes_to_file_order(reinterpret_cast<const std::uint16_t *>(row_codes), nr_, nc_,
                            static_cast<std::uint16_t *>(codes), vectors_);
    else
        codes_to_file_order(row_codes, nr_, nc_, static_cast<std::uint8_t *>(codes), vectors_);
    codes_to_file_bytes(codes);
}

void GridPacker::codes_to_file_bytes(void *codes) const {
    // While the level is in the cache.
    if (mode_ == 2 && order_ == CodeOrder::File) copy_to_file_order16(codes, codes, plane_);
}

void GridPacker::pack(float ga[], float gb[], float *gridmin, float *gridmax, void *codes, void *scratch) const {
    for (std::size_t k = 0; k < levels_; ++k) level_extremes(static_cast<int>(k), &ga[k], &gb[k], scratch);
    scales_from_extremes(ga, gb, gridmin, gridmax);
    unsigned char *out = static_cast<unsigned char *>(codes);
    for (std::size_t k = 0; k < levels_; ++k)
        pack_level(static_cast<int>(k), ga[k], gb[k], out + k * level_code_bytes(), scratch);
}

}  // namespace v5d_internal
