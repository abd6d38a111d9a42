// gridcube-info --stats on files of 8 grids of 400 x 400 x L points (a
// smooth field with about 1% missing points; L = 100, 64 MB a grid of
// floats, and L = 10), in modes 1, 2 and 4, read from the page cache: points
// per second of the whole path (record checks, the reads, the statistics from
// the codes or the values), with the grids read in cache-sized pieces (as
// gridcube-info does) and, beside it, each whole by the library.  Beside it the statistics loops
// alone, in each form, on one level (in the cache) and on 100 levels.  Rates
// are per second of the process's CPU time (the kernel's copy from the page
// cache included), so that they tell one core's work on a loaded machine.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "grid_stats.h"
#include "inspected_file.h"
#include "smooth_grid.h"
#include "v5d.h"

namespace {

constexpr int kRows = kSmoothRows, kColumns = kSmoothColumns, kTimes = 4, kVars = 2;

std::vector<std::string> &bench_files() {
    static std::vector<std::string> files;
    return files;
}

// The file of one compression mode and level count, written once per run.
std::string bench_file(int mode, int levels) {
    const std::string path = "/tmp/bench_info_stats_" + std::to_string(getpid()) + "_" + std::to_string(mode) + "_" +
                             std::to_string(levels) + ".v5d";
    for (const std::string &f : bench_files())
        if (f == path) return path;
    if (bench_files().empty())
        std::atexit([] {
            for (const std::string &f : bench_files()) std::remove(f.c_str());
        });
    bench_files().push_back(path);
    v5dstruct *v = v5dNewStruct();
    const int nl[kVars] = {levels, levels};
    const char names[kVars][10] = {"T", "U"};
    int times[kTimes], dates[kTimes];
    for (int t = 0; t < kTimes; t++) {
        times[t] = 10000 * t;
        dates[t] = 2026001;
    }
    float proj[MAXPROJARGS] = {90, 0, 1, 1};
    float vert[MAXVERTARGS] = {0, 1};
    v5dCreateStruct(v, kTimes, kVars, kRows, kColumns, nl, names, times, dates, mode, 0, proj, 0, vert);
    v5dCreateFile(path.c_str(), v);
    for (int t = 0; t < kTimes; t++)
        for (int var = 0; var < kVars; var++) v5dWriteGrid(v, t, var, smooth_grid().data());
    v5dCloseFile(v);
    v5dFreeStruct(v);
    return path;
}

// range(0): mode; range(1): levels; range(2): 0 in pieces, 1 whole.
void file_stats_mode(benchmark::State &state) {
    const int mode = static_cast<int>(state.range(0));
    const GridReading how = state.range(2) ? GridReading::Whole : GridReading::Pieces;
    const std::string path = bench_file(mode, static_cast<int>(state.range(1)));
    FileMessages messages(path);
    InspectedFile file;
    if (!file.open(path.c_str(), messages)) {
        state.SkipWithError("cannot open the file");
        return;
    }
    std::int64_t points = 0;
    for (auto _ : state) {
        const std::vector<GridStats> stats = file_stats(file, how);
        for (const GridStats &g : stats) points += g.values.points;
        benchmark::DoNotOptimize(stats.data());
    }
    state.SetItemsProcessed(points);
    state.SetBytesProcessed(points * mode);
    state.SetLabel(how == GridReading::Whole ? "whole" : "pieces");
}

// range(0): 0 the portable loops, 1 the AVX2 ones; range(1): levels.
const StatsLoops *loops_of(benchmark::State &state) {
    const StatsLoops *f = state.range(0) ? avx2_stats_loops() : &portable_stats_loops();
    if (f == nullptr) state.SkipWithError("no AVX2 on this processor");
    return f;
}

void value_loop(benchmark::State &state) {
    const StatsLoops *f = loops_of(state);
    if (f == nullptr) return;
    const std::size_t n = static_cast<std::size_t>(kRows) * kColumns * state.range(1);
    const float *grid = smooth_grid().data();
    for (auto _ : state) {
        ValueStats s;
        f->values(grid, n, s);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
    state.SetLabel(f->name);
}

void code_loop_2(benchmark::State &state) {
    const StatsLoops *f = loops_of(state);
    if (f == nullptr) return;
    const std::size_t n = static_cast<std::size_t>(kRows) * kColumns * state.range(1);
    std::vector<std::uint16_t> codes(n);
    for (std::size_t i = 0; i < n; i++) codes[i] = static_cast<std::uint16_t>(i * 2654435761u >> 16);
    for (auto _ : state) {
        const CodeStats s = f->codes2(codes.data(), n);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
    state.SetLabel(f->name);
}

}  // namespace

BENCHMARK(file_stats_mode)->ArgsProduct({{1, 2, 4}, {100, 10}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(value_loop)->ArgsProduct({{0, 1}, {1, 100}})->Unit(benchmark::kMicrosecond);
BENCHMARK(code_loop_2)->ArgsProduct({{0, 1}, {1, 100}})->Unit(benchmark::kMicrosecond);
