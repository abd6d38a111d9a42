"""The horizontal grid of a dataset as a projection of the v5d format.

Which dimensions are the rows and columns, where the source's points lie
(1-D latitude and longitude, 2-D latitude and longitude, or projection
coordinates with a CF grid mapping), and the projection and arguments that
put a v5d grid on exactly those points.

The projection is chosen, in this order, from a CF grid mapping, from the
GRIB keys that cfgrib gives each variable, and from the points alone (each
projection of the format fitted to them).  The mapping or the keys name the
projection and its shape (standard latitudes, centre, pole); the offsets and
spacings always come from the points, through the library's own geometry, so
that whatever the route the file's grid is checked against every source
point before a file is made."""

import dataclasses
import functools
import threading

import numpy as np

from . import _v5d, cf

LINEAR, LATLON, LAMBERT, STEREO, ROTATED, MERCATOR = range(6)

NAMES = {LATLON: "latitude/longitude", LAMBERT: "Lambert conformal", STEREO: "stereographic",
         ROTATED: "rotated latitude/longitude", MERCATOR: "Mercator"}

REGRID = "it must be regridded first, for example with cdo remapbil"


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


# ---- the library's geometry -------------------------------------------------------

def to_grid(projection, args, nr, nc, lat, lon):
    """(row, col) float64 arrays of points given in degrees (NaN where the
    projection has no place for them), on a grid of nr x nc."""
    args = [float(a) for a in args]
    return _v5d.latlon_grid(projection, args, np.asarray(lat, np.float64), np.asarray(lon, np.float64), nr, nc)


def grid_points(projection, args, nr, nc):
    """(lat, lon) float64 arrays (nr, nc) of the grid's points."""
    return _v5d.grid_latlon(projection, [float(a) for a in args], nr, nc)


# ---- which dimensions ---------------------------------------------------------------

def _latlon_2d(ds, name):
    """(latitude name, longitude name) of 2-D coordinates that lie on the
    variable's dimensions, or None."""
    dims = set(ds[name].dims)
    lat = lon = None
    # Coordinates by their attributes or names; data variables (a file
    # without a coordinates attribute) by their attributes only.
    candidates = [(c, True) for c in ds[name].coords] + [(v, False) for v in ds.data_vars if v != name]
    for c, by_name in candidates:
        var = ds[c]
        if var.ndim != 2 or not set(var.dims) <= dims:
            continue
        if lat is None and cf.is_latitude(c, var, by_name):
            lat = c
        elif lon is None and cf.is_longitude(c, var, by_name):
            lon = c
    if lat is not None and lon is not None and ds[lat].dims == ds[lon].dims:
        return lat, lon
    return None


def _unstructured(ds, name):
    """The error for points on no rows and columns: a reduced (thinned) grid
    or an unstructured mesh (1-D latitude and longitude on one dimension
    that is not theirs)."""
    da = ds[name]
    for c, var in da.coords.items():
        if var.ndim == 1 and var.dims[0] != c and cf.is_latitude(c, var):
            grid_type = da.attrs.get("GRIB_gridType")
            if grid_type is not None and str(grid_type).startswith("reduced"):
                kind = "a reduced (thinned) grid (GRIB_gridType %s)" % grid_type
            else:
                kind = "an unstructured mesh"
            return ValueError("variable '%s' lies on %s of %d points (dimension '%s'), which no projection of "
                              "the v5d format makes: %s (for example cdo remapbil or setgridtype,regular)"
                              % (name, kind, var.size, var.dims[0], REGRID.split(", for example")[0]))
    return None


# GRIB grid types of coefficients rather than points: what they hold, and
# the cdo operator that makes points of them (None: cdo has none).
SPECTRAL = {"sh": ("spherical harmonic coefficients", "sp2gp"),
            "lambert_bf": ("bi-Fourier coefficients of a Lambert grid", None)}


def _non_grid_error(ds, name):
    """The error for a variable on no grid that the format can place, naming
    the coordinate that stands in its way."""
    da = ds[name]
    mesh = _unstructured(ds, name)
    if mesh is not None:
        return mesh
    grid_type = str(da.attrs.get("GRIB_gridType", ""))
    if grid_type in SPECTRAL:
        what, operator = SPECTRAL[grid_type]
        return ValueError("variable '%s' holds %s (GRIB_gridType %s), not values at grid points: it must be "
                          "transformed to a grid first%s" % (name, what, grid_type,
                                                              " (for example with cdo %s)" % operator if operator
                                                              else ""))
    roles = {cf.role(ds, d) for d in da.dims}
    want = "latitude" if "lat" not in roles else "longitude"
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
    two_d = _latlon_2d(ds, name)
    if two_d is not None:
        return ds[two_d[0]].dims
    if "y" in by_role and "x" in by_role:
        return by_role["y"], by_role["x"]
    raise _non_grid_error(ds, name)


def has_grid(ds, name):
    """Whether variable name lies on a grid (and is not itself the 2-D
    latitude or longitude of one)."""
    var = ds[name]
    if var.ndim == 2 and (cf.is_latitude(name, var, False) or cf.is_longitude(name, var, False)):
        return False
    try:
        horizontal_dims(ds, name)
        return True
    except ValueError:
        return False


def unfold_point_lists(ds):
    """ds with the point lists of GRIB grids that cfgrib gives as one
    dimension of points (a Mercator grid, for one) unfolded into rows and
    columns, with 2-D latitude and longitude: each row is the run of points
    of one latitude.  Other datasets are returned as they are."""
    import xarray as xr
    changed = {}
    for name, da in ds.data_vars.items():
        if str(da.attrs.get("GRIB_gridType", "")) != "mercator":
            continue
        lat = next((c for c, v in da.coords.items() if v.ndim == 1 and v.dims[0] != c and cf.is_latitude(c, v)),
                   None)
        lon = next((c for c, v in da.coords.items() if v.ndim == 1 and v.dims[0] != c and cf.is_longitude(c, v)),
                   None)
        if lat is None or lon is None or da.coords[lat].dims != da.coords[lon].dims:
            continue
        dim = da.coords[lat].dims[0]
        values = np.asarray(da.coords[lat].values)
        runs = np.flatnonzero(values != values[0])
        ni = int(runs[0]) if runs.size else values.size
        if values.size % ni or np.any(values.reshape(-1, ni) != values.reshape(-1, ni)[:, :1]):
            continue
        nj = values.size // ni
        data = da.data if hasattr(da.data, "dask") else da.values
        axis = da.dims.index(dim)
        shape = da.shape[:axis] + (nj, ni) + da.shape[axis + 1:]
        dims = da.dims[:axis] + ("y", "x") + da.dims[axis + 1:]
        coords = {c: v for c, v in da.coords.items() if dim not in v.dims}
        for c in (lat, lon):
            coords[c] = (("y", "x"), np.asarray(da.coords[c].values).reshape(nj, ni), da.coords[c].attrs)
        changed[name] = xr.DataArray(data.reshape(shape), dims=dims, coords=coords, attrs=da.attrs)
    if not changed:
        return ds
    return xr.Dataset(changed, attrs=ds.attrs)


# ---- where the source's points lie --------------------------------------------------

def grid_mapping(ds, name):
    """The CF grid-mapping variable of a variable, or None."""
    da = ds[name]
    ref = da.attrs.get("grid_mapping", da.encoding.get("grid_mapping"))
    if ref is None:
        return None
    ref = str(ref).split(":")[0].split()[0] if str(ref).strip() else ""
    if ref not in ds.variables:
        raise ValueError("variable '%s' names the grid mapping '%s', which the dataset does not hold" % (name, ref))
    return ds[ref]


class SourcePoints:
    """The latitudes and longitudes (degrees) of a variable's grid points, 2-D
    in the source's (row, column) order, found when first asked for."""

    def __init__(self, ds, name, ydim, xdim):
        self.ds, self.name, self.ydim, self.xdim = ds, name, ydim, xdim
        self._latlon = None

    def origin(self):
        """How the points are given, for messages."""
        ds, name, ydim, xdim = self.ds, self.name, self.ydim, self.xdim
        if cf.role(ds, ydim) == "lat" and cf.role(ds, xdim) == "lon":
            return "latitude '%s' and longitude '%s'" % (ydim, xdim)
        two_d = _latlon_2d(ds, name)
        if two_d is not None:
            return "2-D latitude '%s' and longitude '%s'" % two_d
        return "coordinates '%s' and '%s'" % (ydim, xdim)

    def latlon(self):
        if self._latlon is None:
            self._latlon = tuple(np.ascontiguousarray(a, dtype=np.float64) for a in self._find())
            lat, lon = self._latlon
            bad = ~(np.isfinite(lat) & np.isfinite(lon))
            if bad.any():
                i, j = np.argwhere(bad)[0]
                raise ValueError("the grid of variable '%s' (%s) has a NaN or infinite latitude or longitude at "
                                 "row %d, column %d" % (self.name, self.origin(), i, j))
            beyond = np.abs(lat) > 90
            if beyond.any():
                i, j = np.argwhere(beyond)[0]
                raise ValueError("the grid of variable '%s' (%s) has a latitude beyond the poles (%g) at row %d, "
                                 "column %d" % (self.name, self.origin(), lat[i, j], i, j))
        return self._latlon

    def _find(self):
        ds, name, ydim, xdim = self.ds, self.name, self.ydim, self.xdim
        if cf.role(ds, ydim) == "lat" and cf.role(ds, xdim) == "lon":
            lat = np.asarray(ds[ydim].values, dtype=np.float64)
            lon = np.asarray(ds[xdim].values, dtype=np.float64)
            return np.meshgrid(lat, lon, indexing="ij")
        two_d = _latlon_2d(ds, name)
        if two_d is not None:
            lat, lon = (ds[c].transpose(ydim, xdim).values for c in two_d)
            return lat, lon
        mapping = grid_mapping(ds, name)
        if mapping is None or ydim not in ds.variables or xdim not in ds.variables:
            raise _non_grid_error(ds, name)
        return _project_back(mapping, ds[ydim], ds[xdim])


def _project_back(mapping, y, x):
    """Latitudes and longitudes of the points of 1-D projection coordinates,
    through pyproj and the CF grid mapping."""
    import importlib.util
    if importlib.util.find_spec("pyproj") is None:
        raise ValueError("placing the projection coordinates '%s' and '%s' on the Earth needs pyproj: install "
                         "python3-pyproj (or pyproj), or give the dataset 2-D latitude and longitude"
                         % (y.name, x.name))
    attrs = {k: (v.tolist() if isinstance(v, np.ndarray) else v) for k, v in mapping.attrs.items()}
    try:
        to_lonlat = _transformer(attrs)
    except Exception as e:
        raise ValueError("grid mapping '%s' (%s) is not one that pyproj knows: %s"
                         % (mapping.name, attrs.get("grid_mapping_name"), e)) from None
    scale = {"km": 1000.0, "kilometre": 1000.0, "kilometer": 1000.0}
    yy = np.asarray(y.values, np.float64) * scale.get(cf.units_of(y), 1.0)
    xx = np.asarray(x.values, np.float64) * scale.get(cf.units_of(x), 1.0)
    if str(attrs.get("grid_mapping_name")) == "rotated_latitude_longitude":
        yy, xx = np.asarray(y.values, np.float64), np.asarray(x.values, np.float64)
    X, Y = np.meshgrid(xx, yy)
    lon, lat = to_lonlat.transform(X, Y)
    return np.asarray(lat), np.asarray(lon)


_per_thread = threading.local()


def _transformer(attrs):
    """pyproj's transformer from a CF grid mapping's coordinates to its
    latitudes and longitudes, made once for each mapping (pyproj's database
    look-ups take a tenth of a second) in each thread (a transformer is used
    by one thread at a time)."""
    import pyproj
    _transformers = _per_thread.__dict__.setdefault("transformers", {})
    key = repr(sorted(attrs.items()))
    if key not in _transformers:
        crs = pyproj.CRS.from_cf(attrs)
        # The base geographic system: a rotated pole is derived from one.
        base = crs.source_crs if crs.is_derived and crs.source_crs is not None else crs.geodetic_crs
        if len(_transformers) > 16:
            _transformers.clear()
        _transformers[key] = pyproj.Transformer.from_crs(crs, base, always_xy=True)
    return _transformers[key]


# ---- regular latitude/longitude axes ----------------------------------------------

def _regular(values, name, what, tolerance, period=None):
    """(first value, step, misfit) of a regularly spaced 1-D coordinate: every
    value within tolerance (in steps) of the line through the first and the
    last.  A longitude axis that crosses the date line is unwrapped first."""
    v = np.asarray(values, dtype=np.float64)
    if not np.all(np.isfinite(v)):
        raise ValueError("%s coordinate '%s' holds NaN or infinite values (at index %d)"
                         % (what, name, int(np.flatnonzero(~np.isfinite(v))[0])))
    if period is not None and len(v) > 1:
        v = np.unwrap(v, period=period)
    step = (v[-1] - v[0]) / (len(v) - 1)
    misfit = np.max(np.abs(v - (v[0] + step * np.arange(len(v))))) / abs(step) if step != 0 else np.inf
    if not np.isfinite(step) or step == 0 or misfit > tolerance:
        kind = _gaussian(v) if what == "latitude" else None
        raise ValueError("%s coordinate '%s' is not regularly spaced%s: the largest misfit is %.3g of a cell, "
                         "more than the tolerance of %g (to_v5d's tolerance=CELLS, the command line's "
                         "--tolerance CELLS, accepts more); otherwise %s"
                         % (what, name, " (%s)" % kind if kind else "", misfit, tolerance, REGRID))
    return v, step, misfit


@functools.lru_cache(maxsize=16)
def _gaussian_nodes(n):
    """The n Gaussian latitudes in degrees, south first (the Legendre roots
    cost milliseconds for a few hundred rows: computed once for each n)."""
    nodes = np.degrees(np.arcsin(np.polynomial.legendre.leggauss(n)[0]))
    nodes.flags.writeable = False
    return nodes


def _gaussian(lat):
    """'Gaussian latitudes of N=n' when lat holds them (in either order)."""
    n = len(lat)
    if n < 4 or n % 2:
        return None
    if np.allclose(np.sort(lat), _gaussian_nodes(n), atol=1e-3):
        return "Gaussian latitudes, N%d" % (n // 2)
    return None


def _regular_grid(ds, ydim, xdim, tolerance):
    lat, dlat, lat_misfit = _regular(ds[ydim].values, ydim, "latitude", tolerance)
    lon, dlon, lon_misfit = _regular(ds[xdim].values, xdim, "longitude", tolerance, period=360.0)
    if np.any(np.abs(lat) > 90):
        raise ValueError("latitude coordinate '%s' holds values beyond the poles (%g to %g)"
                         % (ydim, lat.min(), lat.max()))
    flip_rows = dlat > 0          # rows go north to south
    flip_cols = dlon < 0          # columns go west to east
    north = lat[-1] if flip_rows else lat[0]
    west_east = lon[-1] if flip_cols else lon[0]
    kind = _gaussian(lat) if lat_misfit > 1e-6 else None
    return Grid(LATLON, [north, 0.0 - west_east, abs(dlat), abs(dlon)], flip_rows, flip_cols,
                kind="regular latitude/longitude grid" if kind is None else "grid of " + kind,
                misfit=max(lat_misfit, lon_misfit))


# ---- fitting a projection to the points --------------------------------------------

# Per projection: where its offsets and spacings lie in the arguments, and
# whether its spacing is one for rows and columns (conformal projections).
_SHAPE_SLOTS = {LATLON: (), LAMBERT: (0, 1, 4), STEREO: (0, 1), ROTATED: (4, 5, 6), MERCATOR: ()}
_ARG_COUNT = {LATLON: 4, LAMBERT: 6, STEREO: 5, ROTATED: 7, MERCATOR: 4}
_ISOTROPIC = {LAMBERT, STEREO}
_PERIOD = {LATLON: 360.0, ROTATED: 360.0, MERCATOR: 2 * np.pi * 6371.229}


def _trial_args(projection, shape):
    """Arguments with the given shape, offsets 0 and spacings 1: their grid
    coordinates are affine in the true ones."""
    if projection == LAMBERT:
        return [shape[0], shape[1], 0.0, 0.0, shape[2], 1.0]
    if projection == STEREO:
        return [shape[0], shape[1], 0.0, 0.0, 1.0]
    if projection == ROTATED:
        return [0.0, 0.0, 1.0, 1.0, shape[0], shape[1], shape[2]]
    return [0.0, 0.0, 1.0, 1.0]


def _line(t, i):
    """(offset, slope) of the least-squares line i = offset + slope t."""
    tm, im = t.mean(), i.mean()
    dt = t - tm
    var = np.dot(dt, dt)
    if var == 0:
        return np.nan, np.nan
    slope = np.dot(dt, i - im) / var
    return im - slope * tm, slope


class _Fit:
    """The affine fit of the trial grid coordinates of the points to their
    row and column numbers."""

    def __init__(self, projection, shape, lat, lon, nr, nc, rows, cols):
        self.projection, self.shape = projection, list(shape)
        tr, tc = to_grid(projection, _trial_args(projection, shape), nr, nc, lat, lon)
        self.misfit = np.inf
        if not (np.all(np.isfinite(tr)) and np.all(np.isfinite(tc))):
            return
        if projection in _PERIOD:
            tc = np.unwrap(tc, period=_PERIOD[projection], axis=-1)
        tr, tc, rows, cols = tr.ravel(), tc.ravel(), rows.ravel(), cols.ravel()
        ar, kr = _line(tr, rows)
        ac, kc = _line(tc, cols)
        if not (np.isfinite(kr) and np.isfinite(kc)) or kr == 0 or kc == 0:
            return
        # The file's rows go south and its columns east: a source that runs the
        # other way is read reversed.
        self.flip_rows, self.flip_cols = kr < 0, kc < 0
        r = nr - 1 - rows if self.flip_rows else rows
        c = nc - 1 - cols if self.flip_cols else cols
        if projection in _ISOTROPIC:
            # One spacing: rows and columns share the slope.
            dr, dc = tr - tr.mean(), tc - tc.mean()
            k = (np.dot(dr, r - r.mean()) + np.dot(dc, c - c.mean())) / (np.dot(dr, dr) + np.dot(dc, dc))
            kr = kc = k
            ar, ac = r.mean() - k * tr.mean(), c.mean() - k * tc.mean()
        else:
            ar, kr = _line(tr, r)
            ac, kc = _line(tc, c)
        self.offsets, self.slopes = (ar, ac), (kr, kc)
        self.misfit = max(np.max(np.abs(r - ar - kr * tr)), np.max(np.abs(c - ac - kc * tc)))
        self.nr, self.nc = nr, nc

    def args(self):
        """The projection's arguments."""
        (ar, ac), (kr, kc) = self.offsets, self.slopes
        p, s = self.projection, self.shape
        if p == LAMBERT:
            return [s[0], s[1], ar, ac, s[2], 1.0 / kr]
        if p == STEREO:
            return [s[0], s[1], ar, ac, 1.0 / kr]
        if p in (ROTATED, LATLON):
            # The columns of a periodic axis repeat every turn: the west
            # boundary is taken in [-180, 180).
            west = (ac / kc + 180.0) % 360.0 - 180.0
            return [ar / kr, west, 1.0 / kr, 1.0 / kc] + ([s[0], s[1], s[2]] if p == ROTATED else [])
        # Mercator: the centre's Mercator distances from the equator and the
        # zero meridian (km), turned into its latitude and longitude by the
        # library's own inverse: the corner of a 3 x 3 grid centred on (0, 0)
        # whose increments are those distances.
        mr, mc = (self.nr - 1) / 2.0, (self.nc - 1) / 2.0
        yc = (ar - mr * (1 - kr)) / kr
        xc = (mc * (1 - kc) - ac) / kc
        lat, lon = grid_points(MERCATOR, [0.0, 0.0, abs(yc) or 1.0, abs(xc) or 1.0], 3, 3)
        clat = float(np.copysign(lat[0, 2], yc)) if yc else 0.0
        clon = float(np.copysign(lon[0, 2], xc)) if xc else 0.0
        return [clat, -clon, 1.0 / kr, 1.0 / kc]


def _sample(n, most=24):
    """Indices of at most `most` rows (or columns) spread over n, both ends in."""
    return np.unique(np.linspace(0, n - 1, min(n, most)).round().astype(int))


def _nelder_mead(f, x0, steps, iterations=200, enough=1e-6):
    """The x near x0 where f is smallest (f of a list of floats), or the
    first where f is at most `enough`."""
    n = len(x0)
    simplex = [np.asarray(x0, dtype=np.float64)]
    for i in range(n):
        x = simplex[0].copy()
        x[i] += steps[i]
        simplex.append(x)
    values = [f(x) for x in simplex]
    for _ in range(iterations):
        order = np.argsort(values)
        simplex = [simplex[i] for i in order]
        values = [values[i] for i in order]
        if values[0] <= enough or abs(values[-1] - values[0]) < 1e-9:
            break
        centre = np.mean(simplex[:-1], axis=0)
        worst = simplex[-1]
        reflected = centre + (centre - worst)
        fr = f(reflected)
        if fr < values[0]:
            expanded = centre + 2 * (centre - worst)
            fe = f(expanded)
            simplex[-1], values[-1] = (expanded, fe) if fe < fr else (reflected, fr)
        elif fr < values[-2]:
            simplex[-1], values[-1] = reflected, fr
        else:
            contracted = centre + 0.5 * (worst - centre)
            fc = f(contracted)
            if fc < values[-1]:
                simplex[-1], values[-1] = contracted, fc
            else:
                best = simplex[0]
                simplex = [best] + [best + 0.5 * (x - best) for x in simplex[1:]]
                values = [values[0]] + [f(x) for x in simplex[1:]]
    i = int(np.argmin(values))
    return simplex[i], values[i]


def _shape_of(projection, x):
    """The shape arguments from the searched parameters: a Lambert cone is
    searched as a tangent one (its spacing takes the scale), at most 89
    degrees from the equator (closer, it is a polar stereographic grid, and
    its apex would be a point of the grid)."""
    if projection == LAMBERT:
        lat = float(np.clip(x[0], -89.0, 89.0))
        return [lat, lat, x[1]]
    return list(x)


def _search_start(projection, shape):
    if projection == LAMBERT:
        return [shape[0] if shape[0] == shape[1] else (shape[0] + shape[1]) / 2, shape[2]]
    return list(shape)


def _best_fit(candidates, lat, lon, nr, nc, tolerance, search):
    """The best _Fit of the candidates ((projection, shape) pairs) on a sample
    of the points; with search, the shapes are searched from there when the
    given shape misses."""
    ri, ci = _sample(nr), _sample(nc)
    slat, slon = lat[np.ix_(ri, ci)], lon[np.ix_(ri, ci)]
    srows, scols = np.meshgrid(ri.astype(np.float64), ci.astype(np.float64), indexing="ij")
    fits = [_Fit(projection, shape, slat, slon, nr, nc, srows, scols) for projection, shape in candidates]
    best = min(fits, key=lambda f: f.misfit)
    if best.misfit <= tolerance / 4 or not search:
        return best
    # The searches begin with the candidate that misses least.
    for fit in sorted(fits, key=lambda f: f.misfit):
        projection = fit.projection
        if not _SHAPE_SLOTS[projection]:
            continue

        def misfit(x, p=projection):
            return _Fit(p, _shape_of(p, x), slat, slon, nr, nc, srows, scols).misfit
        start = _search_start(projection, fit.shape)
        # A hundredth of the tolerance is close enough: a few metres on a
        # grid of kilometres.
        x, value = _nelder_mead(misfit, start, [2.0] * len(start), enough=tolerance / 100)
        if value < best.misfit:
            best = _Fit(projection, _shape_of(projection, x), slat, slon, nr, nc, srows, scols)
        if best.misfit <= tolerance / 4:
            break
    return best


def _check(projection, args, lat, lon, nr, nc, flip_rows, flip_cols):
    """The largest distance, in cells, of a source point from its cell of the
    grid that the arguments (as the file stores them) describe.  The points
    are projected in blocks of rows by a few threads (the library's loop
    runs without the interpreter's lock)."""
    from concurrent.futures import ThreadPoolExecutor
    args32 = [float(np.float32(a)) for a in args]
    rows = np.arange(nr, dtype=np.float64)[:, None]
    cols = np.arange(nc, dtype=np.float64)[None, :]
    if flip_rows:
        rows = nr - 1 - rows
    if flip_cols:
        cols = nc - 1 - cols

    def block(bounds):
        a, b = bounds
        r, c = to_grid(projection, args32, nr, nc, lat[a:b], lon[a:b])
        miss = np.maximum(np.abs(r - rows[a:b]), np.abs(c - cols))
        return float(np.max(miss)) if np.all(np.isfinite(miss)) else np.inf

    edges = np.linspace(0, nr, min(nr, _CHECK_THREADS) + 1).astype(int)
    blocks = list(zip(edges[:-1], edges[1:]))
    if lat.size < 20000:
        return max(block(b) for b in blocks)
    with ThreadPoolExecutor(max_workers=len(blocks), thread_name_prefix="gridcube-check") as pool:
        return max(pool.map(block, blocks))


_CHECK_THREADS = 4


def _degrees_west(lon):
    return -((float(lon) + 180.0) % 360.0 - 180.0)


def _centre(lat, lon):
    nr, nc = lat.shape
    return float(lat[nr // 2, nc // 2]), float(lon[nr // 2, nc // 2])


def _guesses(lat, lon):
    """Candidate projections and shapes for points without a grid mapping."""
    clat, clon = _centre(lat, lon)
    west = _degrees_west(clon)
    pole = 90.0 if clat >= 0 else -90.0
    return [(LATLON, []), (MERCATOR, []), (STEREO, [pole, west]), (STEREO, [clat, west]),
            (LAMBERT, [clat, clat, west]), (ROTATED, [clat, west, 0.0])]


def _ellipsoid(attrs):
    """Whether a CF grid mapping's Earth is flattened."""
    if float(attrs.get("inverse_flattening", 0) or 0) != 0:
        return True
    major, minor = attrs.get("semi_major_axis"), attrs.get("semi_minor_axis")
    return major is not None and minor is not None and float(major) != float(minor)


def _mapping_candidates(mapping):
    """(description, candidates) of a CF grid mapping."""
    a = mapping.attrs
    kind = str(a.get("grid_mapping_name", "")).strip()

    def num(key, default=None):
        value = a.get(key, default)
        if value is None:
            raise ValueError("grid mapping '%s' (%s) has no %s" % (mapping.name, kind, key))
        return np.atleast_1d(np.asarray(value, dtype=np.float64))

    described = "%s grid (CF grid mapping '%s'%s)" % (
        kind.replace("_", " "), mapping.name,
        ", on an ellipsoid where v5d files have a sphere of radius 6371.229 km" if _ellipsoid(a) else "")
    if kind == "lambert_conformal_conic":
        std = num("standard_parallel")
        lat1, lat2 = float(std[0]), float(std[-1])
        return described, [(LAMBERT, [lat1, lat2, _degrees_west(num("longitude_of_central_meridian")[0])])]
    if kind == "polar_stereographic":
        pole = float(num("latitude_of_projection_origin", 90.0)[0])
        lon0 = a.get("straight_vertical_longitude_from_pole", a.get("longitude_of_projection_origin", 0.0))
        return described, [(STEREO, [pole, _degrees_west(lon0)])]
    if kind == "stereographic":
        return described, [(STEREO, [float(num("latitude_of_projection_origin")[0]),
                                     _degrees_west(num("longitude_of_projection_origin")[0])])]
    if kind == "rotated_latitude_longitude":
        plat = float(num("grid_north_pole_latitude")[0])
        plon = float(num("grid_north_pole_longitude")[0])
        turn = float(num("north_pole_grid_longitude", 0.0)[0])
        return described, [(ROTATED, [90.0 - plat, _degrees_west(plon + 180.0), g]) for g in (turn, -turn)]
    if kind == "mercator":
        return described, [(MERCATOR, [])]
    if kind == "latitude_longitude":
        return described, [(LATLON, [])]
    raise ValueError("the grid mapping '%s' is %s, which is none of the v5d format's projections (latitude/"
                     "longitude, Lambert conformal, stereographic, rotated latitude/longitude, Mercator): %s"
                     % (mapping.name, kind or "unnamed", REGRID))


def _grib_candidates(attrs):
    """(description, candidates) of cfgrib's GRIB keys, or None when the grid
    type is not a projected one.  Candidates whose shape the keys do not give
    (cfgrib passes few keys of some grid types) have a shape of None: the
    points give it."""
    grid_type = str(attrs.get("GRIB_gridType", ""))

    def key(*names):
        for n in names:
            if "GRIB_" + n in attrs:
                return float(attrs["GRIB_" + n])
        return None

    described = "GRIB %s grid" % grid_type
    if grid_type == "lambert":
        lat1, lat2, lov = key("Latin1InDegrees"), key("Latin2InDegrees"), key("LoVInDegrees")
        if None in (lat1, lat2, lov):
            return described, [(LAMBERT, None)]
        return described, [(LAMBERT, [lat1, lat2, _degrees_west(lov)])]
    if grid_type == "polar_stereographic":
        flag, lov = key("projectionCentreFlag", "projectionCenterFlag"), key("orientationOfTheGridInDegrees",
                                                                              "LoVInDegrees")
        if None in (flag, lov):
            return described, [(STEREO, None)]
        return described, [(STEREO, [-90.0 if int(flag) & 128 else 90.0, _degrees_west(lov)])]
    if grid_type == "rotated_ll":
        slat, slon = key("latitudeOfSouthernPoleInDegrees"), key("longitudeOfSouthernPoleInDegrees")
        turn = key("angleOfRotationInDegrees") or 0.0
        if None in (slat, slon):
            return described, [(ROTATED, None)]
        return described, [(ROTATED, [slat + 90.0, _degrees_west(slon), g]) for g in (turn, -turn)]
    if grid_type == "mercator":
        return described, [(MERCATOR, [])]
    if grid_type in ("regular_ll", "regular_gg", ""):
        return None
    raise ValueError("the GRIB grid type %s is none that the v5d format makes: %s" % (grid_type, REGRID))


def locate(ds, name, ydim, xdim, tolerance):
    """The Grid of variable name on dimensions (ydim, xdim): every source
    point within tolerance (in cells) of its cell, or a ValueError that says
    what the grid is and how far it misses.  A projected grid met again
    (the same coordinates, mapping, keys and tolerance: the files of a
    series) is not fitted and checked again."""
    regular_axes = cf.role(ds, ydim) == "lat" and cf.role(ds, xdim) == "lon"
    if regular_axes and grid_mapping(ds, name) is None and not str(ds[name].attrs.get("GRIB_gridType", "")):
        return _locate(ds, name, ydim, xdim, tolerance)   # cheap: two axes
    key = _grid_key(ds, name, ydim, xdim, tolerance)
    with _located_lock:
        grid = _located.get(key)
    if grid is None:
        grid = _locate(ds, name, ydim, xdim, tolerance)
        with _located_lock:
            if len(_located) >= 8:
                _located.pop(next(iter(_located)))
            _located[key] = grid
    return dataclasses.replace(grid, proj_args=list(grid.proj_args))


_located = {}
_located_lock = threading.Lock()


def _grid_key(ds, name, ydim, xdim, tolerance):
    """A digest of everything that locating a variable's grid reads."""
    import hashlib
    h = hashlib.blake2b(digest_size=20)

    def add(*parts):
        for part in parts:
            if isinstance(part, np.ndarray):
                h.update(str((part.dtype.str, part.shape)).encode())
                h.update(np.ascontiguousarray(part).tobytes())
            else:
                h.update(repr(part).encode())
            h.update(b"\0")

    def attrs(var):
        return sorted((str(k), repr(v)) for k, v in var.attrs.items())

    add(float(tolerance), str(ydim), str(xdim), ds.sizes[ydim], ds.sizes[xdim])
    add(sorted((k, repr(v)) for k, v in ds[name].attrs.items() if str(k).startswith("GRIB_")))
    add(sorted((k, repr(v)) for k, v in ds.attrs.items() if str(k).startswith("v5d_projection")))
    for dim in (ydim, xdim):
        if dim in ds.variables:
            add(attrs(ds[dim]), np.asarray(ds[dim].values))
    two_d = _latlon_2d(ds, name)
    if two_d is not None:
        for c in two_d:
            add(c, attrs(ds[c]), np.asarray(ds[c].transpose(ydim, xdim).values))
    mapping = grid_mapping(ds, name)
    if mapping is not None:
        add(str(mapping.name), attrs(mapping))
    return h.digest()


def _locate(ds, name, ydim, xdim, tolerance):
    mapping = grid_mapping(ds, name)
    regular_axes = cf.role(ds, ydim) == "lat" and cf.role(ds, xdim) == "lon"
    described = candidates = None
    if mapping is not None:
        described, candidates = _mapping_candidates(mapping)
        if candidates[0][0] == LATLON and regular_axes:
            candidates = None
    if candidates is None and mapping is None:
        grib = _grib_candidates(ds[name].attrs)
        if grib is not None:
            described, candidates = grib
    if candidates is None:
        if regular_axes:
            for dim, what in ((ydim, "latitude"), (xdim, "longitude")):
                if dim not in ds.variables:
                    raise ValueError("%s dimension '%s' has no coordinate values" % (what, dim))
            try:
                return _regular_grid(ds, ydim, xdim, tolerance)
            except ValueError as refusal:
                # 1-D latitudes of a Mercator grid are not equally spaced.
                if not all(np.all(np.isfinite(np.asarray(ds[d].values, np.float64))) for d in (ydim, xdim)):
                    raise
                points = SourcePoints(ds, name, ydim, xdim)
                lat, lon = points.latlon()
                nr, nc = lat.shape
                fit = _best_fit([(MERCATOR, [])], lat, lon, nr, nc, tolerance, False)
                if fit.misfit > tolerance:
                    raise refusal
                return _checked(fit, lat, lon, "Mercator grid (%s)" % points.origin(), tolerance, name)
        described = None
    if described is None and _latlon_2d(ds, name) is None and _is_generic_linear(ds):
        return _generic_linear(ds, ydim, xdim)
    points = SourcePoints(ds, name, ydim, xdim)
    lat, lon = points.latlon()
    nr, nc = lat.shape
    if described is None:
        described = "grid given by %s" % points.origin()
        candidates = _guesses(lat, lon)
    else:
        candidates = [c for family, shape in candidates
                      for c in ([(family, shape)] if shape is not None else
                                [g for g in _guesses(lat, lon) if g[0] == family])]
    fit = _best_fit(candidates, lat, lon, nr, nc, tolerance, True)
    return _checked(fit, lat, lon, described, tolerance, name)


def _is_generic_linear(ds):
    return str(ds.attrs.get("v5d_projection", "")) == "0"


def _generic_linear(ds, ydim, xdim):
    """The generic linear projection of a v5d file read back: its four
    arguments from the dataset's attributes, following the rows and columns
    that remain (their index coordinates)."""
    keys = _v5d.projection_terms()[LINEAR][1]
    try:
        north, west, rowinc, colinc = (float(ds.attrs["v5d_projection_" + k]) for k in keys)
    except KeyError as e:
        raise ValueError("a generic linear grid (v5d_projection 0) without its attribute v5d_projection_%s"
                         % e.args[0]) from None
    index = []
    for dim in (ydim, xdim):
        v = np.asarray(ds[dim].values, dtype=np.float64) if dim in ds.variables else np.arange(ds.sizes[dim])
        step = (v[-1] - v[0]) / (len(v) - 1)
        if step <= 0 or np.max(np.abs(v - v[0] - step * np.arange(len(v)))) > 1e-9:
            raise ValueError("the rows or columns '%s' of a generic linear grid are not equally spaced in "
                             "increasing order" % dim)
        index.append((v[0], step))
    (r0, rs), (c0, cs) = index
    return Grid(LINEAR, [north - r0 * rowinc, west - c0 * colinc, rowinc * rs, colinc * cs], False, False,
                kind="generic linear grid")


def _checked(fit, lat, lon, described, tolerance, name):
    nr, nc = lat.shape
    if not np.isfinite(fit.misfit):
        raise ValueError("variable '%s' lies on a %s that no projection of the v5d format places (it may be "
                         "curvilinear): %s" % (name, described, REGRID))
    args = fit.args()
    misfit = _check(fit.projection, args, lat, lon, nr, nc, fit.flip_rows, fit.flip_cols)
    if not misfit <= tolerance:
        raise ValueError("variable '%s' lies on a %s that no projection of the v5d format makes within the "
                         "tolerance of %g of a cell: the closest, %s with arguments %s, misses a point by %.3g "
                         "cells (to_v5d's tolerance=CELLS, the command line's --tolerance CELLS, accepts more); "
                         "otherwise %s"
                         % (name, described, tolerance, NAMES[fit.projection],
                            ", ".join("%.6g" % a for a in args), misfit, REGRID))
    return Grid(fit.projection, args, fit.flip_rows, fit.flip_cols, kind=described, misfit=misfit)
