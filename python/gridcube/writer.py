"""Writing v5d files: the Writer object for arrays that users build
themselves, and to_v5d for xarray datasets with CF coordinates.

to_v5d checks everything before the file is touched (grid, coordinates,
limits, names, times, and the library's own validation of the
description), then writes one grid at a time, so that a dask-backed
dataset larger than memory converts; a failure while writing removes the
unfinished file."""

import os

import numpy as np

from . import _v5d, coords, pipeline
from .plan import make_plan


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


def to_v5d(data, path, compress=None, *, variables=None, progress=None, tolerance=0.01):
    """Writes an xarray Dataset (or a DataArray, or a dict of DataArrays) as
    a v5d file.

    Its variables lie on a grid and may have a time and a vertical
    dimension, found by their CF attributes (standard_name, axis, units) or
    their usual names.  The grid's projection comes from a CF grid mapping,
    cfgrib's GRIB keys or 2-D latitude and longitude (a regular
    latitude/longitude grid is projection 1); heights in km or m become
    vertical system 1 (equally spaced) or 2, pressures in hPa, mb or Pa
    system 3, an equally spaced unitless coordinate system 0.  NaN and
    values of 1.0e30 or more are missing.  compress is 1, 2 or 4 bytes per
    point (None: the compression the source was read with, else 2);
    variables limits the variables written; progress(done, total) is called
    after each grid; tolerance is how far (in grid cells) a source point may
    lie from the grid that the file describes.

    Lazily opened and dask-backed variables are read or computed one grid
    at a time, a few grids ahead of the one written, so that a dataset
    larger than memory converts."""
    plan = make_plan(data, compress, variables, tolerance)
    path = os.fspath(path)
    writer = _v5d.Writer(path, plan.description)
    try:
        _write_grids(writer, plan, progress)
        writer.close()
    except BaseException:
        writer.abort()
        raise


def _write_grids(writer, plan, progress):
    """Every grid in file order, through the pipeline that gets the next
    grids' values while one is packed and the one before it written."""
    nvars = plan.description.numvars
    order = [(t, v) for t in range(plan.nt) for v in range(nvars)]
    pipeline.write_grids(writer, order, lambda i: plan.grid_source(order[i][1], order[i][0]), progress,
                         groups=_grid_groups(plan))


def _grid_groups(plan):
    """The grids in runs whose dask blocks no other run shares (see
    pipeline.step_groups): the steps of a time chunk together, every
    variable of each; a step alone is cut into its grids when no two
    variables are computed from a common part of a graph (then each grid
    is computed on one thread, side by side with the next grids)."""
    chunks, step_bytes, dask_data = [], 0, []
    for item in plan.items:
        data = item.data
        has_time = "time" in item.roles
        step_bytes += data.nbytes // data.sizes[item.roles["time"]] if has_time else data.nbytes
        if data.chunks is not None:
            dask_data.append(data)
            if has_time:
                chunks.append(data.chunks[data.dims.index(item.roles["time"])])
    nvars = len(plan.items)
    shared = pipeline.share_graph(dask_data)
    groups = []
    for steps in pipeline.step_groups(plan.nt, chunks, step_bytes):
        groups.extend([steps * nvars] if steps > 1 or shared else [1] * nvars)
    return groups
