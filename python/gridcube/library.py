"""The library's calendar and pressure conversions and the package's thread
settings as plain Python functions: they pickle by name, so that they can
be sent to other processes (client.run(gridcube.set_read_threads, 1) on a
dask.distributed cluster); the extension's own functions do not pickle."""

from . import _v5d


def yyddd_to_days(datestamp):
    """Day number (1 = 1900-01-01) of a YYDDD or YYYYDDD date stamp."""
    return _v5d.yyddd_to_days(datestamp)


def days_to_yyddd(days):
    """Date stamp YYYYDDD of a day number (from 1)."""
    return _v5d.days_to_yyddd(days)


def hhmmss_to_seconds(timestamp):
    """Seconds since midnight of an HHMMSS time stamp."""
    return _v5d.hhmmss_to_seconds(timestamp)


def seconds_to_hhmmss(seconds):
    """Time stamp HHMMSS of seconds since midnight."""
    return _v5d.seconds_to_hhmmss(seconds)


def pressure_to_height(pressure):
    """Height in km of a pressure in hPa, as the file stores it."""
    return _v5d.pressure_to_height(pressure)


def height_to_pressure(height):
    """Pressure in hPa of a height in km (the library's conversion)."""
    return _v5d.height_to_pressure(height)


def rounded_pressure(height):
    """Pressure in hPa of a level stored as a height in km, as the readers
    show it: the shortest decimal that gives that height again."""
    return _v5d.rounded_pressure(height)


def read_threads():
    """Threads that share the expansion of a large read."""
    return _v5d.read_threads()


def set_read_threads(n):
    """Sets the threads that share the expansion of a large read (1: the
    reading thread only)."""
    _v5d.set_read_threads(n)


def write_threads():
    """Threads that share the packing of a large grid written (at first 4,
    or the CPUs the process may run on when fewer)."""
    return _v5d.write_threads()


def set_write_threads(n):
    """Sets the threads that share the packing of a large grid written (1:
    the writing thread only)."""
    _v5d.set_write_threads(n)
