"""Writing v5d files: the Writer object for arrays that users build
themselves, and to_v5d for xarray datasets with CF coordinates.

to_v5d checks everything before the file is touched (grid, coordinates,
limits, names, times, and the library's own validation of the
description), then writes one grid at a time, so that a dask-backed
dataset larger than memory converts; a failure while writing removes the
unfinished file."""

import os
import warnings

import numpy as np

from . import _v5d, coords

NAME_BYTES = 9     # characters a variable name keeps
UNITS_BYTES = 19   # characters a unit text keeps
LARGEST_FILE = 2**31 - 1  # grid offsets are 32-bit


class Writer:
    """A v5d file being written, one grid (time, variable) at a time.

        with gridcube.Writer("out.v5d", names=["T", "U"], nr=40, nc=50, nl=[10, 10],
                             times=np.array(["2026-12-31T12:00"], "datetime64[s]"),
                             proj_args=[60, 20, 0.5, 0.5], vert_args=[0, 1]) as w:
            w.write(0, "T", grid)   # grid: (levels, rows, cols), rows north first

    projection and vertical are the library's numbers (1: latitude/longitude
    with proj_args north, west (positive west), row and column increment in
    degrees; vertical 1: bottom height and increment in km, 2: heights in km,
    3: pressures in hPa, 0: bottom and increment in any unit).  NaN and
    values of 1.0e30 or more are written as missing.  On leaving the block
    the file is finished; after an exception it is removed."""

    def __init__(self, path, names, nr, nc, nl, *, times=None, datestamps=None, timestamps=None,
                 compress=2, projection=1, proj_args=(), vertical=1, vert_args=(), lowlev=None,
                 units=None):
        names = list(names)
        if isinstance(nl, (int, np.integer)):
            nl = [int(nl)] * len(names)
        if times is not None:
            datestamps, timestamps = coords.times_to_stamps(np.atleast_1d(np.asarray(times, "datetime64[ns]")))
        if datestamps is None or timestamps is None:
            raise ValueError("give times, or datestamps and timestamps")
        d = _v5d.Description()
        d.numtimes = len(datestamps)
        d.numvars = len(names)
        d.nr, d.nc = int(nr), int(nc)
        d.nl = [int(n) for n in nl]
        d.lowlev = [int(k) for k in lowlev] if lowlev is not None else []
        d.names = names
        d.units = list(units) if units is not None else []
        d.datestamps = [int(s) for s in datestamps]
        d.timestamps = [int(s) for s in timestamps]
        d.compressmode = int(compress)
        d.projection = int(projection)
        d.proj_args = [float(a) for a in proj_args]
        d.vertical = int(vertical)
        d.vert_args = [float(a) for a in vert_args]
        self.names = names
        self.path = os.fspath(path)
        self._writer = _v5d.Writer(self.path, d)

    def write(self, time, var, data):
        """Writes grid (time, var): time 0-based, var a name or a 0-based
        index, data (levels, rows, cols) or (rows, cols)."""
        if isinstance(var, str):
            var = self.names.index(var)
        a = np.asarray(data)
        if a.dtype != np.float32 and a.dtype != np.float64:
            a = a.astype(np.float32)
        if a.ndim == 2:
            a = a[np.newaxis]
        self._writer.write(int(time), int(var), a)

    def close(self):
        """Finishes the file: the header is rewritten with the value ranges."""
        self._writer.close()

    def abort(self):
        """Closes and removes an unfinished file."""
        self._writer.abort()

    @property
    def closed(self):
        return self._writer.closed

    def __enter__(self):
        return self

    def __exit__(self, kind, value, trace):
        if kind is None:
            self.close()
        else:
            self.abort()
        return False


# ---- recognising coordinates ------------------------------------------------

LAT_UNITS = {"degrees_north", "degree_north", "degree_n", "degrees_n", "degreen", "degreesn"}
LON_UNITS = {"degrees_east", "degree_east", "degree_e", "degrees_e", "degreee", "degreese"}
PRESSURE_UNITS = {"hpa": 1.0, "mb": 1.0, "mbar": 1.0, "millibar": 1.0, "millibars": 1.0, "pa": 0.01,
                  "kpa": 10.0}
HEIGHT_UNITS = {"km": 1.0, "kilometer": 1.0, "kilometre": 1.0, "kilometers": 1.0, "kilometres": 1.0,
                "m": 0.001, "meter": 0.001, "metre": 0.001, "meters": 0.001, "metres": 0.001}
UNITLESS = {"", "1", "level", "levels", "none", "dimensionless"}
LAT_NAMES = {"lat", "latitude", "lats"}
LON_NAMES = {"lon", "longitude", "lons", "long"}
TIME_NAMES = {"time", "t", "valid_time", "times"}
VERTICAL_NAMES = {"lev", "level", "levels", "height", "plev", "pressure", "z", "alt", "altitude", "depth",
                  "isobaric", "pressure_level", "pressure_levels", "model_level", "model_level_number"}
VERTICAL_STANDARD_NAMES = {"air_pressure", "height", "altitude", "depth", "model_level_number",
                           "atmosphere_hybrid_sigma_pressure_coordinate", "atmosphere_sigma_coordinate"}


def _units(var):
    return str(var.attrs.get("units", "")).strip().lower() if var is not None else ""


def _role(ds, dim):
    """'time', 'z', 'lat', 'lon' or None for a dimension, by its coordinate's
    attributes first and its name last."""
    var = ds[dim] if dim in ds.variables else None
    name = dim.lower()
    attrs = var.attrs if var is not None else {}
    standard = str(attrs.get("standard_name", "")).lower()
    axis = str(attrs.get("axis", "")).upper()
    units = _units(var)
    if standard == "latitude" or units in LAT_UNITS:
        return "lat"
    if standard == "longitude" or units in LON_UNITS:
        return "lon"
    if standard == "time" or axis == "T" or (var is not None and np.issubdtype(var.dtype, np.datetime64)):
        return "time"
    if axis == "Z" or "positive" in attrs or standard in VERTICAL_STANDARD_NAMES:
        return "z"
    if standard in ("grid_latitude", "grid_longitude", "projection_x_coordinate", "projection_y_coordinate"):
        return "other-grid"
    if axis == "Y" or name in LAT_NAMES:
        return "lat"
    if axis == "X" or name in LON_NAMES:
        return "lon"
    if name in TIME_NAMES:
        return "time"
    if name in VERTICAL_NAMES or name.startswith("isobaric") or units in PRESSURE_UNITS:
        return "z"
    return None


def _non_grid_error(ds, var_name, kind):
    """The error for a variable without a regular latitude or longitude
    dimension, naming the coordinate that stands in its way."""
    want = "latitude" if kind == "lat" else "longitude"
    units = LAT_UNITS if kind == "lat" else LON_UNITS
    for name, c in ds[var_name].coords.items():
        standard = str(c.attrs.get("standard_name", "")).lower()
        if standard == want or _units(c) in units or name.lower() in (LAT_NAMES if kind == "lat" else LON_NAMES):
            if c.ndim != 1 or name not in ds[var_name].dims:
                return ValueError(
                    "%s coordinate '%s' of variable '%s' has dimensions %s: only regular latitude/longitude "
                    "grids (projection 1) can be written" % (want, name, var_name, tuple(c.dims)))
    for dim in ds[var_name].dims:
        if _role(ds, dim) == "other-grid":
            return ValueError(
                "coordinate '%s' of variable '%s' is not a latitude or longitude (%s): only regular "
                "latitude/longitude grids (projection 1) can be written"
                % (dim, var_name, ds[dim].attrs.get("standard_name")))
    return ValueError("variable '%s' has no %s dimension (dimensions %s): only regular latitude/longitude "
                      "grids (projection 1) can be written" % (var_name, want, tuple(ds[var_name].dims)))


def _regular(values, name, what):
    """(first value, step) of a regularly spaced 1-d coordinate."""
    v = np.asarray(values, dtype=np.float64)
    step = (v[-1] - v[0]) / (len(v) - 1)
    if not np.isfinite(step) or step == 0 or \
            np.max(np.abs(v - (v[0] + step * np.arange(len(v))))) > 1e-3 * abs(step):
        raise ValueError("%s coordinate '%s' is not regularly spaced: only regular latitude/longitude grids "
                         "(projection 1) can be written" % (what, name))
    return v[0], step


def _count_check(what, value, lowest, highest, where=""):
    if value > highest:
        raise ValueError("too many %s%s: %d (a v5d file holds at most %d)" % (what, where, value, highest))
    if value < lowest:
        raise ValueError("too few %s%s: %d (a v5d file needs at least %d)" % (what, where, value, lowest))


def _cut(text, limit, what, owner):
    """text cut to at most limit bytes of UTF-8, on a character boundary."""
    raw = text.encode("utf-8")
    if len(raw) <= limit:
        return text
    cut = raw[:limit].decode("utf-8", errors="ignore")
    warnings.warn("%s '%s'%s cut to '%s' (v5d files keep %d characters)" % (what, text, owner, cut, limit),
                  stacklevel=4)
    return cut


def _vertical(ds, dim, count):
    """(system, args, level order) of the vertical coordinate: the order puts
    the levels bottom up (heights ascending, pressures descending)."""
    identity = np.arange(count)
    if dim is None:
        return 0, [0.0, 1.0], identity
    var = ds[dim] if dim in ds.variables else None
    if var is None:
        return 0, [0.0, 1.0], identity
    values = np.asarray(var.values, dtype=np.float64)
    units = _units(var)
    if units in PRESSURE_UNITS:
        p = values * PRESSURE_UNITS[units]
        order = np.argsort(-p, kind="stable")
        p = p[order]
        if np.any(p <= 0) or np.any(np.diff(p) >= 0):
            raise ValueError("vertical coordinate '%s': pressures must be positive and distinct" % dim)
        heights = _companion_heights(ds, dim, p)
        if heights is not None:
            return 3, ("km", list(heights[order])), order
        return 3, list(p), order
    if units in HEIGHT_UNITS:
        h = values * HEIGHT_UNITS[units]
        if str(var.attrs.get("positive", "up")).lower() == "down":
            h = -h
        order = np.argsort(h, kind="stable")
        h = h[order]
        if np.any(np.diff(h) <= 0):
            raise ValueError("vertical coordinate '%s': heights must be distinct" % dim)
        if count >= 2 and np.max(np.abs(h - (h[0] + (h[1] - h[0]) * np.arange(count)))) <= 1e-5 * abs(h[1] - h[0]):
            return 1, [h[0], h[1] - h[0]], order
        return 2, list(h), order
    if units in UNITLESS:
        if count == 1:
            return 0, [values[0], 1.0], identity
        step = values[1] - values[0]
        if step != 0 and np.max(np.abs(values - (values[0] + step * np.arange(count)))) <= 1e-5 * abs(step):
            return 0, [values[0], step], identity
        raise ValueError("vertical coordinate '%s' has no units and is not equally spaced: give it units "
                         "(km, m, hPa, Pa) or equally spaced values" % dim)
    raise ValueError("vertical coordinate '%s' has units '%s': heights (km, m) and pressures (hPa, mb, Pa) "
                     "can be written" % (dim, var.attrs.get("units")))


def _companion_heights(ds, dim, pressures):
    """The heights in km that a file read back gave beside its pressures
    (its own stored values), when they still match the pressures."""
    for name, c in ds.coords.items():
        if name != dim and c.dims == (dim,) and _units(c) == "km":
            h = np.asarray(c.values, dtype=np.float64)
            again = np.array([_v5d.pressure_to_height(float(x)) for x in np.sort(pressures)[::-1]])
            if np.allclose(np.sort(h), np.sort(again), rtol=0, atol=1e-4):
                return h
    return None


class _Plan:
    """Everything to_v5d has decided before the file is touched."""


def _as_dataset(data):
    import xarray as xr
    if isinstance(data, xr.Dataset):
        return data
    if isinstance(data, xr.DataArray):
        return data.to_dataset(name=data.name if data.name is not None else "var")
    if isinstance(data, dict):
        return xr.Dataset(data)
    raise TypeError("to_v5d writes an xarray Dataset, a DataArray or a dict of DataArrays")


def _plan(ds, compress, variables):
    plan = _Plan()
    if compress not in (1, 2, 4):
        raise ValueError("compress must be 1, 2 or 4 bytes per point, not %r" % (compress,))
    if variables is None:
        names = [n for n in ds.data_vars
                 if {"lat", "lon"} <= {_role(ds, d) for d in ds[n].dims}]
        if not names:
            for n in ds.data_vars:
                roles = {_role(ds, d) for d in ds[n].dims}
                raise _non_grid_error(ds, n, "lat" if "lat" not in roles else "lon")
            raise ValueError("the dataset has no data variables")
    else:
        names = [variables] if isinstance(variables, str) else list(variables)
        for n in names:
            if n not in ds.data_vars:
                raise ValueError("no data variable '%s' in the dataset (it has %s)" % (n, ", ".join(map(str, ds.data_vars))))
    _count_check("variables", len(names), 1, _v5d.MAXVARS)

    shared = {}
    items = []
    for n in names:
        da = ds[n]
        roles = {}
        for d in da.dims:
            role = _role(ds, d)
            if role in ("lat", "lon", "time", "z") and role not in roles:
                roles[role] = d
            elif da.sizes[d] == 1:
                da = da.isel({d: 0})
            else:
                raise ValueError("variable '%s' has dimension '%s' (size %d), which is neither time, vertical, "
                                 "latitude nor longitude" % (n, d, da.sizes[d]))
        for kind in ("lat", "lon"):
            if kind not in roles:
                raise _non_grid_error(ds, n, kind)
        for role, d in roles.items():
            if shared.setdefault(role, (d, n))[0] != d:
                raise ValueError("variables '%s' and '%s' lie on different %s coordinates ('%s' and '%s'): "
                                 "a v5d file has one grid" % (shared[role][1], n, role, shared[role][0], d))
        order = [roles[r] for r in ("time", "z", "lat", "lon") if r in roles]
        items.append((n, da.transpose(*order), roles))

    lat_dim, lon_dim = shared["lat"][0], shared["lon"][0]
    time_dim = shared.get("time", (None,))[0]
    z_dim = shared.get("z", (None,))[0]
    nr, nc = ds.sizes[lat_dim], ds.sizes[lon_dim]
    _count_check("rows", nr, 2, _v5d.MAXROWS, " (latitudes in '%s')" % lat_dim)
    _count_check("columns", nc, 2, _v5d.MAXCOLUMNS, " (longitudes in '%s')" % lon_dim)
    nz = ds.sizes[z_dim] if z_dim else 1
    _count_check("levels", nz, 1, _v5d.MAXLEVELS, " (in '%s')" % z_dim if z_dim else "")
    nt = ds.sizes[time_dim] if time_dim else 1
    _count_check("time steps", nt, 1, _v5d.MAXTIMES, " (in '%s')" % time_dim if time_dim else "")

    for dim, what in ((lat_dim, "latitude"), (lon_dim, "longitude")):
        if dim not in ds.variables:
            raise ValueError("%s dimension '%s' has no coordinate values" % (what, dim))
    lat0, dlat = _regular(ds[lat_dim].values, lat_dim, "latitude")
    lon0, dlon = _regular(ds[lon_dim].values, lon_dim, "longitude")
    plan.flip_rows = dlat > 0          # rows go north to south
    plan.flip_cols = dlon < 0          # columns go west to east
    lat = np.asarray(ds[lat_dim].values, dtype=np.float64)
    lon = np.asarray(ds[lon_dim].values, dtype=np.float64)
    north = lat[-1] if plan.flip_rows else lat[0]
    west_east = lon[-1] if plan.flip_cols else lon[0]
    proj_args = [north, 0.0 - west_east, abs(dlat), abs(dlon)]   # longitude positive west

    system, vert_args, level_order = _vertical(ds, z_dim, nz)
    plan.level_order = None if np.array_equal(level_order, np.arange(nz)) else level_order

    if time_dim:
        if time_dim not in ds.variables:
            raise ValueError("time dimension '%s' has no coordinate values" % time_dim)
        times = _datetimes(ds, time_dim)
    elif "time" in ds.coords and ds["time"].ndim == 0:
        times = _datetimes(ds, "time").reshape(1)
    else:
        times = np.array(["1900-01-01T00:00:00"], dtype="datetime64[ns]")
    datestamps, timestamps = coords.times_to_stamps(times)
    steps = [(_v5d.yyddd_to_days(d), _v5d.hhmmss_to_seconds(s)) for d, s in zip(datestamps, timestamps)]
    for i in range(1, len(steps)):
        if steps[i] <= steps[i - 1]:
            raise ValueError("times must increase: step %d (%s) is not later than step %d (%s)"
                             % (i, times[i], i - 1, times[i - 1]))

    file_names, units, nl, lowlev = [], [], [], []
    seen = {}
    for n, da, roles in items:
        name = _cut(str(n).rstrip(), NAME_BYTES, "variable name", "")
        if not name:
            raise ValueError("variable '%s' has an empty name" % n)
        if name in seen:
            raise ValueError("variables '%s' and '%s' both become '%s' in the file (names keep %d characters)"
                             % (seen[name], n, name, NAME_BYTES))
        seen[name] = n
        file_names.append(name)
        units.append(_cut(str(da.attrs.get("units", "")), UNITS_BYTES, "units", " of '%s'" % n))
        if "z" in roles:
            low = int(da.attrs.get("v5d_lowest_level", 0))
            count = int(da.attrs.get("v5d_levels", nz - low))
            if low < 0 or count < 1 or low + count > nz:
                raise ValueError("variable '%s': levels %d to %d (v5d_lowest_level, v5d_levels) lie outside "
                                 "the %d levels of '%s'" % (n, low, low + count - 1, nz, z_dim))
        else:
            low, count = 0, 1
        nl.append(count)
        lowlev.append(low)

    size = 10946 + 118 * len(names) + 32 * nt + nt * sum(n * (nr * nc * compress + 8) for n in nl)
    if size > LARGEST_FILE:
        raise ValueError("the file would be %d bytes: v5d files hold at most %d bytes" % (size, LARGEST_FILE))

    d = _v5d.Description()
    d.numtimes, d.numvars, d.nr, d.nc = nt, len(names), nr, nc
    d.nl, d.lowlev, d.names, d.units = nl, lowlev, file_names, units
    d.datestamps, d.timestamps = datestamps, timestamps
    d.compressmode = compress
    d.projection, d.proj_args = 1, [float(a) for a in proj_args]
    if isinstance(vert_args, tuple):   # heights in km for system 3
        d.vert_args_in_km, vert_args = True, vert_args[1]
    d.vertical, d.vert_args = system, [float(a) for a in vert_args]
    plan.description = d
    plan.items = items
    plan.nt = nt
    return plan


def _datetimes(ds, dim):
    values = ds[dim].values
    if np.issubdtype(values.dtype, np.datetime64):
        return values.astype("datetime64[ns]")
    try:
        index = ds.indexes[dim]
        return np.asarray(index.to_datetimeindex(), dtype="datetime64[ns]")
    except (AttributeError, KeyError, ValueError) as e:
        raise ValueError("time coordinate '%s' holds no dates (%s): decode its times or give datetime64 values"
                         % (dim, values.dtype)) from e


def _grid(plan, item, low, count, t):
    name, da, roles = item
    if isinstance(da.data, np.ndarray):
        a = da.data[t] if "time" in roles else da.data   # a view: nothing is copied
    else:
        # dask and lazily read arrays: only this grid is computed
        a = np.asarray((da.isel({roles["time"]: t}) if "time" in roles else da).values)
    if a.ndim == 2:
        a = a[np.newaxis]
    elif plan.level_order is not None:
        a = a[plan.level_order]
    a = a[low:low + count]
    if plan.flip_rows:
        a = a[:, ::-1, :]
    if plan.flip_cols:
        a = a[:, :, ::-1]
    if a.dtype != np.float32 and a.dtype != np.float64:
        a = a.astype(np.float32)
    return a


def to_v5d(data, path, compress=2, *, variables=None, progress=None):
    """Writes an xarray Dataset (or a DataArray, or a dict of DataArrays) as
    a v5d file.

    Its variables have a latitude and a longitude dimension and may have a
    time and a vertical dimension, found by their CF attributes
    (standard_name, axis, units) or their usual names.  A regular
    latitude/longitude grid becomes projection 1; heights in km or m become
    vertical system 1 (equally spaced) or 2, pressures in hPa, mb or Pa
    system 3, an equally spaced unitless coordinate system 0.  NaN and
    values of 1.0e30 or more are missing.  compress is 1, 2 or 4 bytes per
    point; variables limits the variables written; progress(done, total) is
    called after each grid."""
    ds = _as_dataset(data)
    plan = _plan(ds, compress, variables)
    path = os.fspath(path)
    writer = _v5d.Writer(path, plan.description)
    try:
        _write_grids(writer, plan, progress)
        writer.close()
    except BaseException:
        writer.abort()
        raise


def _write_grids(writer, plan, progress):
    """Every grid in file order.  While one grid is written, a second thread
    gets the next one (from memory, dask or a file) and packs it in the
    file's order: at most two packed grids are held at a time."""
    from concurrent.futures import ThreadPoolExecutor
    d = plan.description
    order = [(t, v) for t in range(plan.nt) for v in range(d.numvars)]
    packed = [_v5d.PackedGrid() for _ in range(2)]

    def prepare(i):
        t, v = order[i]
        out = packed[i % 2]
        writer.pack(v, _grid(plan, plan.items[v], d.lowlev[v], d.nl[v], t), out)
        return out

    with ThreadPoolExecutor(max_workers=1, thread_name_prefix="gridcube-to_v5d") as pool:
        pending = pool.submit(prepare, 0)
        for i, (t, v) in enumerate(order):
            grid = pending.result()
            if i + 1 < len(order):
                pending = pool.submit(prepare, i + 1)
            writer.write_packed(t, v, grid)
            if progress is not None:
                progress(i + 1, len(order))
