// Grid compression: the worked examples, the choices for values the rules
// leave open, the mode check, and a bit-for-bit comparison of the fast loops
// with a plain in-order reference of the rules on random grids.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "compress_kernels.h"
#include "compress_model.h"
#include "v5d.h"
#include "v5d_private.h"

using namespace v5d_internal;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// ---- worked examples ------------------------------------------------------

struct Example {
    std::string name;
    int nr, nc, nl, mode;
    std::vector<float> data;
    std::vector<float> ga, gb;
    std::vector<unsigned> codes;  // for modes 1 and 2
    float minval, maxval;
    std::vector<float> expanded;  // empty: not checked
};

std::vector<Example> examples() {
    const float g = static_cast<float>(3.0 / 254.0);
    const float gb1 = static_cast<float>(static_cast<double>(g) * 846.0);
    const std::vector<float> fives(6, 5.0f);
    const float below = std::nextafter(1.0e30f, 0.0f);
    const float below_step = static_cast<float>(static_cast<double>(below) / 254.0);
    // clang-format off
    std::vector<Example> t = {
        {"one level mode 1", 2, 2, 1, 1, {0, 127, 254, 1.0e30f}, {1}, {0}, {0, 127, 254, 255},
         0, 254, {1.0e-6f, 127, 254, MISSING}},
        {"two levels share one scale", 2, 2, 2, 1, {0, 1, 2, 3, 10, 10.5f, 11, 1.0e30f}, {g, g},
         {0, gb1}, {0, 85, 169, 254, 1, 43, 85, 255}, 0, 11, {}},
        {"constant mode 1", 3, 1, 2, 1, fives, {5, 5}, {0, 0}, {1, 1, 1, 1, 1, 1}, 5, 5, fives},
        {"constant mode 2", 3, 1, 2, 2, fives, {5, 5}, {0, 0}, {1, 1, 1, 1, 1, 1}, 5, 5, fives},
        {"constant mode 4", 3, 1, 2, 4, fives, {5, 5}, {0, 0}, {}, 5, 5, fives},
        {"two constant levels", 2, 1, 2, 1, {5, 5, 7, 7}, {5, 7}, {0, 0}, {1, 1, 1, 1}, 5, 7,
         {5, 5, 7, 7}},
        {"all missing mode 1", 2, 1, 2, 1, {1.0e30f, 2.0e30f, inf, 1.0e35f}, {1.0e30f, 1.0e30f},
         {0, 0}, {255, 255, 255, 255}, 1.0e30f, -1.0e30f, {MISSING, MISSING, MISSING, MISSING}},
        {"all missing mode 2", 2, 1, 2, 2, {1.0e30f, 2.0e30f, inf, 1.0e35f}, {1.0e30f, 1.0e30f},
         {0, 0}, {65535, 65535, 65535, 65535}, 1.0e30f, -1.0e30f,
         {MISSING, MISSING, MISSING, MISSING}},
        {"all zeros", 2, 2, 1, 1, {0, 0, 0, 0}, {0}, {0}, {0, 0, 0, 0}, 0, 0, {0, 0, 0, 0}},
        {"just below the missing threshold", 2, 1, 1, 1, {0, below}, {below_step}, {0}, {0, 254},
         0, below, {}},
        // Zero spread with an empty level: one grid value is every level's
        // scale, empty levels included; two values leave the empty level 1.0e30.
        {"constant and empty levels", 2, 1, 2, 1, {5, 5, 1.0e30f, 1.0e30f}, {5, 5}, {0, 0},
         {1, 1, 255, 255}, 5, 5, {5, 5, MISSING, MISSING}},
        {"two constants and an empty level", 2, 1, 3, 1, {5, 5, 7, 7, 1.0e30f, 1.0e30f},
         {5, 7, 1.0e30f}, {0, 0, 0}, {1, 1, 1, 1, 255, 255}, 5, 7,
         {5, 5, 7, 7, MISSING, MISSING}},
        // A rounded code equal to the missing code is stored one below it.
        {"code 255 becomes 254", 2, 1, 2, 1, {0, 254, 0.75f, 254.75f}, {1, 1}, {0, 0},
         {0, 254, 1, 254}, 0, 254.75f, {}},
        {"code 65535 becomes 65534", 2, 1, 2, 2, {0, 65534, 0.75f, 65534.75f}, {1, 1}, {0, 0},
         {0, 65534, 1, 65534}, 0, 65534.75f, {}},
        // A spread too small for a single-precision scale: ga 0, packed with r = 1.
        {"scale rounds to zero", 2, 1, 1, 1, {0, 1.0e-45f}, {0}, {0}, {0, 0}, 0, 1.0e-45f, {0, 0}},
    };
    // clang-format on
    return t;
}

TEST(CompressGrid, WorkedExamples) {
    for (const Example &ex : examples()) {
        SCOPED_TRACE(ex.name);
        const std::size_t n = ex.data.size();
        std::vector<unsigned char> packed(n * ex.mode, 0xAA);
        float ga[MAXLEVELS], gb[MAXLEVELS], mn = 0, mx = 0;
        v5dCompressGrid(ex.nr, ex.nc, ex.nl, ex.mode, ex.data.data(), packed.data(), ga, gb, &mn, &mx);
        for (int k = 0; k < ex.nl; k++) {
            EXPECT_EQ(bits(ga[k]), bits(ex.ga[k])) << "ga level " << k << " " << ga[k];
            EXPECT_EQ(bits(gb[k]), bits(ex.gb[k])) << "gb level " << k << " " << gb[k];
        }
        EXPECT_EQ(bits(mn), bits(ex.minval));
        EXPECT_EQ(bits(mx), bits(ex.maxval));
        for (std::size_t i = 0; i < n; i++) {
            if (ex.mode == 1) {
                EXPECT_EQ(packed[i], ex.codes[i]) << "point " << i;
            } else if (ex.mode == 2) {
                std::uint16_t c;
                std::memcpy(&c, &packed[2 * i], 2);
                EXPECT_EQ(c, ex.codes[i]) << "point " << i;
            }
        }
        if (ex.mode == 4) {
            EXPECT_EQ(std::memcmp(packed.data(), ex.data.data(), 4 * n), 0);
        }
        if (!ex.expanded.empty()) {
            std::vector<float> out(n, -1.0f);
            v5dDecompressGrid(ex.nr, ex.nc, ex.nl, ex.mode, packed.data(), ga, gb, out.data());
            for (std::size_t i = 0; i < n; i++)
                EXPECT_EQ(bits(out[i]), bits(ex.expanded[i])) << "point " << i << " " << out[i];
        }
    }
    EXPECT_NEAR(static_cast<float>(3.0 / 254.0), 0.011811024f, 1e-9f);
    EXPECT_NEAR(static_cast<float>(static_cast<double>(static_cast<float>(3.0 / 254.0)) * 846.0), 9.992126f, 1e-6f);
}

TEST(CompressGrid, SizeofGrid) {
    v5dstruct v;
    std::memset(&v, 0, sizeof v);
    v.Nr = 10;
    v.Nc = 20;
    v.Nl[3] = 5;
    v.CompressMode = 2;
    EXPECT_EQ(v5dSizeofGrid(&v, 0, 3), 2000);
    EXPECT_EQ(v5dSizeofGrid(&v, 399, 3), 2000);
    EXPECT_EQ(v5dSizeofGrid(&v, -7, 3), 2000);
    // Outside the table, or too large for the result: 0 rather than a wild read or a wrap.
    EXPECT_EQ(v5dSizeofGrid(&v, 0, MAXVARS), 0);
    EXPECT_EQ(v5dSizeofGrid(&v, 0, -1), 0);
    v.Nr = v.Nc = 100000;
    EXPECT_EQ(v5dSizeofGrid(&v, 0, 3), 0);
}

// Values the rules leave open: NaN, codes outside the range, bias steps
// outside the 32-bit range.
TEST(CompressGrid, OpenCasesAreFixed) {
    float ga[MAXLEVELS], gb[MAXLEVELS], mn, mx;
    {  // NaN: no part in the extremes, packed as missing; kept in mode 4.
        const float d[4] = {nan, 1, 3, nan};
        unsigned char c1[4];
        v5dCompressGrid(2, 2, 1, 1, d, c1, ga, gb, &mn, &mx);
        EXPECT_EQ(mn, 1);
        EXPECT_EQ(mx, 3);
        EXPECT_EQ(c1[0], 255);
        EXPECT_EQ(c1[1], 0);
        EXPECT_EQ(c1[2], 254);
        EXPECT_EQ(c1[3], 255);
        std::uint16_t c2[4];
        v5dCompressGrid(2, 2, 1, 2, d, c2, ga, gb, &mn, &mx);
        EXPECT_EQ(c2[0], 65535);
        EXPECT_EQ(c2[2], 65534);
        float c4[4];
        v5dCompressGrid(2, 2, 1, 4, d, c4, ga, gb, &mn, &mx);
        EXPECT_TRUE(std::isnan(c4[0]) && std::isnan(c4[3]));
    }
    {  // A constant level far below a varying one: its step count saturates,
        // the codes of the other level clamp to 254 instead of wrapping.
        const float d[4] = {-1.0e20f, -1.0e20f, 0, 1};
        unsigned char c[4];
        v5dCompressGrid(2, 1, 2, 1, d, c, ga, gb, &mn, &mx);
        EXPECT_EQ(bits(ga[1]), bits(static_cast<float>(1.0 / 254)));
        EXPECT_EQ(bits(gb[1]),
                  bits(static_cast<float>(static_cast<double>(-1.0e20f) + static_cast<double>(ga[1]) * 2147483647.0)));
        EXPECT_EQ(c[2], 254);
        EXPECT_EQ(c[3], 254);
    }
    {  // Infinities: -inf is a value, +inf is missing; nothing undefined.
        const float d[4] = {-inf, 0, inf, 2};
        unsigned char c[4];
        v5dCompressGrid(2, 2, 1, 1, d, c, ga, gb, &mn, &mx);
        EXPECT_EQ(mn, -inf);
        EXPECT_EQ(mx, 2);
        EXPECT_EQ(c[2], 255);
        EXPECT_NE(c[0], 255);
    }
    {  // A bad mode with zero spread: no check; the 4-byte values are copied
        // only when the caller's buffer of nr*nc*nl*mode bytes holds them.
        const float d[2] = {5, 5};
        unsigned char small[6];
        std::memset(small, 0xAA, sizeof small);
        v5dCompressGrid(2, 1, 1, 3, d, small, ga, gb, &mn, &mx);
        EXPECT_EQ(ga[0], 5);
        for (unsigned char b : small) EXPECT_EQ(b, 0xAA);
        float out[2];
        v5dDecompressGrid(2, 1, 1, 3, small, ga, gb, out);
        EXPECT_EQ(out[0], MISSING);
        EXPECT_EQ(out[1], MISSING);
        float big[4];
        v5dCompressGrid(2, 1, 1, 8, d, big, ga, gb, &mn, &mx);
        EXPECT_EQ(big[0], 5);
        EXPECT_EQ(big[1], 5);
    }
    {  // More levels than MAXLEVELS: the callers' arrays are the only storage.
        std::vector<float> d(2 * (MAXLEVELS + 20));
        for (std::size_t i = 0; i < d.size(); i++) d[i] = static_cast<float>(i % 7);
        std::vector<float> a(MAXLEVELS + 20), b(MAXLEVELS + 20);
        std::vector<unsigned char> c(d.size());
        v5dCompressGrid(2, 1, MAXLEVELS + 20, 1, d.data(), c.data(), a.data(), b.data(), &mn, &mx);
        EXPECT_EQ(mn, 0);
        EXPECT_EQ(mx, 6);
    }
}

// The bias is g * n rounded to double, plus the grid minimum rounded to
// double, then to single: here one fused rounding would give 0x1.0867fap+0.
TEST(CompressGrid, BiasRoundsProductThenSum) {
    const float d[4] = {-0x1p21f, -0x1p21f, 0x1.08a7fap+0f, 0x1.87a86ap+0f};
    float ga[2], gb[2], mn, mx;
    unsigned char c[4];
    v5dCompressGrid(2, 1, 2, 1, d, c, ga, gb, &mn, &mx);
    EXPECT_EQ(bits(ga[1]), bits(0x1.0000e2p-9f));
    EXPECT_EQ(bits(gb[1]), bits(0x1.0867f8p+0f));
}

TEST(CompressGridDeathTest, OtherModeWithSpreadAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const float d[4] = {0, 1, 2, 3};
    float ga[1], gb[1], mn, mx;
    EXPECT_DEATH(compute_ga_gb(2, 2, 1, d, 3, ga, gb, &mn, &mx),
                 ": v5d:727: compute_ga_gb: Assertion `compressmode==4' failed\\.");
    EXPECT_EXIT(compute_ga_gb(2, 2, 1, d, 0, ga, gb, &mn, &mx), testing::KilledBySignal(SIGABRT), "compute_ga_gb");
    // Zero spread: no check.
    const float c[4] = {2, 2, 2, 2};
    compute_ga_gb(2, 2, 1, c, 3, ga, gb, &mn, &mx);
    EXPECT_EQ(ga[0], 2);
}

// ---- the choice of loops ------------------------------------------------------

// The public operations use one table, chosen once: the scalar one when the
// environment asks for it (ctest runs these tests both ways), else the
// fastest this processor runs.
TEST(CompressKernels, ChosenOnceByProcessorAndEnvironment) {
    const char *scalar = std::getenv(kScalarKernelsVariable);
    const bool forced = scalar != nullptr && *scalar != '\0' && std::string(scalar) != "0";
    const compress_kernels *fast = compress_avx2_kernels();
    const compress_kernels *want = forced || fast == nullptr ? &compress_scalar_kernels : fast;
    EXPECT_EQ(&compress_select_kernels(), want) << compress_select_kernels().name;
    // Changing the environment later changes nothing.
    setenv(kScalarKernelsVariable, forced ? "0" : "1", 1);
    EXPECT_EQ(&compress_select_kernels(), want);
    if (scalar != nullptr)
        setenv(kScalarKernelsVariable, scalar, 1);
    else
        unsetenv(kScalarKernelsVariable);
}

// ---- random grids -----------------------------------------------------------

struct Grid {
    int nr, nc, nl;
    std::vector<float> data;
};

// Levels of many kinds: plain random, constant, empty, with missing points
// and NaN, on a halfway lattice, signed zeros, extreme magnitudes.
Grid random_grid(std::mt19937 &rng, int nr, int nc, int nl, int mode) {
    Grid g{nr, nc, nl, {}};
    const std::size_t plane = static_cast<std::size_t>(nr) * nc;
    g.data.resize(plane * nl);
    std::uniform_real_distribution<double> u(0, 1);
    // The halfway lattice: spread steps * 0.25 gives g = 0.25 exactly, and
    // values on eighths give x exactly halfway between integers.
    const double steps = mode == 2 ? 65534 : 254;
    const double grid_kind = u(rng);
    const bool halfway_grid = grid_kind<0.25, zeros_grid = grid_kind> 0.85;
    const int grid_zero_set = static_cast<int>(u(rng) * 3);
    for (int k = 0; k < nl; k++) {
        const int kind = halfway_grid ? 8 : zeros_grid ? 5 : static_cast<int>(u(rng) * 8);
        const double lo = (u(rng) - 0.5) * std::pow(10.0, static_cast<int>(u(rng) * 8) - 3);
        const double span = u(rng) * std::pow(10.0, static_cast<int>(u(rng) * 8) - 4);
        const float constant = static_cast<float>(lo);
        const int zero_set = zeros_grid ? grid_zero_set : static_cast<int>(u(rng) * 3);
        for (std::size_t i = 0; i < plane; i++) {
            float v = static_cast<float>(lo + span * u(rng));
            switch (kind) {
            case 1: v = constant; break;
            case 2: v = u(rng) < 0.5 ? 1.0e30f : static_cast<float>(1.0e30 * (1 + 1e6 * u(rng))); break;
            case 3:
                if (u(rng) < 0.2) v = 1.0e30f;
                break;
            case 4:
                if (u(rng) < 0.1)
                    v = nan;
                else if (u(rng) < 0.1)
                    v = 1.0e32f;
                break;
            case 5: {  // zero extremes of either sign, within and across levels
                static const float zeros[3][4] = {
                    {0.0f, -0.0f, 1.0f, 2.5f}, {0.0f, -0.0f, -1.0f, -2.5f}, {0.0f, -0.0f, 1.0f, -3.0f}};
                v = zeros[zero_set][static_cast<int>(u(rng) * 4)];
                break;
            }
            case 6: {
                static const float odd[] = {inf,      -inf,           1.0e-40f, -1.0e-40f, 3.0e38f,
                                            -3.0e38f, 9.99999944e29f, -1.0e30f, -2.0e30f};
                if (u(rng) < 0.3) v = odd[static_cast<int>(u(rng) * 9)];
                break;
            }
            case 8: {
                const int j = static_cast<int>(u(rng) * steps * 2);
                v = static_cast<float>(j * 0.125);
                if (i == 0) v = 0;
                if (i == 1) v = static_cast<float>(steps * 0.25);
                break;
            }
            default: break;
            }
            g.data[k * plane + i] = v;
        }
    }
    return g;
}

std::string where(const Grid &g, int mode) {
    return std::to_string(g.nr) + "x" + std::to_string(g.nc) + "x" + std::to_string(g.nl) + " mode " +
           std::to_string(mode);
}

bool same_bits(const std::vector<float> &a, const float *b, std::size_t n) {
    return n == a.size() && std::memcmp(a.data(), b, n * sizeof(float)) == 0;
}

// Every loop table this processor runs, and the public operations.
std::vector<const compress_kernels *> tables() {
    std::vector<const compress_kernels *> t = {&compress_scalar_kernels};
    if (const compress_kernels *fast = compress_avx2_kernels()) t.push_back(fast);
    return t;
}

TEST(CompressGrid, FastLoopsMatchReference) {
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> dim(1, 41), lev(1, 5);
    const int fixed[][3] = {{1, 1, 1},  {1, 7, 1},  {3, 5, 2},  {4, 4, 1},   {8, 2, 1},
                            {16, 1, 3}, {17, 1, 2}, {33, 3, 1}, {32, 32, 2}, {400, 3, 1}};
    for (int mode : {1, 2, 4}) {
        std::vector<Grid> grids;
        for (auto &f : fixed) grids.push_back(random_grid(rng, f[0], f[1], f[2], mode));
        for (int t = 0; t < 150; t++) grids.push_back(random_grid(rng, dim(rng), dim(rng), lev(rng), mode));
        for (const Grid &g : grids) {
            SCOPED_TRACE(where(g, mode));
            const CompressModel want = model_compress(g.nr, g.nc, g.nl, mode, g.data);
            const std::vector<float> want_out =
                model_expand(g.nr, g.nc, g.nl, mode, want.packed.data(), want.ga.data(), want.gb.data());
            for (const compress_kernels *k : tables()) {
                SCOPED_TRACE(k->name);
                std::vector<unsigned char> packed(want.packed.size(), 0xCC);
                std::vector<float> ga(g.nl), gb(g.nl), out(g.data.size());
                float mn, mx;
                compress_grid_using(*k, g.nr, g.nc, g.nl, mode, g.data.data(), packed.data(), ga.data(), gb.data(), &mn,
                                    &mx);
                ASSERT_TRUE(same_bits(want.ga, ga.data(), g.nl));
                ASSERT_TRUE(same_bits(want.gb, gb.data(), g.nl));
                ASSERT_EQ(bits(mn), bits(want.mn));
                ASSERT_EQ(bits(mx), bits(want.mx));
                ASSERT_TRUE(packed == want.packed);
                decompress_grid_using(*k, g.nr, g.nc, g.nl, mode, packed.data(), ga.data(), gb.data(), out.data());
                ASSERT_TRUE(same_bits(want_out, out.data(), out.size()));
            }
            // The public operations take one of the tables above.
            std::vector<unsigned char> packed(want.packed.size());
            std::vector<float> ga(g.nl), gb(g.nl), out(g.data.size());
            float mn, mx;
            v5dCompressGrid(g.nr, g.nc, g.nl, mode, g.data.data(), packed.data(), ga.data(), gb.data(), &mn, &mx);
            ASSERT_TRUE(packed == want.packed);
            v5dDecompressGrid(g.nr, g.nc, g.nl, mode, packed.data(), ga.data(), gb.data(), out.data());
            ASSERT_TRUE(same_bits(want_out, out.data(), out.size()));
        }
    }
}

// Expansion of every code with scales and biases around the near-zero test:
// d from -255 to 1, f around e, tiny and non-positive scales, NaN.
TEST(CompressGrid, ExpansionMatchesReference) {
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> u(0, 1);
    const int nr = 37, nc = 29;  // 1073 points: every 1-byte code, tails of every width
    const std::size_t plane = static_cast<std::size_t>(nr) * nc;
    std::vector<std::uint8_t> c1(plane);
    std::vector<std::uint16_t> c2(plane);
    for (std::size_t i = 0; i < plane; i++) {
        c1[i] = static_cast<std::uint8_t>(i % 256);
        c2[i] = i < 2 ? static_cast<std::uint16_t>(65534 + i) : static_cast<std::uint16_t>(u(rng) * 65536);
    }
    // Scales and biases at the edges of the near-zero test: d = -254 and 0,
    // f equal to e (power-of-two scale, so that gb / ga is exact), the scale
    // threshold 1.0e-10 (compared in double: 1.0e-10f lies above it).
    const float e_half = static_cast<float>(0.5 * 1.0e-6);
    const float edges[][2] = {{1, -254},
                              {1, -255},
                              {1, 0},
                              {1, 1},
                              {0.5f, e_half * 0.5f},
                              {0.5f, -e_half * 0.5f},
                              {1.0e-10f, 0},
                              {9.9e-11f, 0},
                              {0.0078125f, -100 * 0.0078125f},
                              {0, 0},
                              {-1, 0}};
    const int n_edges = static_cast<int>(std::size(edges));
    for (int t = 0; t < 400 + n_edges; t++) {
        float ga = static_cast<float>(std::pow(10.0, u(rng) * 12 - 9));
        const double d = std::floor(u(rng) * 257) - 255;
        const double f = t % 3 == 0 ? 0 : std::pow(10.0, -u(rng) * 9);
        float gb = static_cast<float>((d + f) * ga);
        if (t % 17 == 0) ga = 0;
        if (t % 19 == 0) ga = -ga;
        if (t % 23 == 0) ga = 1.0e-10f;
        if (t % 29 == 0) gb = nan;
        if (t % 31 == 0) gb = -0.0f;
        if (t >= 400) {
            ga = edges[t - 400][0];
            gb = edges[t - 400][1];
        }
        SCOPED_TRACE("ga " + std::to_string(ga) + " gb " + std::to_string(gb));
        for (int mode : {1, 2}) {
            const unsigned char *packed = mode == 1 ? c1.data() : reinterpret_cast<const unsigned char *>(c2.data());
            const std::vector<float> want = model_expand(nr, nc, 1, mode, packed, &ga, &gb);
            for (const compress_kernels *k : tables()) {
                std::vector<float> out(plane);
                decompress_grid_using(*k, nr, nc, 1, mode, packed, &ga, &gb, out.data());
                ASSERT_TRUE(same_bits(want, out.data(), plane)) << k->name << " mode " << mode;
            }
        }
    }
}

// The first zero met decides the sign of a zero extreme, wherever the vector
// lanes put the zeros.
TEST(CompressGrid, SignOfZeroExtremeIsTheFirstMet) {
    for (const compress_kernels *k : tables()) {
        SCOPED_TRACE(k->name);
        for (std::size_t first = 0; first < 40; first++) {
            for (float lead : {0.0f, -0.0f}) {
                std::vector<float> d(40, 5.0f);
                d[first] = lead;
                for (std::size_t i = first + 1; i < d.size(); i += 3) d[i] = -lead;
                float mn, mx;
                k->level_extremes(d.data(), d.size(), &mn, &mx);
                EXPECT_EQ(bits(mn), bits(lead)) << first;
                std::vector<float> neg(d.size());
                for (std::size_t i = 0; i < d.size(); i++) neg[i] = d[i] == 0 ? d[i] : -d[i];
                k->level_extremes(neg.data(), neg.size(), &mn, &mx);
                EXPECT_EQ(bits(mx), bits(lead)) << first;
            }
        }
    }
}

}  // namespace
