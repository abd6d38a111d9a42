"""Reading grids into C order: every window of every shape against the
codes as stored, C-contiguous arrays, and every reduction of xarray with
Debian's bottleneck (which crashed on the Fortran-order views of before)."""

import numpy as np
import pytest
import xarray as xr

import gridcube

TIMES = np.array(["2026-12-31T00", "2026-12-31T06"], "datetime64[ns]")


def field(shape, seed, offset):
    """Values far from zero (the near-zero rule of 1-byte expansion stays
    out of the way), some NaN and some >= 1e30."""
    rng = np.random.default_rng(seed)
    g = (offset + 10 * rng.normal(size=shape)).astype(np.float32)
    flat = g.reshape(-1)
    flat[rng.integers(0, flat.size, 5)] = np.nan
    flat[rng.integers(0, flat.size, 3)] = 1.0e31
    flat[0] = np.nan
    return g


def write(path, nr, nc, nl, compress, lowlev=(0, 0)):
    with gridcube.Writer(path, names=["A", "B"], nr=nr, nc=nc, nl=list(nl), lowlev=list(lowlev), times=TIMES,
                         compress=compress, projection=1, proj_args=[60, 20, 0.5, 0.5], vertical=1,
                         vert_args=[0.5, 1.0], units=["K", "m"]) as w:
        for t in range(len(TIMES)):
            for v, n in enumerate(nl):
                w.write(t, v, field((n, nr, nc), 10 * t + v, 300 + 100 * v))


def stored_values(f, t, v):
    """The grid from its codes as stored, NaN where missing: an oracle apart
    from the reading path (value = code * ga + gb in double, rounded)."""
    ga, gb, codes = f.read_compressed(t, v)
    mode = f.description()["compressmode"]
    if mode == 4:
        values = codes.astype(np.float32)
    else:
        top = 255 if mode == 1 else 65535
        values = (codes.astype(np.float64) * ga[:, None, None].astype(np.float64)
                  + gb[:, None, None].astype(np.float64)).astype(np.float32)
        values[codes == top] = np.nan
    values[~(values < 1e30)] = np.nan
    return values


def standard_strides(a):
    return a.strides == np.empty(a.shape, a.dtype).strides


SHAPES = [(2, 2, 1), (7, 9, 3), (37, 83, 2), (300, 300, 2), (400, 400, 1)]


@pytest.mark.parametrize("compress", [1, 2, 4])
@pytest.mark.parametrize("nr,nc,nl", SHAPES)
def test_grids_read_as_stored_in_c_order(tmp_path, compress, nr, nc, nl):
    path = tmp_path / "g.v5d"
    write(path, nr, nc, (nl, nl), compress)
    with gridcube.open_file(path) as f:
        for t in range(2):
            for v in range(2):
                got = f.read_grid(t, v)
                assert got.flags.c_contiguous and standard_strides(got) and got.shape == (nl, nr, nc)
                want = stored_values(f, t, v)
                assert np.array_equal(got, want, equal_nan=True)
                assert np.array_equal(np.isnan(got), np.isnan(want))


# Scales and biases put into a file by hand, each level with every code.
# Level 0: 1.0 + c * ga is not exact in double, and for codes 65, 130 and
# 205 the value rounded in double and then to single (1.0) is not the sum
# rounded once (1.0000001).  Level 1: every sum exact, and code 20 gives
# 0.0, which 1-byte expansion nudges to ga * 1e-6.  Level 2: every sum
# exact, and those of codes from 13 up 1e30 or more (missing).
HAND_SCALES = ([9.169945358600273e-10, 0.5, 2.0**96], [1.0, -10.0, 2.0**95])


@pytest.mark.parametrize("compress", [1, 2])
def test_values_of_hand_made_scales(tmp_path, compress):
    path = tmp_path / "h.v5d"
    ramp = np.linspace(-1.0, 1.0, 3 * 300 * 300, dtype=np.float32).reshape(3, 300, 300)
    with gridcube.Writer(path, names=["A"], nr=300, nc=300, nl=[3], times=TIMES[:1], compress=compress,
                         projection=1, proj_args=[60, 20, 0.5, 0.5], vertical=1, vert_args=[0.5, 1.0]) as w:
        w.write(0, 0, ramp)
    with gridcube.open_file(path) as f:
        ga, gb, _ = f.read_compressed(0, 0)
    data = path.read_bytes()
    scales = ga.astype(">f4").tobytes() + gb.astype(">f4").tobytes()
    assert data.count(scales) == 1
    hand = np.asarray(HAND_SCALES[0], ">f4").tobytes() + np.asarray(HAND_SCALES[1], ">f4").tobytes()
    path.write_bytes(data.replace(scales, hand))
    with gridcube.open_file(path) as f:
        ga, gb, codes = f.read_compressed(0, 0)
        want = stored_values(f, 0, 0)
        got = f.read_grid(0, 0)
    assert 65 in codes[0] and 20 in codes[1]
    assert np.isnan(want[2][codes[2] >= 13]).all() and not np.isnan(want[2][codes[2] < 13]).any()
    assert np.all(want[0][codes[0] == 65] == 1.0)
    if compress == 1:
        want[1][codes[1] == 20] = np.float32(0.5 * 1e-6)
    assert np.array_equal(got, want, equal_nan=True)


@pytest.mark.parametrize("compress", [1, 2, 4])
def test_every_window_of_a_selection(tmp_path, compress):
    nr, nc = 37, 83
    path = tmp_path / "w.v5d"
    write(path, nr, nc, (3, 2), compress, lowlev=(0, 1))
    ds = xr.open_dataset(path, engine="v5d")
    with gridcube.open_file(path) as f:
        full = {"A": np.stack([stored_values(f, t, 0) for t in range(2)]),
                "B": np.full((2, 3, nr, nc), np.nan, np.float32)}
        full["B"][:, 1:] = np.stack([stored_values(f, t, 1) for t in range(2)])
    rng = np.random.default_rng(1)
    selections = [
        {}, {"time": 1}, {"height": 2}, {"lat": 0}, {"lon": 82}, {"lat": 36, "lon": 0},
        {"lat": slice(3, 20), "lon": slice(70, None)}, {"lat": slice(None, None, 5), "lon": slice(1, None, 9)},
        {"lat": [30, 2, 2, 17], "lon": [0, 82, 41]}, {"height": [2, 0]}, {"height": [0, 2, 1]},
        {"time": [1], "height": [1], "lat": [5]}, {"lat": slice(10, 10)},
        {"lat": rng.permutation(nr)[:11], "lon": np.sort(rng.permutation(nc)[:13])},
    ]
    for sel in selections:
        for name in ("A", "B"):
            got = ds[name].isel(sel).values
            want = xr.DataArray(full[name], dims=ds[name].dims).isel(sel).values
            assert got.dtype == np.float32 and got.flags.c_contiguous and standard_strides(got), sel
            assert np.array_equal(got, want, equal_nan=True), (name, sel)


@pytest.mark.parametrize("compress", [1, 2, 4])
def test_reading_threads_give_the_same_values(tmp_path, compress):
    path = tmp_path / "big.v5d"
    write(path, 400, 400, (8, 8), compress)   # 1.28 million points: shared among threads
    before = gridcube.read_threads()
    try:
        got = {}
        for threads in (1, 4):
            gridcube.set_read_threads(threads)
            with xr.open_dataset(path, engine="v5d") as ds:
                got[threads] = ds["A"].values
        assert np.array_equal(got[1], got[4], equal_nan=True)
    finally:
        gridcube.set_read_threads(before)


def test_threads_and_forked_children_reading_at_once(tmp_path):
    import multiprocessing
    import threading
    path = tmp_path / "big.v5d"
    write(path, 400, 400, (8, 8), 2)
    before = gridcube.read_threads()
    gridcube.set_read_threads(4)
    try:
        with gridcube.open_file(path) as f:
            want = [f.read_grid(t, 1) for t in range(2)]
        got, errors = {}, []

        def load(i):
            try:
                with xr.open_dataset(path, engine="v5d") as ds:
                    got[i] = ds["B"].values
            except Exception as e:   # pragma: no cover - shown by the assertion below
                errors.append(e)

        threads = [threading.Thread(target=load, args=(i,)) for i in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert errors == [] and len(got) == 8
        for g in got.values():
            assert np.array_equal(g, np.stack(want), equal_nan=True)
        # A child of fork has none of the parent's read threads and reads all the same.
        ctx = multiprocessing.get_context("fork")
        with ctx.Pool(2) as pool:
            sums = pool.map(_grid_sum, [(str(path), t) for t in range(2)])
        assert sums == [float(np.nansum(w, dtype=np.float64)) for w in want]
    finally:
        gridcube.set_read_threads(before)


def _grid_sum(args):
    path, t = args
    with gridcube.open_file(path) as f:
        return float(np.nansum(f.read_grid(t, 1), dtype=np.float64))


# ---- reductions with bottleneck ------------------------------------------------

REDUCTIONS = ["max", "min", "std", "median", "mean"]
NUMPY = {"max": np.nanmax, "min": np.nanmin, "std": np.nanstd, "median": np.nanmedian, "mean": np.nanmean}


@pytest.fixture
def with_bottleneck():
    pytest.importorskip("bottleneck")
    with xr.set_options(use_bottleneck=True):
        yield


@pytest.mark.filterwarnings("ignore::RuntimeWarning")   # all-NaN slices
@pytest.mark.parametrize("compress", [2, 4])
def test_every_reduction_with_bottleneck(tmp_path, with_bottleneck, compress):
    path = tmp_path / "r.v5d"
    write(path, 37, 83, (3, 2), compress, lowlev=(0, 1))
    opened = {"lazy": xr.open_dataset(path, engine="v5d"),
              "loaded": xr.open_dataset(path, engine="v5d").load(),
              "dask": xr.open_dataset(path, engine="v5d", chunks={})}
    pieces = {
        "field": lambda d: d["A"].isel(time=0, height=1),
        "one row kept": lambda d: d["A"].isel(time=[1], height=[0]),
        "one point kept": lambda d: d["B"].isel(time=[0], height=[2], lat=[4], lon=[7]),
        "variable": lambda d: d["B"],
        "column": lambda d: d["A"].isel(lon=5),
    }
    for how, ds in opened.items():
        for piece, take in pieces.items():
            da = take(ds)
            values = np.asarray(da.values)
            for r in REDUCTIONS:
                if not (how == "dask" and r == "median"):   # dask's median needs a dimension
                    got = getattr(da, r)().values
                    assert np.allclose(got, NUMPY[r](values), rtol=1e-5, equal_nan=True), (how, piece, r)
                if da.ndim > 1:
                    dim = da.dims[-1]
                    got = getattr(da, r)(dim=dim).values
                    want = NUMPY[r](values, axis=-1)
                    assert np.allclose(got, want, rtol=1e-5, equal_nan=True), (how, piece, r, dim)


def test_chunks_are_one_grid_each(tmp_path):
    path = tmp_path / "c.v5d"
    write(path, 37, 83, (3, 2), 2, lowlev=(0, 1))
    ds = xr.open_dataset(path, engine="v5d", chunks={})
    assert ds["A"].chunks == ((1, 1), (3,), (37,), (83,))
    assert ds["A"].encoding["preferred_chunks"] == {"time": 1, "height": 3, "lat": 37, "lon": 83}


# ---- names, units and pressures -------------------------------------------------

def test_names_and_units_read_as_utf8_and_older_bytes_as_latin1(tmp_path):
    path = tmp_path / "n.v5d"
    with gridcube.Writer(path, names=["Températ", "TempX"], nr=2, nc=2, nl=1, times=TIMES[:1], compress=4,
                         projection=1, proj_args=[60, 20, 0.5, 0.5], vertical=1, vert_args=[0.5, 1.0],
                         units=["°C", "µg/m³"]) as w:
        for v in range(2):
            w.write(0, v, np.zeros((1, 2, 2), np.float32))
    raw = path.read_bytes()
    at = raw.index(b"TempX\0")
    path.write_bytes(raw[:at + 4] + b"\xe9" + raw[at + 5:])    # a name as a Latin-1 writer left it
    with gridcube.open_file(path) as f:
        d = f.description()
    assert d["names"] == ["Températ", "Tempé"]
    assert d["units"] == ["°C", "µg/m³"]
    ds = xr.open_dataset(path, engine="v5d")
    assert list(ds.data_vars) == ["Températ", "Tempé", "crs"] and ds["Températ"].attrs["units"] == "°C"


def test_a_cut_character_reads_as_latin1(tmp_path):
    path = tmp_path / "cut.v5d"
    with gridcube.Writer(path, names=["abcdefgh"], nr=2, nc=2, nl=1, times=TIMES[:1], compress=4, projection=1,
                         proj_args=[60, 20, 0.5, 0.5], vertical=1, vert_args=[0.5, 1.0]) as w:
        w.write(0, 0, np.zeros((1, 2, 2), np.float32))
    raw = path.read_bytes()
    at = raw.index(b"abcdefgh\0")
    path.write_bytes(raw[:at + 8] + b"\xc3" + raw[at + 9:])    # the first byte of a two-byte character
    with gridcube.open_file(path) as f:
        assert f.description()["names"] == ["abcdefgh\u00c3"]


def test_pressures_read_back_as_written(tmp_path):
    plev = np.array([1000.0, 850.5, 500.0, 300.125, 2.125, 0.001])
    ds = xr.Dataset({"T": (("plev", "lat", "lon"), np.arange(6 * 4 * 5, dtype=np.float32).reshape(6, 4, 5))},
                    coords={"plev": ("plev", plev, {"units": "hPa", "standard_name": "air_pressure"}),
                            "lat": ("lat", [10.0, 11, 12, 13], {"units": "degrees_north"}),
                            "lon": ("lon", [0.0, 1, 2, 3, 4], {"units": "degrees_east"})})
    path = tmp_path / "p.v5d"
    gridcube.to_v5d(ds, path, compress=4)
    back = xr.open_dataset(path, engine="v5d")
    assert list(back["pressure"].values) == list(plev)
    assert np.array_equal(back["T"].isel(time=0).sel(pressure=500).values, ds["T"].sel(plev=500).values[::-1])
    assert gridcube._v5d.rounded_pressure(gridcube.pressure_to_height(500)) == 500.0


# ---- xarray's arguments and the encoding -----------------------------------------

def test_open_dataset_takes_xarrays_arguments(tmp_path):
    path = tmp_path / "x.v5d"
    write(path, 7, 9, (3, 2), 2, lowlev=(0, 1))
    entry = gridcube.backend.V5dBackendEntrypoint()
    assert {"drop_variables", "mask_and_scale", "decode_times", "use_cftime", "decode_coords",
            "concat_characters", "decode_timedelta"} <= set(entry.open_dataset_parameters)
    assert entry.description and entry.url
    plain = xr.open_dataset(path, engine="v5d")

    raw = xr.open_dataset(path, engine="v5d", mask_and_scale=False)
    a, m = plain["A"].values, raw["A"].values
    assert np.isnan(a).any() and not np.isnan(m).any()
    assert np.array_equal(a[~np.isnan(a)], m[~np.isnan(a)])
    assert set(np.unique(m[np.isnan(a)])) <= {np.float32(gridcube.MISSING), np.float32(1.0e31)}
    assert np.all(raw["B"].values[:, 0] == np.float32(gridcube.MISSING))   # below the variable's levels
    assert raw["A"].attrs["missing_value"] == np.float32(gridcube.MISSING)
    assert np.array_equal(xr.decode_cf(raw)["B"].values, plain["B"].values, equal_nan=True)

    seconds = xr.open_dataset(path, engine="v5d", decode_times=False)
    assert seconds["time"].dtype == np.float64 and seconds["time"].attrs["units"].startswith("seconds since 1900-01-01")
    assert np.array_equal(seconds["time"].values, (TIMES - np.datetime64("1900-01-01")) / np.timedelta64(1, "s"))
    assert np.array_equal(xr.decode_cf(seconds)["time"].values, plain["time"].values)

    cf = xr.open_dataset(path, engine="v5d", use_cftime=True)
    assert [t.isoformat() for t in cf["time"].values] == ["2026-12-31T00:00:00", "2026-12-31T06:00:00"]
    assert type(cf["time"].values[0]).__module__.startswith("cftime")

    dropped = xr.open_dataset(path, engine="v5d", drop_variables=["B", "lon", "crs"])
    assert list(dropped.data_vars) == ["A"] and "lon" not in dropped.variables
    assert np.array_equal(dropped["A"].values, a, equal_nan=True)
    # The grid mapping: a data variable as the netCDF engines give it, a
    # coordinate with decode_coords="all".
    assert "crs" in plain.data_vars and plain["A"].attrs["grid_mapping"] == "crs"
    mapped = xr.open_dataset(path, engine="v5d", decode_coords="all")
    assert "crs" in mapped.coords and list(mapped.data_vars) == ["A", "B"]
    assert mapped["crs"].attrs == plain["crs"].attrs
    undecoded = xr.open_dataset(path, engine="v5d", decode_cf=False)     # every switch off
    assert np.array_equal(undecoded["A"].values, m) and undecoded["time"].dtype == np.float64
    for kwargs in ({"concat_characters": False, "decode_timedelta": True}, {"decode_coords": "all"},
                   {"decode_coords": False}):
        assert np.array_equal(xr.open_dataset(path, engine="v5d", **kwargs)["A"].values[0], a[0], equal_nan=True)


def test_encoding_of_each_variable(tmp_path):
    path = tmp_path / "e.v5d"
    write(path, 7, 9, (3, 2), 1, lowlev=(0, 1))
    ds = xr.open_dataset(path, engine="v5d")
    enc = ds["B"].encoding
    assert enc["dtype"] == np.float32 and enc["source"] == str(path) and enc["v5d_compression"] == 1
    assert (enc["v5d_levels"], enc["v5d_lowest_level"]) == (2, 1)
    assert enc["preferred_chunks"] == {"time": 1, "height": 3, "lat": 7, "lon": 9}
    assert ds.encoding["source"] == str(path)


# ---- descriptions that the library refuses --------------------------------------

def patched(path, tag, index, value):
    """path with the item tag (index, value) given a new value."""
    import struct
    raw = path.read_bytes()
    at = raw.index(struct.pack(">iii", tag, 8, index))
    path.write_bytes(raw[:at + 12] + struct.pack(">i", value) + raw[at + 16:])


@pytest.mark.parametrize("lowlev", [0x7FFFFFFF, 0x08000000, 99])
def test_an_invalid_description_is_refused_with_the_librarys_messages(tmp_path, lowlev):
    path = tmp_path / "l.v5d"
    write(path, 7, 9, (3, 2), 4)
    patched(path, 1008, 1, lowlev)    # the lowest level of B
    with pytest.raises(gridcube.V5dError, match=r"^Too many levels for var B: \d+ \(100 is maximum\)$"):
        xr.open_dataset(path, engine="v5d")
    with pytest.raises(gridcube.V5dError, match="Too many levels for var B"):
        gridcube.open_file(path)


def test_a_junk_header_gives_its_first_lines_and_the_count_of_the_rest(tmp_path):
    path = tmp_path / "junk.v5d"
    path.write_bytes(b"V5D\n\0\0\0\0" + b"\0" * 800000)   # 100000 items of tag 0
    with pytest.raises(gridcube.V5dError) as caught:
        xr.open_dataset(path, engine="v5d")
    lines = str(caught.value).split("\n")
    assert lines[:20] == ["Unknown tag: 0  length=0"] * 20
    assert lines[20:] == ["... and 99981 more lines"]    # 99980 more tags, then the premature end


# ---- functions for other processes ------------------------------------------------

def test_the_packages_functions_pickle():
    import pickle
    import types
    for name in gridcube.__all__:
        obj = getattr(gridcube, name)
        assert not isinstance(obj, types.BuiltinFunctionType), name    # the extension's own do not pickle
        assert pickle.loads(pickle.dumps(obj)) is obj or name.startswith("MAX") or name == "MISSING", name
    for name in ("set_read_threads", "read_threads", "set_write_threads", "write_threads", "rounded_pressure"):
        assert name in gridcube.__all__
    assert gridcube.yyddd_to_days(1900001) == 1 and gridcube.rounded_pressure(gridcube.pressure_to_height(850)) == 850


def test_client_run_sets_the_workers_read_threads():
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        client.run(gridcube.set_read_threads, 1)
        assert list(client.run(gridcube.read_threads).values()) == [1]
