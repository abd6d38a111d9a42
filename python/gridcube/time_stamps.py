"""Dates for time steps that have none a calendar can read: the command
line's --times START[,STEP] ("2000-01-15,1M", "2026-12-31T06,6h").

A step is a whole number and a unit: s, min, h, D (days), W (weeks),
M or mon (months), Y (years).  Months and years keep the day of the month,
the last day of a shorter month standing in for days it does not have."""

import re

import numpy as np

OPTION = "--times"

_DATE = re.compile(r"^\d{4}-\d{2}(-\d{2}([T ]\d{2}(:\d{2}(:\d{2})?)?)?)?$")
_STEP = re.compile(r"^\s*([0-9]+)\s*([A-Za-z]+)\s*$")
_UNITS = {"s": "s", "sec": "s", "second": "s", "seconds": "s",
          "min": "m", "minute": "m", "minutes": "m",
          "h": "h", "hr": "h", "hour": "h", "hours": "h",
          "d": "D", "day": "D", "days": "D",
          "w": "W", "week": "W", "weeks": "W",
          "mon": "M", "month": "M", "months": "M",
          "y": "Y", "yr": "Y", "year": "Y", "years": "Y"}
# Units that a time coordinate's "U since DATE" may count in, for a step
# taken from the coordinate itself.
_SINCE_UNITS = {"seconds": "s", "second": "s", "minutes": "m", "minute": "m", "hours": "h", "hour": "h",
                "days": "D", "day": "D", "weeks": "W", "months": "M", "month": "M", "years": "Y", "year": "Y"}


def is_stamp(text):
    """Whether a --times value is a date to stamp (not an index range)."""
    return bool(_DATE.match(text.split(",")[0].strip()))


def parse_step(text):
    """(count, unit) with unit one of s m h D W M Y; ValueError naming the
    option for anything else."""
    m = _STEP.match(text)
    if m:
        count, unit = int(m.group(1)), m.group(2)
        if unit == "M":
            return count, "M"
        if unit == "m":
            raise ValueError("%s: step '%s' is ambiguous: write %smin for minutes or %sM for months"
                             % (OPTION, text, count, count))
        if unit.lower() in _UNITS and count > 0:
            return count, _UNITS[unit.lower()]
    raise ValueError("%s: cannot read the step '%s': give a whole number and a unit, such as 6h, 1D, 1M "
                     "(s, min, h, D, W, M, Y)" % (OPTION, text))


def parse(text):
    """(start as datetime64[s], (count, unit) or None) of START[,STEP]."""
    start_text, _, step_text = text.partition(",")
    start_text = start_text.strip()
    if not _DATE.match(start_text):
        raise ValueError("%s: cannot read the date '%s': give an ISO date such as 2026-12-31 or "
                         "2026-12-31T06:00" % (OPTION, start_text))
    try:
        start = np.datetime64(start_text.replace(" ", "T"), "s")
    except ValueError:
        raise ValueError("%s: '%s' is no date of the calendar" % (OPTION, start_text)) from None
    step = parse_step(step_text) if step_text.strip() else None
    return start, step


def _add_months(start, months):
    """datetime64[s] values start + months (an integer array), keeping the day
    of the month and the time of day, clipped to the month's last day."""
    month0 = start.astype("datetime64[M]")
    day = (start.astype("datetime64[D]") - month0.astype("datetime64[D]")).astype(np.int64)
    clock = start - start.astype("datetime64[D]").astype("datetime64[s]")
    months = month0 + np.asarray(months).astype("timedelta64[M]")
    length = ((months + 1).astype("datetime64[D]") - months.astype("datetime64[D]")).astype(np.int64)
    days = months.astype("datetime64[D]") + np.minimum(day, length - 1).astype("timedelta64[D]")
    return days.astype("datetime64[s]") + clock


def stamps(start, step, count):
    """count datetime64[ns] values from start, step apart."""
    i = np.arange(count, dtype=np.int64)
    if step is None:
        step = (0, "s")
    n, unit = step
    if unit in ("M", "Y"):
        values = _add_months(start, i * n * (12 if unit == "Y" else 1))
    else:
        values = start + (i * n).astype("timedelta64[%s]" % unit)
    return values.astype("datetime64[ns]")


def step_of_coordinate(var):
    """The step that a coordinate counting "U since DATE" in equal whole
    steps shows, or None."""
    units = str(var.attrs.get("units", var.encoding.get("units", ""))).strip().lower()
    word = units.split(" since ")[0].strip() if " since " in units else ""
    values = np.asarray(var.values)
    if word not in _SINCE_UNITS or values.ndim != 1 or values.size < 2 or \
            not np.issubdtype(values.dtype, np.number):
        return None
    diff = np.diff(values.astype(np.float64))
    if not np.all(diff == diff[0]) or diff[0] <= 0 or diff[0] != round(diff[0]):
        return None
    return int(diff[0]), _SINCE_UNITS[word]


def stamp(ds, time_dim, text):
    """ds with the steps along time_dim (or its one step) dated by --times
    START[,STEP]."""
    start, step = parse(text)
    if time_dim is None:
        return ds.assign_coords(time=((), stamps(start, None, 1)[0], {"standard_name": "time"}))
    count = ds.sizes[time_dim]
    if step is None and count > 1:
        step = step_of_coordinate(ds[time_dim]) if time_dim in ds.variables else None
        if step is None:
            raise ValueError("%s: the input has %d time steps: give their step too (%s START,STEP, "
                             "for example %s,6h)" % (OPTION, count, OPTION, text))
    values = stamps(start, step, count)
    attrs = {"standard_name": "time", "axis": "T"}
    if time_dim in ds.variables:
        old = ds[time_dim]
        for key in ("units", "calendar"):
            if key in old.attrs:
                attrs["original_" + key] = str(old.attrs[key])
        for key in ("long_name",):
            if key in old.attrs:
                attrs[key] = old.attrs[key]
    out = ds.assign_coords({time_dim: (time_dim, values, attrs)})
    out[time_dim].encoding = {}
    return out
