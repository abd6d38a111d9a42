"""A picture of one level of one variable, placed on the Earth.

The horizontal axes are found by their CF attributes (standard_name, units,
axis) before their names: 1-D latitude and longitude of any name and order,
or the 2-D latitude and longitude of a projected grid (its map plane when a
pole lies inside it); a grid without a place (rows and columns only) is
drawn with row 0, the grid's north edge, at the top.  North is up and east is right, with equal degrees per pixel
in both directions.  A field with values of both signs gets a diverging
colour map centred on zero, any other a sequential one; missing points are
drawn in a colour of neither.  Labels come from the names, long names and
units."""

import numpy as np

MISSING_COLOUR = "#ff00ff"
SEQUENTIAL = "viridis"
DIVERGING = "RdBu_r"

LAT_UNITS = {"degrees_north", "degree_north", "degrees_n", "degree_n", "degreesn", "degreen"}
LON_UNITS = {"degrees_east", "degree_east", "degrees_e", "degree_e", "degreese", "degreee"}
LAT_NAMES = {"lat", "latitude", "lats", "nav_lat", "xlat"}
LON_NAMES = {"lon", "longitude", "lons", "long", "nav_lon", "xlong"}


def _kind(var, name):
    """'lat', 'lon' or None for a coordinate."""
    standard = str(var.attrs.get("standard_name", "")).lower()
    units = str(var.attrs.get("units", "")).strip().lower()
    axis = str(var.attrs.get("axis", "")).upper()
    if standard == "latitude" or units in LAT_UNITS:
        return "lat"
    if standard == "longitude" or units in LON_UNITS:
        return "lon"
    if standard in ("grid_latitude", "grid_longitude", "projection_x_coordinate", "projection_y_coordinate"):
        return None
    lower = str(name).lower()
    if lower in LAT_NAMES or (axis == "Y" and var.ndim == 1 and not units.startswith(("m", "k"))):
        return "lat"
    if lower in LON_NAMES or (axis == "X" and var.ndim == 1 and not units.startswith(("m", "k"))):
        return "lon"
    return None


def _is_time(ds, dim):
    if dim not in ds.variables:
        return str(dim).lower() in ("time", "t")
    var = ds[dim]
    return np.issubdtype(var.dtype, np.datetime64) or str(var.attrs.get("standard_name", "")) == "time" \
        or str(var.attrs.get("axis", "")).upper() == "T" or (var.dtype == object and str(dim).lower() == "time")


def _placement(ds, da):
    """(ydim, xdim, lat, lon, kind): kind '1d' (lat and lon along the
    dimensions), '2d' (2-D lat and lon of the grid), 'plane' (a grid around
    a pole: lat and lon are then its 1-D y and x in metres) or 'rows'."""
    lat1 = lon1 = None
    for dim in da.dims:
        if dim in ds.variables and ds[dim].ndim == 1:
            kind = _kind(ds[dim], dim)
            if kind == "lat" and lat1 is None:
                lat1 = dim
            elif kind == "lon" and lon1 is None:
                lon1 = dim
    if lat1 is not None and lon1 is not None:
        return lat1, lon1, ds[lat1], ds[lon1], "1d"
    lat2 = lon2 = None
    for name, c in da.coords.items():
        if c.ndim == 2:
            kind = _kind(c, name)
            if kind == "lat" and lat2 is None:
                lat2 = c
            elif kind == "lon" and lon2 is None:
                lon2 = c
    if lat2 is not None and lon2 is not None and lat2.dims == lon2.dims and \
            _continuous(lat2.values, lon2.values):
        return lat2.dims[0], lat2.dims[1], lat2, lon2, "2d"
    ydim, xdim = (lat2.dims if lat2 is not None and lat2.dims == getattr(lon2, "dims", None)
                  else da.dims[-2:])
    if _plane(ds, ydim) and _plane(ds, xdim):
        return ydim, xdim, ds[ydim], ds[xdim], "plane"
    return ydim, xdim, None, None, "rows"


def _continuous(lat, lon):
    """Whether 2-D latitudes and longitudes draw as a map: all on the Earth
    and without a jump of more than 90 degrees between neighbours once the
    longitudes are made continuous (not so around a pole)."""
    lat, lon = np.asarray(lat, dtype=np.float64), np.asarray(lon, dtype=np.float64)
    if lat.shape[0] < 2 or lat.shape[1] < 2 or not (np.isfinite(lat).all() and np.isfinite(lon).all()):
        return False
    x = _unwrapped(lon)
    return np.abs(np.diff(x, axis=0)).max() <= 90 and np.abs(np.diff(x, axis=1)).max() <= 90


def _plane(ds, dim):
    """Whether dim has 1-D map-plane coordinates (metres of a projection)."""
    if dim not in ds.variables or ds[dim].ndim != 1:
        return False
    standard = str(ds[dim].attrs.get("standard_name", ""))
    return standard in ("projection_x_coordinate", "projection_y_coordinate")


def _label(var, name, fallback=None):
    text = str(var.attrs.get("long_name") or var.attrs.get("standard_name") or fallback or name) \
        if var is not None else str(fallback or name)
    units = str(var.attrs.get("units", "")).strip() if var is not None else ""
    return "%s (%s)" % (text, units) if units else text


def _level_label(da, zdims):
    for dim in zdims:
        if dim in da.coords:
            c = da[dim]
            name = str(c.attrs.get("long_name") or dim)
            text = "%s %g %s" % (name, float(c), c.attrs.get("units", ""))
            if dim == "pressure" and "height" in da.coords:
                text += " (%.3g km)" % float(da["height"])
            return text.strip()
    return ""


def _unwrapped(lon):
    """Longitudes without jumps of 360 between neighbours, centred so that
    most lie from -180 to 180."""
    lon = np.asarray(lon, dtype=np.float64)
    if lon.ndim == 1:
        out = np.rad2deg(np.unwrap(np.deg2rad(lon)))
    else:
        first = np.rad2deg(np.unwrap(np.deg2rad(lon[:, 0])))
        out = np.rad2deg(np.unwrap(np.deg2rad(lon), axis=1))
        out += (first - out[:, 0])[:, None]
    centre = np.nanmedian(out)
    return out - 360.0 * np.round(centre / 360.0)


def _corners(a):
    """The (rows + 1, columns + 1) cell corners of 2-D point positions:
    means of the four points around each, the edges extended outward."""
    a = np.asarray(a, dtype=np.float64)
    p = np.empty((a.shape[0] + 2, a.shape[1] + 2))
    p[1:-1, 1:-1] = a
    p[0, 1:-1] = 2 * a[0] - a[1]
    p[-1, 1:-1] = 2 * a[-1] - a[-2]
    p[:, 0] = 2 * p[:, 1] - p[:, 2]
    p[:, -1] = 2 * p[:, -2] - p[:, -3]
    return 0.25 * (p[:-1, :-1] + p[1:, :-1] + p[:-1, 1:] + p[1:, 1:])


def colour_scale(values):
    """(colour map name, vmin, vmax) of the finite values: diverging and
    centred on zero when they have both signs, else sequential."""
    finite = values[np.isfinite(values)]
    if finite.size == 0:
        return SEQUENTIAL, 0.0, 1.0
    lo, hi = float(finite.min()), float(finite.max())
    if lo < 0 < hi:
        m = max(-lo, hi)
        return DIVERGING, -m, m
    if lo == hi:
        return SEQUENTIAL, lo - 0.5, hi + 0.5
    return SEQUENTIAL, lo, hi


def quicklook(ds, var, path, time=0, level=0, size=(800, 600)):
    """Writes a PNG of size (width, height) pixels showing variable var at
    time step index time and vertical level index level.  Returns the map
    area's box in the picture's pixels, (left, top, right, bottom)."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.patches import Patch

    if var not in ds.data_vars:
        raise ValueError("no variable '%s' (the file has %s)" % (var, ", ".join(map(str, ds.data_vars))))
    da = ds[var]
    if da.ndim < 2:
        raise ValueError("variable '%s' has %d dimensions: a picture needs two" % (var, da.ndim))
    ydim, xdim, lat, lon, kind = _placement(ds, da)
    tdims = [d for d in da.dims if d not in (ydim, xdim) and _is_time(ds, d)]
    zdims = [d for d in da.dims if d not in tdims and d not in (ydim, xdim)]
    select = {}
    for dims, index, what in ((tdims, time, "time step"), (zdims, level, "level")):
        for i, dim in enumerate(dims):
            n = da.sizes[dim]
            wanted = index if i == 0 else 0
            if not -n <= wanted < n:
                raise ValueError("%s %d outside 0..%d" % (what, wanted, n - 1))
            select[dim] = wanted
    da = da.isel(select).transpose(ydim, xdim)
    values = np.asarray(da.values, dtype=np.float64)
    masked = np.ma.masked_invalid(values)
    name, vmin, vmax = colour_scale(values)

    width, height = size
    dpi = 100
    fig = plt.figure(figsize=(width / dpi, height / dpi), dpi=dpi, layout="constrained")
    ax = fig.add_subplot(1, 1, 1)
    cmap = matplotlib.colormaps[name].copy()
    cmap.set_bad(MISSING_COLOUR)
    if kind == "plane":
        # The map plane of a grid around a pole: y grows northward along the
        # grid's central meridian.
        x, y = np.asarray(lon.values, dtype=np.float64), np.asarray(lat.values, dtype=np.float64)
        mesh = ax.pcolormesh(x / 1000, y / 1000, masked, cmap=cmap, shading="nearest", vmin=vmin, vmax=vmax)
        ax.set_aspect("equal", adjustable="box")
        ax.set_xlabel("x (km on the map plane)")
        ax.set_ylabel("y (km on the map plane)")
    elif kind == "rows":
        mesh = ax.pcolormesh(np.arange(values.shape[1]), np.arange(values.shape[0]), masked, cmap=cmap,
                             shading="nearest", vmin=vmin, vmax=vmax)
        ax.invert_yaxis()   # row 0 is the grid's north edge
        ax.set_aspect("equal", adjustable="box")
        ax.set_xlabel(_label(ds[xdim] if xdim in ds.variables else None, xdim, "column"))
        ax.set_ylabel(_label(ds[ydim] if ydim in ds.variables else None, ydim, "row"))
    else:
        y = np.asarray(lat.values, dtype=np.float64)
        x = _unwrapped(lon.values)
        if kind == "1d":
            mesh = ax.pcolormesh(x, y, masked, cmap=cmap, shading="nearest", vmin=vmin, vmax=vmax)
        else:
            mesh = ax.pcolormesh(_corners(x), _corners(y), masked, cmap=cmap, shading="flat",
                                 vmin=vmin, vmax=vmax)
        ax.set_aspect("equal", adjustable="box")   # equal degrees both ways; north up, east right
        ax.set_xlabel("longitude (degrees east)")
        ax.set_ylabel("latitude (degrees north)")
    units = str(ds[var].attrs.get("units", "")).strip()
    bar = fig.colorbar(mesh, ax=ax, shrink=0.85)
    bar.set_label("%s (%s)" % (var, units) if units else str(var))
    missing = int(np.ma.count_masked(masked))
    if missing:
        ax.legend(handles=[Patch(color=MISSING_COLOUR, label="missing (%d points)" % missing)],
                  loc="upper right", fontsize="small")
    long_name = ds[var].attrs.get("long_name")
    parts = ["%s%s%s" % (var, " - %s" % long_name if long_name else "", " (%s)" % units if units else "")]
    if tdims:
        t = da[tdims[0]].values if tdims[0] in da.coords else None
        if t is not None and np.issubdtype(np.asarray(t).dtype, np.datetime64):
            parts.append(str(np.datetime_as_string(t, unit="s")).replace("T", " "))
        elif t is not None:
            parts.append(str(t))
    label = _level_label(da, zdims)
    if label:
        parts.append(label)
    ax.set_title("   ".join(parts), fontsize="medium")
    fig.savefig(path, dpi=dpi, format="png")
    fig.canvas.draw()
    box = ax.get_window_extent()
    plt.close(fig)
    # matplotlib counts pixels from the bottom; the picture from the top
    return (int(round(box.x0)), int(round(height - box.y1)), int(round(box.x1)), int(round(height - box.y0)))
