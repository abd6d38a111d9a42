/*
 * compress.cpp - grid compression: the per-level scale and bias
 * (compute_ga_gb), packing into 1-, 2- or 4-byte codes (v5dCompressGrid),
 * expansion (v5dDecompressGrid) and the size of one packed grid
 * (v5dSizeofGrid).
 *
 * Rounding: ga, gb, the grid extremes, the reciprocal used for packing and
 * every expanded value are rounded to single precision where they are
 * stored; every other intermediate result is a double.  The compiler must
 * not fuse a multiplication and an addition into one rounding, so the bias
 * is computed in two statements.
 *
 * Where the result is otherwise open, this file fixes it, without undefined
 * behaviour:
 *   - a NaN value takes no part in the extremes and is packed as missing
 *     (255 or 65535); with 4 bytes per point it is kept as it is;
 *   - a rounded code outside 0..254 (0..65534) is clamped into that range,
 *     and one that is NaN becomes 0;
 *   - the step count of a level's bias is truncated and clamped into the
 *     32-bit signed range (NaN gives 0);
 *   - the integer part of gb/ga in the near-zero test of expansion is taken
 *     as a double, so that no value outside the 32-bit range can wrap into
 *     -254..0;
 *   - a compression mode other than 1, 2 or 4 that reaches packing or
 *     expansion copies the 4-byte values only when the packed buffer
 *     (nr*nc*nl*compressmode bytes) holds them; with a smaller mode packing
 *     writes nothing and expansion writes MISSING everywhere.
 *
 * The per-level extremes are kept in ga and gb themselves until the scale
 * and bias replace them, so no work array limits the number of levels.
 */

/* The compression-mode check of compute_ga_gb is an assertion that stays
 * in every build; <assert.h> declares its reporting function only without
 * NDEBUG. */
#undef NDEBUG
#include <cassert>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "compress_kernels.h"
#include "cpu_features.h"
#include "grid_packer.h"
#include "v5d_private.h"

using namespace v5d_internal;

namespace {

constexpr double missing_threshold = 1.0e30;
constexpr float extreme_start = 1.0e30f;

/* Points of one level, 0 for a non-positive dimension. */
std::size_t level_points(int nr, int nc) {
    if (nr <= 0 || nc <= 0) return 0;
    return static_cast<std::size_t>(nr) * static_cast<std::size_t>(nc);
}

std::size_t level_count(int nl) { return nl > 0 ? static_cast<std::size_t>(nl) : 0; }

/* q truncated toward zero as a 32-bit signed integer; outside that range
 * the nearest end of it, NaN 0. */
std::int32_t truncate_to_int32(double q) {
    if (!(q == q)) return 0;
    if (q >= 2147483647.0) return INT32_MAX;
    if (q <= -2147483648.0) return INT32_MIN;
    return static_cast<std::int32_t>(q);
}

/* The reciprocal that packing multiplies by. */
float pack_reciprocal(float ga) {
    if (ga == 0.0f) return 1.0f;
    return static_cast<float>(1.0 / static_cast<double>(ga));
}

/* The 256 values that the 1-byte codes of one level expand to. */
void expansion_table_1(float ga, float gb, float table[256]) {
    bool near_zero = false;
    float e = 0.0f;
    if (static_cast<double>(ga) > 1.0e-10) {
        const double q = static_cast<double>(gb) / static_cast<double>(ga);
        const double d = std::floor(q);
        const double f = q - d;
        e = static_cast<float>(static_cast<double>(ga) * 1.0e-6);
        near_zero = d >= -254.0 && d <= 0.0 && static_cast<double>(e) > f;
    }
    for (int c = 0; c < 255; c++) {
        const double product = static_cast<double>(c) * static_cast<double>(ga);
        const double sum = product + static_cast<double>(gb);
        float v = static_cast<float>(sum);
        /* v rounded to single precision compares with e as the double
         * would: rounding keeps the order and e is a single. */
        if (near_zero && std::fabs(v) < e) v = e;
        table[c] = v;
    }
    table[255] = MISSING;
}

}  // namespace

/* ---- the scalar loops ------------------------------------------------------ */

namespace v5d_internal {

void scalar_level_extremes(const float *data, std::size_t n, float *minval, float *maxval) {
    float mn = extreme_start;
    float mx = -extreme_start;
    for (std::size_t i = 0; i < n; i++) {
        const float v = data[i];
        if (static_cast<double>(v) >= missing_threshold || v != v) continue;
        if (v < mn) mn = v;
        if (v > mx) mx = v;
    }
    *minval = mn;
    *maxval = mx;
}

}  // namespace v5d_internal

namespace {

/* The code of one value of a level, before the missing test. */
template <int MaxCode>
inline int pack_code(float v, double gb, double r) {
    const double x = std::rint((static_cast<double>(v) - gb) * r);
    if (!(x >= 0.0)) return 0;
    if (x >= static_cast<double>(MaxCode)) return MaxCode;
    return static_cast<int>(x);
}

}  // namespace

namespace v5d_internal {

void scalar_pack_level_1(const float *data, std::size_t n, float gb, float r, std::uint8_t *codes) {
    const double gbd = gb, rd = r;
    for (std::size_t i = 0; i < n; i++) {
        const float v = data[i];
        if (static_cast<double>(v) >= missing_threshold || v != v)
            codes[i] = 255;
        else
            codes[i] = static_cast<std::uint8_t>(pack_code<254>(v, gbd, rd));
    }
}

void scalar_pack_level_2(const float *data, std::size_t n, float gb, float r, std::uint16_t *codes) {
    const double gbd = gb, rd = r;
    for (std::size_t i = 0; i < n; i++) {
        const float v = data[i];
        if (static_cast<double>(v) >= missing_threshold || v != v)
            codes[i] = 65535;
        else
            codes[i] = static_cast<std::uint16_t>(pack_code<65534>(v, gbd, rd));
    }
}

void scalar_expand_level_1(const std::uint8_t *codes, std::size_t n, const float table[256], float *data) {
    for (std::size_t i = 0; i < n; i++) data[i] = table[codes[i]];
}

void scalar_expand_level_2(const std::uint16_t *codes, std::size_t n, float ga, float gb, float *data) {
    const double gad = ga, gbd = gb;
    for (std::size_t i = 0; i < n; i++) {
        const std::uint16_t c = codes[i];
        if (c == 65535) {
            data[i] = MISSING;
        } else {
            const double product = static_cast<double>(c) * gad;
            data[i] = static_cast<float>(product + gbd);
        }
    }
}

const compress_kernels compress_scalar_kernels = {
    scalar_level_extremes, scalar_pack_level_1,   scalar_pack_level_2,
    scalar_expand_level_1, scalar_expand_level_2, "scalar",
};

}  // namespace v5d_internal

namespace v5d_internal {

const compress_kernels &compress_select_kernels() {
    if (cpu_features().avx2)
        if (const compress_kernels *fast = compress_avx2_kernels()) return *fast;
    return compress_scalar_kernels;
}

}  // namespace v5d_internal

/* ---- the grid operations --------------------------------------------------- */

namespace v5d_internal {

void compute_ga_gb(const compress_kernels &k, int nr, int nc, int nl, const float data[], int compressmode, float ga[],
                   float gb[], float *minval, float *maxval) {
    const GridPacker packer(nr, nc, nl, compressmode, file_order_source(data, nr, nc), CodeOrder::Host, k);
    /* Level extremes, kept in ga (minimum) and gb (maximum) for now. */
    for (int lev = 0; lev < nl; lev++) packer.level_extremes(lev, &ga[lev], &gb[lev], nullptr);
    packer.scales_from_extremes(ga, gb, minval, maxval);
}

void scale_and_bias_from_extremes(int nl, int compressmode, float ga[], float gb[], float *minval, float *maxval) {
    const std::size_t levels = level_count(nl);

    float gridmin = extreme_start;
    float gridmax = -extreme_start;
    for (std::size_t lev = 0; lev < levels; lev++) {
        if (ga[lev] < gridmin) gridmin = ga[lev];
        if (gb[lev] > gridmax) gridmax = gb[lev];
    }

    float largest = 0.0f;
    for (std::size_t lev = 0; lev < levels; lev++) {
        const double lmin = ga[lev], lmax = gb[lev];
        float spread = 0.0f;
        if (!(lmin >= 1.0e30 && lmax <= -1.0e30)) spread = static_cast<float>(lmax - lmin);
        if (spread > largest) largest = spread;
    }

    if (largest == 0.0f) {
        /* Every level constant or empty: the scale carries the value. */
        for (std::size_t lev = 0; lev < levels; lev++) {
            ga[lev] = gridmax == gridmin ? gridmin : ga[lev];
            gb[lev] = 0.0f;
        }
    } else if (compressmode == 1 || compressmode == 2) {
        const double steps = compressmode == 1 ? 254.0 : 65534.0;
        const float g = static_cast<float>(static_cast<double>(largest) / steps);
        for (std::size_t lev = 0; lev < levels; lev++) {
            const float lmin = ga[lev], lmax = gb[lev];
            ga[lev] = g;
            if (lmin > lmax) {
                gb[lev] = 0.0f;
            } else {
                const double q = (static_cast<double>(lmin) - static_cast<double>(gridmin)) / static_cast<double>(g);
                const std::int32_t n = truncate_to_int32(q);
                const double offset = static_cast<double>(g) * static_cast<double>(n);
                const double bias = static_cast<double>(gridmin) + offset;
                gb[lev] = static_cast<float>(bias);
            }
        }
    } else {
        // Only the library's own callers get here, with a validated mode:
        // any other mode is a programming error.  The check stays in every
        // build and reports itself as it always has, as the assertion
        // "compressmode==4" of v5d, line 727, in compute_ga_gb.
        if (compressmode != 4) __assert_fail("compressmode==4", "v5d", 727, "compute_ga_gb");
        for (std::size_t lev = 0; lev < levels; lev++) {
            ga[lev] = 1.0f;
            gb[lev] = 0.0f;
        }
    }

    *minval = gridmin;
    *maxval = gridmax;
}

void compress_grid_using(const compress_kernels &k, int nr, int nc, int nl, int compressmode, const float data[],
                         void *compdata, float ga[], float gb[], float *minval, float *maxval) {
    const GridPacker packer(nr, nc, nl, compressmode, file_order_source(data, nr, nc), CodeOrder::Host, k);
    packer.pack(ga, gb, minval, maxval, compdata, nullptr);
}

void pack_level(const compress_kernels &k, int compressmode, const float *data, std::size_t n, float ga, float gb,
                void *codes) {
    if (compressmode == 1)
        k.pack_level_1(data, n, gb, pack_reciprocal(ga), static_cast<std::uint8_t *>(codes));
    else if (compressmode == 2)
        k.pack_level_2(data, n, gb, pack_reciprocal(ga), static_cast<std::uint16_t *>(codes));
}

void decompress_grid_using(const compress_kernels &k, int nr, int nc, int nl, int compressmode, const void *compdata,
                           const float ga[], const float gb[], float data[]) {
    const std::size_t plane = level_points(nr, nc);
    const std::size_t levels = level_count(nl);
    if (plane == 0 || levels == 0) return;

    if (compressmode == 1) {
        const auto *codes = static_cast<const std::uint8_t *>(compdata);
        for (std::size_t lev = 0; lev < levels; lev++) {
            float table[256];
            expansion_table_1(ga[lev], gb[lev], table);
            k.expand_level_1(codes + lev * plane, plane, table, data + lev * plane);
        }
    } else if (compressmode == 2) {
        const auto *codes = static_cast<const std::uint16_t *>(compdata);
        for (std::size_t lev = 0; lev < levels; lev++)
            k.expand_level_2(codes + lev * plane, plane, ga[lev], gb[lev], data + lev * plane);
    } else if (compressmode >= 4) {
        std::memcpy(data, compdata, plane * levels * sizeof(float));
    } else {
        for (std::size_t i = 0; i < plane * levels; i++) data[i] = MISSING;
    }
}

}  // namespace v5d_internal

/* ---- the public operations ------------------------------------------------- */

namespace v5d_internal {

void compute_ga_gb(int nr, int nc, int nl, const float data[], int compressmode, float ga[], float gb[], float *minval,
                   float *maxval) {
    compute_ga_gb(compress_select_kernels(), nr, nc, nl, data, compressmode, ga, gb, minval, maxval);
}

}  // namespace v5d_internal

void v5dCompressGrid(int nr, int nc, int nl, int compressmode, const float data[], void *compdata, float ga[],
                     float gb[], float *minval, float *maxval) {
    compress_grid_using(compress_select_kernels(), nr, nc, nl, compressmode, data, compdata, ga, gb, minval, maxval);
}

void v5dDecompressGrid(int nr, int nc, int nl, int compressmode, const void *compdata, const float ga[],
                       const float gb[], float data[]) {
    decompress_grid_using(compress_select_kernels(), nr, nc, nl, compressmode, compdata, ga, gb, data);
}

int v5dSizeofGrid(const v5dstruct *v, int time, int var) {
    (void)time;
    /* var is the caller's to check; only the table bounds are kept. */
    if (var < 0 || var >= MAXVARS) return 0;
    const std::int64_t size = static_cast<std::int64_t>(v->Nr) * v->Nc;
    std::int64_t bytes = 0;
    if (__builtin_mul_overflow(size, static_cast<std::int64_t>(v->Nl[var]) * v->CompressMode, &bytes) ||
        bytes > INT32_MAX || bytes < INT32_MIN)
        return 0;
    return static_cast<int>(bytes);
}
