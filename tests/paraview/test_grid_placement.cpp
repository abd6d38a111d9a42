// Where the reader plugin puts the points of a grid (grid_placement.h): the
// order of the points, longitudes across the date line, the generic
// projection's own numbers, every vertical system, the sphere.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "grid_placement.h"
#include "v5d.h"

namespace {

v5dstruct grid(int nr, int nc, int projection, std::vector<float> proj, int vertical, std::vector<float> vert,
               std::vector<int> nl = {3}, std::vector<int> lowlev = {0}) {
    v5dstruct v;
    v5dInitStruct(&v);
    v.Nr = nr;
    v.Nc = nc;
    v.NumVars = static_cast<int>(nl.size());
    for (size_t i = 0; i < nl.size(); i++) {
        v.Nl[i] = nl[i];
        v.LowLev[i] = lowlev[i];
    }
    v.Projection = projection;
    for (size_t i = 0; i < proj.size(); i++) v.ProjArgs[i] = proj[i];
    v.VerticalSystem = vertical;
    for (size_t i = 0; i < vert.size(); i++) v.VertArgs[i] = vert[i];
    return v;
}

struct Point {
    float x, y, z;
};

std::vector<Point> points(const v5dstruct &v, double scale = 1.0, bool sphere = false) {
    std::vector<Point> p(static_cast<size_t>(v.Nr) * v.Nc * gridcube_pv::grid_levels(v));
    gridcube_pv::place_points(v, scale, sphere, &p[0].x);
    return p;
}

TEST(GridPlacement, PointsRunEastThenNorthThenUp) {
    // 3 rows from 50N, 4 columns from 10W (stored positive west), 2 levels.
    const v5dstruct v = grid(3, 4, 1, {50, 10, 1, 2}, 1, {0.5f, 1.5f}, {2});
    const std::vector<Point> p = points(v, 2.0);
    ASSERT_EQ(p.size(), 24u);
    // The first point: the south-west corner at the bottom.
    EXPECT_FLOAT_EQ(p[0].x, -10);
    EXPECT_FLOAT_EQ(p[0].y, 48);
    EXPECT_FLOAT_EQ(p[0].z, 1.0f);
    EXPECT_FLOAT_EQ(p[1].x, -8);     // east
    EXPECT_FLOAT_EQ(p[4].y, 49);     // north
    EXPECT_FLOAT_EQ(p[12].z, 4.0f);  // up: (0.5 + 1.5) km x 2
    // The last: the north-east corner at the top.
    EXPECT_FLOAT_EQ(p[23].x, -4);
    EXPECT_FLOAT_EQ(p[23].y, 50);
}

TEST(GridPlacement, LongitudesRunOnAcrossTheDateLine) {
    struct Case {
        float west;          // stored, positive west
        double first, last;  // x of the first and last column
    } cases[] = {
        {-160, 160, 277.5},   // 160E eastward across the date line
        {200, 160, 277.5},    // the same meridian stored as 200W
        {-520, 160, 277.5},   // and a turn further
        {170, -170, -52.5},   // 170W: no date line crossed
        {-180, -180, -62.5},  // 180 itself is taken as -180 (in [-180, 180))
    };
    for (const Case &c : cases) {
        const v5dstruct v = grid(2, 48, 1, {10, c.west, 1, 2.5f}, 1, {0, 1});
        const std::vector<Point> p = points(v);
        EXPECT_NEAR(p[0].x, c.first, 1e-4) << c.west;
        EXPECT_NEAR(p[47].x, c.last, 1e-4) << c.west;
        for (int i = 1; i < 48; i++) EXPECT_NEAR(p[i].x - p[i - 1].x, 2.5, 1e-4) << c.west << " column " << i;
    }
}

TEST(GridPlacement, RotatedGridAcrossTheDateLineStaysWhole) {
    // A rotated grid centred on the date line: every step between
    // neighbouring points is small, in both directions.
    const v5dstruct v = grid(20, 30, 4, {-10, 15, 1, 1, 40, 180, 0}, 1, {0, 1});
    const std::vector<Point> p = points(v);
    for (int j = 0; j < 20; j++)
        for (int i = 0; i < 30; i++) {
            const Point &q = p[j * 30 + i];
            ASSERT_TRUE(std::isfinite(q.x) && std::isfinite(q.y));
            if (i > 0) {
                EXPECT_LT(std::fabs(q.x - p[j * 30 + i - 1].x), 5) << j << " " << i;
            }
            if (j > 0) {
                EXPECT_LT(std::fabs(q.x - p[(j - 1) * 30 + i].x), 5) << j << " " << i;
            }
        }
    EXPECT_GE(p[19 * 30].x, -180);  // the north-west corner
    EXPECT_LT(p[19 * 30].x, 180);
}

TEST(GridPlacement, GenericProjectionOnItsOwnNumbers) {
    // x = west + column x increment, y = north - row x increment.
    const std::vector<Point> p = points(grid(36, 72, 0, {87.5f, -180, 5, 5}, 0, {0, 1}));
    EXPECT_FLOAT_EQ(p[0].x, -180);
    EXPECT_FLOAT_EQ(p[0].y, -87.5f);
    EXPECT_FLOAT_EQ(p[71].x, 175);
    EXPECT_FLOAT_EQ(p[35 * 72].y, 87.5f);
    // Increments of 0 (a file that gives none): the row and column numbers.
    const std::vector<Point> q = points(grid(3, 4, 0, {0, 0, 0, 0}, 0, {0, 1}));
    EXPECT_FLOAT_EQ(q[5].x, 1);
    EXPECT_FLOAT_EQ(q[5].y, 1);
    // No projection at all (a header without one): the same numbers.
    const std::vector<Point> r = points(grid(3, 4, -1, {50, 10, 1, 1}, 0, {0, 1}));
    EXPECT_FLOAT_EQ(r[11].x, 3);
    EXPECT_FLOAT_EQ(r[11].y, 2);
}

TEST(GridPlacement, EveryVerticalSystem) {
    struct Case {
        int system;
        std::vector<float> args;
        std::vector<double> heights;
    } cases[] = {
        {0, {100, 25}, {100, 125, 150}},                                                         // its own numbers
        {1, {0.5f, 0.75f}, {0.5, 1.25, 2.0}},                                                    // km, equally spaced
        {2, {0.1f, 1, 2.5f}, {0.1, 1, 2.5}},                                                     // km
        {3, {0.0894421414f, 1.25957835f, 5.08010149f}, {0.0894421414, 1.25957835, 5.08010149}},  // km from mb
        {-1, {7, 7, 7}, {0, 1, 2}},  // none: the level numbers
    };
    for (const Case &c : cases) {
        const v5dstruct v = grid(2, 2, 1, {10, 0, 1, 1}, c.system, c.args);
        const std::vector<double> z = gridcube_pv::level_heights(v, 3);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(z[k], c.heights[k], 1e-6) << c.system << " level " << k;
        const std::vector<Point> p = points(v, 0.5);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(p[4 * k].z, 0.5 * c.heights[k], 1e-5) << c.system;
    }
}

TEST(GridPlacement, LevelsOfTheGridCoverEveryVariable) {
    EXPECT_EQ(gridcube_pv::grid_levels(grid(2, 2, 1, {}, 1, {}, {3, 2}, {0, 4})), 6);
    EXPECT_EQ(gridcube_pv::grid_levels(grid(2, 2, 1, {}, 1, {}, {100, 5}, {0, 90})), 100);  // at most 100
    EXPECT_EQ(gridcube_pv::grid_levels(grid(2, 2, 1, {}, 1, {}, {}, {})), 1);               // no variable
}

TEST(GridPlacement, OnTheSphere) {
    // Radius 1 plus the height scaled like a degree of arc.
    const v5dstruct v = grid(3, 4, 1, {30, -90, 30, 30}, 1, {0, 10}, {2});
    const std::vector<Point> p = points(v, 0.5, true);
    const double deg = 3.14159265358979323846 / 180;
    for (int k = 0; k < 2; k++)
        for (int j = 0; j < 3; j++)
            for (int i = 0; i < 4; i++) {
                const Point &q = p[(k * 3 + j) * 4 + i];
                const double radius = std::sqrt(double{q.x} * q.x + double{q.y} * q.y + double{q.z} * q.z);
                EXPECT_NEAR(radius, 1 + 0.5 * 10 * k * deg, 1e-6);
                EXPECT_NEAR(std::asin(q.z / radius) / deg, -30 + 30 * j, 1e-4);  // latitude
                const double lon = std::atan2(q.y, q.x) / deg;
                EXPECT_NEAR(std::remainder(lon - (90 + 30 * i), 360.0), 0, 1e-4);  // 90E, 120E, ...
            }
}

}  // namespace
