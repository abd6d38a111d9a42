// projection_bindings.cpp - grid_latlon, latlon_grid and projection_terms:
// the library's projection geometry over whole numpy arrays, one loop in
// C++ without the GIL.
#include "projection_bindings.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "projection.h"
#include "v5d.h"

namespace gridcube_ext {

namespace {

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Applies the library's projection geometry to whole numpy arrays, in both directions between grid
// positions and latitude and longitude. Each conversion checks its sizes, copies the arguments to
// single precision, sets up one GridProjection and loops over plain pointers with the GIL
// released. A point that cannot be placed becomes NaN in both results instead of raising an error.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The arguments as the file holds them: single precision, the unused
// entries 0.
struct ProjArgs {
    float a[MAXPROJARGS] = {};
};

// A bare number is accepted as one argument, since it has no dimensions and size 1. The size check
// must precede the copy, which would otherwise run past the end of p.a.
ProjArgs proj_args_of(const Doubles &args) {
    if (args.ndim() > 1) throw py::value_error("the projection arguments are one sequence of numbers");
    if (args.size() > MAXPROJARGS) throw py::value_error("at most 100 projection arguments");
    ProjArgs p;
    const double *a = args.data();
    for (py::ssize_t i = 0; i < args.size(); i++) p.a[i] = static_cast<float>(a[i]);
    return p;
}

// Zero passes and gives an empty result.
void check_size(int nr, int nc) {
    if (nr < 0 || nc < 0) throw py::value_error("rows and columns cannot be negative");
}

py::tuple grid_latlon(int projection, const Doubles &args, int nr, int nc) {
    check_size(nr, nc);
    const ProjArgs p = proj_args_of(args);
    Doubles lat({nr, nc}), lon({nr, nc});
    double *la = lat.mutable_data(), *lo = lon.mutable_data();
    {
        // The arrays are made and their pointers taken before this line, because Python objects
        // may not be touched without the GIL. The block ends before make_tuple, which needs it
        // again.
        py::gil_scoped_release unlocked;
        v5d_internal::GridProjection g;
        g.setup(projection, p.a, nr, nc);  // places nothing when it fails
        for (int r = 0; r < nr; r++)
            for (int c = 0; c < nc; c++) {
                // Rows follow one another: with nc = 4, row 2 and column 1 give 9. The cast comes
                // first so that a large product is not computed in int.
                const std::size_t i = static_cast<std::size_t>(r) * nc + c;
                if (!g.to_latlon(r, c, &la[i], &lo[i])) la[i] = lo[i] = kNaN;
            }
    }
    return py::make_tuple(lat, lon);
}

py::tuple latlon_grid(int projection, const Doubles &args, const Doubles &lat, const Doubles &lon, int nr, int nc) {
    check_size(nr, nc);
    const ProjArgs p = proj_args_of(args);
    // The dimension counts are compared first, so std::equal never reads beyond lon's shape.
    // Nothing is broadcast: (3, 1) with (1, 3) is refused.
    if (lat.ndim() != lon.ndim() || !std::equal(lat.shape(), lat.shape() + lat.ndim(), lon.shape()))
        throw py::value_error("latitude and longitude need the same shape");
    const std::vector<py::ssize_t> shape(lat.shape(), lat.shape() + lat.ndim());
    Doubles row(shape), col(shape);
    const double *la = lat.data(), *lo = lon.data();
    double *ro = row.mutable_data(), *co = col.mutable_data();
    // Doubles forces C order on the inputs and the results share lat's shape, so one flat index
    // means the same point in all four arrays, whatever their number of dimensions.
    const auto n = static_cast<std::size_t>(lat.size());
    {
        py::gil_scoped_release unlocked;
        v5d_internal::GridProjection g;
        g.setup(projection, p.a, nr, nc);
        for (std::size_t i = 0; i < n; i++)
            if (!g.to_grid(la[i], lo[i], &ro[i], &co[i])) ro[i] = co[i] = kNaN;
    }
    return py::make_tuple(row, col);
}

py::dict projection_terms() {
    py::dict table;
    for (int projection = 0; projection < v5d_internal::kProjectionCount; projection++) {
        const v5d_internal::SystemTerms t = v5d_internal::projection_terms(projection);
        py::list names;
        // The position of a name in this list is the index of its value in proj_args.
        for (int i = 0; i < t.count; i++) names.append(t.args[i].key);
        table[py::int_(projection)] = py::make_tuple(t.name, names);
    }
    return table;
}

}  // namespace

void register_projection(py::module_ &m) {
    m.attr("EARTH_RADIUS_KM") = v5d_internal::kEarthRadiusKm;
    m.def("grid_latlon", &grid_latlon, py::arg("projection"), py::arg("proj_args"), py::arg("nr"), py::arg("nc"),
          "(lat, lon): float64 (nr, nc) arrays of the latitude (degrees north) and longitude (degrees east) of "
          "every grid point, row 0 at the north edge; NaN where the projection places none (projection 0).");
    m.def("latlon_grid", &latlon_grid, py::arg("projection"), py::arg("proj_args"), py::arg("lat"), py::arg("lon"),
          py::arg("nr"), py::arg("nc"),
          "(row, col): float64 arrays of lat's shape, the real row and column of each point of a grid of nr rows "
          "and nc columns (the size matters to Mercator, whose arguments name the centre); NaN where there is none.");
    m.def("projection_terms", &projection_terms,
          "{projection: (name, [argument names])}: the names of the projections and of their arguments, in the "
          "order of proj_args.");
}

}  // namespace gridcube_ext
