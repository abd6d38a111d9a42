"""A picture of one level of one variable: map axes (latitude/longitude,
also for projected grids that a pole does not sit in; else the map plane or
rows/columns), a colour bar, missing points in a colour of their own, and a
title with the name, units, time and level."""

import warnings

import numpy as np

MISSING_COLOUR = "#ff00ff"


def _level_label(da, zdims):
    for dim in zdims:
        if dim in da.coords:
            c = da[dim]
            text = "%s %g %s" % (dim, float(c), c.attrs.get("units", ""))
            if dim == "pressure" and "height" in da.coords:
                text += " (%.3g km)" % float(da["height"])
            return text.strip()
    return ""


def _continuous_lat_lon(lat, lon):
    """(lat, lon) of a projected grid with its longitudes made continuous
    across the grid, or None where they cannot be (a grid around a pole,
    points off the Earth): such a grid is drawn on its map plane."""
    lat, lon = np.asarray(lat, dtype=np.float64), np.asarray(lon, dtype=np.float64)
    if not (np.isfinite(lat).all() and np.isfinite(lon).all()) or lat.shape[0] < 2 or lat.shape[1] < 2:
        return None
    x = np.degrees(np.unwrap(np.radians(lon), axis=1))
    first = np.degrees(np.unwrap(np.radians(x[:, 0])))
    x += (first - x[:, 0])[:, None]
    if np.abs(np.diff(x, axis=0)).max() > 90 or np.abs(np.diff(x, axis=1)).max() > 90:
        return None
    return lat, x


def quicklook(ds, var, path, time=0, level=0, size=(800, 600)):
    """Writes a PNG of size (width, height) pixels showing variable var at
    time step index time and vertical level index level."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.patches import Patch

    if var not in ds.data_vars:
        raise ValueError("no variable '%s' (the file has %s)" % (var, ", ".join(map(str, ds.data_vars))))
    da = ds[var]
    tdims = [d for d in da.dims if np.issubdtype(ds[d].dtype, np.datetime64)]
    ydim, xdim = da.dims[-2], da.dims[-1]
    zdims = [d for d in da.dims if d not in tdims and d not in (ydim, xdim)]
    select = {}
    for dims, index, what in ((tdims, time, "time step"), (zdims, level, "level")):
        if dims:
            n = da.sizes[dims[0]]
            if not -n <= index < n:
                raise ValueError("%s %d outside 0..%d" % (what, index, n - 1))
            select[dims[0]] = index
    da = da.isel(select)
    values = np.asarray(da.values, dtype=np.float64)
    masked = np.ma.masked_invalid(values)

    width, height = size
    dpi = 100
    fig = plt.figure(figsize=(width / dpi, height / dpi), dpi=dpi, layout="constrained")
    ax = fig.add_subplot(1, 1, 1)
    cmap = matplotlib.colormaps["viridis"].copy()
    cmap.set_bad(MISSING_COLOUR)
    x, y = np.asarray(ds[xdim].values, dtype=np.float64), np.asarray(ds[ydim].values, dtype=np.float64)
    on_earth = xdim == "lon"
    if "lat" in da.coords and da["lat"].dims == (ydim, xdim):
        lat_lon = _continuous_lat_lon(da["lat"].values, da["lon"].values)
        if lat_lon is not None:
            y, x = lat_lon
            on_earth = True
        elif not np.all(np.isfinite(x)) or not np.all(np.isfinite(y)):
            x, y = np.arange(values.shape[1]), np.arange(values.shape[0])
    with warnings.catch_warnings():
        # The cells of 2-D coordinates, which are not monotonic, are found
        # between the points all the same.
        warnings.filterwarnings("ignore", "The input coordinates to pcolormesh")
        if masked.count() == 0:
            mesh = ax.pcolormesh(x, y, masked, cmap=cmap, shading="nearest", vmin=0, vmax=1)
        else:
            mesh = ax.pcolormesh(x, y, masked, cmap=cmap, shading="nearest")
    bar = fig.colorbar(mesh, ax=ax, shrink=0.85)
    units = ds[var].attrs.get("units", "")
    bar.set_label(units)
    if on_earth:
        ax.set_xlabel("longitude (degrees east)")
        ax.set_ylabel("latitude (degrees north)")
        ax.set_aspect("equal", adjustable="box")
    else:
        ax.set_xlabel(xdim)
        ax.set_ylabel(ydim)
        if y.ndim == 1 and y.size > 1 and y[-1] > y[0]:
            ax.invert_yaxis()   # row 0 at the top, as the file has it
    missing = int(np.ma.count_masked(masked))
    if missing:
        ax.legend(handles=[Patch(color=MISSING_COLOUR, label="missing (%d points)" % missing)],
                  loc="upper right", fontsize="small")
    parts = ["%s (%s)" % (var, units) if units else var]
    if tdims:
        parts.append(str(np.datetime_as_string(da[tdims[0]].values, unit="s")).replace("T", " "))
    label = _level_label(da, zdims)
    if label:
        parts.append(label)
    ax.set_title("   ".join(parts), fontsize="medium")
    fig.savefig(path, dpi=dpi, format="png")
    plt.close(fig)
