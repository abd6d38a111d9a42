// grid_placement.h - where the points of a v5d grid lie in the viewer.
//
// The grid is columns x rows x levels points, i (columns) varying fastest
// from the west edge, then j (rows) from the south edge, then k (levels)
// from the bottom, so that i, j and k point east, north and up.
//
// Flat placement: x is the longitude in degrees east, y the latitude in
// degrees north, z the level's height in km times the vertical scale.
// Projections 1 to 5 are placed through the library's projection geometry;
// longitudes are made continuous across the grid (no jump at the date line)
// and shifted by whole turns so that the grid's north-west corner (row 0,
// column 0) lies in [-180, 180).  Projection 0 (generic linear) lies on its own numbers: x = west
// boundary + column x column increment, y = north boundary - row x row
// increment.  A file without a projection lies on its column and row numbers.
// Heights: systems 1 to 3 in km; system 0 on its own numbers (bottom + level
// x increment); a file without a vertical system on its level numbers.
//
// On the sphere: a globe of radius 1 plus height, the height scaled like a
// degree of the flat placement (1 km with scale s is s degrees of arc high,
// s x pi / 180), x towards longitude 0 on the equator, y towards 90 east,
// z towards the north pole.  Projection 0 takes its numbers as degrees there.
#ifndef GRIDCUBE_PV_GRID_PLACEMENT_H
#define GRIDCUBE_PV_GRID_PLACEMENT_H

#include <vector>

#include "v5d.h"

namespace gridcube_pv {

// Levels of the grid: the largest lowest level plus level count of the
// variables (at least 1, at most MAXLEVELS).
int grid_levels(const v5dstruct &v);

// Latitude (degrees north, or the projection's own y) and longitude (degrees
// east, or its own x) of every column of the grid, row r, column c at
// index r * Nc + c; NaN where the projection gives no position.  geographic
// says whether they are degrees on the Earth.
struct Horizontal {
    std::vector<double> lat, lon;
    bool geographic = false;
};
Horizontal horizontal_positions(const v5dstruct &v);

// Height of each of the grid's levels: km, or the vertical system's own
// numbers (see above).
std::vector<double> level_heights(const v5dstruct &v, int levels);

// The ranges of the points' coordinates and of their distance from the
// origin (NaN points left out; lo > hi when there are none).
struct PointRanges {
    double lo[3], hi[3], norm_lo, norm_hi;
};

// Points of the whole grid in the viewer's order (see above), 3 per point.
PointRanges place_points(const v5dstruct &v, double vertical_scale, bool sphere, float *xyz);

}  // namespace gridcube_pv

#endif  // GRIDCUBE_PV_GRID_PLACEMENT_H
