// Grid compression and expansion of one 400 x 400 x 100 grid (a smooth field
// with about 1% missing points) in modes 1, 2 and 4, in points per second,
// beside a memcpy of the same float array.  The "scalar" runs force the
// portable loops; the others take what the processor runs best.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "compress_kernels.h"
#include "smooth_grid.h"
#include "v5d.h"

using namespace v5d_internal;

namespace {

constexpr int rows = kSmoothRows, columns = kSmoothColumns, levels = kSmoothLevels;
constexpr std::size_t points = kSmoothPoints;

const compress_kernels &kernels_of(const benchmark::State &state) {
    return state.range(1) ? compress_select_kernels() : compress_scalar_kernels;
}

void compress(benchmark::State &state) {
    const int mode = static_cast<int>(state.range(0));
    const compress_kernels &k = kernels_of(state);
    const std::vector<float> &grid = smooth_grid();
    std::vector<unsigned char> packed(points * mode);
    float ga[levels], gb[levels], mn, mx;
    for (auto _ : state) {
        compress_grid_using(k, rows, columns, levels, mode, grid.data(), packed.data(), ga, gb, &mn, &mx);
        benchmark::DoNotOptimize(packed.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * points);
    state.SetLabel(k.name);
}

void expand(benchmark::State &state) {
    const int mode = static_cast<int>(state.range(0));
    const compress_kernels &k = kernels_of(state);
    const std::vector<float> &grid = smooth_grid();
    std::vector<unsigned char> packed(points * mode);
    std::vector<float> out(points);
    float ga[levels], gb[levels], mn, mx;
    v5dCompressGrid(rows, columns, levels, mode, grid.data(), packed.data(), ga, gb, &mn, &mx);
    for (auto _ : state) {
        decompress_grid_using(k, rows, columns, levels, mode, packed.data(), ga, gb, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * points);
    state.SetLabel(k.name);
}

void copy_floats(benchmark::State &state) {
    const std::vector<float> &grid = smooth_grid();
    std::vector<float> out(points);
    for (auto _ : state) {
        std::memcpy(out.data(), grid.data(), points * sizeof(float));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * points);
}

// Args: {mode, fast (1) or scalar (0)}.
BENCHMARK(compress)->ArgsProduct({{1, 2, 4}, {1, 0}})->ArgNames({"mode", "fast"})->Unit(benchmark::kMillisecond);
BENCHMARK(expand)->ArgsProduct({{1, 2, 4}, {1, 0}})->ArgNames({"mode", "fast"})->Unit(benchmark::kMillisecond);
BENCHMARK(copy_floats)->Unit(benchmark::kMillisecond);

}  // namespace
