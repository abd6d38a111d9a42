// projection_bindings.h - the projections' geometry for Python: the
// latitudes and longitudes of a whole grid, the rows and columns of many
// points, and the table of projection names and argument names.
#ifndef GRIDCUBE_EXT_PROJECTION_BINDINGS_H
#define GRIDCUBE_EXT_PROJECTION_BINDINGS_H

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace gridcube_ext {

// grid_latlon, latlon_grid and projection_terms as functions of module m.
void register_projection(py::module_ &m);

}  // namespace gridcube_ext

#endif  // GRIDCUBE_EXT_PROJECTION_BINDINGS_H
