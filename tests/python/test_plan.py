"""The plan of a write: what make_plan decides before a file is made (the
compression, the header size, names and units, the values and times it
accepts) and the lazy grids it hands to the writer."""

import os

import numpy as np
import pytest
import xarray as xr

import gridcube
from gridcube import _v5d, plan
from conftest import cf_dataset


def small(**kwargs):
    return cf_dataset(nt=2, nz=3, nlat=4, nlon=5, **kwargs)


@pytest.mark.parametrize("encodings,compress,expected", [
    ((1, 1), None, 1),        # a copy of an opened 1-byte file stays 1 byte
    ((4, 4), None, 4),
    ((1, 4), None, 2),        # the variables disagree
    ((None, None), None, 2),  # not read from a v5d file
    ((1, 1), 4, 4),           # the caller's choice wins
])
def test_compression(tmp_path, encodings, compress, expected):
    ds = small()
    for name, mode in zip(("T", "U"), encodings):
        if mode is not None:
            ds[name].encoding["v5d_compression"] = mode
    path = tmp_path / "c.v5d"
    gridcube.to_v5d(ds, path, compress=compress)
    with gridcube.open_file(path) as f:
        assert f.description()["compressmode"] == expected


@pytest.mark.parametrize("nt,nvars,compress", [(1, 1, 1), (3, 2, 2), (7, 5, 4)])
def test_file_size_from_the_library(tmp_path, nt, nvars, compress):
    """The size make_plan judges is the size of the file written."""
    ds = xr.merge([cf_dataset(nt=nt, nz=3, nlat=4, nlon=5, seed=i)[["T"]].rename(T="V%d" % i)
                   for i in range(nvars)])
    path = tmp_path / "s.v5d"
    gridcube.to_v5d(ds, path, compress=compress)
    expected = _v5d.header_bytes(nvars, nt) + nt * nvars * _v5d.grid_record_bytes(4, 5, 3, compress)
    assert os.path.getsize(path) == expected


def test_names_and_units_cut_on_a_character_boundary():
    ds = small().rename(T="Températures")
    ds["Températures"].attrs["units"] = "°C (ten-day means)!"   # 19 characters, 20 bytes
    with pytest.warns(UserWarning) as said:
        p = plan.make_plan(ds)
    assert p.description.names[0] == "Températ"          # 9 bytes: é is two
    assert p.description.units[0] == "°C (ten-day means)"  # 19 bytes: ° is two
    texts = [str(w.message) for w in said]
    assert any("variable name 'Températures' cut to 'Températ'" in t for t in texts)
    assert any("units '°C (ten-day means)!' of 'Températures' cut to '°C (ten-day means)'" in t for t in texts)
    # A cut that would fall inside a character leaves the character out.
    ds = small().rename(T="Tempéééé")                    # 12 bytes
    ds["Tempéééé"].attrs["units"] = "K" * 18 + "°"
    with pytest.warns(UserWarning):
        d = plan.make_plan(ds).description
    assert d.names[0] == "Tempéé" and d.units[0] == "K" * 18


@pytest.mark.parametrize("where", ["name", "units"])
def test_nul_refused(tmp_path, where):
    ds = small()
    if where == "name":
        ds = ds.rename(T="T\0K")
        message = r"variable name 'T\\x00K' holds a NUL character"
    else:
        ds["T"].attrs["units"] = "K\0elvin"
        message = r"units 'K\\x00elvin' of 'T' holds a NUL character"
    with pytest.raises(ValueError, match=message):
        gridcube.to_v5d(ds, tmp_path / "n.v5d")
    assert not (tmp_path / "n.v5d").exists()


@pytest.mark.parametrize("values,message", [
    (lambda t: t.astype(np.complex64) * (1 + 1j), r"variable 'T' holds complex numbers \(complex64\)"),
    (lambda t: np.full(t.shape, np.datetime64("2026-01-01", "ns")), r"variable 'T' holds datetime64 values"),
    (lambda t: np.full(t.shape, np.timedelta64(1, "s")), r"variable 'T' holds timedelta64 values"),
    (lambda t: np.full(t.shape, "x"), r"variable 'T' holds <U1 values"),
])
def test_values_that_are_no_real_numbers_refused(tmp_path, values, message):
    ds = small()
    ds["T"] = (ds["T"].dims, values(ds["T"].values))
    with pytest.raises(ValueError, match=message):
        gridcube.to_v5d(ds, tmp_path / "v.v5d")
    assert not (tmp_path / "v.v5d").exists()


@pytest.mark.parametrize("pressures,message", [
    ([1000.0, 500.0, 500.0], r"pressures must be positive and distinct \(1000, 500, 500\)"),
    ([1000.0, 500.00001, 500.0], r"pressures 500.00001 and 500.0 become the same height in the file"),
])
def test_equal_pressure_levels_are_a_value_error(tmp_path, pressures, message):
    ds = small().assign_coords(plev=("plev", pressures, {"units": "hPa"}))
    with pytest.raises(ValueError, match=message):
        gridcube.to_v5d(ds, tmp_path / "p.v5d")
    assert not (tmp_path / "p.v5d").exists()


def with_times(times):
    ds = small()
    return ds.assign_coords(time=times)


def cftimes(calendar):
    return xr.cftime_range("2026-01-01", periods=2, freq="6H", calendar=calendar)


@pytest.mark.parametrize("times,message", [
    (lambda: __import__("pandas").date_range("2026-01-01", periods=2, freq="6h", tz="Europe/Berlin"),
     r"time coordinate 'time' holds timezone-aware times \(2026-01-01 00:00:00\+01:00, time zone Europe/Berlin\), "
     r"and v5d files hold UTC times without a zone: convert them to UTC datetime64 first"),
    (lambda: cftimes("360_day"),
     r"time coordinate 'time' holds cftime dates of the 360_day calendar, .* a 360_day calendar has dates that no "
     r"real calendar has \(such as February 30\)"),
    (lambda: cftimes("noleap"),
     r"holds cftime dates of the noleap calendar, and v5d files hold dates of the real calendar: convert the "
     r"dataset to real dates first"),
    (lambda: np.array(["2026-01-01T00:00:00.5", "2026-01-01T06:00"], "datetime64[ns]"),
     r"time 2026-01-01T00:00:00.500000000 has a fraction of a second, and v5d files keep whole seconds"),
])
def test_time_messages(tmp_path, times, message):
    pytest.importorskip("cftime")
    with pytest.raises(ValueError, match=message):
        gridcube.to_v5d(with_times(times()), tmp_path / "t.v5d")
    assert not (tmp_path / "t.v5d").exists()


def test_cftime_of_the_real_calendar_written(tmp_path):
    pytest.importorskip("cftime")
    gridcube.to_v5d(with_times(cftimes("proleptic_gregorian")), tmp_path / "t.v5d")
    with gridcube.open_file(tmp_path / "t.v5d") as f:
        d = f.description()
    assert d["datestamps"] == [2026001, 2026001] and d["timestamps"] == [0, 60000]


def test_grid_sources_are_lazy_and_in_file_order():
    """grid_source reads nothing: a dask dataset stays dask, and the grid
    comes as (levels bottom up, rows north first, columns west first)."""
    dask = pytest.importorskip("dask")
    ds = small()
    p = plan.make_plan(ds.chunk({"time": 1}))
    g = p.grid_source(1, 1)
    assert isinstance(g.data, dask.array.Array)
    assert g.dims == ("plev", "lat", "lon")
    expected = ds["U"].isel(time=1).sortby("plev", ascending=False).sortby("lat", ascending=False)
    np.testing.assert_array_equal(g.values, expected.values)
    assert p.grid_source(p.items[0], 0).shape == (3, 4, 5)


def test_describe_grid_applies_no_limit():
    lat = np.linspace(-60, 60, 450)
    ds = xr.Dataset({"X": (("lat", "lon"), np.zeros((450, 3), np.float32))},
                    coords={"lat": ("lat", lat, {"units": "degrees_north"}), "lon": ("lon", [0.0, 1.0, 2.0])})
    info = plan.describe_grid(ds)
    assert (info.ydim, info.xdim, info.shape) == ("lat", "lon", (450, 3))
    np.testing.assert_array_equal(info.latitudes()[:, 1], lat)
    np.testing.assert_array_equal(info.longitudes()[7], [0, 1, 2])
    with pytest.raises(ValueError, match=r"too many rows \(latitudes in 'lat'\): 450 .*--stride N, --fit"):
        plan.make_plan(ds)


@pytest.mark.parametrize("tolerance", [-0.1, float("nan"), float("inf"), "much"])
def test_tolerance_must_be_cells(tmp_path, tolerance):
    with pytest.raises(ValueError, match=r"tolerance must be a number of grid cells, 0 or more"):
        gridcube.to_v5d(small(), tmp_path / "t.v5d", tolerance=tolerance)
