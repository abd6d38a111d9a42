"""The plan of a write: everything to_v5d decides before a file is made.

make_plan judges a dataset once (its variables, grid, levels, times, names
and the format's limits) and gives a Plan: the description of the new file
and, for every grid, a lazy source of its values in the file's order.
Nothing of the file is touched here and no value is read, so that a plan
that fails leaves nothing behind and a plan that succeeds costs no more
than reading the coordinates."""

import dataclasses
import warnings
from typing import Any, Callable, Optional

import numpy as np

from . import _v5d, cf, coords, gridmap

NAME_BYTES = 9     # bytes of UTF-8 that a variable name keeps
UNITS_BYTES = 19   # bytes of UTF-8 that a unit text keeps
LARGEST_FILE = 2**31 - 1  # grid offsets are 32-bit
DEFAULT_COMPRESS = 2

# How a grid too large for the format is made to fit.
FIT_ADVICE = ("select fewer with ds.isel or ds.sel before writing (for example every second row and column "
              "with ds.isel(%s=slice(None, None, 2), %s=slice(None, None, 2))), or use the command line's "
              "--stride N, --fit or --region SOUTH:NORTH,WEST:EAST")


@dataclasses.dataclass
class PlanItem:
    """One variable of the file: its name in the dataset, its values with the
    dimensions (time, vertical, rows, columns) that it has, in the source's
    order, and the levels of the file's vertical system that it fills."""
    name: Any
    data: Any                  # xarray DataArray, dims a subset of (time, z, y, x) in that order
    roles: dict                # role ('time', 'z', 'y', 'x') -> dimension name
    lowlev: int
    nl: int


@dataclasses.dataclass
class Plan:
    """Everything decided before the file is made."""
    description: Any           # _v5d.Description of the new file
    items: list                # PlanItem of each variable, in file order
    nt: int
    grid: gridmap.Grid         # the projection and how the source's rows and columns map onto it
    level_order: Optional[np.ndarray]   # source levels bottom up, or None when they already are

    def grid_source(self, item, t):
        """Grid (t, item) as a lazy DataArray of dims (levels, rows north
        first, columns west first): the levels that the variable fills, in the
        file's order.  item is a PlanItem or the variable's index.  Only
        selections and transposes are applied; no value is read."""
        if not isinstance(item, PlanItem):
            item = self.items[item]
        da = item.data
        if "time" in item.roles:
            da = da.isel({item.roles["time"]: t})
        if "z" in item.roles:
            z = item.roles["z"]
            if self.level_order is not None:
                levels = self.level_order[item.lowlev:item.lowlev + item.nl]
                n = len(self.level_order)
                if np.array_equal(levels, np.arange(n - 1 - item.lowlev, n - 1 - item.lowlev - item.nl, -1)):
                    start = n - 1 - item.lowlev
                    stop = start - item.nl
                    da = da.isel({z: slice(start, stop if stop >= 0 else None, -1)})
                else:
                    da = da.isel({z: levels})
            elif item.lowlev != 0 or item.nl != da.sizes[z]:
                da = da.isel({z: slice(item.lowlev, item.lowlev + item.nl)})
        else:
            da = da.expand_dims("level", axis=0)
        ydim, xdim = item.roles["y"], item.roles["x"]
        select = {}
        if self.grid.flip_rows:
            select[ydim] = slice(None, None, -1)
        if self.grid.flip_cols:
            select[xdim] = slice(None, None, -1)
        if select:
            da = da.isel(select)
        return da


@dataclasses.dataclass
class GridInfo:
    """The horizontal grid of a dataset as the source has it, before the
    format's limits: its row and column dimensions (in the source's order)
    and its points in degrees.  dataset is the one whose dimensions they are:
    the dataset itself, or for a GRIB grid that cfgrib gives as a list of
    points, the dataset with the list unfolded into rows and columns (select
    on it, and write the selection)."""
    ydim: Any
    xdim: Any
    shape: tuple                           # (rows, columns)
    latitudes: Callable[[], np.ndarray]    # () -> 2-D (ydim, xdim) latitudes, degrees north
    longitudes: Callable[[], np.ndarray]   # () -> 2-D (ydim, xdim) longitudes, degrees east
    dataset: Any = None

    def latlon(self):
        return self.latitudes(), self.longitudes()


def describe_grid(ds):
    """The GridInfo of the dataset's grid (of its first variable that lies on
    one), without applying the format's limits."""
    ds = gridmap.unfold_point_lists(as_dataset(ds))
    names = _grid_variables(ds, None)
    ydim, xdim = gridmap.horizontal_dims(ds, names[0])
    points = gridmap.SourcePoints(ds, names[0], ydim, xdim)
    return GridInfo(ydim, xdim, (ds.sizes[ydim], ds.sizes[xdim]),
                    lambda: points.latlon()[0], lambda: points.latlon()[1], ds)


def as_dataset(data):
    import xarray as xr
    if isinstance(data, xr.Dataset):
        return data
    if isinstance(data, xr.DataArray):
        return data.to_dataset(name=data.name if data.name is not None else "var")
    if isinstance(data, dict):
        return xr.Dataset(data)
    raise TypeError("to_v5d writes an xarray Dataset, a DataArray or a dict of DataArrays")


# ---- the format's limits ------------------------------------------------------
# Every limit of the format is judged here, once, before the file is made;
# the library's validation of the description follows when it is created.

def check_count(what, value, lowest, highest, where="", advice=""):
    if value > highest:
        raise ValueError("too many %s%s: %d (a v5d file holds at most %d)%s"
                         % (what, where, value, highest, ": " + advice if advice else ""))
    if value < lowest:
        raise ValueError("too few %s%s: %d (a v5d file needs at least %d)" % (what, where, value, lowest))


def check_file_size(numvars, numtimes, nr, nc, nl, compress):
    size = _v5d.header_bytes(numvars, numtimes) + numtimes * sum(
        _v5d.grid_record_bytes(nr, nc, n, compress) for n in nl)
    if size > LARGEST_FILE:
        raise ValueError("the file would be %d bytes: v5d files hold at most %d bytes (write fewer time steps, "
                         "variables or levels, or use compress=1)" % (size, LARGEST_FILE))


def cut_text(text, limit, what, owner):
    """text cut to at most limit bytes of UTF-8, on a character boundary."""
    if "\0" in text:
        raise ValueError("%s %r%s holds a NUL character, which v5d files cannot keep" % (what, text, owner))
    raw = text.encode("utf-8")
    if len(raw) <= limit:
        return text
    cut = raw[:limit].decode("utf-8", errors="ignore")
    warnings.warn("%s '%s'%s cut to '%s' (v5d files keep %d characters)" % (what, text, owner, cut, limit),
                  stacklevel=5)
    return cut


# ---- the plan -----------------------------------------------------------------

def _grid_variables(ds, variables):
    if variables is None:
        names = [n for n in ds.data_vars if gridmap.has_grid(ds, n)]
        if not names:
            for n in ds.data_vars:
                gridmap.horizontal_dims(ds, n)   # raises, naming what stands in the way
            raise ValueError("the dataset has no data variables")
        return names
    names = [variables] if isinstance(variables, str) else list(variables)
    for n in names:
        if n not in ds.data_vars:
            raise ValueError("no data variable '%s' in the dataset (it has %s)"
                             % (n, ", ".join(map(str, ds.data_vars))))
    return names


def _source_compression(ds, names):
    modes = {ds[n].encoding.get("v5d_compression") for n in names}
    if len(modes) == 1:
        mode = modes.pop()
        if mode in (1, 2, 4):
            return int(mode)
    return DEFAULT_COMPRESS


def _check_values(da, name):
    kind = da.dtype.kind
    if kind == "c":
        raise ValueError("variable '%s' holds complex numbers (%s), and v5d files hold real ones: write its real "
                         "and imaginary parts (or its magnitude) as variables of their own, e.g. np.real(ds['%s'])"
                         % (name, da.dtype, name))
    if kind in "mM":
        raise ValueError("variable '%s' holds %s values, and v5d files hold numbers: convert them to numbers "
                         "with units first" % (name, "datetime64" if kind == "M" else "timedelta64"))
    if kind not in "biuf":
        raise ValueError("variable '%s' holds %s values, and v5d files hold numbers" % (name, da.dtype))


def make_plan(ds, compress=None, variables=None, tolerance=0.01):
    """The Plan of writing ds (a Dataset, DataArray or dict of DataArrays):
    compress is 1, 2 or 4 bytes per point, or None for the compression that
    the source's variables were read with when they agree (else 2);
    variables limits the variables written; tolerance is how far, in grid
    cells, a source point may lie from the grid that the file describes."""
    ds = gridmap.unfold_point_lists(as_dataset(ds))
    names = _grid_variables(ds, variables)
    if compress is None:
        compress = _source_compression(ds, names)
    if compress not in (1, 2, 4):
        raise ValueError("compress must be 1, 2 or 4 bytes per point, not %r" % (compress,))
    try:
        tolerance = float(tolerance)
    except (TypeError, ValueError):
        tolerance = float("nan")
    if not 0 <= tolerance < float("inf"):
        raise ValueError("tolerance must be a number of grid cells, 0 or more (such as 0.01)")
    check_count("variables", len(names), 1, _v5d.MAXVARS)

    shared = {}
    items = []
    for n in names:
        da = ds[n]
        _check_values(da, n)
        ydim, xdim = gridmap.horizontal_dims(ds, n)
        roles = {"y": ydim, "x": xdim}
        for d in da.dims:
            if d in (ydim, xdim):
                continue
            r = cf.role(ds, d)
            if r == "step":
                r = "time"          # the steps of one forecast run are the file's times
            if r in ("time", "z") and r not in roles:
                roles[r] = d
            elif da.sizes[d] == 1:
                da = da.isel({d: 0})
            elif r == "time" and da.sizes[roles["time"]] == 1:
                da = da.isel({roles["time"]: 0})
                roles["time"] = d
            elif r == "time":
                raise ValueError(
                    "variable '%s' has both forecast runs and steps ('%s', %d and '%s', %d), and a v5d file has "
                    "one time axis: select one of them first, for example ds.isel(%s=0)"
                    % (n, roles["time"], da.sizes[roles["time"]], d, da.sizes[d], d))
            else:
                raise ValueError("variable '%s' has dimension '%s' (size %d), which is neither time, vertical, "
                                 "latitude nor longitude" % (n, d, da.sizes[d]))
        for r, d in roles.items():
            if shared.setdefault(r, (d, n))[0] != d:
                what = {"y": "row", "x": "column", "time": "time", "z": "vertical"}[r]
                raise ValueError("variables '%s' and '%s' lie on different %s coordinates ('%s' and '%s'): "
                                 "a v5d file has one grid" % (shared[r][1], n, what, shared[r][0], d))
        order = [roles[r] for r in ("time", "z", "y", "x") if r in roles]
        # The grids carry no coordinates but their dimensions' own: 2-D
        # latitudes and the like would be sliced along with every grid.
        items.append((n, da.transpose(*order).reset_coords(drop=True), roles))

    ydim, xdim = shared["y"][0], shared["x"][0]
    time_dim = shared.get("time", (None,))[0]
    z_dim = shared.get("z", (None,))[0]
    nr, nc = ds.sizes[ydim], ds.sizes[xdim]
    lat_like = cf.role(ds, ydim) == "lat"
    advice = FIT_ADVICE % (ydim, xdim)
    check_count("rows", nr, 2, _v5d.MAXROWS, " (%s in '%s')" % ("latitudes" if lat_like else "rows", ydim), advice)
    check_count("columns", nc, 2, _v5d.MAXCOLUMNS,
                " (%s in '%s')" % ("longitudes" if lat_like else "columns", xdim), advice)
    nz = ds.sizes[z_dim] if z_dim else 1
    check_count("levels", nz, 1, _v5d.MAXLEVELS, " (in '%s')" % z_dim if z_dim else "",
                "select fewer with ds.isel(%s=...)" % z_dim if z_dim else "")
    nt = ds.sizes[time_dim] if time_dim else 1
    check_count("time steps", nt, 1, _v5d.MAXTIMES, " (in '%s')" % time_dim if time_dim else "",
                "select fewer with ds.isel(%s=...), or write several files" % time_dim if time_dim else "")

    grid = gridmap.locate(ds, names[0], ydim, xdim, tolerance)

    system, vert_args, level_order = cf.vertical(ds, z_dim, nz)
    level_order = None if np.array_equal(level_order, np.arange(nz)) else level_order

    times = _times(ds, names, time_dim)
    datestamps, timestamps = coords.times_to_stamps(times)
    steps = [(_v5d.yyddd_to_days(d), _v5d.hhmmss_to_seconds(s)) for d, s in zip(datestamps, timestamps)]
    for i in range(1, len(steps)):
        if steps[i] <= steps[i - 1]:
            raise ValueError("times must increase: step %d (%s) is not later than step %d (%s)"
                             % (i, times[i], i - 1, times[i - 1]))

    file_names, units, plan_items = [], [], []
    seen = {}
    for n, da, roles in items:
        name = cut_text(str(n).rstrip(), NAME_BYTES, "variable name", "")
        if not name:
            raise ValueError("variable '%s' has an empty name" % n)
        if name in seen:
            raise ValueError("variables '%s' and '%s' both become '%s' in the file (names keep %d characters)"
                             % (seen[name], n, name, NAME_BYTES))
        seen[name] = n
        file_names.append(name)
        units.append(cut_text(str(da.attrs.get("units", "")), UNITS_BYTES, "units", " of '%s'" % n))
        if "z" in roles:
            low = int(da.attrs.get("v5d_lowest_level", 0))
            count = int(da.attrs.get("v5d_levels", nz - low))
            if low < 0 or count < 1 or low + count > nz:
                raise ValueError("variable '%s': levels %d to %d (v5d_lowest_level, v5d_levels) lie outside "
                                 "the %d levels of '%s'" % (n, low, low + count - 1, nz, z_dim))
        else:
            low, count = 0, 1
        plan_items.append(PlanItem(n, da, roles, low, count))

    check_file_size(len(names), nt, nr, nc, [i.nl for i in plan_items], compress)

    d = _v5d.Description()
    d.numtimes, d.numvars, d.nr, d.nc = nt, len(names), nr, nc
    d.nl, d.lowlev = [i.nl for i in plan_items], [i.lowlev for i in plan_items]
    d.names, d.units = file_names, units
    d.datestamps, d.timestamps = datestamps, timestamps
    d.compressmode = compress
    d.projection, d.proj_args = grid.projection, [float(a) for a in grid.proj_args]
    if isinstance(vert_args, tuple):   # heights in km for system 3
        d.vert_args_in_km, vert_args = True, vert_args[1]
    d.vertical, d.vert_args = system, [float(a) for a in vert_args]
    return Plan(description=d, items=plan_items, nt=nt, grid=grid, level_order=level_order)


def _times(ds, names, time_dim):
    """The valid time of each step: a forecast's reference time plus its step
    when the time dimension is the step (cfgrib's time and step)."""
    if time_dim:
        if time_dim not in ds.variables:
            raise ValueError("time dimension '%s' has no coordinate values" % time_dim)
        if np.issubdtype(ds[time_dim].dtype, np.timedelta64):
            return _valid_times(ds, names, time_dim)
        valid = ds[names[0]].coords.get("valid_time")
        if valid is not None and valid.dims == (time_dim,):
            # Runs of one forecast step: the times they are valid at.
            return cf.datetimes(valid.coords.to_dataset(), "valid_time").reshape(-1)
        return cf.datetimes(ds, time_dim).reshape(-1)
    for name in ("valid_time", "time"):
        if name in ds.coords and ds[name].ndim == 0 and not np.issubdtype(ds[name].dtype, np.timedelta64):
            return cf.datetimes(ds, name).reshape(1)
    return np.array(["1900-01-01T00:00:00"], dtype="datetime64[ns]")


def _valid_times(ds, names, step_dim):
    """Times of a step dimension: its valid_time coordinate, or the scalar
    reference time plus the steps."""
    valid = ds[names[0]].coords.get("valid_time")
    if valid is not None and valid.dims == (step_dim,):
        return cf.datetimes(valid.coords.to_dataset(), "valid_time").reshape(-1)
    for name in ("time", "reference_time"):
        if name in ds.coords and ds[name].ndim == 0:
            ref = cf.datetimes(ds, name).reshape(())
            return ref + ds[step_dim].values.astype("timedelta64[ns]")
    raise ValueError("dimension '%s' holds forecast steps (durations) without a reference time: give the "
                     "dataset a scalar 'time' coordinate or a 'valid_time' coordinate" % step_dim)
