"""The xarray backend "v5d": xarray.open_dataset(path, engine="v5d").

Opening reads the header only.  Values are read when they are asked for,
one grid record (time step, variable) at a time; each open file has its
own lock inside the extension, and the arrays pickle (the file manager
reopens the file by its path), so dask and dask.distributed workers in
other processes read the same files."""

import os

import numpy as np
import xarray as xr
from xarray.backends import BackendArray, BackendEntrypoint, CachingFileManager
from xarray.core import indexing

from . import _v5d, coords, projection

# The first eight bytes of a v5d file, and the first words of comp5d files.
V5D_MAGIC = bytes.fromhex("5635440A00000000")
COMP5D_MAGICS = tuple(bytes.fromhex(h) for h in ("80808080", "80808081", "80808082", "80808083"))


def is_v5d_file(path):
    """Whether the file at path begins as a v5d or comp5d file does."""
    try:
        with open(path, "rb") as f:
            head = f.read(8)
    except OSError:
        return False
    return head == V5D_MAGIC or head[:4] in COMP5D_MAGICS


def _indices(key, size):
    """(indices as a 1-d array, whether the dimension is dropped)."""
    if isinstance(key, (int, np.integer)):
        return np.array([np.arange(size)[key]]), True
    return np.arange(size)[key], False


class V5dBackendArray(BackendArray):
    """One variable: (time, vertical, y, x) float32, NaN where missing and
    outside the variable's own levels.  Every read gives a C-contiguous
    array in that order."""

    def __init__(self, manager, var, lowlev, nl, shape, mask=True):
        self.manager = manager
        self.var = var
        self.lowlev = lowlev
        self.nl = nl
        self.shape = shape
        self.mask = mask   # missing points NaN, else as the library expands them
        self.dtype = np.dtype(np.float32)

    def __getitem__(self, key):
        result = indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.OUTER, self._read)
        # xarray puts unsorted or repeated indices in order itself, which can
        # leave a result that is not C-contiguous.
        return np.ascontiguousarray(result)

    def _read(self, key):
        nt, nk, nr, nc = self.shape
        tkey, kkey, rkey, ckey = key
        times, drop_time = _indices(tkey, nt)
        levels, drop_level = _indices(kkey, nk)
        rows, drop_row = _indices(rkey, nr)
        cols, drop_col = _indices(ckey, nc)
        shape = tuple(len(a) for a, drop in ((times, drop_time), (levels, drop_level), (rows, drop_row),
                                              (cols, drop_col)) if not drop)
        if not (times.size and levels.size and rows.size and cols.size):
            return np.empty(shape, dtype=np.float32)
        # The rows and columns read: the smallest window that holds those
        # asked for.  Each grid is read straight into C order there.
        row0, col0 = int(rows.min()), int(cols.min())
        box = (int(rows.max()) + 1 - row0, int(cols.max()) + 1 - col0)
        inside = (levels >= self.lowlev) & (levels < self.lowlev + self.nl)
        file_levels = [int(k) - self.lowlev for k in levels[inside]]
        at = np.flatnonzero(inside)
        # Levels of the variable asked for one after another (a slice) go
        # straight into the result where they lie together in it; others
        # through a buffer of their own.
        run = slice(int(at[0]), int(at[-1]) + 1) if at.size and at[-1] - at[0] + 1 == at.size else None
        whole = bool(inside.all())
        dims = (len(times), len(levels)) + box
        fill = np.nan if self.mask else _v5d.MISSING
        out = np.empty(dims, dtype=np.float32) if whole else np.full(dims, fill, dtype=np.float32)
        if file_levels:
            f = self.manager.acquire()
            steps = [int(t) for t in times]
            into = out[:, run] if run is not None else None
            if into is not None and into.flags.c_contiguous:
                f.read_steps(steps, self.var, file_levels, into, row0, col0, self.mask)
            else:
                part = np.empty((len(steps), len(file_levels)) + box, dtype=np.float32)
                f.read_steps(steps, self.var, file_levels, part, row0, col0, self.mask)
                out[:, inside] = part
        if box[0] != len(rows) or np.any(rows != np.arange(row0, row0 + box[0])):
            out = out[:, :, rows - row0]
        if box[1] != len(cols) or np.any(cols != np.arange(col0, col0 + box[1])):
            out = out[:, :, :, cols - col0]
        # C order in the dataset's dimension order, with the strides that
        # numpy gives a fresh array of that shape.
        return np.ascontiguousarray(out).reshape(shape)


def _open_file(path, mode=None):
    """The file manager's opener.  mode is accepted and not used: a manager
    that went through pickling hands its own placeholder for it."""
    return _v5d.File(path)


def _unique_names(names):
    seen, out = {}, []
    for name in names:
        base = name or "var"
        n = seen.get(base, 0)
        seen[base] = n + 1
        out.append(base if n == 0 else "%s_%d" % (base, n))
    return out


# The time coordinate without decoding: seconds since day 1 of the
# library's calendar.
TIME_UNITS = "seconds since 1900-01-01 00:00:00"
TIME_CALENDAR = "proleptic_gregorian"


def _time_coordinate(desc, decode_times, use_cftime):
    seconds = coords.stamps_to_seconds(desc["datestamps"], desc["timestamps"])
    attrs = {"standard_name": "time", "axis": "T"}
    if not decode_times:
        return seconds.astype(np.float64), dict(attrs, units=TIME_UNITS, calendar=TIME_CALENDAR)
    if use_cftime:
        from xarray.coding.times import decode_cf_datetime
        return decode_cf_datetime(seconds, TIME_UNITS, TIME_CALENDAR, use_cftime=True), attrs
    return coords.stamps_to_times(desc["datestamps"], desc["timestamps"]), attrs


def open_v5d(path, drop_variables=None, *, mask_and_scale=True, decode_times=True, use_cftime=None,
             decode_coords=True):
    """The dataset of a v5d or comp5d file, read lazily.

    mask_and_scale=False keeps missing points as the library expands them
    (1e35, attribute missing_value) instead of NaN; decode_times=False gives
    time as seconds since 1900-01-01 with its units; use_cftime=True gives
    cftime dates; decode_coords="all" makes the grid mapping of each
    variable a coordinate."""
    path = os.path.abspath(os.fspath(path))
    manager = CachingFileManager(_open_file, path)
    try:
        desc = manager.acquire().description()
    except Exception:
        manager.close()
        raise
    nt, nr, nc = desc["numtimes"], desc["nr"], desc["nc"]
    count = coords.level_count(desc)
    zdim, zcoords = coords.vertical_coordinate(desc, count)
    ydim, xdim, xycoords, crs = projection.horizontal_coordinates(desc)
    all_coords = {"time": (("time",),) + _time_coordinate(desc, decode_times, use_cftime)}
    all_coords.update(zcoords)
    all_coords.update(xycoords)
    drop = set([drop_variables] if isinstance(drop_variables, str) else drop_variables or ())
    dims = ("time", zdim, ydim, xdim)
    variables = {}
    for var, name in enumerate(_unique_names(desc["names"])):
        if name in drop:
            continue
        array = V5dBackendArray(manager, var, desc["lowlev"][var], desc["nl"][var], (nt, count, nr, nc),
                                mask=bool(mask_and_scale))
        attrs = {"v5d_levels": desc["nl"][var], "v5d_lowest_level": desc["lowlev"][var]}
        if desc["units"][var]:
            attrs["units"] = desc["units"][var]
        if crs is not None:
            attrs["grid_mapping"] = "crs"
        if not mask_and_scale:
            attrs["missing_value"] = np.float32(_v5d.MISSING)
        # One grid (a time step of a variable) is what the file reads at
        # once: chunks={} gives one chunk per grid.
        encoding = {"dtype": np.dtype(np.float32), "source": path, "v5d_compression": desc["compressmode"],
                    "v5d_levels": desc["nl"][var], "v5d_lowest_level": desc["lowlev"][var],
                    "preferred_chunks": dict(zip(dims, (1, count, nr, nc)))}
        variables[name] = xr.Variable(dims, indexing.LazilyIndexedArray(array), attrs, encoding)
    if crs is not None:
        variables["crs"] = xr.Variable(*crs)
    ds = xr.Dataset(variables, coords={k: xr.Variable(*v) for k, v in all_coords.items()},
                    attrs=coords.global_attributes(desc))
    if decode_coords == "all":
        mappings = {v.attrs["grid_mapping"] for v in ds.data_vars.values() if "grid_mapping" in v.attrs}
        ds = ds.set_coords([m for m in mappings if m in ds.data_vars])
    unwanted = [name for name in drop if name in ds.variables]
    if unwanted:
        ds = ds.drop_vars(unwanted)
    ds.encoding["source"] = path
    ds.set_close(manager.close)
    return ds


class V5dBackendEntrypoint(BackendEntrypoint):
    """Reads v5d and comp5d files through the gridcube library."""

    description = "Open v5d and comp5d files in xarray with gridcube"
    url = "man:gridcube-python(1)"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "mask_and_scale", "decode_times",
                               "concat_characters", "decode_coords", "use_cftime", "decode_timedelta")

    def open_dataset(self, filename_or_obj, *, drop_variables=None, mask_and_scale=True, decode_times=True,
                     concat_characters=True, decode_coords=True, use_cftime=None, decode_timedelta=None):
        # concat_characters and decode_timedelta have nothing to act on: a
        # v5d file holds no character arrays and no durations.
        return open_v5d(filename_or_obj, drop_variables, mask_and_scale=mask_and_scale, decode_times=decode_times,
                        use_cftime=use_cftime, decode_coords=decode_coords)

    def guess_can_open(self, filename_or_obj):
        try:
            path = os.fspath(filename_or_obj)
        except TypeError:
            return False
        return isinstance(path, str) and is_v5d_file(path)
