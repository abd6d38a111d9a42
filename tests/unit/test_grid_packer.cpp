// The grid packer: from every layout of source (the file's order, rows in
// runs either way up, float64 rows, any strides), with each table of
// loops, the codes, scales, biases and extremes are those of the plain
// in-order reference on the same values in the file's order; level by level
// from several threads the same again; mode 4 as the file's big-endian
// bytes, in place too; codes of mode 2 big-endian.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "compress_kernels.h"
#include "compress_model.h"
#include "grid_packer.h"
#include "v5d.h"

using namespace v5d_internal;

namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Values in the file's order with every kind of special value: missing,
// NaN, both zeros (first one or the other), infinities, subnormals.  With
// `zero_extremes` no value is below zero (or above it, for odd levels'
// sake half the time), so that a zero is an extreme and its sign counts.
std::vector<float> random_values(std::mt19937 &rng, std::size_t n, bool zero_extremes = false) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    static const float specials[] = {nan, 1.0e30f, 2.0e30f, -0.0f, 0.0f, -inf, inf, 1.0e-40f, -1.0e30f, 9.99999944e29f};
    std::vector<float> v(n);
    for (float &x : v) {
        const double p = u(rng);
        x = p < 0.15 ? specials[static_cast<int>(u(rng) * 10)] : static_cast<float>((u(rng) - 0.5) * 400.0);
    }
    if (zero_extremes) {
        const bool below = u(rng) < 0.5;
        for (float &x : v) {
            if (x == 0.0f || x != x) continue;
            x = below ? -std::fabs(x) : std::fabs(x);
            if (u(rng) < 0.2) x = u(rng) < 0.5 ? 0.0f : -0.0f;
        }
    }
    return v;
}

enum class Layout { FileOrder, Rows, RowsUpwards, PaddedRows, DoubleRows, ColumnsStrided };

const char *name(Layout l) {
    switch (l) {
    case Layout::FileOrder: return "file order";
    case Layout::Rows: return "rows";
    case Layout::RowsUpwards: return "rows upwards";
    case Layout::PaddedRows: return "padded rows";
    case Layout::DoubleRows: return "float64 rows";
    case Layout::ColumnsStrided: return "strided";
    }
    return "?";
}

// The values of a grid in the file's order laid out another way, and the
// source that describes them.
struct Laid {
    std::vector<unsigned char> bytes;
    GridSource source;
};

Laid lay_out(const std::vector<float> &file, int nr, int nc, int nl, Layout layout) {
    Laid l;
    const auto at = [&](int k, int r, int c) { return file[(static_cast<std::size_t>(k) * nc + c) * nr + r]; };
    const std::ptrdiff_t value = layout == Layout::DoubleRows ? 8 : 4;
    std::ptrdiff_t sk = 0, sr = 0, sc = 0, origin = 0;
    switch (layout) {
    case Layout::FileOrder: sr = 4, sc = 4 * nr, sk = 4 * nr * nc; break;
    case Layout::Rows:
    case Layout::DoubleRows: sc = value, sr = value * nc, sk = value * nr * nc; break;
    case Layout::RowsUpwards: sc = 4, sr = -4 * nc, sk = 4 * nr * nc, origin = 4 * nc * (nr - 1); break;
    case Layout::PaddedRows: sc = 4, sr = 4 * (nc + 3), sk = 4 * (nc + 3) * nr; break;
    case Layout::ColumnsStrided: sc = 4 * 2 * nr, sr = 8, sk = 4 * 2 * nr * nc; break;
    }
    l.bytes.assign(static_cast<std::size_t>(sk) * nl + 16, 0xEE);
    for (int k = 0; k < nl; ++k)
        for (int r = 0; r < nr; ++r)
            for (int c = 0; c < nc; ++c) {
                unsigned char *p = l.bytes.data() + origin + k * sk + r * sr + c * sc;
                if (layout == Layout::DoubleRows) {
                    const double d = at(k, r, c);
                    std::memcpy(p, &d, 8);
                } else {
                    const float f = at(k, r, c);
                    std::memcpy(p, &f, 4);
                }
            }
    l.source.base = l.bytes.data() + origin;
    l.source.level_stride = sk;
    l.source.row_stride = sr;
    l.source.column_stride = sc;
    l.source.type = layout == Layout::DoubleRows ? SourceType::Float64 : SourceType::Float32;
    return l;
}

std::vector<const compress_kernels *> tables() {
    std::vector<const compress_kernels *> t = {&compress_scalar_kernels};
    if (const compress_kernels *fast = compress_avx2_kernels()) t.push_back(fast);
    return t;
}

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// What the packer must give: the reference on the values in the file's
// order, marked as the source asks (float64 always), the codes of modes 2
// and 4 as big-endian bytes.
CompressModel expected(std::vector<float> file, int nr, int nc, int nl, int mode, bool mark) {
    if (mark)
        for (float &x : file) x = x < 1.0e30f ? x : MISSING;
    CompressModel want = model_compress(nr, nc, nl, mode, file);
    if (mode == 2 || mode == 4)
        for (std::size_t i = 0; i + mode <= want.packed.size(); i += static_cast<std::size_t>(mode))
            std::reverse(want.packed.begin() + static_cast<std::ptrdiff_t>(i),
                         want.packed.begin() + static_cast<std::ptrdiff_t>(i) + mode);
    return want;
}

void expect_same(const CompressModel &want, const std::vector<float> &ga, const std::vector<float> &gb, float mn,
                 float mx, const std::vector<unsigned char> &codes) {
    for (std::size_t k = 0; k < ga.size(); ++k) {
        ASSERT_EQ(bits(ga[k]), bits(want.ga[k])) << "scale of level " << k;
        ASSERT_EQ(bits(gb[k]), bits(want.gb[k])) << "bias of level " << k;
    }
    ASSERT_EQ(bits(mn), bits(want.mn));
    ASSERT_EQ(bits(mx), bits(want.mx));
    ASSERT_TRUE(codes == want.packed);
}

TEST(GridPacker, EveryLayoutPacksAsTheReference) {
    std::mt19937 rng(16);
    std::uniform_int_distribution<int> dim(1, 37), lev(1, 4);
    const int fixed[][3] = {{1, 1, 1}, {4, 4, 2}, {8, 8, 1}, {9, 17, 2}, {16, 33, 3}, {64, 40, 1}};
    std::vector<std::array<int, 3>> shapes;
    for (auto &f : fixed) shapes.push_back({f[0], f[1], f[2]});
    for (int t = 0; t < 40; ++t) shapes.push_back({dim(rng), dim(rng), lev(rng)});
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const auto [nr, nc, nl] = shapes[i];
        const std::vector<float> file = random_values(rng, static_cast<std::size_t>(nr) * nc * nl, i % 2 == 1);
        for (Layout layout : {Layout::FileOrder, Layout::Rows, Layout::RowsUpwards, Layout::PaddedRows,
                              Layout::DoubleRows, Layout::ColumnsStrided})
            for (bool mark : {false, true})
                for (int mode : {1, 2, 4})
                    for (const compress_kernels *k : tables()) {
                        SCOPED_TRACE(std::to_string(nr) + "x" + std::to_string(nc) + "x" + std::to_string(nl) + " " +
                                     name(layout) + (mark ? " marked" : "") + " mode " + std::to_string(mode) + " " +
                                     k->name);
                        Laid laid = lay_out(file, nr, nc, nl, layout);
                        laid.source.mark_missing = mark;
                        const GridPacker packer(nr, nc, nl, mode, laid.source, CodeOrder::File, *k);
                        const CompressModel want =
                            expected(file, nr, nc, nl, mode, mark || layout == Layout::DoubleRows);
                        std::vector<unsigned char> scratch(packer.scratch_bytes() + 1);
                        std::vector<unsigned char> codes(packer.code_bytes(), 0xCC);
                        std::vector<float> ga(nl), gb(nl);
                        float mn = 0, mx = 0;
                        packer.pack(ga.data(), gb.data(), &mn, &mx, codes.data(), scratch.data());
                        expect_same(want, ga, gb, mn, mx, codes);
                    }
    }
}

// The converter's and the Python writer's way: levels on several threads,
// each with its own scratch area; and mode 4 over the values themselves.
TEST(GridPacker, LevelByLevelOnThreadsAndInPlace) {
    std::mt19937 rng(1600);
    const int nr = 45, nc = 38, nl = 12;
    const std::vector<float> file = random_values(rng, static_cast<std::size_t>(nr) * nc * nl);
    for (Layout layout : {Layout::FileOrder, Layout::Rows, Layout::DoubleRows, Layout::ColumnsStrided})
        for (int mode : {1, 2, 4}) {
            SCOPED_TRACE(std::string(name(layout)) + " mode " + std::to_string(mode));
            const Laid laid = lay_out(file, nr, nc, nl, layout);
            const GridPacker packer(nr, nc, nl, mode, laid.source);
            const int threads = 4;
            std::vector<std::vector<unsigned char>> scratch(threads,
                                                            std::vector<unsigned char>(packer.scratch_bytes()));
            std::vector<float> ga(nl), gb(nl);
            std::vector<unsigned char> codes(packer.code_bytes());
            const auto on_threads = [&](auto level_work) {
                std::vector<std::thread> pool;
                for (int t = 0; t < threads; ++t)
                    pool.emplace_back([&, t] {
                        for (int k = t; k < nl; k += threads) level_work(k, scratch[t].data());
                    });
                for (std::thread &th : pool) th.join();
            };
            on_threads([&](int k, void *s) { packer.level_extremes(k, &ga[k], &gb[k], s); });
            float mn = 0, mx = 0;
            packer.scales_from_extremes(ga.data(), gb.data(), &mn, &mx);
            on_threads([&](int k, void *s) {
                packer.pack_level(k, ga[k], gb[k], codes.data() + packer.level_code_bytes() * k, s);
            });
            expect_same(expected(file, nr, nc, nl, mode, layout == Layout::DoubleRows), ga, gb, mn, mx, codes);
        }
    // Mode 4 over the values where they lie, as the converter packs.
    std::vector<float> grid = file;
    const GridPacker packer(nr, nc, nl, 4, file_order_source(grid.data(), nr, nc));
    std::vector<float> ga(nl), gb(nl);
    for (int k = 0; k < nl; ++k) packer.level_extremes(k, &ga[k], &gb[k], nullptr);
    float mn = 0, mx = 0;
    packer.scales_from_extremes(ga.data(), gb.data(), &mn, &mx);
    for (int k = 0; k < nl; ++k)
        packer.pack_level(k, ga[k], gb[k],
                          reinterpret_cast<unsigned char *>(grid.data()) + packer.level_code_bytes() * k, nullptr);
    std::vector<unsigned char> in_place(packer.code_bytes());
    std::memcpy(in_place.data(), grid.data(), in_place.size());
    expect_same(expected(file, nr, nc, nl, 4, false), ga, gb, mn, mx, in_place);
}

// Host-order codes, as v5dCompressGrid gives them, for every mode it takes.
TEST(GridPacker, HostOrderIsTheCompressGridOfThePublicInterface) {
    std::mt19937 rng(160);
    const int nr = 7, nc = 5, nl = 3;
    std::vector<float> file = random_values(rng, static_cast<std::size_t>(nr) * nc * nl);
    for (int mode : {1, 2, 4}) {
        const GridPacker packer(nr, nc, nl, mode, file_order_source(file.data(), nr, nc), CodeOrder::Host);
        std::vector<unsigned char> codes(packer.code_bytes()), want(codes.size());
        std::vector<float> ga(nl), gb(nl), wga(nl), wgb(nl);
        float mn, mx, wmn, wmx;
        packer.pack(ga.data(), gb.data(), &mn, &mx, codes.data(), nullptr);
        v5dCompressGrid(nr, nc, nl, mode, file.data(), want.data(), wga.data(), wgb.data(), &wmn, &wmx);
        EXPECT_TRUE(codes == want) << mode;
        EXPECT_EQ(std::memcmp(ga.data(), wga.data(), nl * 4), 0) << mode;
        EXPECT_EQ(std::memcmp(gb.data(), wgb.data(), nl * 4), 0) << mode;
    }
}

}  // namespace
