// grid_placement.cpp - where the points of a v5d grid lie in the viewer
// (see grid_placement.h).
#include "grid_placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "projection.h"

namespace gridcube_pv {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;

// The shift by whole turns that brings lon within 180 degrees of ref.
double turns_towards(double lon, double ref) { return 360.0 * std::round((ref - lon) / 360.0); }

// Longitudes made continuous along each row and from row to row, then the
// whole grid shifted by whole turns so that its north-west corner lies in
// [-180, 180).
void make_continuous(std::vector<double> &lon, int nr, int nc) {
    double above = kNaN;  // the first longitude placed in the rows before
    for (int r = 0; r < nr; r++) {
        double *row = &lon[static_cast<size_t>(r) * nc];
        double prev = kNaN;
        int first = -1;
        for (int c = 0; c < nc; c++) {
            if (!std::isfinite(row[c])) continue;
            if (std::isfinite(prev)) row[c] += turns_towards(row[c], prev);
            if (first < 0) first = c;
            prev = row[c];
        }
        if (first < 0) continue;
        // The row as a whole next to the row before, compared in one column.
        double ref = kNaN;
        if (r > 0 && std::isfinite(lon[static_cast<size_t>(r - 1) * nc + first])) {
            ref = lon[static_cast<size_t>(r - 1) * nc + first];
        } else {
            ref = above;
        }
        if (std::isfinite(ref)) {
            const double shift = turns_towards(row[first], ref);
            for (int c = 0; c < nc; c++) row[c] += shift;
        }
        above = row[first];
    }
    // The north-west corner (or the first point placed) between -180 and 180.
    double corner = kNaN;
    for (double x : lon)
        if (std::isfinite(x)) {
            corner = x;
            break;
        }
    if (!std::isfinite(corner)) return;
    const double shift = -360.0 * std::floor((corner + 180.0) / 360.0);
    if (shift != 0)
        for (double &x : lon) x += shift;
}

// An increment of the generic projection that places points apart; the
// numbers of rows and columns where it is 0 or not a number.
bool usable_step(float step) { return std::isfinite(step) && step != 0.0f; }

}  // namespace

int grid_levels(const v5dstruct &v) {
    int levels = 1;
    const int vars = std::clamp(v.NumVars, 0, MAXVARS);
    for (int i = 0; i < vars; i++) levels = std::max(levels, v.LowLev[i] + v.Nl[i]);
    return std::min(levels, MAXLEVELS);
}

Horizontal horizontal_positions(const v5dstruct &v) {
    const int nr = v.Nr, nc = v.Nc;
    Horizontal h;
    h.lat.assign(static_cast<size_t>(nr) * nc, kNaN);
    h.lon.assign(static_cast<size_t>(nr) * nc, kNaN);
    const float *a = v.ProjArgs;
    if (v.Projection >= 1 && v.Projection <= 5) {
        h.geographic = true;
        v5d_internal::GridProjection projection;
        projection.setup(v.Projection, a, nr, nc);  // places nothing when the arguments make no projection
        for (int r = 0; r < nr; r++)
            for (int c = 0; c < nc; c++) {
                double lat, lon;
                const size_t i = static_cast<size_t>(r) * nc + c;
                if (projection.to_latlon(r, c, &lat, &lon) && std::isfinite(lat) && std::isfinite(lon)) {
                    h.lat[i] = lat;
                    h.lon[i] = lon;
                }
            }
        make_continuous(h.lon, nr, nc);
        return h;
    }
    const bool generic = v.Projection == 0;
    const bool rows_apart = generic && usable_step(a[2]), cols_apart = generic && usable_step(a[3]);
    for (int r = 0; r < nr; r++)
        for (int c = 0; c < nc; c++) {
            const size_t i = static_cast<size_t>(r) * nc + c;
            h.lat[i] = rows_apart ? static_cast<double>(a[0]) - r * static_cast<double>(a[2]) : nr - 1 - r;
            h.lon[i] = cols_apart ? static_cast<double>(a[1]) + c * static_cast<double>(a[3]) : c;
        }
    return h;
}

std::vector<double> level_heights(const v5dstruct &v, int levels) {
    std::vector<double> z(levels);
    for (int k = 0; k < levels; k++) {
        switch (v.VerticalSystem) {
        case 0:
        case 1: z[k] = v.VertArgs[0] + k * static_cast<double>(v.VertArgs[1]); break;
        case 2:
        case 3: z[k] = v.VertArgs[k]; break;
        default: z[k] = k;
        }
    }
    return z;
}

PointRanges place_points(const v5dstruct &v, double vertical_scale, bool sphere, float *xyz) {
    const int nr = v.Nr, nc = v.Nc, levels = grid_levels(v);
    const Horizontal h = horizontal_positions(v);
    const std::vector<double> z = level_heights(v, levels);
    const double deg = kPi / 180.0;
    // On the sphere the unit vector of every column, computed once.
    std::vector<double> ux, uy, uz;
    if (sphere) {
        ux.resize(h.lat.size());
        uy.resize(h.lat.size());
        uz.resize(h.lat.size());
        for (size_t i = 0; i < h.lat.size(); i++) {
            const double la = h.lat[i] * deg, lo = h.lon[i] * deg;
            ux[i] = std::cos(la) * std::cos(lo);
            uy[i] = std::cos(la) * std::sin(lo);
            uz[i] = std::sin(la);
        }
    }
    float *p = xyz;
    for (int k = 0; k < levels; k++) {
        const double height = z[k] * vertical_scale;
        const double radius = 1.0 + height * deg;
        for (int j = 0; j < nr; j++) {
            const int r = nr - 1 - j;
            for (int c = 0; c < nc; c++, p += 3) {
                const size_t i = static_cast<size_t>(r) * nc + c;
                if (sphere) {
                    p[0] = static_cast<float>(radius * ux[i]);
                    p[1] = static_cast<float>(radius * uy[i]);
                    p[2] = static_cast<float>(radius * uz[i]);
                } else {
                    p[0] = static_cast<float>(h.lon[i]);
                    p[1] = static_cast<float>(h.lat[i]);
                    p[2] = static_cast<float>(height);
                }
            }
        }
    }
    PointRanges ranges;
    const double inf = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; i++) ranges.lo[i] = inf, ranges.hi[i] = -inf;
    ranges.norm_lo = inf, ranges.norm_hi = -inf;
    for (const float *q = xyz; q < p; q += 3) {
        if (std::isnan(q[0]) || std::isnan(q[1]) || std::isnan(q[2])) continue;
        for (int i = 0; i < 3; i++) {
            ranges.lo[i] = std::min(ranges.lo[i], static_cast<double>(q[i]));
            ranges.hi[i] = std::max(ranges.hi[i], static_cast<double>(q[i]));
        }
        const double norm = std::sqrt(double{q[0]} * q[0] + double{q[1]} * q[1] + double{q[2]} * q[2]);
        ranges.norm_lo = std::min(ranges.norm_lo, norm);
        ranges.norm_hi = std::max(ranges.norm_hi, norm);
    }
    return ranges;
}

}  // namespace gridcube_pv
