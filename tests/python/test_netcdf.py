"""A CF netCDF file made with netCDF4 itself (latitude ascending, longitude
0 to 357.5, pressure levels in hPa ascending, a _FillValue, an int16 packed
variable) to v5d and back: values in the same places, coordinates, times,
units and missing points."""

import netCDF4
import numpy as np
import pytest
import xarray as xr

import gridcube

NT, NZ, NLAT, NLON = 3, 4, 73, 144


def make_netcdf(path):
    rng = np.random.default_rng(7)
    with netCDF4.Dataset(path, "w") as nc:
        nc.Conventions = "CF-1.8"
        for name, size in (("time", None), ("plev", NZ), ("lat", NLAT), ("lon", NLON)):
            nc.createDimension(name, size)
        t = nc.createVariable("time", "f8", ("time",))
        t.units, t.calendar, t.standard_name = "hours since 2026-12-30 00:00:00", "standard", "time"
        t[:] = [0, 6, 30]
        p = nc.createVariable("plev", "f4", ("plev",))
        p.units, p.standard_name, p.positive = "hPa", "air_pressure", "down"
        p[:] = [250, 500, 850, 1000]
        lat = nc.createVariable("lat", "f4", ("lat",))
        lat.units, lat.standard_name = "degrees_north", "latitude"
        lat[:] = np.linspace(-90, 90, NLAT)
        lon = nc.createVariable("lon", "f4", ("lon",))
        lon.units, lon.standard_name = "degrees_east", "longitude"
        lon[:] = np.arange(NLON) * 2.5
        ta = nc.createVariable("ta", "f4", ("time", "plev", "lat", "lon"), fill_value=-999.0)
        ta.units, ta.standard_name = "K", "air_temperature"
        values = 200 + 100 * rng.random((NT, NZ, NLAT, NLON))
        values[1, 2, 10:12, 20:25] = -999.0     # fill values
        ta[:] = values
        hus = nc.createVariable("hus", "i2", ("time", "plev", "lat", "lon"), fill_value=np.int16(-32767))
        hus.units, hus.scale_factor, hus.add_offset = "kg kg-1", 1e-6, 0.016
        hus.set_auto_maskandscale(False)
        packed = rng.integers(-16000, 16000, size=(NT, NZ, NLAT, NLON)).astype(np.int16)
        packed[0, 0, 0, :] = -32767
        hus[:] = packed


def reference(path, name):
    """Values as netCDF4 decodes them (masked, scaled), NaN where masked."""
    with netCDF4.Dataset(path) as nc:
        return np.ma.filled(nc[name][:].astype(np.float64), np.nan)


@pytest.mark.parametrize("compress", [4, 2])
def test_cf_netcdf_to_v5d_and_back(tmp_path, compress):
    src = tmp_path / "cf.nc"
    make_netcdf(src)
    path = tmp_path / "cf.v5d"
    source = xr.open_dataset(src)
    gridcube.to_v5d(source, path, compress=compress)
    ds = xr.open_dataset(path, engine="v5d")
    assert ds["ta"].dims == ("time", "pressure", "lat", "lon")
    np.testing.assert_allclose(ds["lat"], np.linspace(90, -90, NLAT), atol=1e-4)
    np.testing.assert_allclose(ds["lon"], np.arange(NLON) * 2.5, atol=1e-4)
    np.testing.assert_allclose(ds["pressure"], [1000, 850, 500, 250], rtol=1e-5)
    assert ds["pressure"].attrs["units"] == "hPa"
    assert list(ds["time"].values) == list(np.array(["2026-12-30T00", "2026-12-30T06", "2026-12-31T06"],
                                                    "datetime64[ns]"))
    assert ds["ta"].attrs["units"] == "K" and ds["hus"].attrs["units"] == "kg kg-1"
    for name in ("ta", "hus"):
        # the file's order: rows north first, levels from the highest pressure
        want = reference(src, name)[:, ::-1, ::-1, :]
        got = ds[name].values
        assert np.array_equal(np.isnan(got), np.isnan(want)), name
        if compress == 4:
            # bit for bit what xarray decoded, and netCDF4's own decoding
            # within float32 rounding
            np.testing.assert_array_equal(got, source[name].values[:, ::-1, ::-1, :])
            np.testing.assert_allclose(got, want, rtol=3e-7, atol=1e-8)
        else:
            spread = np.nanmax(np.nanmax(want, axis=(2, 3)) - np.nanmin(want, axis=(2, 3)))
            assert np.nanmax(np.abs(got - want)) <= 1.001 * spread / 65534 + 1e-6 * np.nanmax(np.abs(want))
    # a point by its coordinates
    assert ds["ta"].sel(lat=-87.5, lon=357.5, pressure=500, method="nearest").isel(time=2).item() == \
        pytest.approx(reference(src, "ta")[2, 1, 1, 143], abs=1e-2)

    back = tmp_path / "back.nc"
    ds.to_netcdf(back)
    with netCDF4.Dataset(back) as nc:
        assert nc["ta"].dimensions == ("time", "pressure", "lat", "lon")
        assert nc["ta"].units == "K" and nc["lat"].units == "degrees_north"
        got = np.ma.filled(nc["ta"][:].astype(np.float64), np.nan)
    assert np.array_equal(np.isnan(got), np.isnan(ds["ta"].values))
