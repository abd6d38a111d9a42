/*
 * projection.h - where the points of a grid lie on the Earth, for each map
 * projection of the format, and the one table of the projections' names and
 * argument names.  The writer (which computes arguments from a source grid),
 * the reader (which gives every file latitudes and longitudes), gridcube-info
 * and the ParaView plugin all work from these formulas: they are the contract.
 *
 * Conventions, the same for every projection:
 *   - the Earth is a sphere of radius R = kEarthRadiusKm (6371.229 km);
 *   - rows count from 0 at the north edge of the grid and grow southward,
 *     columns count from 0 at the west edge and grow eastward;
 *   - every longitude that the format stores (ProjArgs) counts positive WEST,
 *     also the central longitudes and the rotated longitude of projection 4;
 *     the functions below take and give longitudes positive EAST;
 *   - row and column are real numbers: grid point (r, c) is row r, column c,
 *     and fractions lie between the points;
 *   - a = ProjArgs, widened to double; angles in degrees unless said;
 *     lambda_0 = -a[k] is a stored longitude turned positive east.
 *
 * 0 generic linear: no place on the Earth; both functions return false.
 *
 * 1 cylindrical equidistant, a[0] north boundary, a[1] west boundary, a[2]
 *   row increment, a[3] column increment (degrees):
 *     lat = a[0] - row a[2],   lon = col a[3] - a[1]   (not reduced to a turn)
 *   Undefined where |lat| > 90.
 *
 * 2 Lambert conformal, a[0] and a[1] the standard latitudes phi1, phi2,
 *   a[2], a[3] the row and column of the pole at the cone's apex (the north
 *   pole for a cone with n > 0, the south pole for n < 0), a[4] the central
 *   longitude (lambda_0 = -a[4]), a[5] the grid spacing d in km (the same
 *   for rows and columns), true to scale at the standard latitudes:
 *     n = sin phi1                                      when phi1 == phi2 (tangent cone)
 *     n = ln(cos phi1 / cos phi2) / ln(tan(45 + phi2/2) / tan(45 + phi1/2))   otherwise
 *     F = cos phi1 tan^n(45 + phi1/2) / n
 *     rho(phi) = R F / tan^n(45 + phi/2)                (signed: rho < 0 when n < 0)
 *     theta = n (lon - lambda_0), lon - lambda_0 taken in [-180, 180)
 *     col = a[3] + rho sin(theta) / d
 *     row = a[2] + rho cos(theta) / d
 *   Inverse: x = (col - a[3]) d, y = (row - a[2]) d, s = sign(n),
 *   theta = atan2(s x, s y), rho = s hypot(x, y),
 *   lat = 2 atan((R F / rho)^(1/n)) - 90, lon = lambda_0 + theta / n.
 *   Undefined: |n| not in (0, 1], a standard latitude at a pole, the pole
 *   opposite the apex, and grid points in the gap of the cone
 *   (|theta| > 180 |n|).
 *
 * 3 stereographic, from the point opposite the centre onto the plane
 *   tangent at the centre, true to scale there; a[0] latitude phi_c and
 *   a[1] longitude (lambda_c = -a[1]) of the centre, a[2], a[3] its row and
 *   column, a[4] the grid spacing d in km at the centre:
 *     k = 2 / (1 + sin phi_c sin lat + cos phi_c cos lat cos(lon - lambda_c))
 *     x = R k cos lat sin(lon - lambda_c)
 *     y = R k (cos phi_c sin lat - sin phi_c cos lat cos(lon - lambda_c))
 *     col = a[3] + x / d,   row = a[2] - y / d
 *   Inverse: rho = hypot(x, y), c = 2 atan(rho / 2R),
 *   lat = asin(cos c sin phi_c + y sin c cos phi_c / rho),
 *   lon = lambda_c + atan2(x sin c, rho cos phi_c cos c - y sin phi_c sin c).
 *   Undefined at the point opposite the centre.  A polar stereographic grid
 *   is a[0] = +-90 with d the spacing at the pole (d_pole = d_at_phi_ts
 *   2 / (1 + sin |phi_ts|) for a grid true at phi_ts); its central longitude
 *   is the meridian that runs from the north pole straight down the columns
 *   (from the south pole straight up).
 *
 * 4 rotated equidistant: a latitude/longitude grid in a rotated system
 *   (lat', lon'), a[0] lat' and a[1] lon' (stored positive west) of grid
 *   point (0, 0), a[2], a[3] the row and column increments in rotated
 *   degrees, a[4] the latitude phi_c and a[5] the longitude (lambda_c =
 *   -a[5]) where the rotated origin (lat' 0, lon' 0) lies, a[6] the rotation
 *   gamma of the rotated system about that point, positive anticlockwise as
 *   seen from above the Earth (the rotated north turned toward the west):
 *     lat' = a[0] - row a[2],   lon' = col a[3] - a[1]
 *     p' = (cos lat' cos lon', cos lat' sin lon', sin lat')
 *     p  = Rz(lambda_c) Ry(-phi_c) Rx(gamma) p'     (p: the point on the unit sphere)
 *   with Rx(g) = [1 0 0; 0 cos g -sin g; 0 sin g cos g], Ry(t) = [cos t 0 sin t;
 *   0 1 0; -sin t 0 cos t], Rz(t) = [cos t -sin t 0; sin t cos t 0; 0 0 1];
 *   lat = atan2(p_z, hypot(p_x, p_y)), lon = atan2(p_y, p_x).
 *   Undefined where |lat'| > 90.
 *
 * 5 Mercator, true to scale at the equator: a[0] latitude phi_c and a[1]
 *   longitude (lambda_c = -a[1]) of the grid's centre point, which is row
 *   (nr - 1) / 2 and column (nc - 1) / 2; a[2], a[3] the row and column
 *   increments in km at the equator:
 *     Y(phi) = R ln tan(45 + phi/2)
 *     row = (nr - 1)/2 - (Y(lat) - Y(phi_c)) / a[2]
 *     col = (nc - 1)/2 + R (lon - lambda_c) / a[3], lon - lambda_c in radians taken in [-pi, pi)
 *   Undefined at the poles.
 *
 * Longitudes given back: projection 1 as its formula gives them; 2 to 5 in
 * [-180, 180).  Columns of a longitude on a periodic axis (projections 1
 * and 4) are taken in [-0.5, P - 0.5), P the columns of one turn, so that
 * a point up to half a column west of column 0 keeps a column near 0.
 *
 * The grid size (nr, nc) matters only to Mercator, whose arguments name the
 * centre point; the other projections ignore it.
 */
#ifndef V5D_PROJECTION_H
#define V5D_PROJECTION_H

namespace v5d_internal {

/* The radius of the one sphere that every projection uses, in km. */
constexpr double kEarthRadiusKm = 6371.229;

/* Latitude (degrees north) and longitude (degrees east) of grid point (row,
 * col) of a grid of nr rows and nc columns; false, with the outputs left
 * alone, where the projection places no point (and for projection 0 and
 * numbers outside 0 to 5, and arguments that make no projection). */
bool grid_to_latlon(int projection, const float *proj_args, int nr, int nc, double row, double col,
                    double *lat_deg_north, double *lon_deg_east);

/* Row and column (real numbers) of a latitude and longitude; false where
 * the projection has no place for the point. */
bool latlon_to_grid(int projection, const float *proj_args, int nr, int nc, double lat_deg_north, double lon_deg_east,
                    double *row, double *col);

/* One grid's projection made ready once, for the many points of a grid:
 * the same results as the two functions above, without working out the
 * projection's constants (the cone, the rotation) again for every point.
 * A plain value, cheap to copy; usable from several threads at once. */
class GridProjection {
public:
    /* False, and the object places nothing, where grid_to_latlon would
     * place no point of the grid at all: projection 0, numbers outside 0
     * to 5, arguments that are not numbers or make no projection. */
    bool setup(int projection, const float *proj_args, int nr, int nc);
    bool to_latlon(double row, double col, double *lat_deg_north, double *lon_deg_east) const;
    bool to_grid(double lat_deg_north, double lon_deg_east, double *row, double *col) const;

private:
    int projection_ = 0; /* 0: nothing placed */
    double a_[7] = {};   /* the arguments, widened */
    int nr_ = 0, nc_ = 0;
    double lon0_ = 0;              /* 2 to 5: the central longitude, degrees east */
    double period_ = 0;            /* 1, 4: the columns of one turn */
    double n_ = 0, f_ = 0;         /* 2: the cone's constant and F */
    double sin_c_ = 0, cos_c_ = 0; /* 3: of the centre's latitude */
    double m_[3][3] = {};          /* 4: rotated to true coordinates */
    double y_c_ = 0;               /* 5: Y of the centre's latitude, km */
};

/* One argument of a projection (or of a vertical system). */
struct ArgumentTerm {
    const char *label; /* for people: "north boundary" */
    const char *key;   /* for scripts and attribute names: "north_boundary" */
    const char *unit;  /* "degrees", "km" or "" (grid rows or columns, or any unit) */
    int index;         /* entry of ProjArgs (VertArgs) */
};

struct SystemTerms {
    const char *name; /* "generic linear"; null for a number outside the table */
    const ArgumentTerm *args;
    int count;
};

/* The name and argument names of a projection (0 to 5). */
SystemTerms projection_terms(int projection);

/* Projections in the table: 0 to kProjectionCount - 1. */
constexpr int kProjectionCount = 6;

}  // namespace v5d_internal

#endif /* V5D_PROJECTION_H */
