"""The low-level open file: the library's own reading of a v5d or comp5d
file, grid by grid, without xarray."""

import os

from . import _v5d


def open_file(path):
    """The low-level open file: description(), read_grid(time, var) as a
    (levels, rows, cols) float32 array with NaN for missing points, and
    read_compressed(time, var) giving (ga, gb, codes)."""
    return _v5d.File(os.fspath(path))
