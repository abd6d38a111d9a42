"""Recognising CF coordinates for writing: which dimension is time,
vertical, latitude or longitude, the vertical system of a vertical
coordinate, and the dates of a time coordinate.  coords.py is the other
direction: what a v5d description means when a file is read."""

import numpy as np

from . import _v5d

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
# Dimensions of a grid that is not a latitude/longitude one: projection
# coordinates (x, y), rotated-pole ones (rlat, rlon), or the bare dimensions
# of 2-D latitude and longitude.
Y_STANDARD_NAMES = {"projection_y_coordinate", "grid_latitude"}
X_STANDARD_NAMES = {"projection_x_coordinate", "grid_longitude"}
Y_NAMES = {"y", "rlat", "south_north", "yc", "j", "nj", "ny", "row", "rows"}
X_NAMES = {"x", "rlon", "west_east", "xc", "i", "ni", "nx", "col", "cols", "column", "columns"}


def units_of(var):
    return str(var.attrs.get("units", "")).strip().lower() if var is not None else ""


def is_latitude(name, var, by_name=True):
    """Whether a variable holds latitudes: by its attributes, and (by_name)
    by its usual names when it has no standard_name."""
    standard = str(var.attrs.get("standard_name", "")).lower()
    return standard == "latitude" or units_of(var) in LAT_UNITS or (
        by_name and not standard and str(name).lower() in LAT_NAMES)


def is_longitude(name, var, by_name=True):
    standard = str(var.attrs.get("standard_name", "")).lower()
    return standard == "longitude" or units_of(var) in LON_UNITS or (
        by_name and not standard and str(name).lower() in LON_NAMES)


def role(ds, dim):
    """'time', 'z', 'lat', 'lon', 'y', 'x' or None for a dimension, by its
    coordinate's attributes first and its name last.  'y' and 'x' are the
    rows and columns of a grid that is not a latitude/longitude one."""
    var = ds[dim] if dim in ds.variables else None
    name = str(dim).lower()
    attrs = var.attrs if var is not None else {}
    standard = str(attrs.get("standard_name", "")).lower()
    axis = str(attrs.get("axis", "")).upper()
    units = units_of(var)
    if standard == "latitude" or units in LAT_UNITS:
        return "lat"
    if standard == "longitude" or units in LON_UNITS:
        return "lon"
    if standard == "time" or axis == "T" or (var is not None and np.issubdtype(var.dtype, np.datetime64)):
        return "time"
    if standard == "forecast_period" or (var is not None and np.issubdtype(var.dtype, np.timedelta64)):
        return "step"
    if axis == "Z" or "positive" in attrs or standard in VERTICAL_STANDARD_NAMES:
        return "z"
    if standard in Y_STANDARD_NAMES:
        return "y"
    if standard in X_STANDARD_NAMES:
        return "x"
    if axis == "Y" or name in LAT_NAMES:
        return "lat"
    if axis == "X" or name in LON_NAMES:
        return "lon"
    if name in TIME_NAMES:
        return "time"
    if name in VERTICAL_NAMES or name.startswith("isobaric") or units in PRESSURE_UNITS:
        return "z"
    if name in Y_NAMES:
        return "y"
    if name in X_NAMES:
        return "x"
    return None


def vertical(ds, dim, count):
    """(system, args, level order) of the vertical coordinate: the order puts
    the levels bottom up (heights ascending, pressures descending)."""
    identity = np.arange(count)
    if dim is None:
        return 0, [0.0, 1.0], identity
    var = ds[dim] if dim in ds.variables else None
    if var is None:
        return 0, [0.0, 1.0], identity
    values = np.asarray(var.values, dtype=np.float64)
    if not np.all(np.isfinite(values)):
        raise ValueError("vertical coordinate '%s' holds NaN or infinite values: %s" % (dim, values))
    units = units_of(var)
    if units in PRESSURE_UNITS:
        p = values * PRESSURE_UNITS[units]
        order = np.argsort(-p, kind="stable")
        p = p[order]
        if np.any(p <= 0) or np.any(np.diff(p) >= 0):
            raise ValueError("vertical coordinate '%s': pressures must be positive and distinct (%s)"
                             % (dim, ", ".join("%g" % x for x in p)))
        heights = _companion_heights(ds, dim, p)
        if heights is not None:
            return 3, ("km", list(heights[order])), order
        # The file keeps heights in single precision: two pressures that
        # close are one level there.
        stored = np.array([_v5d.pressure_to_height(float(x)) for x in p], dtype=np.float32)
        same = np.flatnonzero(np.diff(stored) <= 0)
        if same.size:
            raise ValueError("vertical coordinate '%s': pressures %r and %r become the same height in the file "
                             "(levels must be distinct)" % (dim, p[same[0]], p[same[0] + 1]))
        return 3, list(p), order
    if units in HEIGHT_UNITS:
        h = values * HEIGHT_UNITS[units]
        if str(var.attrs.get("positive", "up")).lower() == "down":
            h = -h
        order = np.argsort(h, kind="stable")
        h = h[order]
        if np.any(np.diff(h) <= 0) or np.any(np.diff(h.astype(np.float32)) <= 0):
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
        if name != dim and c.dims == (dim,) and units_of(c) == "km":
            h = np.asarray(c.values, dtype=np.float64)
            again = np.array([_v5d.pressure_to_height(float(x)) for x in np.sort(pressures)[::-1]])
            if np.allclose(np.sort(h), np.sort(again), rtol=0, atol=1e-4):
                return h
    return None


# Calendars whose dates are the dates of the real (Gregorian) calendar.
REAL_CALENDARS = {"standard", "gregorian", "proleptic_gregorian"}


def datetimes(ds, name):
    """datetime64[ns] of a time coordinate, or a ValueError that says what
    the times are and how to make them dates."""
    values = np.asarray(ds[name].values)
    index = ds.indexes.get(name) if name in ds.dims else None
    tz = getattr(index, "tz", None)
    if tz is not None:
        raise ValueError("time coordinate '%s' holds timezone-aware times (%s, time zone %s), and v5d files hold "
                         "UTC times without a zone: convert them to UTC datetime64 first, for example with "
                         "ds['%s'] = ds.indexes['%s'].tz_convert('UTC').tz_localize(None)"
                         % (name, index[0], tz, name, name))
    if np.issubdtype(values.dtype, np.datetime64):
        times = values.astype("datetime64[ns]")
    elif values.dtype == object and values.size:
        times = _object_times(name, values.reshape(-1)).reshape(values.shape)
    else:
        raise ValueError("time coordinate '%s' holds no dates (%s): decode its times (xarray's decode_times) "
                         "or give datetime64 values" % (name, values.dtype))
    if np.isnat(times).any():
        raise ValueError("time coordinate '%s' has a missing time (NaT) at step %d"
                         % (name, int(np.flatnonzero(np.isnat(times.reshape(-1)))[0])))
    fraction = times.reshape(-1) - times.reshape(-1).astype("datetime64[s]")
    if np.any(fraction != np.timedelta64(0, "ns")):
        i = int(np.flatnonzero(fraction != np.timedelta64(0, "ns"))[0])
        raise ValueError("time coordinate '%s': time %s has a fraction of a second, and v5d files keep whole "
                         "seconds: round the times first (ds['%s'] = ds['%s'].dt.round('s'))"
                         % (name, times.reshape(-1)[i], name, name))
    return times


def _object_times(name, values):
    first = values[0]
    calendar = getattr(first, "calendar", None)
    if calendar is not None:   # cftime dates
        calendar = str(calendar).lower() or "standard"
        if calendar in REAL_CALENDARS:
            return np.array([np.datetime64(v.isoformat(), "ns") for v in values])
        if calendar == "360_day":
            advice = ("a 360_day calendar has dates that no real calendar has (such as February 30): convert "
                      "the dataset first, for example with ds.convert_calendar('standard', align_on='date'), "
                      "which drops them")
        else:
            advice = ("convert the dataset to real dates first, for example with "
                      "ds.convert_calendar('standard')")
        raise ValueError("time coordinate '%s' holds cftime dates of the %s calendar, and v5d files hold dates "
                         "of the real calendar: %s" % (name, calendar, advice))
    tz = getattr(first, "tzinfo", None)
    if tz is not None:
        raise ValueError("time coordinate '%s' holds timezone-aware times (%s, time zone %s), and v5d files hold "
                         "UTC times without a zone: convert them to UTC datetime64 first, for example with "
                         "ds['%s'] = ds.indexes['%s'].tz_convert('UTC').tz_localize(None)"
                         % (name, first, tz, name, name))
    try:
        return np.array(values, dtype="datetime64[ns]")
    except (TypeError, ValueError) as e:
        raise ValueError("time coordinate '%s' holds no dates (%s, such as %r): decode its times or give "
                         "datetime64 values" % (name, type(first).__name__, first)) from e
