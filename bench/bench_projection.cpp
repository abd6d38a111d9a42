// The projections' geometry over a whole 400 x 400 grid, for each
// projection: the latitudes and longitudes of every point (what opening a
// file in Python or ParaView computes) and the rows and columns of as many
// places (what writing checks), through a prepared GridProjection and
// through the one-point functions, which prepare it for every point.  The
// argument of each benchmark is the projection less 1 (0: projection 1).
#include <benchmark/benchmark.h>

#include <vector>

#include "projection.h"
#include "v5d.h"

namespace {

constexpr int kRows = 400, kCols = 400;

struct Case {
    int projection;
    float args[MAXPROJARGS];
};

// clang-format off
const Case kCases[] = {
    {1, {60, 30, 0.25f, 0.5f}},
    {2, {25, 25, -100.5f, 46, 95, 20}},
    {3, {52, -5, 200, 200, 10}},
    {4, {10, 20, 0.1f, 0.1f, 40, -10, 30}},
    {5, {10, 150, 30, 30}},
};
// clang-format on

void BM_GridLatLon(benchmark::State &state) {
    const Case &c = kCases[state.range(0)];
    std::vector<double> lat(kRows * kCols), lon(kRows * kCols);
    v5d_internal::GridProjection g;
    g.setup(c.projection, c.args, kRows, kCols);
    for (auto _ : state) {
        for (int r = 0; r < kRows; r++)
            for (int col = 0; col < kCols; col++) g.to_latlon(r, col, &lat[r * kCols + col], &lon[r * kCols + col]);
        benchmark::DoNotOptimize(lat.data());
    }
    state.SetItemsProcessed(state.iterations() * kRows * kCols);
}

void BM_LatLonGrid(benchmark::State &state) {
    const Case &c = kCases[state.range(0)];
    std::vector<double> lat(kRows * kCols), lon(kRows * kCols), row(kRows * kCols), col(kRows * kCols);
    v5d_internal::GridProjection g;
    g.setup(c.projection, c.args, kRows, kCols);
    for (int r = 0; r < kRows; r++)
        for (int k = 0; k < kCols; k++) g.to_latlon(r, k, &lat[r * kCols + k], &lon[r * kCols + k]);
    for (auto _ : state) {
        for (int i = 0; i < kRows * kCols; i++) g.to_grid(lat[i], lon[i], &row[i], &col[i]);
        benchmark::DoNotOptimize(row.data());
    }
    state.SetItemsProcessed(state.iterations() * kRows * kCols);
}

void BM_GridLatLonPointByPoint(benchmark::State &state) {
    const Case &c = kCases[state.range(0)];
    std::vector<double> lat(kRows * kCols), lon(kRows * kCols);
    for (auto _ : state) {
        for (int r = 0; r < kRows; r++)
            for (int col = 0; col < kCols; col++)
                v5d_internal::grid_to_latlon(c.projection, c.args, kRows, kCols, r, col, &lat[r * kCols + col],
                                             &lon[r * kCols + col]);
        benchmark::DoNotOptimize(lat.data());
    }
    state.SetItemsProcessed(state.iterations() * kRows * kCols);
}

}  // namespace

BENCHMARK(BM_GridLatLon)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LatLonGrid)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridLatLonPointByPoint)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
