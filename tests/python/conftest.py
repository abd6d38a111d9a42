"""Shared fixtures of the Python package's tests: small datasets and the
paths that ctest hands over (the converter, the build tree)."""

import os

import numpy as np
import pytest
import xarray as xr


def cf_dataset(nt=3, nz=4, nlat=19, nlon=36, seed=0, dtype=np.float32):
    """A CF dataset as netCDF files have them: latitude ascending, longitude
    0 to 350 east, pressure levels in hPa ascending, some NaN."""
    rng = np.random.default_rng(seed)
    lat = np.linspace(-90, 90, nlat)
    lon = np.arange(nlon) * (360.0 / nlon)
    plev = np.linspace(200, 1000, nz)
    time = np.datetime64("2026-12-30T00:00", "ns") + np.arange(nt) * np.timedelta64(6, "h")
    t = (220 + 60 * rng.random((nt, nz, nlat, nlon))).astype(dtype)
    u = (-30 + 60 * rng.random((nt, nz, nlat, nlon))).astype(dtype)
    t[0, 0, 0, :3] = np.nan
    u[-1, -1, -1, -1] = np.nan
    return xr.Dataset(
        {"T": (("time", "plev", "lat", "lon"), t, {"units": "K"}),
         "U": (("time", "plev", "lat", "lon"), u, {"units": "m/s"})},
        coords={"time": ("time", time, {"standard_name": "time"}),
                "plev": ("plev", plev, {"units": "hPa", "standard_name": "air_pressure"}),
                "lat": ("lat", lat, {"units": "degrees_north", "standard_name": "latitude"}),
                "lon": ("lon", lon, {"units": "degrees_east", "standard_name": "longitude"})})


def in_file_order(ds):
    """ds as the file holds it: rows north first, levels bottom up."""
    return ds.sortby("lat", ascending=False).sortby("plev", ascending=False)


@pytest.fixture
def cf():
    return cf_dataset()


@pytest.fixture
def converter():
    path = os.environ.get("GRIDCUBE_PROGRAM")
    if not path:
        pytest.skip("GRIDCUBE_PROGRAM (the converter) is not set")
    return path
