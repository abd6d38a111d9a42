"""What the numbers of a v5d description mean: projections, vertical
systems and time stamps, for both directions (reading and writing).  Where
the points of each projection lie: projection.py."""

import numpy as np

from . import _v5d

# {projection: (name, [argument names])}: the library's one table, which
# gridcube-info and the ParaView plugin read too.
PROJECTIONS = _v5d.projection_terms()

VERTICAL_SYSTEMS = {
    0: "generic linear",
    1: "equally spaced heights in km",
    2: "unequally spaced heights in km",
    3: "unequally spaced pressures in hPa",
}

# Day 1 of the library's calendar.
EPOCH = np.datetime64("1900-01-01T00:00:00", "s")


def stamps_to_seconds(datestamps, timestamps):
    """Seconds since 1900-01-01 00:00 (int64) of each step from its YYDDD or
    YYYYDDD date stamp and its HHMMSS time stamp, through the library's
    calendar."""
    return np.array([(_v5d.yyddd_to_days(d) - 1) * 86400 + _v5d.hhmmss_to_seconds(t)
                     for d, t in zip(datestamps, timestamps)], dtype=np.int64)


def stamps_to_times(datestamps, timestamps):
    """datetime64[ns] of each step (see stamps_to_seconds)."""
    seconds = stamps_to_seconds(datestamps, timestamps)
    return (EPOCH + seconds.astype("timedelta64[s]")).astype("datetime64[ns]")


def times_to_stamps(times):
    """(datestamps, timestamps) of datetime64 values: YYYYDDD and HHMMSS.
    Fractions of a second are dropped; dates before 1900-01-01 are refused."""
    seconds = (np.asarray(times).astype("datetime64[s]") - EPOCH).astype(np.int64)
    if seconds.size and seconds.min() < 0:
        raise ValueError("time %s lies before 1900-01-01, the first day that v5d files can hold"
                         % np.asarray(times)[np.argmin(seconds)])
    days, secs = np.divmod(seconds, 86400)
    return ([_v5d.days_to_yyddd(int(d) + 1) for d in days],
            [_v5d.seconds_to_hhmmss(int(s)) for s in secs])


def level_count(desc):
    """Levels of the vertical system in use: the largest lowest level plus
    level count of the variables."""
    tops = [lo + n for lo, n in zip(desc["lowlev"], desc["nl"])]
    return max(tops, default=0)


def vertical_coordinate(desc, count):
    """(dim, {name: (dims, values, attrs)}) of the shared vertical coordinate."""
    system = desc["vertical"]
    args = np.asarray(desc["vert_args"], dtype=np.float64)
    k = np.arange(count, dtype=np.float64)
    z_attrs = {"axis": "Z"}
    if system == 0:
        values = args[0] + k * args[1]
        return "level", {"level": (("level",), values, dict(z_attrs, long_name="level"))}
    if system in (1, 2):
        values = args[0] + k * args[1] if system == 1 else args[:count]
        attrs = dict(z_attrs, standard_name="height", long_name="height", units="km", positive="up")
        return "height", {"height": (("height",), values, attrs)}
    if system == 3:
        heights = args[:count]
        # The shortest decimals that give the stored heights again: a level
        # written as 500 hPa reads back as 500, so that sel(pressure=500) works.
        pressures = np.array([_v5d.rounded_pressure(float(h)) for h in heights], dtype=np.float64)
        p_attrs = dict(z_attrs, standard_name="air_pressure", long_name="pressure", units="hPa",
                       positive="down")
        h_attrs = {"standard_name": "height", "long_name": "height", "units": "km"}
        return "pressure", {"pressure": (("pressure",), pressures, p_attrs),
                            "height": (("pressure",), heights, h_attrs)}
    # An unknown system (a file without one): the levels are only counted.
    return "level", {"level": (("level",), np.arange(count), {"long_name": "level index"})}


def global_attributes(desc):
    """The file's format and how its grids are placed, as netCDF-safe
    attributes."""
    comp5d = desc["file_format"] != 0
    attrs = {
        "v5d_format": "comp5d" if comp5d else "v5d",
        "v5d_file_version": desc["file_version"],
        "v5d_compression": desc["compressmode"],
        "v5d_projection": desc["projection"],
    }
    if comp5d:
        attrs["v5d_comp5d_magic"] = "0x%08X" % desc["file_format"]
    name, arg_names = PROJECTIONS.get(desc["projection"], ("unknown", ()))
    attrs["v5d_projection_name"] = name
    for i, arg in enumerate(arg_names):
        attrs["v5d_projection_" + arg] = float(desc["proj_args"][i])
    system = desc["vertical"]
    attrs["v5d_vertical_system"] = system
    attrs["v5d_vertical_system_name"] = VERTICAL_SYSTEMS.get(system, "unknown")
    count = level_count(desc)
    used = 2 if system in (0, 1) else count
    attrs["v5d_vertical_args"] = np.asarray(desc["vert_args"][:used], dtype=np.float32)
    return attrs
