"""The compiled extension gridcube._v5d: the v5d library for Python
(open-file and writer objects, calendar and pressure conversions)."""

from types import TracebackType
from typing import Any, Dict, List, Optional, Sequence, Tuple, Type

import numpy as np
import numpy.typing as npt

MAXVARS: int
MAXTIMES: int
MAXLEVELS: int
MAXROWS: int
MAXCOLUMNS: int
MAXPROJARGS: int
MAXVERTARGS: int
MISSING: float


class V5dError(OSError):
    """A v5d file could not be read or written; the text is the library's message."""


class V5dWarning(UserWarning):
    """What the library reports about a file that it still reads."""


def yyddd_to_days(datestamp: int) -> int: ...
def days_to_yyddd(days: int) -> int: ...
def hhmmss_to_seconds(timestamp: int) -> int: ...
def seconds_to_hhmmss(seconds: int) -> int: ...
def pressure_to_height(pressure: float) -> float: ...
def height_to_pressure(height: float) -> float: ...

def read_threads() -> int: ...
def set_read_threads(n: int) -> None: ...
def write_threads() -> int: ...
def set_write_threads(n: int) -> None: ...


class File:
    """An open v5d or comp5d file (read only)."""

    def __init__(self, path: str) -> None: ...
    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    @property
    def path(self) -> str: ...
    def description(self) -> Dict[str, Any]: ...
    def read_grid(self, time: int, var: int) -> npt.NDArray[np.float32]: ...
    def read_levels(self, time: int, var: int, levels: Sequence[int], out: npt.NDArray[np.float32]) -> None: ...
    def read_compressed(self, time: int, var: int) -> Tuple[npt.NDArray[np.float32], npt.NDArray[np.float32],
                                                             npt.NDArray[Any]]: ...
    def __enter__(self) -> "File": ...
    def __exit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                 trace: Optional[TracebackType]) -> None: ...


class Description:
    """What a new v5d file holds apart from its grids."""

    numtimes: int
    numvars: int
    nr: int
    nc: int
    nl: List[int]
    lowlev: List[int]
    names: List[str]
    units: List[str]
    timestamps: List[int]
    datestamps: List[int]
    compressmode: int
    projection: int
    proj_args: List[float]
    vertical: int
    vert_args: List[float]
    vert_args_in_km: bool

    def __init__(self) -> None: ...


class PackedGrid:
    """One grid packed for a Writer, its memory kept for the next."""

    def __init__(self) -> None: ...


class Writer:
    """A v5d file being written, one grid at a time."""

    def __init__(self, path: str, description: Description) -> None: ...
    def write(self, time: int, var: int, data: npt.NDArray[np.floating[Any]]) -> None: ...
    def pack(self, var: int, data: npt.NDArray[np.floating[Any]], out: PackedGrid) -> None: ...
    def write_packed(self, time: int, var: int, grid: PackedGrid) -> None: ...
    def close(self) -> None: ...
    def abort(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    @property
    def path(self) -> str: ...
