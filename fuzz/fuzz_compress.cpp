// Grid compression with every table of loops: the scalar one, the AVX2 one
// (when this processor has it) and the one the public operations choose.
// Every table must give the same bits for ga, gb, the extremes, the codes,
// and for the grids expanded from each packed result with each table.  The
// results must also be those of the model of the rules that the unit tests
// use (tests/unit/compress_model.h): the extremes, ga, gb and every packed
// byte bit for bit, and every expanded value (with ga and gb taken from the
// input, a NaN is compared as NaN only).  Any fault traps.
//
// Input: four header bytes, then values.
//   [0] rows 1 + b % 40      [1] columns 1 + b % 40
//   [2] bits 0-2: levels 1..8; bits 3-4: mode 1, 2, 4 (3 is 1);
//       bit 5: also expand the codes with ga and gb taken from the values
//   [3] one bit per level: the level is made constant (its non-missing
//       values all become its first non-missing value)
// Each value starts with a selector byte s:
//   s < 48          a value of the table below (thresholds, NaNs, ...)
//   48 <= s < 64    a halfway point between two codes of its level (one
//                   more byte, two in mode 2: which codes), (s - 48) % 3
//                   picks the point itself or the float below or above it
//   64 <= s < 128   (s - 64) / 2 - 4: small halves -4, -3.5, ..., 27.5
//   128 <= s        the next four bytes are the float's bits
// When the input runs out the values read so far repeat.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "fuzz_entry.h"
#include "../tests/unit/compress_model.h"
#include "compress_kernels.h"
#include "v5d.h"
#include "v5d_private.h"

using namespace v5d_internal;

namespace {

constexpr int max_rows = 40, max_cols = 40, max_levels = 8;
constexpr std::size_t max_points = std::size_t{max_rows} * max_cols * max_levels;

std::uint32_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }
float from_bits(std::uint32_t b) { return std::bit_cast<float>(b); }

[[noreturn]] void Fault(const char *what, long index, double expected, double got, std::uint32_t expected_bits,
                        std::uint32_t got_bits) {
    std::fprintf(stderr, "compress fault: %s at %ld: expected %.9g (0x%08x), got %.9g (0x%08x)\n", what, index,
                 expected, expected_bits, got, got_bits);
    __builtin_trap();
}

void same_float(const char *what, long index, float expected, float got) {
    if (Bits(expected) != Bits(got)) Fault(what, index, expected, got, Bits(expected), Bits(got));
}

// Equal bits, or both NaN: the rules fix no NaN payload.
void same_value(const char *what, long index, float expected, float got) {
    if (Bits(expected) != Bits(got) && !(expected != expected && got != got))
        Fault(what, index, expected, got, Bits(expected), Bits(got));
}

const float table_values[48] = {
    0.0f,
    -0.0f,
    1.0e30f,                       // the smallest missing value
    from_bits(Bits(1.0e30f) - 1),  // the largest that is not
    from_bits(Bits(1.0e30f) + 1),
    std::numeric_limits<float>::max(),
    std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(),
    from_bits(0x7fc00000u),
    from_bits(0xffc00000u),  // quiet NaNs
    from_bits(0x7f800001u),
    from_bits(0x7fffffffu),  // signalling, full payload
    from_bits(0x00000001u),
    from_bits(0x80000001u),  // smallest subnormals
    from_bits(0x007fffffu),  // largest subnormal
    std::numeric_limits<float>::min(),
    -std::numeric_limits<float>::max(),
    -1.0e30f,
    from_bits(Bits(-1.0e30f) - 1),
    from_bits(Bits(-1.0e30f) + 1),
    1.0f,
    -1.0f,
    0.5f,
    254.0f,
    254.5f,
    253.5f,
    127.5f,
    255.0f,
    65534.0f,
    65534.5f,
    65535.0f,
    32767.5f,
    1.0e-10f,
    2.54e-8f,
    6.5534e-6f,  // spreads with a scale near 1e-10
    1.0e-6f,
    5.0e29f,
    -5.0e29f,
    5.0f,
    7.0f,
    0.1f,
    -0.1f,
    100.0f,
    -254.0f,
    16777216.0f,
    1.0e29f,
    -1.0e29f,
    1.0e-38f,
};

struct Grid {
    int nr = 0, nc = 0, nl = 0, mode = 0;
    bool raw_expand = false;
    std::vector<float> values;
};

struct Halfway {
    unsigned code;
    int variant;  // 0: the halfway point, 1: the float below, 2: above
};

// Reads the grid from the input; the halfway points are placed afterwards,
// from the scale and bias of the grid without them.
Grid Decode(const std::uint8_t *data, std::size_t size) {
    Grid g;
    g.nr = 1 + data[0] % max_rows;
    g.nc = 1 + data[1] % max_cols;
    g.nl = 1 + (data[2] & 7);
    static const int modes[4] = {1, 2, 4, 1};
    g.mode = modes[(data[2] >> 3) & 3];
    g.raw_expand = (data[2] & 0x20) != 0;
    const unsigned constant_levels = data[3];

    const std::size_t plane = static_cast<std::size_t>(g.nr) * static_cast<std::size_t>(g.nc);
    const std::size_t points = plane * static_cast<std::size_t>(g.nl);
    g.values.reserve(points);
    std::vector<Halfway> halfway;  // the halfway selectors met
    std::vector<int> halfway_at;   // per point: one of them, or -1
    std::size_t p = 4;
    while (g.values.size() < points && p < size) {
        const unsigned s = data[p++];
        halfway_at.push_back(-1);
        if (s < 48) {
            g.values.push_back(table_values[s]);
        } else if (s < 64) {
            unsigned code = p < size ? data[p++] : 0;
            if (g.mode == 2) code = code << 8 | (p < size ? data[p++] : 0);
            halfway_at.back() = static_cast<int>(halfway.size());
            halfway.push_back({code, static_cast<int>(s - 48) % 3});
            g.values.push_back(1.0e30f);  // no part in the extremes for now
        } else if (s < 128) {
            g.values.push_back(static_cast<float>(s - 64) / 2.0f - 4.0f);
        } else {
            std::uint32_t b = 0;
            for (int i = 0; i < 4; i++) b = b << 8 | (p < size ? data[p++] : 0);
            g.values.push_back(from_bits(b));
        }
    }
    if (g.values.empty()) {
        g.values.push_back(0.0f);
        halfway_at.push_back(-1);
    }
    for (std::size_t read = g.values.size(), i = read; i < points; i++) {
        g.values.push_back(g.values[i % read]);
        halfway_at.push_back(halfway_at[i % read]);
    }

    for (int lev = 0; lev < g.nl; lev++) {
        if (!(constant_levels >> lev & 1)) continue;
        float *level = g.values.data() + static_cast<std::size_t>(lev) * plane;
        const float *first = nullptr;
        for (std::size_t i = 0; i < plane && !first; i++)
            if (!model_is_missing(level[i]) && level[i] == level[i]) first = &level[i];
        if (!first) continue;
        const float c = *first;
        for (std::size_t i = 0; i < plane; i++)
            if (!model_is_missing(level[i]) && level[i] == level[i]) level[i] = c;
    }

    if (halfway.empty()) return g;
    float ga[MAXLEVELS], gb[MAXLEVELS], mn, mx;
    compute_ga_gb(compress_scalar_kernels, g.nr, g.nc, g.nl, g.values.data(), g.mode, ga, gb, &mn, &mx);
    float lmin[MAXLEVELS], lmax[MAXLEVELS];
    for (int lev = 0; lev < g.nl; lev++)
        scalar_level_extremes(g.values.data() + static_cast<std::size_t>(lev) * plane, plane, &lmin[lev], &lmax[lev]);
    for (std::size_t i = 0; i < points; i++) {
        if (halfway_at[i] < 0) continue;
        const Halfway &h = halfway[static_cast<std::size_t>(halfway_at[i])];
        const std::size_t lev = i / plane;
        float v = lmin[lev] <= lmax[lev] ? lmin[lev] : 0.0f;
        if (g.mode != 4 && ga[lev] != 0.0f && std::isfinite(ga[lev]) && std::isfinite(gb[lev])) {
            const double r = static_cast<float>(1.0 / static_cast<double>(ga[lev]));
            float t = static_cast<float>(static_cast<double>(gb[lev]) + (h.code + 0.5) / r);
            if (h.variant == 1) t = std::nextafter(t, -std::numeric_limits<float>::infinity());
            if (h.variant == 2) t = std::nextafter(t, std::numeric_limits<float>::infinity());
            // Inside the level's range the scale and bias stay as they are.
            if (t >= lmin[lev] && t <= lmax[lev]) v = t;
        }
        g.values[i] = v;
    }
    return g;
}

struct Packed {
    float ga[MAXLEVELS], gb[MAXLEVELS], minval, maxval;
    std::vector<std::uint8_t> codes;
};

// Compresses with one table into buffers filled with a pattern of its own,
// so that a byte left unwritten shows as a difference.
Packed Compress(const compress_kernels *k, const Grid &g, std::uint8_t fill) {
    Packed r;
    std::memset(&r.ga, fill, sizeof r.ga);
    std::memset(&r.gb, fill, sizeof r.gb);
    std::memset(&r.minval, fill, sizeof r.minval);
    std::memset(&r.maxval, fill, sizeof r.maxval);
    r.codes.assign(g.values.size() * static_cast<std::size_t>(g.mode), fill);
    if (k)
        compress_grid_using(*k, g.nr, g.nc, g.nl, g.mode, g.values.data(), r.codes.data(), r.ga, r.gb, &r.minval,
                            &r.maxval);
    else
        v5dCompressGrid(g.nr, g.nc, g.nl, g.mode, g.values.data(), r.codes.data(), r.ga, r.gb, &r.minval, &r.maxval);
    return r;
}

std::vector<float> Expand(const compress_kernels *k, const Grid &g, const std::uint8_t *codes, const float *ga,
                          const float *gb, std::uint8_t fill) {
    std::vector<float> out(g.values.size());
    std::memset(out.data(), fill, out.size() * sizeof(float));
    if (k)
        decompress_grid_using(*k, g.nr, g.nc, g.nl, g.mode, codes, ga, gb, out.data());
    else
        v5dDecompressGrid(g.nr, g.nc, g.nl, g.mode, codes, ga, gb, out.data());
    return out;
}

void same_packed(const Packed &a, const Packed &b, const Grid &g) {
    for (int lev = 0; lev < g.nl; lev++) {
        same_float("ga differs between tables", lev, a.ga[lev], b.ga[lev]);
        same_float("gb differs between tables", lev, a.gb[lev], b.gb[lev]);
    }
    same_float("grid minimum differs between tables", -1, a.minval, b.minval);
    same_float("grid maximum differs between tables", -1, a.maxval, b.maxval);
    for (std::size_t i = 0; i < a.codes.size(); i++)
        if (a.codes[i] != b.codes[i])
            Fault("packed byte differs between tables", static_cast<long>(i), a.codes[i], b.codes[i], a.codes[i],
                  b.codes[i]);
}

void same_grid(const char *what, const std::vector<float> &a, const std::vector<float> &b) {
    for (std::size_t i = 0; i < a.size(); i++) same_float(what, static_cast<long>(i), a[i], b[i]);
}

// ---- the rules: the model that the unit tests use as well ------------------

void check_packed(const Packed &p, const Grid &g) {
    const CompressModel m = model_compress(g.nr, g.nc, g.nl, g.mode, g.values);
    same_float("grid minimum against the rules", -1, m.mn, p.minval);
    same_float("grid maximum against the rules", -1, m.mx, p.maxval);
    for (int lev = 0; lev < g.nl; lev++) {
        same_float("ga against the rules", lev, m.ga[lev], p.ga[lev]);
        same_float("gb against the rules", lev, m.gb[lev], p.gb[lev]);
    }
    for (std::size_t i = 0; i < p.codes.size(); i++)
        if (p.codes[i] != m.packed[i])
            Fault("packed byte against the rules", static_cast<long>(i), m.packed[i], p.codes[i], m.packed[i],
                  p.codes[i]);
}

// Equal bits, or both NaN where ga and gb may be NaN themselves.
void check_expansion(const char *what, const Grid &g, const std::uint8_t *codes, const float *ga, const float *gb,
                     const std::vector<float> &got) {
    const std::vector<float> want = model_expand(g.nr, g.nc, g.nl, g.mode, codes, ga, gb);
    for (std::size_t i = 0; i < want.size(); i++) same_value(what, static_cast<long>(i), want[i], got[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    const Grid g = Decode(data, size);
    if (g.values.size() > max_points) __builtin_trap();

    // The tables: scalar, AVX2 when this processor has it, and the public
    // operations (null), which choose one of them.
    const compress_kernels *used[3];
    int count = 0;
    used[count++] = &compress_scalar_kernels;
    if (const compress_kernels *avx2 = compress_avx2_kernels()) used[count++] = avx2;
    used[count++] = nullptr;

    Packed packed[3];
    for (int t = 0; t < count; t++) packed[t] = Compress(used[t], g, static_cast<std::uint8_t>(0x5a + 0x33 * t));
    for (int t = 1; t < count; t++) same_packed(packed[0], packed[t], g);

    // The public scale computation as well.
    {
        float ga[MAXLEVELS], gb[MAXLEVELS], mn, mx;
        compute_ga_gb(g.nr, g.nc, g.nl, g.values.data(), g.mode, ga, gb, &mn, &mx);
        for (int lev = 0; lev < g.nl; lev++) {
            same_float("public ga differs", lev, packed[0].ga[lev], ga[lev]);
            same_float("public gb differs", lev, packed[0].gb[lev], gb[lev]);
        }
        same_float("public minimum differs", -1, packed[0].minval, mn);
        same_float("public maximum differs", -1, packed[0].maxval, mx);
    }

    check_packed(packed[0], g);

    // Every packed result expanded with every table.
    std::vector<float> first;
    for (int s = 0; s < count; s++)
        for (int t = 0; t < count; t++) {
            const std::vector<float> out = Expand(used[t], g, packed[s].codes.data(), packed[s].ga, packed[s].gb,
                                                  static_cast<std::uint8_t>(0xa5 + 0x11 * t));
            if (first.empty()) {
                first = out;
                check_expansion("expansion against the rules", g, packed[s].codes.data(), packed[s].ga, packed[s].gb,
                                first);
            } else {
                same_grid("expanded grid differs between tables", first, out);
            }
        }

    // The same codes expanded with any ga and gb: the first 2 * nl values.
    if (g.raw_expand && g.mode != 4) {
        float ga[MAXLEVELS], gb[MAXLEVELS];
        for (int lev = 0; lev < g.nl; lev++) {
            ga[lev] = g.values[(2 * static_cast<std::size_t>(lev)) % g.values.size()];
            gb[lev] = g.values[(2 * static_cast<std::size_t>(lev) + 1) % g.values.size()];
        }
        std::vector<float> ref;
        for (int t = 0; t < count; t++) {
            const std::vector<float> out =
                Expand(used[t], g, packed[0].codes.data(), ga, gb, static_cast<std::uint8_t>(0xc3 + 0x11 * t));
            if (t == 0) {
                ref = out;
                check_expansion("expansion with given ga and gb against the rules", g, packed[0].codes.data(), ga, gb,
                                ref);
            } else {
                // A NaN ga and a NaN gb meet in c * ga + gb: which of the
                // two NaNs comes out is the instruction's choice, so only
                // NaN-ness is compared there.
                for (std::size_t i = 0; i < out.size(); i++)
                    same_value("expansion with given ga and gb differs between tables", static_cast<long>(i), ref[i],
                               out[i]);
            }
        }
    }
    return 0;
}
