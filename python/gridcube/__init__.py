"""gridcube: v5d files in Python.

    import xarray as xr, gridcube
    ds = xr.open_dataset("run.v5d", engine="v5d")   # lazy; NaN for missing points
    gridcube.to_v5d(ds, "copy.v5d", compress=2)     # any CF lat/lon dataset

The low level: gridcube.open_file(path) (description, read_grid,
read_compressed) and gridcube.Writer (write one grid at a time).  The
library's failures raise V5dError with the library's own message; what it
reports about a file that it still reads comes as a V5dWarning."""

from . import _v5d  # noqa: F401  (the extension, gridcube._v5d)
from ._v5d import (MAXCOLUMNS, MAXLEVELS, MAXPROJARGS, MAXROWS, MAXTIMES, MAXVARS, MAXVERTARGS, MISSING,
                   V5dError, V5dWarning)
from ._v5d import File
from .library import (days_to_yyddd, height_to_pressure, hhmmss_to_seconds, pressure_to_height, read_threads,
                      rounded_pressure, seconds_to_hhmmss, set_read_threads, set_write_threads, write_threads,
                      yyddd_to_days)
from .lowlevel import open_file
from .writer import Writer, to_v5d

__version__ = "@PROJECT_VERSION@"

__all__ = [
    "File", "V5dError", "V5dWarning", "Writer", "open_dataset", "open_file", "to_v5d",
    "yyddd_to_days", "days_to_yyddd", "hhmmss_to_seconds", "seconds_to_hhmmss",
    "pressure_to_height", "height_to_pressure", "rounded_pressure", "read_threads", "set_read_threads",
    "write_threads", "set_write_threads",
    "MAXVARS", "MAXTIMES", "MAXLEVELS", "MAXROWS", "MAXCOLUMNS", "MAXPROJARGS", "MAXVERTARGS", "MISSING",
]


def open_dataset(path, **kwargs):
    """xarray.open_dataset(path, engine="v5d", **kwargs)."""
    import xarray as xr
    return xr.open_dataset(path, engine="v5d", **kwargs)
