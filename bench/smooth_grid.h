// smooth_grid.h - the benchmarks' grid of 400 x 400 x 100 points: a smooth
// field with about 1% missing points, the same in every run.
#ifndef GRIDCUBE_BENCH_SMOOTH_GRID_H
#define GRIDCUBE_BENCH_SMOOTH_GRID_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// Builds the field once, on the first call, and hands every caller the same read-only vector, so a
// first call inside a timed section would count the build too.
constexpr int kSmoothRows = 400, kSmoothColumns = 400, kSmoothLevels = 100;
constexpr std::size_t kSmoothPoints = static_cast<std::size_t>(kSmoothRows) * kSmoothColumns * kSmoothLevels;

inline const std::vector<float> &smooth_grid() {
    static const std::vector<float> grid = [] {
        std::vector<float> g(kSmoothPoints);
        std::uint32_t state = 12345;
        for (int k = 0; k < kSmoothLevels; k++)
            for (int c = 0; c < kSmoothColumns; c++)
                for (int r = 0; r < kSmoothRows; r++) {
                    const double v = 15.0 * std::sin(0.031 * r + 0.07 * k) * std::cos(0.023 * c) + 0.4 * k - 10.0;
                    // Steps once per point, modulo 2^32, so the loop order decides which points go
                    // missing.
                    state = state * 1664525u + 1013904223u;
                    // Drops the low 8 bits, which repeat with short periods in this kind of
                    // generator.
                    const bool missing = (state >> 8) % 100 == 0;
                    // Rows vary fastest, then columns, then levels: r=1, c=2, k=0 lands at 801.
                    g[r + static_cast<std::size_t>(kSmoothRows) * (c + static_cast<std::size_t>(kSmoothColumns) * k)] =
                        missing ? 1.0e30f : static_cast<float>(v);
                }
        return g;
    }();
    return grid;
}

#endif
