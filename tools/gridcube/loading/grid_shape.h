// grid_shape.h - the shape that every dataset of the output file shares,
// and what follows from it for one dataset: its levels, its place in the
// file, the bytes of its grid, and whether a level file filled a level.
#ifndef GRIDCUBE_GRID_SHAPE_H
#define GRIDCUBE_GRID_SHAPE_H

#include <cstddef>
#include <vector>

#include "dataset_list.h"
#include "level_scan.h"

struct GridShape {
    int rows, cols;
    int numtimes, numvars;
    std::size_t level_size;  // rows * cols
};

// The level count of a dataset's variable, from its first dataset; none for
// a var number the file has no place for (v5dWrite refuses those).
inline long dataset_levels(const GridShape &g, const std::vector<int> &levels_of_var, const Dataset *tv) {
    const long levels = (tv->var >= 1 && tv->var <= g.numvars) ? levels_of_var[tv->var - 1] : 0;
    return levels < 0 ? 0 : levels;
}

// The bytes of a dataset's grid: rows x columns x levels floats (the level
// scanner stores exactly rows x columns numbers a level).
inline std::size_t grid_bytes(const GridShape &g, long levels) {
    return g.level_size * static_cast<std::size_t>(levels) * sizeof(float);
}

inline float *level_slice(const GridShape &g, float *grid, long k) {
    return grid + g.level_size * static_cast<std::size_t>(k);
}

// The file has a place for the dataset: its time index and var number are
// within the file's.
inline bool has_place(const GridShape &g, const Dataset *tv) {
    return tv->time >= 1 && tv->time <= g.numtimes && tv->var >= 1 && tv->var <= g.numvars;
}

// The level file gave a number for every point of the level.
inline bool level_whole(const GridShape &g, const LevelScan &scan) {
    return scan.opened && scan.converted >= static_cast<long>(g.level_size);
}

#endif
