"""The command line's selections before a v5d file is written: --stride N,
--fit, --region SOUTH:NORTH,WEST:EAST, --levels and --times index ranges.

Every selection is an isel of the dataset, so the grid that remains keeps
its coordinates and the projection follows from them when it is written."""

import re

import numpy as np

LIMIT = 400   # rows and columns a v5d file holds

_RANGE = re.compile(r"^\s*(-?\d+)?\s*(?::\s*(-?\d+)?\s*(?::\s*(-?\d+)?\s*)?)?$")


def parse_indices(text, option):
    """An index selection: I, I:J, I:J:K (Python's slices, J not included)
    or a comma-separated list of them."""
    parts = [p for p in text.split(",")]
    picks = []
    for part in parts:
        m = _RANGE.match(part)
        if not m or not part.strip() or (":" not in part and m.group(1) is None):
            raise ValueError("%s takes indices from 0: I, I:J, I:J:K (J not included) or a list of them, "
                             "not '%s'" % (option, text))
        start, stop, step = (int(g) if g is not None else None for g in m.groups())
        if step == 0:
            raise ValueError("%s: a step of 0 in '%s'" % (option, text))
        picks.append(start if ":" not in part else slice(start, stop, step))
    return picks


def _apply_indices(ds, dim, picks, option):
    n = ds.sizes[dim]
    chosen = []
    for p in picks:
        if isinstance(p, slice):
            chosen.extend(range(n)[p])
        else:
            if not -n <= p < n:
                raise ValueError("%s: index %d outside 0..%d of '%s'" % (option, p, n - 1, dim))
            chosen.append(p % n)
    if not chosen:
        raise ValueError("%s selects none of the %d steps of '%s'" % (option, n, dim))
    if len(picks) == 1 and isinstance(picks[0], slice):
        return ds.isel({dim: picks[0]})
    return ds.isel({dim: chosen})


def vertical_dim(ds, grid, time):
    """The one vertical dimension of the data variables, or None."""
    dims = []
    for var in ds.data_vars.values():
        for d in var.dims:
            if d not in (grid.ydim, grid.xdim, time) and var.sizes[d] > 1 and d not in dims:
                dims.append(d)
    if len(dims) > 1:
        raise ValueError("--levels: the variables lie on several vertical dimensions (%s): choose the "
                         "variables first (--variables)" % ", ".join(map(str, dims)))
    return dims[0] if dims else None


def parse_region(text):
    """(south, north, west, east) of SOUTH:NORTH,WEST:EAST in degrees (east
    positive); WEST greater than EAST crosses the date line."""
    try:
        lat, lon = text.split(",")
        south, north = (float(v) for v in lat.split(":"))
        west, east = (float(v) for v in lon.split(":"))
    except ValueError:
        raise ValueError("--region takes SOUTH:NORTH,WEST:EAST in degrees (for example 30:60,-20:40), "
                         "not '%s'" % text) from None
    if not (-90 <= south < north <= 90) or not all(np.isfinite((west, east))):
        raise ValueError("--region: SOUTH below NORTH, both from -90 to 90, not '%s'" % text)
    return south, north, west, east


def _east_of(lon, west):
    """Degrees east of the meridian west, from 0 to 360."""
    return np.mod(np.asarray(lon, dtype=np.float64) - west, 360.0)


def _periodic(x):
    """Whether the columns go once around the Earth: the step from the last
    column to the first is the grid's own step (x: degrees east of some
    meridian, rows by columns)."""
    if x.shape[1] < 3:
        return False
    step = np.mod(x[:, 1] - x[:, 0], 360.0)
    closing = np.mod(x[:, 0] - x[:, -1], 360.0)
    return bool(np.all(np.abs(closing - step) <= 1e-6 * 360) and np.all(np.abs(step * x.shape[1] - 360) < 1e-3))


def _arc(selected):
    """(first, count) of the shortest circular run of cells that holds
    every selected one."""
    n = len(selected)
    idx = np.flatnonzero(selected)
    gaps = np.diff(np.r_[idx, idx[0] + n]) - 1          # free cells after each selected one
    widest = int(np.argmax(gaps))
    first = idx[(widest + 1) % len(idx)]
    return int(first), n - int(gaps[widest])


def region_block(lat, lon, region):
    """(row slice, column indexer) of the smallest block of the 2-D lat/lon
    grid (rows, columns) whose cells cover the region: every cell whose
    extent meets the region is kept whole.  On a grid that goes around the
    Earth the block may run across its last column to its first."""
    south, north, west, east = region
    width = 360.0 if east - west >= 360 else np.mod(east - west, 360.0)
    if width == 0:
        width = 360.0
    lat = np.asarray(lat, dtype=np.float64)
    x = _east_of(lon, west)
    ny, nx = lat.shape
    if ny < 2 or nx < 2:
        raise ValueError("--region needs a grid of at least 2 x 2 points")
    periodic = _periodic(x)
    if periodic:   # the cells between the last column and the first count too
        lat, x = np.concatenate([lat, lat[:, :1]], axis=1), np.concatenate([x, x[:, :1]], axis=1)
    corners_lat = np.stack([lat[:-1, :-1], lat[:-1, 1:], lat[1:, :-1], lat[1:, 1:]])
    corners_x = np.stack([x[:-1, :-1], x[:-1, 1:], x[1:, :-1], x[1:, 1:]])
    # A cell's longitudes taken on the side of its first corner, so that a
    # cell across the meridian west stays narrow.
    corners_x = corners_x[0] + (np.mod(corners_x - corners_x[0] + 180.0, 360.0) - 180.0)
    lo_lat, hi_lat = np.nanmin(corners_lat, axis=0), np.nanmax(corners_lat, axis=0)
    lo_x, hi_x = np.nanmin(corners_x, axis=0), np.nanmax(corners_x, axis=0)
    # Cells that only touch the region's edge are not needed to hold it.
    meets_lat = (hi_lat > south) & (lo_lat < north)
    meets_x = np.zeros_like(meets_lat)
    for shift in (-360.0, 0.0, 360.0):
        meets_x |= (hi_x + shift > 0) & (lo_x + shift < width)
    cells = meets_lat & meets_x
    # A cell around a pole spans every longitude.
    cells |= meets_lat & (hi_x - lo_x > 180.0)
    if not cells.any():
        raise ValueError("--region %g:%g,%g:%g lies outside the grid (latitudes %.4g to %.4g)"
                         % (south, north, west, east, np.nanmin(lat), np.nanmax(lat)))
    rows = np.flatnonzero(cells.any(axis=1))
    row_block = slice(rows[0], rows[-1] + 2)
    if periodic:
        first, count = _arc(cells.any(axis=0))
        if count >= nx:
            return row_block, slice(None)
        columns = np.mod(first + np.arange(count + 1), nx)
        if np.all(np.diff(columns) == 1):
            return row_block, slice(int(columns[0]), int(columns[-1]) + 1)
        return row_block, columns
    cols = np.flatnonzero(cells.any(axis=0))
    return row_block, slice(cols[0], cols[-1] + 2)


def stride_to_fit(ny, nx, limit=LIMIT):
    """The smallest N for which every Nth row and column fit the limit."""
    n = 1
    while (ny - 1) // n + 1 > limit or (nx - 1) // n + 1 > limit:
        n += 1
    return n


def describe(ds):
    from .plan import describe_grid
    return describe_grid(ds)


def select(ds, *, stride=None, fit=False, region=None, levels=None, times=None, say=None):
    """ds after the command line's selections, in this order: time steps,
    levels, region, stride (given or fitted).  say(text) reports what --fit
    chose."""
    from .inputs import time_dim
    tdim = time_dim(ds)
    if times is not None:
        if tdim is None or tdim not in ds.dims:
            raise ValueError("--times: the input has no time dimension to select from")
        ds = _apply_indices(ds, tdim, parse_indices(times, "--times"), "--times")
    if levels is None and region is None and stride is None and not fit:
        return ds
    grid = describe(ds)
    if levels is not None:
        zdim = vertical_dim(ds, grid, tdim)
        if zdim is None:
            raise ValueError("--levels: the variables have no vertical dimension")
        ds = _apply_indices(ds, zdim, parse_indices(levels, "--levels"), "--levels")
    if region is not None:
        lat, lon = grid_latlon(grid)
        rows, cols = region_block(lat, lon, parse_region(region))
        ds = ds.isel({grid.ydim: rows, grid.xdim: cols})
    ny, nx = ds.sizes[grid.ydim], ds.sizes[grid.xdim]
    if fit:
        n = stride_to_fit(ny, nx)
        if say is not None:
            if n == 1:
                say("--fit: the grid of %d x %d points fits as it is" % (ny, nx))
            else:
                say("--fit: every %s row and column, %d x %d points of %d x %d"
                    % (_ordinal(n), (ny - 1) // n + 1, (nx - 1) // n + 1, ny, nx))
        stride = n
    if stride is not None and stride > 1:
        ds = ds.isel({grid.ydim: slice(None, None, stride), grid.xdim: slice(None, None, stride)})
    return ds


def grid_latlon(grid):
    """The grid's 2-D latitude and longitude in degrees (rows, columns)."""
    lat, lon = grid.latlon()
    return np.asarray(lat, dtype=np.float64), np.asarray(lon, dtype=np.float64)


def _ordinal(n):
    if 10 <= n % 100 <= 20:
        suffix = "th"
    else:
        suffix = {1: "st", 2: "nd", 3: "rd"}.get(n % 10, "th")
    return "%d%s" % (n, suffix)
