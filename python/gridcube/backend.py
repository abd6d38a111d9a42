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
    outside the variable's own levels."""

    def __init__(self, manager, var, lowlev, nl, shape):
        self.manager = manager
        self.var = var
        self.lowlev = lowlev
        self.nl = nl
        self.shape = shape
        self.dtype = np.dtype(np.float32)

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(
            key, self.shape, indexing.IndexingSupport.OUTER, self._read)

    def _read(self, key):
        nt, nk, nr, nc = self.shape
        tkey, kkey, rkey, ckey = key
        times, drop_time = _indices(tkey, nt)
        levels, drop_level = _indices(kkey, nk)
        inside = (levels >= self.lowlev) & (levels < self.lowlev + self.nl)
        file_levels = [int(k) - self.lowlev for k in levels[inside]]
        whole = bool(inside.all())
        # Each grid's levels are read in the file's order (rows fastest), so
        # that the (level, row, col) result is a transposed view of it.
        shape = (len(times), len(levels), nc, nr)
        buf = np.empty(shape, dtype=np.float32) if whole else np.full(shape, np.nan, dtype=np.float32)
        if file_levels:
            f = self.manager.acquire()
            part = None if whole else np.empty((len(file_levels), nc, nr), dtype=np.float32)
            for i, t in enumerate(times):
                if whole:
                    f.read_levels(int(t), self.var, file_levels, buf[i])
                else:
                    f.read_levels(int(t), self.var, file_levels, part)
                    buf[i, inside] = part
        result = buf.transpose(0, 1, 3, 2)
        full_rows = isinstance(rkey, slice) and rkey == slice(None)
        full_cols = isinstance(ckey, slice) and ckey == slice(None)
        if not full_cols:
            result = result[:, :, :, ckey]
        if not full_rows:
            result = result[:, :, rkey]
        if drop_level:
            result = result[:, 0]
        if drop_time:
            result = result[0]
        if not (full_rows and full_cols):
            result = np.ascontiguousarray(result)  # do not keep the whole grids alive
        return result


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


def open_v5d(path, drop_variables=None):
    """The dataset of a v5d or comp5d file, read lazily."""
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
    all_coords = {"time": (("time",), coords.stamps_to_times(desc["datestamps"], desc["timestamps"]),
                           {"standard_name": "time", "axis": "T"})}
    all_coords.update(zcoords)
    all_coords.update(xycoords)
    drop = set([drop_variables] if isinstance(drop_variables, str) else drop_variables or ())
    variables = {}
    for var, name in enumerate(_unique_names(desc["names"])):
        if name in drop:
            continue
        array = V5dBackendArray(manager, var, desc["lowlev"][var], desc["nl"][var], (nt, count, nr, nc))
        attrs = {"v5d_levels": desc["nl"][var], "v5d_lowest_level": desc["lowlev"][var]}
        if desc["units"][var]:
            attrs["units"] = desc["units"][var]
        if crs is not None:
            attrs["grid_mapping"] = "crs"
        variables[name] = xr.Variable(("time", zdim, ydim, xdim), indexing.LazilyIndexedArray(array), attrs)
    if crs is not None:
        variables["crs"] = xr.Variable(*crs)
    ds = xr.Dataset(variables, coords={k: xr.Variable(*v) for k, v in all_coords.items()},
                    attrs=coords.global_attributes(desc))
    ds.set_close(manager.close)
    return ds


class V5dBackendEntrypoint(BackendEntrypoint):
    """Reads v5d and comp5d files through the gridcube library."""

    description = "v5d and comp5d files (gridcube)"
    open_dataset_parameters = ("filename_or_obj", "drop_variables")

    def open_dataset(self, filename_or_obj, *, drop_variables=None):
        return open_v5d(filename_or_obj, drop_variables)

    def guess_can_open(self, filename_or_obj):
        try:
            path = os.fspath(filename_or_obj)
        except TypeError:
            return False
        return isinstance(path, str) and is_v5d_file(path)
