"""numpy -> v5d -> numpy through the Writer and the File objects, and
xarray datasets through to_v5d and the backend."""

import numpy as np
import pytest
import xarray as xr

import gridcube
from conftest import cf_dataset, in_file_order

NR, NC = 7, 9


def grids(nl, seed):
    """A grid per (time, var) with levels of different spreads and a few
    missing points, NaN and >= 1e30 alike."""
    rng = np.random.default_rng(seed)
    g = rng.normal(size=(nl, NR, NC)) * (1 + np.arange(nl))[:, None, None] + 10 * np.arange(nl)[:, None, None]
    g = g.astype(np.float32)
    g[0, 0, 0] = np.nan
    g[-1, -1, -1] = 1.0e31
    return g


def write_file(path, compress, nl=(3, 2), nt=2):
    written = {}
    with gridcube.Writer(path, names=["A", "B"], nr=NR, nc=NC, nl=list(nl),
                         times=np.array(["2026-12-31T00", "2026-12-31T12"][:nt], "datetime64[ns]"),
                         compress=compress, projection=1, proj_args=[60, 20, 1.5, 2.0],
                         vertical=1, vert_args=[0.5, 1.0], units=["K", "g/kg"]) as w:
        for t in range(nt):
            for v, n in enumerate(nl):
                g = grids(n, 10 * t + v)
                w.write(t, v, g)
                written[t, v] = g
    return written


def expected(g):
    """What reading gives back for a grid: NaN wherever it was missing."""
    e = g.astype(np.float32).copy()
    e[~(e < 1e30)] = np.nan
    return e


def quantisation_step(g, compress):
    """The step of modes 1 and 2: the largest level spread over 254 or 65534."""
    finite = np.where(g < 1e30, g, np.nan)
    spread = np.nanmax(np.nanmax(finite, axis=(1, 2)) - np.nanmin(finite, axis=(1, 2)))
    return spread / (254 if compress == 1 else 65534)


@pytest.mark.parametrize("compress", [1, 2, 4])
def test_writer_and_file_round_trip(tmp_path, compress):
    path = tmp_path / "a.v5d"
    written = write_file(path, compress)
    with gridcube.open_file(path) as f:
        d = f.description()
        assert (d["names"], d["units"], d["nl"], d["compressmode"]) == (["A", "B"], ["K", "g/kg"], [3, 2], compress)
        for (t, v), g in written.items():
            got = f.read_grid(t, v)
            assert got.shape == g.shape and got.dtype == np.float32
            want = expected(g)
            assert np.array_equal(np.isnan(got), np.isnan(want))
            if compress == 4:
                assert np.array_equal(got, want, equal_nan=True)   # bit for bit
            else:
                # within one step: a level's bias lies up to a step below its
                # minimum, so its largest value may lose up to a whole step
                step = quantisation_step(g, compress)
                err = np.nanmax(np.abs(got - want))
                assert err <= step * (1 + 1e-3) + 1e-6 * np.nanmax(np.abs(want))


def test_packed_codes_and_scales(tmp_path):
    path = tmp_path / "a.v5d"
    written = write_file(path, 1)
    with gridcube.open_file(path) as f:
        ga, gb, codes = f.read_compressed(1, 0)
        g = written[1, 0]
        assert codes.dtype == np.uint8 and codes.shape == g.shape
        missing = ~(g < 1e30)
        assert np.all(codes[missing] == 255) and np.all(codes[~missing] <= 254)
        # value = code * ga + gb, level by level, is what read_grid gives
        values = codes * ga[:, None, None] + gb[:, None, None]
        assert np.allclose(values[~missing], f.read_grid(1, 0)[~missing], rtol=1e-6, atol=1e-5)


def test_dataset_round_trip_in_place(tmp_path, cf):
    """A CF dataset (latitude ascending, pressures ascending) comes back with
    every value at its coordinates."""
    path = tmp_path / "cf.v5d"
    gridcube.to_v5d(cf, path, compress=4)
    back = xr.open_dataset(path, engine="v5d")
    assert list(back.data_vars) == ["T", "U", "crs"] and back["T"].dims == ("time", "pressure", "lat", "lon")
    want = in_file_order(cf)
    np.testing.assert_allclose(back["lat"], want["lat"], atol=1e-4)
    np.testing.assert_allclose(back["lon"], want["lon"], atol=1e-4)
    np.testing.assert_allclose(back["pressure"], want["plev"], rtol=1e-5)
    assert np.array_equal(back["time"].values, cf["time"].values)
    for name in ("T", "U"):
        assert np.array_equal(back[name].values, want[name].values, equal_nan=True)
        assert back[name].attrs["units"] == cf[name].attrs["units"]
    # the same points by coordinate
    p = back["T"].sel(lat=-90, lon=0, pressure=1000, method="nearest").isel(time=1)
    assert p.item() == cf["T"].sel(lat=-90, lon=0, plev=1000).isel(time=1).item()


def test_read_back_writes_back(tmp_path):
    """A dataset read from a v5d file writes the same description back:
    levels of variables above the lowest level, vertical system, names."""
    path = tmp_path / "a.v5d"
    with gridcube.Writer(path, names=["LOW", "HIGH"], nr=NR, nc=NC, nl=[4, 2], lowlev=[0, 2],
                         times=np.array(["2026-06-01T00"], "datetime64[ns]"), compress=4,
                         proj_args=[60, 20, 1.5, 2.0], vertical=2, vert_args=[0.0, 0.5, 2.0, 7.0]) as w:
        w.write(0, "LOW", grids(4, 1))
        w.write(0, "HIGH", grids(2, 2))
    ds = xr.open_dataset(path, engine="v5d")
    assert ds.sizes["height"] == 4
    high = ds["HIGH"].values[0]
    assert np.isnan(high[:2]).all() and np.array_equal(high[2:], expected(grids(2, 2)), equal_nan=True)
    copy = tmp_path / "b.v5d"
    gridcube.to_v5d(ds, copy, compress=4)
    with gridcube.open_file(path) as a, gridcube.open_file(copy) as b:
        da, db = a.description(), b.description()
        for key in ("names", "nl", "lowlev", "vertical", "nr", "nc", "projection", "timestamps", "datestamps"):
            assert da[key] == db[key], key
        assert np.allclose(da["vert_args"][:4], db["vert_args"][:4])
        assert np.allclose(da["proj_args"][:4], db["proj_args"][:4])
        for v in range(2):
            assert np.array_equal(a.read_grid(0, v), b.read_grid(0, v), equal_nan=True)


@pytest.mark.parametrize("units,values,system,args", [
    ("km", [1.0, 2.0, 3.0], 1, [1.0, 1.0]),
    ("m", [500.0, 1500.0, 4000.0], 2, [0.5, 1.5, 4.0]),
    ("m", [3000.0, 2000.0, 1000.0], 1, [1.0, 1.0]),          # ordered bottom up
    ("", [0.0, 2.0, 4.0], 0, [0.0, 2.0]),
    ("Pa", [50000.0, 85000.0, 100000.0], 3, None),          # highest pressure first
])
def test_vertical_systems(tmp_path, units, values, system, args):
    ds = cf_dataset(nt=1, nz=3).rename(plev="z")
    ds["z"] = ("z", values, {"units": units} if units else {})
    path = tmp_path / "z.v5d"
    gridcube.to_v5d(ds, path, compress=4)
    with gridcube.open_file(path) as f:
        d = f.description()
    assert d["vertical"] == system
    if args is not None:
        assert np.allclose(d["vert_args"][:len(args)], args)
    else:
        p = [gridcube.height_to_pressure(h) for h in d["vert_args"][:3]]
        assert np.allclose(p, [1000, 850, 500], rtol=1e-5)
    back = xr.open_dataset(path, engine="v5d")
    order = np.argsort(values) if system in (1, 2) else (np.argsort(values)[::-1] if system == 3 else np.arange(3))
    want = ds["T"].isel(z=order).sortby("lat", ascending=False).values
    assert np.array_equal(back["T"].values, want, equal_nan=True)


def test_missing_in_every_mode(tmp_path):
    """NaN and values of 1e30 or more are missing in every mode: mode 4 files
    hold no NaN."""
    g = np.arange(2 * 3 * 4, dtype=np.float32).reshape(2, 3, 4)
    g[0, 0, 0], g[1, 2, 3], g[0, 1, 1] = np.nan, 1.0e30, np.inf
    ds = xr.Dataset({"X": (("lev", "lat", "lon"), g)},
                    coords={"lev": ("lev", [0.0, 1.0]), "lat": [10.0, 5.0, 0.0], "lon": [0.0, 1.0, 2.0, 3.0]})
    for compress in (1, 2, 4):
        path = tmp_path / ("m%d.v5d" % compress)
        gridcube.to_v5d(ds, path, compress=compress)
        with gridcube.open_file(path) as f:
            ga, gb, codes = f.read_compressed(0, 0)
            got = f.read_grid(0, 0)
        missing = np.zeros(g.shape, bool)
        missing[0, 0, 0] = missing[1, 2, 3] = missing[0, 1, 1] = True
        assert np.array_equal(np.isnan(got), missing)
        if compress == 4:
            assert not np.isnan(codes).any() and (codes[missing] >= 1e30).all()
        else:
            assert (codes[missing] == (255 if compress == 1 else 65535)).all()


@pytest.mark.parametrize("compress", [1, 2, 4])
def test_float64_strided_and_dict_input(tmp_path, compress):
    """float64 arrays, views with negative strides and a dict of DataArrays
    write the same file as contiguous float32 in the file's order (whose
    2-byte codes are packed where the values lie)."""
    ds = cf_dataset(nt=2, nz=2, dtype=np.float64)
    a, b, c = tmp_path / "a.v5d", tmp_path / "b.v5d", tmp_path / "c.v5d"
    gridcube.to_v5d({"T": ds["T"], "U": ds["U"]}, a, compress=compress)
    gridcube.to_v5d(in_file_order(ds).astype(np.float32).transpose("time", "plev", "lat", "lon").copy(), b,
                    compress=compress)
    gridcube.to_v5d(ds.astype(np.float32).isel(plev=[1, 0]), c, compress=compress)   # rows flipped in place
    assert a.read_bytes() == b.read_bytes() == c.read_bytes()


def one_grid_file(path, g, compress, threads=None):
    """The bytes of a file holding the one grid g (levels, rows, cols)."""
    before = gridcube.write_threads()
    try:
        if threads:
            gridcube.set_write_threads(threads)
        with gridcube.Writer(path, names=["G"], nr=g.shape[1], nc=g.shape[2], nl=g.shape[0], compress=compress,
                             times=np.array(["2026-01-01"], "datetime64[ns]"), proj_args=[80, 0, 0.4, 1.0],
                             vert_args=[0, 1]) as w:
            w.write(0, 0, g)
    finally:
        gridcube.set_write_threads(before)
    return path.read_bytes()


def signed_zero_grid(constant=False):
    """A grid whose smallest value is zero, met as -0.0 first in memory
    order and as +0.0 first in the file's order (columns of rows): the
    file's value range, and the scale of a constant grid, keep the sign of
    the first zero of the file's order."""
    g = np.zeros((2, 5, 6), np.float32)
    if not constant:
        g[0] = np.arange(30).reshape(5, 6) + 1.0
        g[1] = 2.0 * g[0]
    g[0, 0, 0] = np.nan if constant else 1.0
    g[0, 0, 1], g[0, 1, 0] = -0.0, 0.0
    return g


def library_packed(path, g, compress):
    """The oracle: g in Fortran order, which is put in the file's order as
    it is and packed by the library itself."""
    return one_grid_file(path, np.asfortranarray(g), compress)


@pytest.mark.parametrize("compress", [1, 2, 4])
@pytest.mark.parametrize("make", [
    lambda: signed_zero_grid(),
    lambda: -signed_zero_grid(),                      # the largest value zero
    lambda: signed_zero_grid(constant=True),
    lambda: -signed_zero_grid(constant=True),
], ids=["smallest", "largest", "constant", "constant-negated"])
def test_signed_zeros_as_in_the_file_order(tmp_path, compress, make):
    """Grids packed where they lie (float32 and float64, rows as they are
    or flipped) give the bytes of the library's own packing, whatever the
    sign of a zero extreme."""
    g = make()
    flipped = np.ascontiguousarray(g[:, ::-1])
    for grid, same in ((g, [g, g.astype(np.float64), flipped[:, ::-1]]),
                       (flipped, [flipped, flipped.astype(np.float64), g[:, ::-1], g.astype(np.float64)[:, ::-1]])):
        want = library_packed(tmp_path / "want.v5d", grid, compress)
        for i, other in enumerate(same):
            assert one_grid_file(tmp_path / "got.v5d", other, compress) == want, i


@pytest.mark.parametrize("compress", [1, 2, 4])
def test_large_grids_pack_the_same_on_several_threads(tmp_path, compress):
    """A grid large enough for its levels to be shared among threads, of
    sizes that make no whole blocks, with missing points and rows flipped:
    on 1 and 3 threads, from float32 and float64 values, the bytes of the
    library's own packing."""
    rng = np.random.default_rng(11)
    g = (rng.normal(size=(9, 397, 299)) * np.arange(1, 10)[:, None, None]).astype(np.float32)
    g[1, 7, 11], g[8, 396, 298], g[2, 0, 0] = np.nan, 1.0e31, np.inf
    g[3] = 0.0
    for grid in (g, g[:, ::-1]):
        want = library_packed(tmp_path / "want.v5d", grid, compress)
        for threads in (1, 3):
            assert one_grid_file(tmp_path / "got.v5d", grid, compress, threads) == want
            assert one_grid_file(tmp_path / "got.v5d", grid.astype(np.float64), compress, threads) == want
    with pytest.raises(ValueError):
        gridcube.set_write_threads(0)


def test_times_and_stamps(tmp_path):
    ds = cf_dataset(nt=3)
    ds["time"] = ("time", np.array(["1999-12-31T23:59:59", "2000-02-29T00:00:00", "2049-01-01T12:30:00"],
                                   "datetime64[ns]"))
    path = tmp_path / "t.v5d"
    gridcube.to_v5d(ds, path)
    with gridcube.open_file(path) as f:
        d = f.description()
    assert d["datestamps"] == [1999365, 2000060, 2049001] and d["timestamps"] == [235959, 0, 123000]
    assert np.array_equal(xr.open_dataset(path, engine="v5d")["time"].values, ds["time"].values)


def test_names_cut_with_a_warning(tmp_path):
    ds = cf_dataset(nt=1, nz=1).rename(T="temperature")
    path = tmp_path / "n.v5d"
    with pytest.warns(UserWarning, match="'temperature' cut to 'temperatu'"):
        gridcube.to_v5d(ds, path)
    assert list(xr.open_dataset(path, engine="v5d").data_vars) == ["temperatu", "U", "crs"]


def test_surface_fields_and_static_fields(tmp_path):
    """Variables without a vertical dimension are one level; variables
    without time are written at every step."""
    ds = cf_dataset(nt=2, nz=3)
    ds["PS"] = ds["T"].isel(plev=0, drop=True) * 4
    ds["OROG"] = ds["U"].isel(plev=0, time=0, drop=True)
    path = tmp_path / "s.v5d"
    gridcube.to_v5d(ds, path, compress=4)
    back = xr.open_dataset(path, engine="v5d")
    assert back["PS"].attrs["v5d_levels"] == 1
    want = in_file_order(ds)
    assert np.array_equal(back["PS"].values[:, 0], want["PS"].values, equal_nan=True)
    assert np.isnan(back["PS"].values[:, 1:]).all()
    for t in range(2):
        assert np.array_equal(back["OROG"].values[t, 0], want["OROG"].values, equal_nan=True)


def test_large_grids_read_the_same_on_several_threads(tmp_path):
    """A grid of more than 2^20 points is expanded by several threads: the
    values are those of one thread, and of the values written (mode 4)."""
    rng = np.random.default_rng(5)
    g = rng.normal(size=(9, 400, 300)).astype(np.float32)
    g[3, 7, 11] = np.nan
    paths = {}
    for compress in (2, 4):
        paths[compress] = tmp_path / ("big%d.v5d" % compress)
        with gridcube.Writer(paths[compress], names=["A"], nr=400, nc=300, nl=9, compress=compress,
                             times=np.array(["2026-01-01"], "datetime64[ns]"), proj_args=[80, 0, 0.4, 1.0],
                             vert_args=[0, 1]) as w:
            w.write(0, 0, g)
    before = gridcube.read_threads()
    try:
        got = {}
        for threads in (1, 4):
            gridcube.set_read_threads(threads)
            for compress, path in paths.items():
                with gridcube.open_file(path) as f:
                    got[threads, compress] = f.read_grid(0, 0)
    finally:
        gridcube.set_read_threads(before)
    assert np.array_equal(got[4, 2], got[1, 2], equal_nan=True)
    assert np.array_equal(got[4, 4], got[1, 4], equal_nan=True)
    assert np.array_equal(got[4, 4], g, equal_nan=True)
    with pytest.raises(ValueError):
        gridcube.set_read_threads(0)


def test_to_v5d_writes_what_the_writer_writes(tmp_path, cf):
    """to_v5d (which prepares the next grid while writing) gives the bytes of
    the low-level Writer fed grid by grid in the file's order."""
    a, b = tmp_path / "a.v5d", tmp_path / "b.v5d"
    gridcube.to_v5d(cf, a, compress=1)
    want = in_file_order(cf)
    with gridcube.open_file(a) as f:
        d = f.description()
    with gridcube.Writer(b, names=d["names"], nr=d["nr"], nc=d["nc"], nl=d["nl"], compress=1,
                         datestamps=d["datestamps"], timestamps=d["timestamps"], projection=1,
                         proj_args=d["proj_args"][:4], vertical=3, vert_args=want["plev"].values,
                         units=d["units"]) as w:
        for t in range(want.sizes["time"]):
            for v, name in enumerate(d["names"]):
                w.write(t, v, want[name].values[t])
    assert a.read_bytes() == b.read_bytes()
