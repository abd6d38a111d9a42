"""The horizontal grid of a dataset as a projection of the v5d format.

Which dimensions are the rows and columns, where the source's points lie
(1-D latitude and longitude, 2-D latitude and longitude, or projection
coordinates with a CF grid mapping), and the projection and arguments that
put a v5d grid on exactly those points."""

import dataclasses

import numpy as np

from . import cf

LATLON = 1


@dataclasses.dataclass
class Grid:
    """A v5d projection and how the source's rows and columns map onto it:
    the source's rows reversed (so that the file's go north first) and its
    columns reversed (west first)."""
    projection: int
    proj_args: list
    flip_rows: bool
    flip_cols: bool
    kind: str = "regular latitude/longitude grid"
    misfit: float = 0.0     # largest distance of a source point from its cell, in cells


def _non_grid_error(ds, name):
    """The error for a variable on no grid that the format can place, naming
    the coordinate that stands in its way."""
    da = ds[name]
    roles = {cf.role(ds, d) for d in da.dims}
    kind = "lat" if "lat" not in roles else "lon"
    want = "latitude" if kind == "lat" else "longitude"
    for dim in da.dims:
        if cf.role(ds, dim) in ("y", "x") and dim in ds.variables and ds[dim].attrs.get("standard_name"):
            return ValueError(
                "coordinate '%s' of variable '%s' is not a latitude or longitude (%s), and no grid mapping or "
                "2-D latitude and longitude place the grid on the Earth"
                % (dim, name, ds[dim].attrs.get("standard_name")))
    return ValueError("variable '%s' has no %s dimension (dimensions %s), and no grid mapping or 2-D latitude "
                      "and longitude place it on the Earth" % (name, want, tuple(da.dims)))


def horizontal_dims(ds, name):
    """(row dimension, column dimension) of a variable, in the source's
    order; a ValueError when it lies on no grid."""
    da = ds[name]
    by_role = {}
    for d in da.dims:
        by_role.setdefault(cf.role(ds, d), d)
    if "lat" in by_role and "lon" in by_role:
        return by_role["lat"], by_role["lon"]
    if "y" in by_role and "x" in by_role:
        return by_role["y"], by_role["x"]
    raise _non_grid_error(ds, name)


def has_grid(ds, name):
    try:
        horizontal_dims(ds, name)
        return True
    except ValueError:
        return False


class SourcePoints:
    """The latitudes and longitudes of a variable's grid points, 2-D in the
    source's (row, column) order, found when first asked for."""

    def __init__(self, ds, name, ydim, xdim):
        self.ds, self.name, self.ydim, self.xdim = ds, name, ydim, xdim
        self._latlon = None

    def latlon(self):
        if self._latlon is None:
            ds, ydim, xdim = self.ds, self.ydim, self.xdim
            lat = np.asarray(ds[ydim].values, dtype=np.float64)
            lon = np.asarray(ds[xdim].values, dtype=np.float64)
            self._latlon = tuple(np.ascontiguousarray(a) for a in np.meshgrid(lat, lon, indexing="ij"))
        return self._latlon


def _regular(values, name, what, tolerance):
    """(first value, step) of a regularly spaced 1-d coordinate: every value
    within tolerance (in steps) of the line through the first and last."""
    v = np.asarray(values, dtype=np.float64)
    if not np.all(np.isfinite(v)):
        raise ValueError("%s coordinate '%s' holds NaN or infinite values (at index %d)"
                         % (what, name, int(np.flatnonzero(~np.isfinite(v))[0])))
    step = (v[-1] - v[0]) / (len(v) - 1)
    misfit = np.max(np.abs(v - (v[0] + step * np.arange(len(v))))) / abs(step) if step != 0 else np.inf
    if not np.isfinite(step) or step == 0 or misfit > tolerance:
        raise ValueError("%s coordinate '%s' is not regularly spaced: the largest misfit is %.3g of a cell, more "
                         "than the tolerance of %g (to_v5d's tolerance=CELLS, the command line's --tolerance); "
                         "a v5d file needs a regular grid, so regrid it first (for example with cdo remapbil)"
                         % (what, name, misfit, tolerance))
    return v[0], step, misfit


def locate(ds, name, ydim, xdim, tolerance):
    """The Grid of variable name on dimensions (ydim, xdim)."""
    if cf.role(ds, ydim) != "lat" or cf.role(ds, xdim) != "lon":
        for c, c_var in ds[name].coords.items():
            if c_var.ndim == 2 and (cf.is_latitude(c, c_var) or cf.is_longitude(c, c_var)):
                raise ValueError(
                    "%s coordinate '%s' of variable '%s' has dimensions %s: only regular latitude/longitude "
                    "grids (projection 1) can be written"
                    % ("latitude" if cf.is_latitude(c, c_var) else "longitude", c, name, tuple(c_var.dims)))
        raise _non_grid_error(ds, name)
    for dim, what in ((ydim, "latitude"), (xdim, "longitude")):
        if dim not in ds.variables:
            raise ValueError("%s dimension '%s' has no coordinate values" % (what, dim))
    lat0, dlat, lat_misfit = _regular(ds[ydim].values, ydim, "latitude", tolerance)
    lon = np.asarray(ds[xdim].values, dtype=np.float64)
    lon0, dlon, lon_misfit = _regular(lon, xdim, "longitude", tolerance)
    flip_rows = dlat > 0          # rows go north to south
    flip_cols = dlon < 0          # columns go west to east
    lat = np.asarray(ds[ydim].values, dtype=np.float64)
    north = lat[-1] if flip_rows else lat[0]
    west_east = lon[-1] if flip_cols else lon[0]
    return Grid(LATLON, [north, 0.0 - west_east, abs(dlat), abs(dlon)], flip_rows, flip_cols,
                misfit=max(lat_misfit, lon_misfit))
