"""The xarray backend: files of the C converter, comp5d files, lazy and
parallel reading, the library's messages as exceptions and warnings."""

import os
import pickle
import struct
import subprocess

import numpy as np
import pytest
import xarray as xr

import gridcube
from conftest import cf_dataset, in_file_order


def converter_run(tmp_path, converter, values, compress=2):
    """Writes one level file per (time, var, level) of values[var][time, level]
    and converts them with the C converter."""
    nt, nl, nr, nc = values[0].shape
    lines = ["$HEADER", "numtimes: %d" % nt, "numvars: %d" % len(values), "rows: %d" % nr,
             "columns: %d" % nc, "compress: %d" % compress, "projection: 0", "north_latitude: 50",
             "west_longitude: 10", "latitude_spacing: 0.5", "longitude_spacing: 0.25", "vertical: 0",
             "bottom_height: 1.5", "height_spacing: 0.75", "$ENDHEADER"]
    for t in range(nt):
        for v, data in enumerate(values):
            lines += ["$DATA", "time: %d" % (t + 1), "var: %d" % (v + 1), "name: V%d" % v,
                      "levels: %d" % nl, "timestamp: %d" % (120000 + t * 100), "datestamp: 2026364"]
            for k in range(nl):
                level = tmp_path / ("v%dt%dk%d.txt" % (v, t, k))
                np.savetxt(level, data[t, k], fmt="%.9g")
                lines.append("file: %s" % level)
            lines.append("$ENDDATA")
    (tmp_path / "run.cmd").write_text("\n".join(lines) + "\n")
    out = tmp_path / "run.v5d"
    # The converter carries its own sanitizer runtime in the sanitizer build.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    subprocess.run([converter, "-f", str(tmp_path / "run.cmd"), "-o", str(out)], check=True,
                   stdout=subprocess.DEVNULL, env=env)
    return out


def test_converter_files_open_with_their_values(tmp_path, converter):
    rng = np.random.default_rng(3)
    values = [rng.normal(size=(2, 3, 5, 6)).astype(np.float32) * 10,
              rng.normal(size=(2, 3, 5, 6)).astype(np.float32)]
    values[1][1, 2, 4, 5] = 1.0e30
    path = converter_run(tmp_path, converter, values, compress=4)
    ds = xr.open_dataset(path, engine="v5d")
    assert list(ds.data_vars) == ["V0", "V1"]
    assert ds["V0"].dims == ("time", "level", "row", "col")
    np.testing.assert_array_equal(ds["row"], np.arange(5))
    np.testing.assert_allclose(ds["level"], [1.5, 2.25, 3.0])
    assert ds.attrs["v5d_projection"] == 0 and ds.attrs["v5d_projection_north_boundary"] == 50
    assert ds.attrs["v5d_projection_west_boundary"] == 10
    assert ds["time"].values[1] == np.datetime64("2026-12-30T12:01:00")
    for v in range(2):
        want = values[v].copy()
        want[want >= 1e30] = np.nan
        assert np.array_equal(ds["V%d" % v].values, want, equal_nan=True)


# ---- comp5d files, laid out byte by byte --------------------------------

def be(fmt, *values):
    return struct.pack(">" + fmt, *values)


def padded(codes):
    raw = codes.astype(np.int8).tobytes()
    return raw + b"\0" * (-len(raw) % 4)


def comp5d_first_form(path, codes, scales, biases, days, seconds):
    """magic 0x80808080: 300 time slots, 20 name slots, one scale and bias
    per grid; codes[t][v] is (levels, rows, cols)."""
    nt, nv = len(codes), len(codes[0])
    nl, nr, nc = codes[0][0].shape
    b = be("I", 0x80808080) + be("5i", nt, nv, nr, nc, nl)
    b += be("6f", 50.0, 100.0, 10.0, 1.0, 2.0, 2.0)   # north, west, top, rowinc, colinc, hgtinc
    b += be("300i", *(days + [0] * (300 - nt))) + be("300i", *(seconds + [0] * (300 - nt)))
    b += b"".join(n.ljust(4).encode() for n in ["T", "QV"] + [""] * 18)
    for t in range(nt):
        for v in range(nv):
            # the file holds the grid in grid order: row fastest
            b += be("2f", scales[t][v], biases[t][v]) + padded(codes[t][v].transpose(0, 2, 1))
    path.write_bytes(b)


def comp5d_second_form(path, codes, scales, biases, days, seconds, magic=0x80808082):
    nt, nv = len(codes), len(codes[0])
    nl, nr, nc = codes[0][0].shape
    b = be("I", magic) + be("6i", nt, nv, nt, nr, nc, nl) + be("2f", 1.0, 2.0)
    b += be("%df" % nl, *[0.5 + k for k in range(nl)])
    b += b"".join(n.ljust(8, "\0").encode() for n in ["TEMP", "W"][:nv])
    b += be("%df" % nv, *[0.0] * nv) + be("%df" % nv, *[1.0] * nv)
    b += be("%di" % nt, *seconds) + be("%di" % nt, *days)
    b += be("%df" % nt, *[50.0] * nt) + be("%df" % nt, *[100.0] * nt)
    for t in range(nt):
        for v in range(nv):
            if magic == 0x80808083:
                b += be("2i", 7, 8)
            b += be("%df" % nl, *scales[t][v]) + be("%df" % nl, *biases[t][v])
            b += padded(codes[t][v].transpose(0, 2, 1))
    path.write_bytes(b)


def comp5d_codes(nt, nv, shape, seed):
    rng = np.random.default_rng(seed)
    codes = [[rng.integers(-128, 127, size=shape) for _ in range(nv)] for _ in range(nt)]
    codes[0][0][0, 0, 0] = 127   # missing
    return codes


@pytest.mark.parametrize("form", ["first", "second", "mcidas"])
def test_comp5d_files(tmp_path, form):
    shape = (3, 4, 5)   # levels, rows, cols
    codes = comp5d_codes(2, 2, shape, seed=len(form))
    days, seconds = [45000, 45001], [3600, 7200]
    path = tmp_path / "old.comp5d"
    if form == "first":
        scales = [[2.0, 4.0], [0.5, 1.0]]
        biases = [[10.0, -3.0], [1.0, 0.0]]
        comp5d_first_form(path, codes, scales, biases, days, seconds)
        level_scales = [[[s] * 3 for s in row] for row in scales]
        level_biases = [[[b] * 3 for b in row] for row in biases]
    else:
        level_scales = [[[2.0, 4.0, 8.0], [1.0, 0.5, 0.25]], [[3.0, 3.0, 3.0], [1.0, 2.0, 1.0]]]
        level_biases = [[[1.0, 2.0, 3.0], [0.0, -1.0, 5.0]], [[0.0, 0.0, 0.0], [2.0, 2.0, 2.0]]]
        comp5d_second_form(path, codes, level_scales, level_biases, days, seconds,
                           0x80808083 if form == "mcidas" else 0x80808082)
    ds = xr.open_dataset(path)   # the backend is chosen by the first bytes
    assert ds.attrs["v5d_format"] == "comp5d"
    assert list(ds.data_vars) == (["T", "QV"] if form == "first" else ["TEMP", "W"]) + ["crs"]
    assert ds["height"].dims == ("height",)
    np.testing.assert_allclose(ds["height"], [6.0, 8.0, 10.0] if form == "first" else [0.5, 1.5, 2.5])
    np.testing.assert_allclose(ds["lat"], 50.0 - np.arange(4) * 1.0)
    np.testing.assert_allclose(ds["lon"], np.arange(5) * 2.0 - 100.0)
    want_times = np.datetime64("1900-01-01", "ns") + (np.array(days) - 1) * np.timedelta64(1, "D") \
        + np.array(seconds) * np.timedelta64(1, "s")
    assert np.array_equal(ds["time"].values, want_times)
    for t in range(2):
        for v, name in enumerate(n for n in ds.data_vars if n != "crs"):
            c = codes[t][v].astype(np.float64)
            s = np.array(level_scales[t][v])[:, None, None]
            b = np.array(level_biases[t][v])[:, None, None]
            want = (c - b) / s
            want[codes[t][v] == 127] = np.nan
            got = ds[name].values[t]
            assert np.array_equal(np.isnan(got), np.isnan(want))
            np.testing.assert_allclose(got, want, rtol=1e-5, atol=1e-5)


# ---- laziness and parallel reading ---------------------------------------

def small_file(tmp_path, name="a.v5d", seed=0, start="2026-12-30T00"):
    ds = cf_dataset(nt=3, nz=4, seed=seed)
    ds["time"] = ds["time"] - ds["time"][0] + np.datetime64(start, "ns")
    path = tmp_path / name
    gridcube.to_v5d(ds, path, compress=4)
    return path, in_file_order(ds)


class CountingFile(gridcube._v5d.File):
    reads = []

    def read_steps(self, times, var, levels, out, *window):
        CountingFile.reads.extend((time, var, tuple(levels)) for time in times)
        return super().read_steps(times, var, levels, out, *window)


def test_reads_only_the_grids_asked_for(tmp_path, monkeypatch):
    path, want = small_file(tmp_path)
    monkeypatch.setattr(gridcube._v5d, "File", CountingFile)
    CountingFile.reads = []
    ds = xr.open_dataset(path, engine="v5d")
    assert CountingFile.reads == []                       # opening reads the header only
    got = ds["U"].isel(time=2, pressure=slice(1, 3), lat=5).values
    assert CountingFile.reads == [(2, 1, (1, 2))]
    assert np.array_equal(got, want["U"].isel(time=2, plev=slice(1, 3), lat=5).values, equal_nan=True)
    CountingFile.reads = []
    got = ds["T"].isel(time=[0, 2], pressure=[3, 0]).values
    assert sorted((t, v, tuple(sorted(k))) for t, v, k in CountingFile.reads) == [(0, 0, (0, 3)), (2, 0, (0, 3))]
    assert np.array_equal(got, want["T"].isel(time=[0, 2], plev=[3, 0]).values, equal_nan=True)


def test_open_reads_the_header_only(tmp_path):
    """A file cut inside its last grid opens; every other grid reads, the cut
    one raises the library's message."""
    path, want = small_file(tmp_path)
    with open(path, "r+b") as f:
        f.truncate(os.path.getsize(path) - 100)
    ds = xr.open_dataset(path, engine="v5d")
    assert np.array_equal(ds["T"].values, want["T"].values, equal_nan=True)
    assert np.array_equal(ds["U"].isel(time=slice(0, 2)).values, want["U"].isel(time=slice(0, 2)).values,
                          equal_nan=True)
    with pytest.raises(gridcube.V5dError, match=r"^Error in v5dReadCompressedGrid: read failed, bad file\?$"):
        ds["U"].isel(time=2).values


def test_dask_chunks_and_pickling(tmp_path):
    path, want = small_file(tmp_path)
    ds = xr.open_dataset(path, engine="v5d", chunks={"time": 1, "pressure": 3, "lat": 7})
    assert ds["T"].chunks[1] == (3, 1)
    assert np.array_equal(ds["T"].values, want["T"].values, equal_nan=True)
    lazy = xr.open_dataset(path, engine="v5d")
    again = pickle.loads(pickle.dumps(lazy))
    assert np.array_equal(again["U"].values, want["U"].values, equal_nan=True)


def test_open_mfdataset_on_a_two_worker_cluster(tmp_path):
    distributed = pytest.importorskip("distributed")
    a, want_a = small_file(tmp_path, "a.v5d", seed=1, start="2026-12-30T00")
    b, want_b = small_file(tmp_path, "b.v5d", seed=2, start="2026-12-31T00")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster):
        ds = xr.open_mfdataset([a, b], engine="v5d", parallel=True, combine="nested", concat_dim="time")
        got = ds["T"].mean(dim=("lat", "lon")).compute()
        full = ds["U"].compute()
    want = xr.concat([want_a, want_b], dim="time")
    np.testing.assert_allclose(got.values, want["T"].mean(dim=("lat", "lon")).values, rtol=1e-6)
    assert np.array_equal(full.values, want["U"].values, equal_nan=True)


# ---- messages ------------------------------------------------------------

def test_failures_raise_the_library_message_and_print_nothing(tmp_path, capfd):
    bad = tmp_path / "bad.v5d"
    bad.write_bytes(b"V5D\n\0\0\0\1" + b"\0" * 100)
    with pytest.raises(gridcube.V5dError, match=r"^Error: not a v5d file$"):
        gridcube.open_file(bad)
    with pytest.raises(FileNotFoundError):
        gridcube.open_file(tmp_path / "none.v5d")
    with pytest.raises(OSError):
        xr.open_dataset(bad, engine="v5d")
    path, _ = small_file(tmp_path)
    f = gridcube.open_file(path)
    with pytest.raises(IndexError, match=r"time step 3 outside 0\.\.2"):
        f.read_grid(3, 0)
    with pytest.raises(IndexError, match=r"variable -1 outside 0\.\.1"):
        f.read_compressed(0, -1)
    with pytest.raises(IndexError, match=r"level 4 outside 0\.\.3"):
        f.read_levels(0, 0, [4], np.empty((1, 36, 19), np.float32))
    f.close()
    with pytest.raises(ValueError, match="closed v5d file"):
        f.read_grid(0, 0)
    assert capfd.readouterr().out == ""


def test_reading_warnings_become_python_warnings(tmp_path, capfd):
    path, want = small_file(tmp_path)
    with open(path, "r+b") as f:
        f.seek(16)
        assert f.read(4) == b"4.3\0"
        f.seek(16)
        f.write(b"4.4\0")
    with pytest.warns(gridcube.V5dWarning,
                      match=r"^Warning: Trying to read a version 4\.4 file, you should upgrade the v5d library\.$"):
        ds = xr.open_dataset(path, engine="v5d")
    assert ds.attrs["v5d_file_version"] == "4.4"
    assert np.array_equal(ds["T"].values, want["T"].values, equal_nan=True)
    assert capfd.readouterr().out == ""


def test_guess_can_open_by_first_bytes(tmp_path, cf):
    path, _ = small_file(tmp_path, "no_extension")
    nc = tmp_path / "x.nc"
    cf.to_netcdf(nc)
    entry = gridcube.backend.V5dBackendEntrypoint()
    assert entry.guess_can_open(path) and entry.guess_can_open(str(path))
    assert not entry.guess_can_open(nc) and not entry.guess_can_open(tmp_path / "missing.v5d")
    assert xr.open_dataset(path).attrs["v5d_format"] == "v5d"


def test_projected_grids_keep_their_arguments_as_attributes(tmp_path):
    path = tmp_path / "lc.v5d"
    with gridcube.Writer(path, names=["P"], nr=4, nc=5, nl=1, times=np.array(["2026-01-01"], "datetime64[ns]"),
                         compress=4, projection=2, proj_args=[30, 60, -10, 20, 90, 25], vertical=0, vert_args=[0, 1]) as w:
        w.write(0, 0, np.arange(20, dtype=np.float32).reshape(4, 5))
    ds = xr.open_dataset(path, engine="v5d")
    assert ds["P"].dims == ("time", "level", "y", "x")
    assert ds.attrs["v5d_projection"] == 2 and ds.attrs["v5d_projection_column_increment"] == 25
    assert ds.attrs["v5d_projection_standard_latitude_2"] == 60
    assert np.array_equal(ds["P"].values[0, 0], np.arange(20).reshape(4, 5))
