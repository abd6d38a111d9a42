// projection.cpp - the formulas of projection.h, and the table of the
// projections' names and argument names.

#include "projection.h"

#include <cmath>

namespace v5d_internal {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180.0;
// The radius is in km, so projected distances share the unit of the km increments in projections
// 2, 3 and 5.
constexpr double kR = kEarthRadiusKm;

// Increments are used as divisors, hence neither zero nor non-finite. The sign is left free, which
// is why the periods are made from the absolute value.
bool usable_step(double step) { return std::isfinite(step) && step != 0.0; }

// x reduced into [-half, half) of a period 2 half.
double reduce(double x, double half) { return x - 2.0 * half * std::floor((x + half) / (2.0 * half)); }

// Degrees reduced into [-180, 180).
double wrap180(double deg) { return reduce(deg, 180.0); }

// A column on an axis of period `period` columns, taken in [-0.5, period - 0.5).
double periodic_column(double col, double period) { return col - period * std::floor((col + 0.5) / period); }

// A latitude within the poles, with a little room for rounding.
bool on_sphere(double lat) { return std::fabs(lat) <= 90.0 + 1e-9; }

// Used after on_sphere: a latitude such as 90.0000000005, let through by its margin, is brought
// back to exactly 90.
double clamp_latitude(double lat) { return lat > 90.0 ? 90.0 : lat < -90.0 ? -90.0 : lat; }

// The middle row (column) of n rows (columns), for any n that a header holds.
double middle(int n) { return (static_cast<double>(n) - 1.0) / 2.0; }

// Distance in km from the equator on the Mercator map: 0 at latitude 0, about 0.881 radii at 45.
// It grows without limit towards the poles, so callers must keep the latitude strictly inside
// +/-90.
double mercator_y(double lat_deg) { return kR * std::log(std::tan(kPi / 4 + lat_deg * kRad / 2)); }

// The arguments that each projection reads.
int argument_count(int projection) {
    // Indexed by projection number, and equal to the lengths of the term tables below; an added
    // argument has to change both.
    static constexpr int kCounts[kProjectionCount] = {4, 4, 6, 5, 7, 4};
    return projection >= 0 && projection < kProjectionCount ? kCounts[projection] : 0;
}

}  // namespace

// Starts from a fresh object and sets projection_ last. A failed call therefore leaves it in its
// initial state, even if some arguments were already copied.
bool GridProjection::setup(int projection, const float *proj_args, int nr, int nc) {
    *this = GridProjection{};
    // Projection 0 is refused because its axes are not tied to the earth.
    if (projection < 1 || projection >= kProjectionCount || !proj_args) return false;
    const int count = argument_count(projection);
    for (int i = 0; i < count; i++) {
        // Only the entries that this projection uses are tested, so leftover values in the rest of
        // the array do no harm.
        if (!std::isfinite(proj_args[i])) return false;
        a_[i] = static_cast<double>(proj_args[i]);
    }
    nr_ = nr;
    nc_ = nc;
    const double *a = a_;
    switch (projection) {
    case 1:
        if (!usable_step(a[2]) || !usable_step(a[3])) return false;
        // Columns in a full circle: an increment of 2.5 degrees gives 144. to_grid uses it to
        // bring a column back onto the axis.
        period_ = 360.0 / std::fabs(a[3]);
        break;
    case 2: {
        const double phi1 = a[0] * kRad, phi2 = a[1] * kRad;
        // A standard latitude at a pole would put a zero or an infinity into the logarithms below.
        if (std::fabs(phi1) >= kPi / 2 || std::fabs(phi2) >= kPi / 2 || !usable_step(a[5])) return false;
        double n;
        // With equal latitudes the general formula becomes 0/0; the sine is the value it tends to.
        if (std::fabs(phi1 - phi2) < 1e-9) {
            n = std::sin(phi1);  // the tangent cone
        } else {
            n = std::log(std::cos(phi1) / std::cos(phi2)) /
                std::log(std::tan(kPi / 4 + phi2 / 2) / std::tan(kPi / 4 + phi1 / 2));
        }
        // Latitudes such as 30 and -30 give a cone constant of 0, which is a cylinder, and n is a
        // divisor from here on.
        if (!std::isfinite(n) || std::fabs(n) < 1e-9 || std::fabs(n) > 1.0) return false;
        n_ = n;
        // kR * f_ divided by tan(45 degrees + latitude / 2) to the power n is the distance from
        // the apex. f_ takes the sign of n.
        f_ = std::cos(phi1) * std::pow(std::tan(kPi / 4 + phi1 / 2), n) / n;
        if (!std::isfinite(f_)) return false;
        // Longitude arguments count positive to the west, while this class works in degrees east:
        // 100 becomes -100.
        lon0_ = -a[4];
        break;
    }
    case 3:
        // Unlike the conic case, a centre exactly at a pole is allowed.
        if (!usable_step(a[4]) || std::fabs(a[0]) > 90.0) return false;
        sin_c_ = std::sin(a[0] * kRad);
        cos_c_ = std::cos(a[0] * kRad);
        lon0_ = -a[1];
        break;
    case 4: {
        if (!usable_step(a[2]) || !usable_step(a[3])) return false;
        period_ = 360.0 / std::fabs(a[3]);
        // Rz(lambda_c) Ry(-phi_c) Rx(gamma).
        const double phi = a[4] * kRad, lam = -a[5] * kRad, g = a[6] * kRad;
        const double cf = std::cos(phi), sf = std::sin(phi), cl = std::cos(lam), sl = std::sin(lam);
        const double cg = std::cos(g), sg = std::sin(g);
        // The product of the two inner rotations, written out. The loop applies the rotation about
        // z, which mixes rows 0 and 1 and leaves row 2 as it is.
        const double yx[3][3] = {{cf, -sf * sg, -sf * cg}, {0.0, cg, -sg}, {sf, cf * sg, cf * cg}};  // Ry Rx
        for (int j = 0; j < 3; j++) {
            // Column 0 becomes the unit vector of the centre, so rotated latitude 0, longitude 0
            // lands on latitude a[4], longitude -a[5].
            m_[0][j] = cl * yx[0][j] - sl * yx[1][j];
            m_[1][j] = sl * yx[0][j] + cl * yx[1][j];
            m_[2][j] = yx[2][j];
        }
        break;
    }
    case 5:
        if (!usable_step(a[2]) || !usable_step(a[3]) || std::fabs(a[0]) >= 90.0) return false;
        // The map distance of the centre latitude, which both directions place on the middle row.
        y_c_ = mercator_y(a[0]);
        lon0_ = -a[1];
        break;
    default: return false;
    }
    projection_ = projection;
    return true;
}

// Row and column may be fractional and may lie outside the grid. The outputs are written only on
// success.
bool GridProjection::to_latlon(double row, double col, double *lat_deg_north, double *lon_deg_east) const {
    if (projection_ == 0 || !std::isfinite(row) || !std::isfinite(col)) return false;
    const double *a = a_;
    double lat = 0, lon = 0;
    switch (projection_) {
    case 1:
        // Rows run south from the north boundary: with a boundary of 50 and an increment of 2.5,
        // row 4 is at latitude 40.
        lat = a[0] - row * a[2];
        if (!on_sphere(lat)) return false;
        lat = clamp_latitude(lat);
        // The longitude is not wrapped here, unlike in the other cases, so it stays continuous
        // along a row: a west boundary of -170 and column 10 at 5 degrees give 220.
        lon = col * a[3] - a[1];
        break;
    case 2: {
        // The sign selects the pole at the apex: north for positive n, south for negative.
        const double s = n_ > 0 ? 1.0 : -1.0;
        const double x = (col - a[3]) * a[5], y = (row - a[2]) * a[5];
        const double r = std::hypot(x, y);
        // At the apex every longitude meets and r would be a divisor, so the central longitude is
        // returned.
        if (r == 0.0) {  // the apex
            lat = 90.0 * s;
            lon = wrap180(lon0_);
            break;
        }
        // Flipping both arguments for a southern cone keeps the angle at 0 along the central
        // longitude.
        const double theta = std::atan2(s * x, s * y);
        // The unrolled cone covers pi * |n| to each side: with n = 0.5, nothing beyond 90 degrees
        // belongs to the earth. The tiny factor keeps rounding from rejecting its edge.
        if (std::fabs(theta) > kPi * std::fabs(n_) * (1 + 1e-12)) return false;  // in the gap of the cone
        // Solves to_grid's distance formula for the latitude. f_ and s share a sign, so the base
        // of the power is positive.
        lat = (2.0 * std::atan(std::pow(kR * f_ / (s * r), 1.0 / n_)) - kPi / 2) / kRad;
        lon = wrap180(lon0_ + theta / n_ / kRad);
        break;
    }
    case 3: {
        // Here y points north, opposite to the conic case, where it grows with the row.
        const double x = (col - a[3]) * a[4], y = (a[2] - row) * a[4];
        const double rho = std::hypot(x, y);
        if (rho == 0.0) {
            lat = a[0];
            lon = wrap180(lon0_);
            break;
        }
        // Angular distance from the centre: a map distance of two earth radii gives 90 degrees.
        const double c = 2.0 * std::atan(rho / (2.0 * kR));
        const double sinc = std::sin(c), cosc = std::cos(c);
        double z = cosc * sin_c_ + y * sinc * cos_c_ / rho;
        // Rounding can push the sine slightly past 1, for which asin would return NaN.
        z = z > 1.0 ? 1.0 : z < -1.0 ? -1.0 : z;
        lat = std::asin(z) / kRad;
        lon = wrap180(lon0_ + std::atan2(x * sinc, rho * cos_c_ * cosc - y * sin_c_ * sinc) / kRad);
        break;
    }
    case 4: {
        // The grid is regular in rotated coordinates, so the position is first found there and
        // then turned into true ones through a unit vector.
        const double rlat = a[0] - row * a[2], rlon = col * a[3] - a[1];
        if (!on_sphere(rlat)) return false;
        const double fr = clamp_latitude(rlat) * kRad, lr = rlon * kRad;
        const double p[3] = {std::cos(fr) * std::cos(lr), std::cos(fr) * std::sin(lr), std::sin(fr)};
        double q[3];
        for (int i = 0; i < 3; i++) q[i] = m_[i][0] * p[0] + m_[i][1] * p[1] + m_[i][2] * p[2];
        // atan2 needs no clamping and stays accurate near the poles, where asin loses digits.
        lat = std::atan2(q[2], std::hypot(q[0], q[1])) / kRad;
        lon = wrap180(std::atan2(q[1], q[0]) / kRad);
        break;
    }
    case 5: {
        // The centre lies on the middle row, row 2 of 5, and smaller row numbers are further north
        // for a positive increment.
        const double y = y_c_ + (middle(nr_) - row) * a[2];
        lat = (2.0 * std::atan(std::exp(y / kR)) - kPi / 2) / kRad;
        lon = wrap180(lon0_ + (col - middle(nc_)) * a[3] / kR / kRad);
        break;
    }
    default: return false;
    }
    if (!std::isfinite(lat) || !std::isfinite(lon)) return false;
    *lat_deg_north = lat;
    *lon_deg_east = lon;
    return true;
}

// Inverse of to_latlon. The result is fractional and is not checked against the grid size, so the
// caller must test whether it lies on the grid.
bool GridProjection::to_grid(double lat_deg_north, double lon_deg_east, double *row, double *col) const {
    if (projection_ == 0 || !std::isfinite(lat_deg_north) || !std::isfinite(lon_deg_east) || !on_sphere(lat_deg_north))
        return false;
    const double *a = a_;
    const double lat = clamp_latitude(lat_deg_north), lon = lon_deg_east;
    double r = 0, c = 0;
    switch (projection_) {
    case 1:
        r = (a[0] - lat) / a[2];
        // With a 1-degree step and west boundary 0, longitude -10 becomes column 350, while -0.3
        // stays -0.3 because it is within half a column of column 0.
        c = periodic_column((lon + a[1]) / a[3], period_);
        break;
    case 2: {
        const double s = n_ > 0 ? 1.0 : -1.0;
        double rho = 0.0;  // at the apex
        // At the cone's own pole rho stays 0, which avoids the tangent of 90 degrees.
        if (lat * s < 90.0 - 1e-12) {
            if (lat * s <= -90.0 + 1e-12) return false;  // the opposite pole lies at infinity
            rho = kR * f_ / std::pow(std::tan(kPi / 4 + lat * kRad / 2), n_);
        }
        // Wrapping the difference first takes the short way round: longitude 170 with centre -170
        // gives -20, not 340, and so stays out of the cone's gap.
        const double theta = n_ * wrap180(lon - lon0_) * kRad;
        c = a[3] + rho * std::sin(theta) / a[5];
        r = a[2] + rho * std::cos(theta) / a[5];
        break;
    }
    case 3: {
        const double phi = lat * kRad, dl = (lon - lon0_) * kRad;
        // Cosine of the angular distance between the point and the centre.
        const double cosc = sin_c_ * std::sin(phi) + cos_c_ * std::cos(phi) * std::cos(dl);
        if (1.0 + cosc < 1e-12) return false;  // the point opposite the centre
        // The map scale: 1 at the centre and 2 at 90 degrees from it.
        const double k = 2.0 / (1.0 + cosc);
        const double x = kR * k * std::cos(phi) * std::sin(dl);
        const double y = kR * k * (cos_c_ * std::sin(phi) - sin_c_ * std::cos(phi) * std::cos(dl));
        c = a[3] + x / a[4];
        r = a[2] - y / a[4];
        break;
    }
    case 4: {
        // The matrix is a rotation, so its transpose is its inverse and no second matrix has to be
        // kept.
        const double f = lat * kRad, l = lon * kRad;
        const double p[3] = {std::cos(f) * std::cos(l), std::cos(f) * std::sin(l), std::sin(f)};
        double q[3];  // the transpose turns true coordinates into rotated ones
        for (int i = 0; i < 3; i++) q[i] = m_[0][i] * p[0] + m_[1][i] * p[1] + m_[2][i] * p[2];
        const double rlat = std::atan2(q[2], std::hypot(q[0], q[1])) / kRad;
        const double rlon = std::atan2(q[1], q[0]) / kRad;
        r = (a[0] - rlat) / a[2];
        c = periodic_column((rlon + a[1]) / a[3], period_);
        break;
    }
    case 5:
        // The poles lie at infinity on this map.
        if (std::fabs(lat) >= 90.0) return false;
        r = middle(nr_) - (mercator_y(lat) - y_c_) / a[2];
        c = middle(nc_) + kR * wrap180(lon - lon0_) * kRad / a[3];
        break;
    default: return false;
    }
    // The last guard against an overflow in the formulas; the outputs are still untouched here.
    if (!std::isfinite(r) || !std::isfinite(c)) return false;
    *row = r;
    *col = c;
    return true;
}

bool grid_to_latlon(int projection, const float *proj_args, int nr, int nc, double row, double col,
                    double *lat_deg_north, double *lon_deg_east) {
    GridProjection g;
    // The && skips the conversion when setup fails. Setup runs on each call, so for many points on
    // one grid it is cheaper to keep a GridProjection.
    return g.setup(projection, proj_args, nr, nc) && g.to_latlon(row, col, lat_deg_north, lon_deg_east);
}

bool latlon_to_grid(int projection, const float *proj_args, int nr, int nc, double lat_deg_north, double lon_deg_east,
                    double *row, double *col) {
    GridProjection g;
    return g.setup(projection, proj_args, nr, nc) && g.to_grid(lat_deg_north, lon_deg_east, row, col);
}

// ---- the table of terms ---------------------------------------------------------

namespace {

// clang-format off
constexpr ArgumentTerm kGenericLinear[] = {
    {"north boundary", "north_boundary", "", 0},
    {"west boundary", "west_boundary", "", 1},
    {"row increment", "row_increment", "", 2},
    {"column increment", "column_increment", "", 3},
};
// The number ending each entry is the argument's index in ProjArgs, as used by the formulas above.
constexpr ArgumentTerm kCylindrical[] = {
    {"north boundary", "north_boundary", "degrees", 0},
    {"west boundary", "west_boundary", "degrees", 1},
    {"row increment", "row_increment", "degrees", 2},
    {"column increment", "column_increment", "degrees", 3},
};
constexpr ArgumentTerm kLambert[] = {
    {"standard latitude 1", "standard_latitude_1", "degrees", 0},
    {"standard latitude 2", "standard_latitude_2", "degrees", 1},
    {"pole row", "pole_row", "", 2},
    {"pole column", "pole_column", "", 3},
    {"central longitude", "central_longitude", "degrees", 4},
    {"column increment", "column_increment", "km", 5},
};
constexpr ArgumentTerm kStereographic[] = {
    {"centre latitude", "centre_latitude", "degrees", 0},
    {"centre longitude", "centre_longitude", "degrees", 1},
    {"centre row", "centre_row", "", 2},
    {"centre column", "centre_column", "", 3},
    {"column spacing", "column_spacing", "km", 4},
};
constexpr ArgumentTerm kRotated[] = {
    {"latitude of grid point (0,0)", "latitude_0_0", "degrees", 0},
    {"longitude of grid point (0,0)", "longitude_0_0", "degrees", 1},
    {"row increment", "row_increment", "degrees", 2},
    {"column increment", "column_increment", "degrees", 3},
    {"centre latitude", "centre_latitude", "degrees", 4},
    {"centre longitude", "centre_longitude", "degrees", 5},
    {"rotation", "rotation", "degrees", 6},
};
constexpr ArgumentTerm kMercator[] = {
    {"centre latitude", "centre_latitude", "degrees", 0},
    {"centre longitude", "centre_longitude", "degrees", 1},
    {"row increment", "row_increment", "km", 2},
    {"column increment", "column_increment", "km", 3},
};
// clang-format on

template <int N>
SystemTerms terms(const char *name, const ArgumentTerm (&args)[N]) {
    // The length comes from the array type, so it follows the table. The tables have static
    // lifetime, which keeps the returned pointer valid.
    return {name, args, N};
}

}  // namespace

// Projection 0 has terms although it has no map formulas. An unknown number gives null pointers
// and a count of 0, so test the name before using it.
SystemTerms projection_terms(int projection) {
    switch (projection) {
    case 0: return terms("generic linear", kGenericLinear);
    case 1: return terms("cylindrical equidistant", kCylindrical);
    case 2: return terms("Lambert conformal", kLambert);
    case 3: return terms("stereographic", kStereographic);
    case 4: return terms("rotated equidistant", kRotated);
    case 5: return terms("Mercator", kMercator);
    default: return {nullptr, nullptr, 0};
    }
}

}  // namespace v5d_internal
