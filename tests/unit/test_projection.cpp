// The projections' geometry: known points that follow from each
// projection's definition (where its pole or centre lies, where it is true
// to scale), round trips grid -> latitude/longitude -> grid over whole grids,
// the undefined places, and the table of terms.  The Python tests hold the
// same formulas against pyproj.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "projection.h"
#include "v5d.h"

namespace {

using v5d_internal::grid_to_latlon;
using v5d_internal::kEarthRadiusKm;
using v5d_internal::latlon_to_grid;
using v5d_internal::projection_terms;

constexpr double kRad = 3.14159265358979323846 / 180.0;

struct Grid {
    const char *what;
    int projection;
    int nr, nc;
    float a[MAXPROJARGS];
};

Grid grid(const char *what, int projection, int nr, int nc, std::initializer_list<float> args) {
    Grid g{what, projection, nr, nc, {}};
    int i = 0;
    for (const float x : args) g.a[i++] = x;
    return g;
}

// Great-circle distance in km between two points given in degrees.
double distance_km(double lat1, double lon1, double lat2, double lon2) {
    const double p1 = lat1 * kRad, p2 = lat2 * kRad, dl = (lon2 - lon1) * kRad;
    const double h = std::sin((p2 - p1) / 2) * std::sin((p2 - p1) / 2) +
                     std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
    return 2 * kEarthRadiusKm * std::asin(std::sqrt(h));
}

struct LatLon {
    double lat = NAN, lon = NAN;
};

LatLon at(const Grid &g, double row, double col) {
    LatLon p;
    EXPECT_TRUE(grid_to_latlon(g.projection, g.a, g.nr, g.nc, row, col, &p.lat, &p.lon))
        << g.what << " row " << row << " col " << col;
    return p;
}

// One grid of each kind that real model output comes on.
const Grid &lambert_north() {
    static const Grid g = grid("Lambert 25N/25N tangent", 2, 65, 93, {25, 25, -100.5f, 46.0f, 95, 81.2705f});
    return g;
}

std::vector<Grid> every_grid() {
    return {
        grid("latitude/longitude", 1, 181, 360, {90, 180, 1, 1}),
        grid("regional latitude/longitude", 1, 50, 80, {60, 30, 0.25f, 0.5f}),
        lambert_north(),
        grid("Lambert secant 33N/45N", 2, 100, 120, {33, 45, -250, 60, 97, 20}),
        grid("Lambert southern cone", 2, 80, 90, {-30, -60, 200, 45, -135, 30}),
        grid("polar stereographic north", 3, 101, 101, {90, 45, 50, 50, 50}),
        grid("polar stereographic south", 3, 81, 91, {-90, 0, 40, 45, 25}),
        grid("oblique stereographic", 3, 60, 70, {52, -5, 30, 35, 10}),
        grid("rotated pole Europe", 4, 100, 120, {10, 20, 0.1f, 0.1f, 40, -10, 0}),
        grid("rotated and turned", 4, 60, 80, {-5, 8, 0.25f, 0.2f, -35, 60, 30}),
        grid("Mercator tropics", 5, 90, 200, {10, 150, 30, 30}),
        grid("Mercator even size", 5, 40, 50, {-20, -20, 55.5f, 40}),
    };
}

TEST(Projection, GenericLinearAndUnknownNumbersArePlacedNowhere) {
    const float a[MAXPROJARGS] = {50, 10, 1, 1};
    double lat = 7, lon = 7, row = 7, col = 7;
    for (const int projection : {0, -1, 6, 99}) {
        EXPECT_FALSE(grid_to_latlon(projection, a, 10, 10, 1, 1, &lat, &lon)) << projection;
        EXPECT_FALSE(latlon_to_grid(projection, a, 10, 10, 45, 10, &row, &col)) << projection;
    }
    EXPECT_EQ(lat, 7);  // the outputs are left alone
    EXPECT_EQ(row, 7);
}

TEST(Projection, CylindricalEquidistantCountsLongitudesWest) {
    const Grid g = grid("regional", 1, 50, 80, {60, 30, 0.25f, 0.5f});
    LatLon p = at(g, 0, 0);
    EXPECT_DOUBLE_EQ(p.lat, 60);
    EXPECT_DOUBLE_EQ(p.lon, -30);  // stored 30 positive west
    p = at(g, 4, 10);
    EXPECT_DOUBLE_EQ(p.lat, 59);
    EXPECT_DOUBLE_EQ(p.lon, -25);
    double row, col;
    ASSERT_TRUE(latlon_to_grid(1, g.a, g.nr, g.nc, 59, -25 + 360, &row, &col));  // a turn away: the same column
    EXPECT_NEAR(row, 4, 1e-9);
    EXPECT_NEAR(col, 10, 1e-9);
    // Just west of column 0 stays near 0; the columns of one turn are [-0.5, 719.5).
    ASSERT_TRUE(latlon_to_grid(1, g.a, g.nr, g.nc, 59, -30.1, &row, &col));
    EXPECT_NEAR(col, -0.2, 1e-9);
    ASSERT_TRUE(latlon_to_grid(1, g.a, g.nr, g.nc, 59, -30.3, &row, &col));
    EXPECT_NEAR(col, 719.4, 1e-9);
    // Beyond the poles there is no point.
    double lat, lon;
    EXPECT_TRUE(grid_to_latlon(1, g.a, g.nr, g.nc, -120, 0, &lat, &lon));  // the north pole
    EXPECT_FALSE(grid_to_latlon(1, g.a, g.nr, g.nc, -121, 0, &lat, &lon));
    EXPECT_FALSE(grid_to_latlon(1, g.a, g.nr, g.nc, 601, 0, &lat, &lon));
    EXPECT_FALSE(latlon_to_grid(1, g.a, g.nr, g.nc, 91, 0, &row, &col));
}

TEST(Projection, LambertConeHasItsApexAtThePoleRowAndColumn) {
    const Grid &g = lambert_north();
    LatLon p = at(g, g.a[2], g.a[3]);
    EXPECT_DOUBLE_EQ(p.lat, 90);
    // Down the pole's column runs the central longitude (95 W).
    p = at(g, 30, g.a[3]);
    EXPECT_NEAR(p.lon, -95, 1e-9);
    p = at(g, 10, g.a[3]);
    EXPECT_NEAR(p.lon, -95, 1e-9);
    // East of the central meridian is to the right.
    EXPECT_GT(at(g, 30, g.a[3] + 5).lon, -95);
    // True to scale at the standard latitude: one grid step along the
    // central meridian where it crosses 25N is 81.2705 km.
    double row, col;
    ASSERT_TRUE(latlon_to_grid(2, g.a, g.nr, g.nc, 25, -95, &row, &col));
    EXPECT_NEAR(col, g.a[3], 1e-9);
    const LatLon north = at(g, row - 0.5, col), south = at(g, row + 0.5, col);
    EXPECT_NEAR(distance_km(north.lat, north.lon, south.lat, south.lon), 81.2705, 1e-3);
    // Tangent cone: the circles of latitude have the radii R F / tan^n, n = sin 25.
    const double n = std::sin(25 * kRad);
    const double rho25 = kEarthRadiusKm * std::cos(25 * kRad) / n;  // at the tangent latitude
    EXPECT_NEAR((row - g.a[2]) * 81.2705f, rho25, 1e-6 * rho25);
}

TEST(Projection, LambertSecantConeIsTrueAtBothStandardLatitudes) {
    const Grid g = grid("secant", 2, 100, 120, {33, 45, -250, 60, 97, 20});
    for (const double phi : {33.0, 45.0}) {
        double row, col;
        ASSERT_TRUE(latlon_to_grid(2, g.a, g.nr, g.nc, phi, -97, &row, &col));
        const LatLon west = at(g, row, col - 0.5), east = at(g, row, col + 0.5);
        // Along the circle of latitude the step is 20 km (the arc against the chord: tiny).
        EXPECT_NEAR(distance_km(west.lat, west.lon, east.lat, east.lon), 20, 1e-3) << phi;
    }
    // Between them the map shrinks.
    double row, col;
    ASSERT_TRUE(latlon_to_grid(2, g.a, g.nr, g.nc, 39, -97, &row, &col));
    const LatLon w = at(g, row, col - 0.5), e = at(g, row, col + 0.5);
    EXPECT_GT(distance_km(w.lat, w.lon, e.lat, e.lon), 20.01);
}

TEST(Projection, SouthernConeHasTheSouthPoleBelowIt) {
    const Grid g = grid("southern", 2, 80, 90, {-30, -60, 200, 45, -135, 30});
    EXPECT_DOUBLE_EQ(at(g, g.a[2], g.a[3]).lat, -90);
    // Central longitude 135 E down the pole's column; the pole's row lies
    // south of the grid (row 200 of 80), and rows grow toward it.
    double row_a, row_b, col;
    ASSERT_TRUE(latlon_to_grid(2, g.a, g.nr, g.nc, -40, 135, &row_a, &col));
    ASSERT_TRUE(latlon_to_grid(2, g.a, g.nr, g.nc, -50, 135, &row_b, &col));
    EXPECT_NEAR(col, g.a[3], 1e-9);
    EXPECT_GT(row_b, row_a);  // further south, a larger row
    // East of the central meridian is to the right.
    double row_e, col_e;
    ASSERT_TRUE(latlon_to_grid(2, g.a, g.nr, g.nc, -40, 140, &row_e, &col_e));
    EXPECT_GT(col_e, g.a[3]);
    // The north pole is the far side of a southern cone.
    EXPECT_FALSE(latlon_to_grid(2, g.a, g.nr, g.nc, 90, 0, &row_a, &col));
}

TEST(Projection, LambertPlacesNothingInTheGapOfTheCone) {
    const Grid &g = lambert_north();
    // Straight above the apex, the direction of the meridian opposite the
    // central one, which a cone with n = sin 25 never reaches.
    double lat, lon;
    EXPECT_FALSE(grid_to_latlon(2, g.a, g.nr, g.nc, g.a[2] - 50, g.a[3], &lat, &lon));
    // Cones that are no cones.
    for (const Grid &bad :
         {grid("equator", 2, 10, 10, {0, 0, 0, 0, 0, 10}), grid("symmetric", 2, 10, 10, {30, -30, 0, 0, 0, 10}),
          grid("pole", 2, 10, 10, {90, 90, 0, 0, 0, 10}), grid("no spacing", 2, 10, 10, {30, 60, 0, 0, 0, 0})})
        EXPECT_FALSE(grid_to_latlon(2, bad.a, bad.nr, bad.nc, 5, 5, &lat, &lon)) << bad.what;
}

TEST(Projection, StereographicIsTrueAtItsCentre) {
    const Grid g = grid("oblique", 3, 60, 70, {52, -5, 30, 35, 10});
    const LatLon c = at(g, 30, 35);
    EXPECT_DOUBLE_EQ(c.lat, 52);
    EXPECT_DOUBLE_EQ(c.lon, 5);  // stored -5: 5 degrees east
    const LatLon w = at(g, 30, 34.5), e = at(g, 30, 35.5), n = at(g, 29.5, 35), s = at(g, 30.5, 35);
    EXPECT_NEAR(distance_km(w.lat, w.lon, e.lat, e.lon), 10, 1e-5);
    EXPECT_NEAR(distance_km(n.lat, n.lon, s.lat, s.lon), 10, 1e-5);
    EXPECT_GT(n.lat, s.lat);  // rows grow southward
    EXPECT_GT(e.lon, w.lon);  // columns grow eastward
    // The point opposite the centre lies at infinity.
    double row, col;
    EXPECT_FALSE(latlon_to_grid(3, g.a, g.nr, g.nc, -52, -175, &row, &col));
}

TEST(Projection, PolarStereographicRunsItsCentralMeridianDownTheColumns) {
    const Grid north = grid("north", 3, 101, 101, {90, 45, 50, 50, 50});
    EXPECT_DOUBLE_EQ(at(north, 50, 50).lat, 90);
    for (const double row : {60.0, 80.0, 100.0}) EXPECT_NEAR(at(north, row, 50).lon, -45, 1e-9);
    EXPECT_NEAR(at(north, 50, 80).lon, -45 + 90, 1e-9);  // right of it, 90 degrees east
    // A grid true at 60N is this one with the spacing at the pole: a step
    // at 60N on it measures d_pole (1 + sin 60) / 2.
    double row, col;
    ASSERT_TRUE(latlon_to_grid(3, north.a, north.nr, north.nc, 60, -45, &row, &col));
    const LatLon a = at(north, row - 0.5, col), b = at(north, row + 0.5, col);
    EXPECT_NEAR(distance_km(a.lat, a.lon, b.lat, b.lon), 50 * (1 + std::sin(60 * kRad)) / 2, 1e-4);

    const Grid south = grid("south", 3, 81, 91, {-90, 0, 40, 45, 25});
    EXPECT_DOUBLE_EQ(at(south, 40, 45).lat, -90);
    EXPECT_NEAR(at(south, 10, 45).lon, 0, 1e-9);  // the central meridian runs up from the south pole
    EXPECT_NEAR(at(south, 40, 80).lon, 90, 1e-9);
}

TEST(Projection, RotatedGridHasItsOriginAtTheCentre) {
    // Rotated latitude 10 at row 0 in 0.1 steps: rotated latitude 0 at row
    // 100; rotated longitude -20 (stored 20 west) at column 0: 0 at column 200.
    const Grid g = grid("rotated", 4, 100, 120, {10, 20, 0.1f, 0.1f, 40, -10, 0});
    // (Arguments are single precision: 0.1 is 0.100000001.)
    const LatLon o = at(g, 100, 200);
    EXPECT_NEAR(o.lat, 40, 1e-5);
    EXPECT_NEAR(o.lon, 10, 1e-5);
    // Without rotation the rotated meridian through the origin is true north-south there.
    const LatLon up = at(g, 95, 200);
    EXPECT_NEAR(up.lon, 10, 1e-5);
    EXPECT_NEAR(up.lat, 40.5, 1e-5);
    // Centred on the equator at 0 with no rotation the grid is the plain one.
    const Grid plain = grid("plain", 4, 10, 10, {5, 3, 1, 1, 0, 0, 0});
    EXPECT_NEAR(at(plain, 2, 4).lat, 3, 1e-12);
    EXPECT_NEAR(at(plain, 2, 4).lon, 1, 1e-12);
    // Turned by 90 degrees anticlockwise: the rotated north points west.
    const Grid turned = grid("turned", 4, 10, 10, {10, 0, 1, 1, 0, 0, 90});
    const LatLon t = at(turned, 0, 0);  // rotated (10, 0)
    EXPECT_NEAR(t.lat, 0, 1e-9);
    EXPECT_NEAR(t.lon, -10, 1e-9);
    double lat, lon;
    EXPECT_FALSE(grid_to_latlon(4, g.a, g.nr, g.nc, -900, 0, &lat, &lon));  // rotated latitude 100
}

TEST(Projection, MercatorCentresItsArgumentsOnTheMiddleOfTheGrid) {
    const Grid g = grid("Mercator", 5, 90, 200, {10, 150, 30, 30});
    const LatLon c = at(g, 44.5, 99.5);
    EXPECT_NEAR(c.lat, 10, 1e-12);
    EXPECT_NEAR(c.lon, -150, 1e-12);
    // The grid size matters: a grid one row taller has its centre half a row further down.
    EXPECT_NEAR(at(Grid{g.what, 5, 91, 200, {10, 150, 30, 30}}, 45, 99.5).lat, 10, 1e-12);
    // True at the equator: a column step there is 30 km of arc.
    double row, col;
    ASSERT_TRUE(latlon_to_grid(5, g.a, g.nr, g.nc, 0, -150, &row, &col));
    const LatLon w = at(g, row, col - 0.5), e = at(g, row, col + 0.5);
    EXPECT_NEAR(distance_km(w.lat, w.lon, e.lat, e.lon), 30, 1e-9);
    // Across the date line the columns go on: 175 E is 35 degrees west of 150 W.
    ASSERT_TRUE(latlon_to_grid(5, g.a, g.nr, g.nc, 10, 175, &row, &col));
    EXPECT_NEAR(col, 99.5 - 35 * kRad * kEarthRadiusKm / 30, 1e-9);
    EXPECT_FALSE(latlon_to_grid(5, g.a, g.nr, g.nc, 90, 0, &row, &col));
    // Any grid size that a damaged header gives is a number to work with.
    EXPECT_TRUE(latlon_to_grid(5, g.a, INT_MIN, INT_MIN, 10, -150, &row, &col));
    EXPECT_DOUBLE_EQ(row, (INT_MIN - 1.0) / 2);
}

TEST(Projection, EveryGridRoundTripsThroughLatitudeAndLongitude) {
    for (const Grid &g : every_grid()) {
        SCOPED_TRACE(g.what);
        int placed = 0;
        for (int r = 0; r < g.nr; r += 7)
            for (int c = 0; c < g.nc; c += 9) {
                double lat, lon, row, col;
                // Every point of these grids is on the Earth.
                ASSERT_TRUE(grid_to_latlon(g.projection, g.a, g.nr, g.nc, r + 0.25, c + 0.5, &lat, &lon));
                ASSERT_TRUE(latlon_to_grid(g.projection, g.a, g.nr, g.nc, lat, lon, &row, &col));
                EXPECT_NEAR(row, r + 0.25, 1e-6) << c;
                EXPECT_NEAR(col, c + 0.5, 1e-6) << r;
                // Given a turn apart, the longitude names the same place.
                ASSERT_TRUE(latlon_to_grid(g.projection, g.a, g.nr, g.nc, lat, lon - 360, &row, &col));
                EXPECT_NEAR(col, c + 0.5, 1e-6) << r;
                placed++;
            }
        EXPECT_GT(placed, 20);
    }
}

TEST(Projection, NeighboursAreAboutOneSpacingApartEverywhere) {
    // A crude check that no projection tears: across each grid the distance
    // of neighbours varies smoothly and stays within a factor of two.
    for (const Grid &g : every_grid()) {
        SCOPED_TRACE(g.what);
        double smallest = INFINITY, largest = 0;
        for (int r = 1; r < g.nr; r += 5)
            for (int c = 1; c < g.nc; c += 5) {
                const LatLon p = at(g, r, c), left = at(g, r, c - 1), up = at(g, r - 1, c);
                const double d1 = distance_km(p.lat, p.lon, left.lat, left.lon);
                const double d2 = distance_km(p.lat, p.lon, up.lat, up.lon);
                smallest = std::fmin(smallest, std::fmin(d1, d2));
                largest = std::fmax(largest, std::fmax(d1, d2));
            }
        if (g.projection != 1) {
            EXPECT_LT(largest / smallest, 2.0);
        }
    }
}

TEST(Projection, ArgumentsThatAreNotNumbersPlaceNothing) {
    for (Grid g : every_grid()) {
        g.a[1] = NAN;
        double lat, lon, row, col;
        EXPECT_FALSE(grid_to_latlon(g.projection, g.a, g.nr, g.nc, 1, 1, &lat, &lon)) << g.what;
        EXPECT_FALSE(latlon_to_grid(g.projection, g.a, g.nr, g.nc, 10, 10, &row, &col)) << g.what;
    }
    const Grid &g = lambert_north();
    double lat, lon;
    EXPECT_FALSE(grid_to_latlon(2, g.a, g.nr, g.nc, NAN, 1, &lat, &lon));
    EXPECT_FALSE(grid_to_latlon(2, g.a, g.nr, g.nc, 1, INFINITY, &lat, &lon));
    EXPECT_FALSE(grid_to_latlon(2, nullptr, g.nr, g.nc, 1, 1, &lat, &lon));
    // A prepared projection that failed places nothing, also after having placed something.
    v5d_internal::GridProjection p;
    ASSERT_TRUE(p.setup(2, g.a, g.nr, g.nc));
    EXPECT_TRUE(p.to_latlon(1, 1, &lat, &lon));
    const float none[MAXPROJARGS] = {};
    EXPECT_FALSE(p.setup(2, none, g.nr, g.nc));
    EXPECT_FALSE(p.to_latlon(1, 1, &lat, &lon));
    EXPECT_FALSE(p.setup(0, g.a, g.nr, g.nc));
}

TEST(Projection, TableNamesEveryArgumentInOrder) {
    const int counts[] = {4, 4, 6, 5, 7, 4};
    for (int p = 0; p < v5d_internal::kProjectionCount; p++) {
        const auto t = projection_terms(p);
        ASSERT_NE(t.name, nullptr);
        ASSERT_EQ(t.count, counts[p]);
        for (int i = 0; i < t.count; i++) {
            EXPECT_EQ(t.args[i].index, i);
            EXPECT_EQ(std::string(t.args[i].key).find(' '), std::string::npos);
        }
    }
    EXPECT_STREQ(projection_terms(3).args[0].key, "centre_latitude");
    EXPECT_STREQ(projection_terms(2).args[5].unit, "km");
    EXPECT_EQ(projection_terms(6).name, nullptr);
    EXPECT_EQ(projection_terms(-1).count, 0);
}

}  // namespace
