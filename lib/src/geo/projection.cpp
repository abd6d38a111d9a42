// projection.cpp - the formulas of projection.h, and the table of the
// projections' names and argument names.

#include "projection.h"

#include <cmath>

namespace v5d_internal {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180.0;
constexpr double kR = kEarthRadiusKm;

double arg(const float *a, int i) { return static_cast<double>(a[i]); }

bool finite_all(const float *a, int n) {
    for (int i = 0; i < n; i++)
        if (!std::isfinite(a[i])) return false;
    return true;
}

bool usable_step(double step) { return std::isfinite(step) && step != 0.0; }

// x reduced into [-half, half) of a period 2 half.
double reduce(double x, double half) { return x - 2.0 * half * std::floor((x + half) / (2.0 * half)); }

// Degrees reduced into [-180, 180).
double wrap180(double deg) { return reduce(deg, 180.0); }

// A column on an axis of period `period` columns, taken in [-0.5, period - 0.5).
double periodic_column(double col, double period) { return col - period * std::floor((col + 0.5) / period); }

// A latitude within the poles, with a little room for rounding.
bool on_sphere(double lat) { return std::fabs(lat) <= 90.0 + 1e-9; }

double clamp_latitude(double lat) { return lat > 90.0 ? 90.0 : lat < -90.0 ? -90.0 : lat; }

// ---- 1 cylindrical equidistant ----------------------------------------------

bool cylindrical_to_latlon(const float *a, double row, double col, double *lat, double *lon) {
    const double la = arg(a, 0) - row * arg(a, 2);
    if (!on_sphere(la)) return false;
    *lat = clamp_latitude(la);
    *lon = col * arg(a, 3) - arg(a, 1);
    return true;
}

bool cylindrical_to_grid(const float *a, double lat, double lon, double *row, double *col) {
    const double rowinc = arg(a, 2), colinc = arg(a, 3);
    if (!usable_step(rowinc) || !usable_step(colinc)) return false;
    *row = (arg(a, 0) - lat) / rowinc;
    *col = periodic_column((lon + arg(a, 1)) / colinc, 360.0 / std::fabs(colinc));
    return true;
}

// ---- 2 Lambert conformal ------------------------------------------------------

struct Cone {
    double n, f, lon0, pole_row, pole_col, spacing;
};

bool make_cone(const float *a, Cone *k) {
    const double phi1 = arg(a, 0) * kRad, phi2 = arg(a, 1) * kRad;
    if (std::fabs(phi1) >= kPi / 2 || std::fabs(phi2) >= kPi / 2) return false;
    double n;
    if (std::fabs(phi1 - phi2) < 1e-9) {
        n = std::sin(phi1);
    } else {
        n = std::log(std::cos(phi1) / std::cos(phi2)) /
            std::log(std::tan(kPi / 4 + phi2 / 2) / std::tan(kPi / 4 + phi1 / 2));
    }
    if (!std::isfinite(n) || std::fabs(n) < 1e-9 || std::fabs(n) > 1.0) return false;
    k->n = n;
    k->f = std::cos(phi1) * std::pow(std::tan(kPi / 4 + phi1 / 2), n) / n;
    k->pole_row = arg(a, 2);
    k->pole_col = arg(a, 3);
    k->lon0 = -arg(a, 4);
    k->spacing = arg(a, 5);
    return usable_step(k->spacing) && std::isfinite(k->f);
}

bool lambert_to_latlon(const float *a, double row, double col, double *lat, double *lon) {
    Cone k;
    if (!make_cone(a, &k)) return false;
    const double s = k.n > 0 ? 1.0 : -1.0;
    const double x = (col - k.pole_col) * k.spacing, y = (row - k.pole_row) * k.spacing;
    const double r = std::hypot(x, y);
    if (r == 0.0) {
        *lat = 90.0 * s;
        *lon = wrap180(k.lon0);
        return true;
    }
    const double theta = std::atan2(s * x, s * y);
    if (std::fabs(theta) > kPi * std::fabs(k.n) * (1 + 1e-12)) return false;  // in the gap of the cone
    const double rho = s * r;
    *lat = (2.0 * std::atan(std::pow(kR * k.f / rho, 1.0 / k.n)) - kPi / 2) / kRad;
    *lon = wrap180(k.lon0 + theta / k.n / kRad);
    return std::isfinite(*lat);
}

bool lambert_to_grid(const float *a, double lat, double lon, double *row, double *col) {
    Cone k;
    if (!make_cone(a, &k)) return false;
    const double s = k.n > 0 ? 1.0 : -1.0;
    double rho;
    if (lat * s >= 90.0 - 1e-12) {
        rho = 0.0;  // the apex
    } else {
        if (lat * s <= -90.0 + 1e-12) return false;  // the opposite pole lies at infinity
        rho = kR * k.f / std::pow(std::tan(kPi / 4 + lat * kRad / 2), k.n);
    }
    const double theta = k.n * wrap180(lon - k.lon0) * kRad;
    *col = k.pole_col + rho * std::sin(theta) / k.spacing;
    *row = k.pole_row + rho * std::cos(theta) / k.spacing;
    return std::isfinite(*row) && std::isfinite(*col);
}

// ---- 3 stereographic --------------------------------------------------------

bool stereographic_to_latlon(const float *a, double row, double col, double *lat, double *lon) {
    const double phic = arg(a, 0) * kRad, lonc = -arg(a, 1), d = arg(a, 4);
    if (!usable_step(d) || std::fabs(arg(a, 0)) > 90.0) return false;
    const double x = (col - arg(a, 3)) * d, y = (arg(a, 2) - row) * d;
    const double rho = std::hypot(x, y);
    if (rho == 0.0) {
        *lat = arg(a, 0);
        *lon = wrap180(lonc);
        return true;
    }
    const double c = 2.0 * std::atan(rho / (2.0 * kR));
    const double sinc = std::sin(c), cosc = std::cos(c);
    const double sp = std::sin(phic), cp = std::cos(phic);
    double z = cosc * sp + y * sinc * cp / rho;
    z = z > 1.0 ? 1.0 : z < -1.0 ? -1.0 : z;
    *lat = std::asin(z) / kRad;
    *lon = wrap180(lonc + std::atan2(x * sinc, rho * cp * cosc - y * sp * sinc) / kRad);
    return true;
}

bool stereographic_to_grid(const float *a, double lat, double lon, double *row, double *col) {
    const double phic = arg(a, 0) * kRad, d = arg(a, 4);
    if (!usable_step(d) || std::fabs(arg(a, 0)) > 90.0) return false;
    const double phi = lat * kRad, dl = (lon + arg(a, 1)) * kRad;
    const double sp = std::sin(phic), cp = std::cos(phic);
    const double cosc = sp * std::sin(phi) + cp * std::cos(phi) * std::cos(dl);
    if (1.0 + cosc < 1e-12) return false;  // the point opposite the centre
    const double k = 2.0 / (1.0 + cosc);
    const double x = kR * k * std::cos(phi) * std::sin(dl);
    const double y = kR * k * (cp * std::sin(phi) - sp * std::cos(phi) * std::cos(dl));
    *col = arg(a, 3) + x / d;
    *row = arg(a, 2) - y / d;
    return true;
}

// ---- 4 rotated equidistant ------------------------------------------------------

// Rz(lambda_c) Ry(-phi_c) Rx(gamma): rotated coordinates to true ones.
struct Rotation {
    double m[3][3];
};

Rotation make_rotation(const float *a) {
    const double phi = arg(a, 4) * kRad, lam = -arg(a, 5) * kRad, g = arg(a, 6) * kRad;
    const double cf = std::cos(phi), sf = std::sin(phi), cl = std::cos(lam), sl = std::sin(lam);
    const double cg = std::cos(g), sg = std::sin(g);
    // Ry(-phi) Rx(g)
    const double yx[3][3] = {{cf, -sf * sg, -sf * cg}, {0.0, cg, -sg}, {sf, cf * sg, cf * cg}};
    Rotation r;
    for (int j = 0; j < 3; j++) {
        r.m[0][j] = cl * yx[0][j] - sl * yx[1][j];
        r.m[1][j] = sl * yx[0][j] + cl * yx[1][j];
        r.m[2][j] = yx[2][j];
    }
    return r;
}

bool rotated_to_latlon(const float *a, double row, double col, double *lat, double *lon) {
    const double rlat = arg(a, 0) - row * arg(a, 2), rlon = col * arg(a, 3) - arg(a, 1);
    if (!on_sphere(rlat)) return false;
    const double fr = clamp_latitude(rlat) * kRad, lr = rlon * kRad;
    const double p[3] = {std::cos(fr) * std::cos(lr), std::cos(fr) * std::sin(lr), std::sin(fr)};
    const Rotation r = make_rotation(a);
    double q[3];
    for (int i = 0; i < 3; i++) q[i] = r.m[i][0] * p[0] + r.m[i][1] * p[1] + r.m[i][2] * p[2];
    *lat = std::atan2(q[2], std::hypot(q[0], q[1])) / kRad;
    *lon = wrap180(std::atan2(q[1], q[0]) / kRad);
    return true;
}

bool rotated_to_grid(const float *a, double lat, double lon, double *row, double *col) {
    const double rowinc = arg(a, 2), colinc = arg(a, 3);
    if (!usable_step(rowinc) || !usable_step(colinc)) return false;
    const double f = lat * kRad, l = lon * kRad;
    const double p[3] = {std::cos(f) * std::cos(l), std::cos(f) * std::sin(l), std::sin(f)};
    const Rotation r = make_rotation(a);
    double q[3];  // the transpose turns true coordinates into rotated ones
    for (int i = 0; i < 3; i++) q[i] = r.m[0][i] * p[0] + r.m[1][i] * p[1] + r.m[2][i] * p[2];
    const double rlat = std::atan2(q[2], std::hypot(q[0], q[1])) / kRad;
    const double rlon = std::atan2(q[1], q[0]) / kRad;
    *row = (arg(a, 0) - rlat) / rowinc;
    *col = periodic_column((rlon + arg(a, 1)) / colinc, 360.0 / std::fabs(colinc));
    return true;
}

// ---- 5 Mercator ------------------------------------------------------------------

double mercator_y(double lat_deg) { return kR * std::log(std::tan(kPi / 4 + lat_deg * kRad / 2)); }

bool mercator_usable(const float *a) {
    return usable_step(arg(a, 2)) && usable_step(arg(a, 3)) && std::fabs(arg(a, 0)) < 90.0;
}

bool mercator_to_latlon(const float *a, int nr, int nc, double row, double col, double *lat, double *lon) {
    if (!mercator_usable(a)) return false;
    const double y = mercator_y(arg(a, 0)) + ((nr - 1) / 2.0 - row) * arg(a, 2);
    *lat = (2.0 * std::atan(std::exp(y / kR)) - kPi / 2) / kRad;
    *lon = wrap180(-arg(a, 1) + (col - (nc - 1) / 2.0) * arg(a, 3) / kR / kRad);
    return true;
}

bool mercator_to_grid(const float *a, int nr, int nc, double lat, double lon, double *row, double *col) {
    if (!mercator_usable(a) || std::fabs(lat) >= 90.0) return false;
    *row = (nr - 1) / 2.0 - (mercator_y(lat) - mercator_y(arg(a, 0))) / arg(a, 2);
    *col = (nc - 1) / 2.0 + kR * wrap180(lon + arg(a, 1)) * kRad / arg(a, 3);
    return true;
}

// The arguments that each projection reads.
int argument_count(int projection) {
    static constexpr int kCounts[kProjectionCount] = {4, 4, 6, 5, 7, 4};
    return projection >= 0 && projection < kProjectionCount ? kCounts[projection] : 0;
}

}  // namespace

bool grid_to_latlon(int projection, const float *proj_args, int nr, int nc, double row, double col,
                    double *lat_deg_north, double *lon_deg_east) {
    if (projection < 1 || projection >= kProjectionCount || !proj_args) return false;
    if (!finite_all(proj_args, argument_count(projection)) || !std::isfinite(row) || !std::isfinite(col))
        return false;
    double lat = 0, lon = 0;
    bool ok = false;
    switch (projection) {
    case 1: ok = cylindrical_to_latlon(proj_args, row, col, &lat, &lon); break;
    case 2: ok = lambert_to_latlon(proj_args, row, col, &lat, &lon); break;
    case 3: ok = stereographic_to_latlon(proj_args, row, col, &lat, &lon); break;
    case 4: ok = rotated_to_latlon(proj_args, row, col, &lat, &lon); break;
    case 5: ok = mercator_to_latlon(proj_args, nr, nc, row, col, &lat, &lon); break;
    default: break;
    }
    if (!ok || !std::isfinite(lat) || !std::isfinite(lon)) return false;
    *lat_deg_north = lat;
    *lon_deg_east = lon;
    return true;
}

bool latlon_to_grid(int projection, const float *proj_args, int nr, int nc, double lat_deg_north,
                    double lon_deg_east, double *row, double *col) {
    if (projection < 1 || projection >= kProjectionCount || !proj_args) return false;
    if (!finite_all(proj_args, argument_count(projection)) || !std::isfinite(lat_deg_north) ||
        !std::isfinite(lon_deg_east) || !on_sphere(lat_deg_north))
        return false;
    const double lat = clamp_latitude(lat_deg_north), lon = lon_deg_east;
    double r = 0, c = 0;
    bool ok = false;
    switch (projection) {
    case 1: ok = cylindrical_to_grid(proj_args, lat, lon, &r, &c); break;
    case 2: ok = lambert_to_grid(proj_args, lat, lon, &r, &c); break;
    case 3: ok = stereographic_to_grid(proj_args, lat, lon, &r, &c); break;
    case 4: ok = rotated_to_grid(proj_args, lat, lon, &r, &c); break;
    case 5: ok = mercator_to_grid(proj_args, nr, nc, lat, lon, &r, &c); break;
    default: break;
    }
    if (!ok || !std::isfinite(r) || !std::isfinite(c)) return false;
    *row = r;
    *col = c;
    return true;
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
    return {name, args, N};
}

}  // namespace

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
