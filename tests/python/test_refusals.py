"""Everything to_v5d and the Writer refuse: a clear error naming what is
wrong, and no file left behind (an existing file is not touched either)."""

import numpy as np
import pytest
import xarray as xr

import gridcube
from conftest import cf_dataset


def curvilinear(ds):
    """2-D latitudes and longitudes that no projection makes: a regular grid
    whose points are moved by up to a fifth of a cell."""
    ds = ds.isel(time=0, plev=0, lat=slice(0, 3), lon=slice(0, 4))
    lat2, lon2 = np.meshgrid([50.0, 45.0, 40.0], [0.0, 5.0, 10.0, 15.0], indexing="ij")
    lat2 = lat2 + 5 * np.array([[0, 0.2, 0, -0.1], [0.1, 0, -0.2, 0], [0, 0.15, 0, 0.1]])
    return xr.Dataset({"T": (("y", "x"), ds["T"].values)},
                      coords={"lat": (("y", "x"), lat2, {"units": "degrees_north"}),
                              "lon": (("y", "x"), lon2, {"units": "degrees_east"})})


def with_values(dim, values, **attrs):
    def change(ds):
        ds = ds.isel({dim: slice(0, len(values))})
        return ds.assign_coords({dim: (dim, values, dict(ds[dim].attrs, **attrs))})
    return change


def grid(nlat, nlon, nz=1, nt=1):
    """A dataset of the given size without the memory: dask zeros."""
    import dask.array as da
    return xr.Dataset({"X": (("time", "lev", "lat", "lon"), da.zeros((nt, nz, nlat, nlon), chunks=(1, 1, nlat, nlon),
                                                                      dtype=np.float32))},
                      coords={"time": np.datetime64("2026-01-01", "ns") + np.arange(nt) * np.timedelta64(1, "h"),
                              "lev": ("lev", np.arange(nz, dtype=float)),
                              "lat": np.linspace(80, -80, nlat), "lon": np.linspace(0, 350, nlon)})


CASES = [
    ("curvilinear", lambda ds: curvilinear(ds), {},
     r"variable 'T' lies on a grid given by 2-D latitude 'lat' and longitude 'lon' that no projection of the v5d "
     r"format makes within the tolerance of 0.01 of a cell"),
    ("irregular latitude", with_values("lat", [0.0, 1.0, 3.0, 4.0], units="degrees_north"), {},
     r"latitude coordinate 'lat' is not regularly spaced"),
    ("irregular longitude", with_values("lon", [0.0, 10.0, 20.0, 35.0], units="degrees_east"), {},
     r"longitude coordinate 'lon' is not regularly spaced"),
    ("rotated pole", lambda ds: ds.rename(lat="rlat").assign_coords(
        rlat=("rlat", ds["lat"].values, {"standard_name": "grid_latitude"})), {},
     r"coordinate 'rlat' of variable 'T' is not a latitude or longitude \(grid_latitude\)"),
    ("vertical in kelvin", with_values("plev", [300.0, 310.0, 320.0], units="K"), {},
     r"vertical coordinate 'plev' has units 'K'"),
    ("unitless unequal levels", with_values("plev", [1.0, 2.0, 4.0], units=""), {},
     r"vertical coordinate 'plev' has no units and is not equally spaced"),
    ("times not increasing", lambda ds: ds.assign_coords(time=ds["time"].values[[0, 2, 1]]), {},
     r"times must increase: step 2 .* is not later than step 1"),
    ("time before 1900", lambda ds: ds.assign_coords(time=ds["time"].values - np.timedelta64(50000, "D")), {},
     r"lies before 1900-01-01"),
    ("names collide", lambda ds: ds.rename(T="pressure_a", U="pressure_b"), {},
     r"variables 'pressure_a' and 'pressure_b' both become 'pressure_'"),
    ("other dimension", lambda ds: ds.expand_dims(member=3), {},
     r"dimension 'member' \(size 3\), which is neither time, vertical, latitude nor longitude"),
    ("bad compression", lambda ds: ds, {"compress": 3}, r"compress must be 1, 2 or 4"),
    ("unknown variable", lambda ds: ds, {"variables": ["T", "V"]}, r"no data variable 'V'"),
    ("too many rows", lambda ds: grid(401, 4), {}, r"too many rows \(latitudes in 'lat'\): 401 \(a v5d file holds at most 400\)"),
    ("too few rows", lambda ds: grid(1, 4), {}, r"too few rows \(latitudes in 'lat'\): 1 \(a v5d file needs at least 2\)"),
    ("too many columns", lambda ds: grid(4, 401), {}, r"too many columns \(longitudes in 'lon'\): 401"),
    ("too many levels", lambda ds: grid(4, 4, nz=101), {}, r"too many levels \(in 'lev'\): 101 \(a v5d file holds at most 100\)"),
    ("too many time steps", lambda ds: grid(2, 2, nt=401), {}, r"too many time steps \(in 'time'\): 401 \(a v5d file holds at most 400\)"),
    ("too many variables", lambda ds: xr.merge([grid(2, 2).rename(X="X%d" % i) for i in range(201)]), {},
     r"too many variables: 201 \(a v5d file holds at most 200\)"),
    ("file too large", lambda ds: grid(400, 400, nz=100, nt=40), {"compress": 4},
     r"the file would be \d+ bytes: v5d files hold at most 2147483647 bytes"),
]


@pytest.mark.parametrize("change,options,message", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_to_v5d_refusals_leave_no_file(tmp_path, change, options, message):
    ds = change(cf_dataset(nt=3, nz=3, nlat=4, nlon=4))
    path = tmp_path / "out.v5d"
    with pytest.raises(ValueError, match=message):
        gridcube.to_v5d(ds, path, **options)
    assert not path.exists()
    existing = tmp_path / "existing.v5d"
    existing.write_bytes(b"keep")
    with pytest.raises(ValueError, match=message):
        gridcube.to_v5d(ds, existing, **options)
    assert existing.read_bytes() == b"keep"


def test_library_validation_refuses_before_the_file_is_made(tmp_path):
    """What only the library judges comes with its own message."""
    path = tmp_path / "out.v5d"
    with pytest.raises(gridcube.V5dError,
                       match=r"^Height\[2\]=1\.000000 <= Height\[1\]=1\.000000, level heights must increase$"):
        gridcube.Writer(path, names=["A"], nr=2, nc=2, nl=4, times=np.array(["2026-01-01"], "datetime64[ns]"),
                        proj_args=[10, 0, 1, 1], vertical=2, vert_args=[0.0, 1.0, 1.0, 0.5])
    assert not path.exists()


@pytest.mark.parametrize("kwargs,message", [
    ({"names": ["A_NAME_TOO_LONG"]}, r"variable name 'A_NAME_TOO_LONG' is longer than 9 characters"),
    ({"units": ["u" * 20]}, r"units 'u{20}' is longer than 19 characters"),
    ({"nl": 101}, r"number of levels 101 outside 1..100"),
    ({"nr": 1}, r"number of rows 1 outside 2..400"),
    ({"lowlev": [99], "nl": 2}, r"lowest level \+ number of levels 101 outside 1..100"),
])
def test_writer_limits(tmp_path, kwargs, message):
    args = dict(names=["A"], nr=3, nc=3, nl=1, times=np.array(["2026-01-01"], "datetime64[ns]"))
    args.update(kwargs)
    path = tmp_path / "w.v5d"
    with pytest.raises(ValueError, match=message):
        gridcube.Writer(path, **args)
    assert not path.exists()


def test_failure_while_writing_removes_the_file(tmp_path):
    """A grid that cannot be computed ends the conversion and removes the
    unfinished file; so does an exception inside a Writer block."""
    import dask.array as da

    def broken(block):
        raise RuntimeError("source unreadable")

    ds = cf_dataset(nt=2, nz=2, nlat=4, nlon=4)
    ds["U"] = ds["U"].copy(data=da.from_array(ds["U"].values, chunks=(1, 2, 4, 4)).map_blocks(broken, dtype=np.float32))
    path = tmp_path / "out.v5d"
    with pytest.raises(RuntimeError, match="source unreadable"):
        gridcube.to_v5d(ds, path)
    assert not path.exists()
    with pytest.raises(KeyError):
        with gridcube.Writer(path, names=["A"], nr=2, nc=2, nl=1, proj_args=[10, 0, 1, 1], vert_args=[0, 1],
                             times=np.array(["2026-01-01"], "datetime64[ns]")) as w:
            w.write(0, 0, np.zeros((2, 2)))
            raise KeyError("stop")
    assert not path.exists()


def test_grid_of_the_wrong_shape(tmp_path):
    with gridcube.Writer(tmp_path / "w.v5d", names=["A"], nr=2, nc=3, nl=2, proj_args=[10, 0, 1, 1],
                         vert_args=[0, 1], times=np.array(["2026-01-01"], "datetime64[ns]")) as w:
        with pytest.raises(ValueError, match=r"must have the shape \(2, 2, 3\)"):
            w.write(0, 0, np.zeros((2, 3, 2)))
        with pytest.raises(IndexError, match="time step 1 outside 0..0"):
            w.write(1, 0, np.zeros((2, 2, 3)))
        w.write(0, 0, np.zeros((2, 2, 3)))
