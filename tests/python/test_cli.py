"""python3 -m gridcube convert and quicklook: results, exit statuses and
messages."""

import os
import struct
import subprocess
import sys

import numpy as np
import pytest
import xarray as xr

import gridcube
from conftest import cf_dataset, in_file_order


def run(*args):
    return subprocess.run([sys.executable, "-m", "gridcube", *map(str, args)], capture_output=True, text=True)


def png_size(path):
    head = path.read_bytes()[:24]
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR"
    return struct.unpack(">II", head[16:24])


def test_v5d_to_netcdf_and_back_gives_the_same_file(tmp_path, cf):
    v5d, nc, again = tmp_path / "a.v5d", tmp_path / "a.nc", tmp_path / "b.v5d"
    gridcube.to_v5d(cf, v5d, compress=4)
    r = run("convert", v5d, nc)
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    back = xr.open_dataset(nc, engine="netcdf4")
    assert back.attrs["Conventions"] == "CF-1.8" and back["T"].attrs["units"] == "K"
    assert np.array_equal(back["T"].values, in_file_order(cf)["T"].values, equal_nan=True)
    r = run("convert", nc, again, "--compress", "4")
    assert (r.returncode, r.stderr) == (0, "")
    assert again.read_bytes() == v5d.read_bytes()


def test_netcdf_to_v5d_with_chosen_variables(tmp_path, cf):
    nc, v5d = tmp_path / "cf.nc", tmp_path / "u.v5d"
    cf.to_netcdf(nc)
    r = run("convert", nc, v5d, "--variables", "U", "--compress", "1")
    assert r.returncode == 0, r.stderr
    ds = xr.open_dataset(v5d, engine="v5d")
    assert list(ds.data_vars) == ["U", "crs"] and ds.attrs["v5d_compression"] == 1


@pytest.mark.parametrize("args,status,message", [
    (["convert", "{v5d}", "{tmp}/out.foo"], 2, r"cannot tell the format of .*out\.foo from its name"),
    (["convert", "{v5d}", "{tmp}/out.nc", "--compress", "2"], 2, r"--compress applies to v5d output only"),
    (["convert", "{v5d}", "{tmp}/out.v5d", "--compress", "3"], 2, r"invalid choice: 3"),
    (["convert", "{tmp}/none.nc", "{tmp}/out.v5d"], 1, r"none\.nc: no such file"),
    (["convert", "{v5d}", "{tmp}/out.pvd", "--fit"], 2, r"--fit applies to v5d and netCDF output, not to "),
    (["convert", "{v5d}", "{v5d}", "{tmp}/out.pvd"], 2, r"out\.pvd is written from one v5d file, not 2 inputs"),
    (["convert", "{v5d}", "{tmp}/no/out.nc"], 1, r"python3 -m gridcube: \S*/no/out\.nc: No such file or directory$"),
    (["convert", "{v5d}", "{tmp}/out.v5d", "--variables", "Q"], 1, r"no data variable 'Q'"),
    (["convert", "{v5d}", "{tmp}/out.nc", "--variables", "Q"], 1, r"no data variable .Q. in .*a\.v5d \(it has T, U\)"),
    (["convert", "{bad}", "{tmp}/out.nc"], 1, r"Error: not a v5d file"),
    (["quicklook", "{v5d}", "--var", "Q", "-o", "{tmp}/out.png"], 1, r"no variable 'Q'"),
    (["quicklook", "{v5d}", "--var", "T", "--level", "9", "-o", "{tmp}/out.png"], 1, r"level 9 outside 0\.\.3"),
    (["quicklook", "{v5d}", "--var", "T", "--size", "big", "-o", "{tmp}/out.png"], 2, r"--size takes WIDTHxHEIGHT"),
    (["frobnicate"], 2, r"invalid choice: 'frobnicate'"),
])
def test_errors(tmp_path, cf, args, status, message):
    v5d = tmp_path / "a.v5d"
    gridcube.to_v5d(cf, v5d)
    bad = tmp_path / "bad.v5d"
    bad.write_bytes(b"V5D\n\0\0\0\1")
    r = run(*[a.format(v5d=v5d, tmp=tmp_path, bad=bad) for a in args])
    assert r.returncode == status and r.stdout == ""
    last = r.stderr.splitlines()[-1]
    assert last.startswith("python3 -m gridcube") and __import__("re").search(message, last), r.stderr
    assert not any((tmp_path / n).exists() for n in ("out.v5d", "out.nc", "out.png", "out.foo", "out.pvd"))


def test_help_and_version():
    r = run("--version")
    assert (r.returncode, r.stdout.strip()) == (0, "python3 -m gridcube %s" % gridcube.__version__)
    r = run("convert", "--help")
    assert r.returncode == 0 and "--compress" in r.stdout


@pytest.mark.parametrize("size", [(640, 480), (300, 700)])
def test_quicklook_writes_a_png_of_the_asked_size(tmp_path, size):
    ds = cf_dataset(nt=2, nz=3)
    ds["T"][1, 0, 3:6, 4:9] = np.nan
    v5d, png = tmp_path / "a.v5d", tmp_path / "T.png"
    gridcube.to_v5d(ds, v5d)
    r = run("quicklook", v5d, "--var", "T", "--time", "1", "--level", "0", "-o", png, "--size", "%dx%d" % size)
    assert (r.returncode, r.stderr) == (0, "")
    assert png_size(png) == size


def test_quicklook_of_rows_and_columns(tmp_path):
    path, png = tmp_path / "g.v5d", tmp_path / "g.png"
    with gridcube.Writer(path, names=["P"], nr=4, nc=5, nl=1, times=np.array(["2026-01-01"], "datetime64[ns]"),
                         projection=0, proj_args=[0, 0, 1, 1], vertical=0, vert_args=[0, 1]) as w:
        w.write(0, 0, np.full((4, 5), np.nan))
    r = run("quicklook", path, "--var", "P", "-o", png)
    assert r.returncode == 0, r.stderr
    assert png_size(png) == (800, 600)


# ---- GRIB input -----------------------------------------------------------------

def write_grib(path, fields, edition=2, nj=5, ni=8, north=50.0, west=0.0, step=1.0):
    """A GRIB file from ecCodes' own samples: fields are (shortName,
    typeOfLevel, level, yyyymmdd, hhmm, values or None); the default values
    are row * 100 + column + level / 1000, rows north first."""
    eccodes = pytest.importorskip("eccodes")
    sample = "/usr/share/eccodes/samples/regular_ll_pl_grib%d.tmpl" % edition
    with open(path, "wb") as out:
        for short, level_type, level, date, time, values in fields:
            with open(sample, "rb") as f:
                h = eccodes.codes_grib_new_from_file(f)
            for key, value in (("Ni", ni), ("Nj", nj), ("latitudeOfFirstGridPointInDegrees", north),
                               ("longitudeOfFirstGridPointInDegrees", west),
                               ("latitudeOfLastGridPointInDegrees", north - (nj - 1) * step),
                               ("longitudeOfLastGridPointInDegrees", west + (ni - 1) * step),
                               ("iDirectionIncrementInDegrees", step), ("jDirectionIncrementInDegrees", step),
                               ("typeOfLevel", level_type), ("level", level), ("shortName", short),
                               ("dataDate", date), ("dataTime", time)):
                setter = {float: eccodes.codes_set_double, int: eccodes.codes_set_long,
                          str: eccodes.codes_set_string}[type(value)]
                setter(h, key, value)
            if values is None:
                rows, cols = np.mgrid[0:nj, 0:ni]
                values = rows * 100.0 + cols + level / 1000.0
            eccodes.codes_set_values(h, np.asarray(values, dtype=np.float64).ravel())
            eccodes.codes_write(h, out)
            eccodes.codes_release(h)


def isobaric(short, date, time=0, levels=(1000, 850, 500)):
    return [(short, "isobaricInhPa", lev, date, time, None) for lev in levels]


@pytest.mark.parametrize("edition", [1, 2])
def test_grib_to_v5d(tmp_path, edition):
    grib, v5d = tmp_path / "an.grib", tmp_path / "an.v5d"
    write_grib(grib, isobaric("t", 20260101) + isobaric("u", 20260101) + isobaric("t", 20260102, 1200)
               + isobaric("u", 20260102, 1200), edition=edition)
    r = run("convert", grib, v5d)
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["an.grib", "an.v5d"]   # no index files left
    ds = xr.open_dataset(v5d, engine="v5d")
    assert list(ds.data_vars) == ["t", "u", "crs"]
    assert [str(t)[:16] for t in ds.time.values] == ["2026-01-01T00:00", "2026-01-02T12:00"]
    assert np.allclose(ds.pressure, [1000, 850, 500])
    assert np.allclose(ds.lat, [50, 49, 48, 47, 46]) and np.allclose(ds.lon, np.arange(8))
    # the value at (row, column, level) tells where it was: rows north first
    assert np.allclose(ds["t"].values[1, 2, 3, 4], 304.5, atol=0.01)


def test_grib_forecast_steps_at_their_valid_times(tmp_path):
    eccodes = pytest.importorskip("eccodes")
    grib, v5d, nc = tmp_path / "fc.grib", tmp_path / "fc.v5d", tmp_path / "fc.nc"
    with open(grib, "wb") as out:
        for step in (0, 6, 12):
            for level in (850, 500):
                with open("/usr/share/eccodes/samples/regular_ll_pl_grib2.tmpl", "rb") as f:
                    h = eccodes.codes_grib_new_from_file(f)
                for key, value in (("dataDate", 20261231), ("dataTime", 1200), ("step", step), ("level", level)):
                    eccodes.codes_set_long(h, key, value)
                eccodes.codes_write(h, out)
                eccodes.codes_release(h)
    for out in (v5d, nc):
        r = run("convert", grib, out)
        assert (r.returncode, r.stderr) == (0, ""), r.stderr
        back = xr.open_dataset(out)
        assert [str(t)[:13] for t in back.time.values] == ["2026-12-31T12", "2026-12-31T18", "2027-01-01T00"]


def test_grib_filters_and_several_kinds_of_levels(tmp_path):
    clash, two, out = tmp_path / "clash.grib", tmp_path / "two.grib", tmp_path / "out.v5d"
    write_grib(clash, isobaric("t", 20260101) + [("t", "hybrid", k, 20260101, 0, None) for k in (1, 2)])
    write_grib(two, isobaric("t", 20260101) + [("q", "hybrid", k, 20260101, 0, None) for k in (1, 2)]
               + [("sp", "surface", 0, 20260101, 0, None)])
    for grib in (clash, two):
        r = run("convert", grib, out)
        assert r.returncode == 1 and r.stdout == "" and len(r.stderr.splitlines()) == 1, r.stderr
        assert "--filter typeOfLevel=isobaricInhPa" in r.stderr and "--filter typeOfLevel=hybrid" in r.stderr
        assert not out.exists()
    r = run("convert", "--filter", "typeOfLevel=hybrid", clash, out)
    assert r.returncode == 0, r.stderr
    ds = xr.open_dataset(out, engine="v5d")
    assert list(ds.data_vars) == ["t", "crs"] and ds["t"].shape == (1, 2, 5, 8)
    # single-level fields keep their place beside the levels of the others
    r = run("convert", two, out, "--variables", "t,sp")
    assert r.returncode == 0, r.stderr
    ds = xr.open_dataset(out, engine="v5d")
    assert list(ds.data_vars) == ["t", "sp", "crs"] and ds.attrs["v5d_vertical_system"] == 3
    r = run("convert", clash, out, "--filter", "typeOfLevel=surface")
    assert r.returncode == 1 and "no GRIB fields match --filter typeOfLevel=surface" in r.stderr
    r = run("convert", clash, out, "--filter", "typeOfLevel")
    assert r.returncode == 1 and "--filter takes KEY=VALUE" in r.stderr
    r = run("convert", tmp_path / "none.grib", out)
    assert r.returncode == 1 and r.stderr.strip().endswith("none.grib: no such file")


def test_several_inputs_join_along_time_in_time_order(tmp_path, cf):
    days = (20260103, 20260101, 20260102)
    for d in days:
        write_grib(tmp_path / ("f%d.grib" % d), isobaric("t", d, levels=(850, 500)))
    out = tmp_path / "all.v5d"
    r = run("convert", str(tmp_path / "f*.grib"), out)    # a glob the shell left alone
    assert r.returncode == 0, r.stderr
    ds = xr.open_dataset(out, engine="v5d")
    assert [str(t)[:10] for t in ds.time.values] == ["2026-01-01", "2026-01-02", "2026-01-03"]
    # netCDF files, given in reverse order, and the same joined along time
    for i in range(3):
        cf.isel(time=[i]).to_netcdf(tmp_path / ("part%d.nc" % i))
    out = tmp_path / "nc.v5d"
    r = run("convert", *(tmp_path / ("part%d.nc" % i) for i in (2, 0, 1)), out, "--compress", "4")
    assert r.returncode == 0, r.stderr
    assert np.array_equal(xr.open_dataset(out, engine="v5d")["T"].values, in_file_order(cf)["T"].values,
                          equal_nan=True)
    r = run("convert", tmp_path / "part0.nc", tmp_path / "part0.nc", out)
    assert r.returncode == 1 and "the inputs hold time 2026-12-30T00:00:00 twice" in r.stderr
    r = run("convert", tmp_path / "part0.nc", tmp_path / "f20260101.grib", out)
    assert r.returncode == 1 and "files of different kinds" in r.stderr


# ---- selections -----------------------------------------------------------------

def big_grid(nlat=801, nlon=1201):
    """A 0.25-degree field whose value gives its latitude and longitude."""
    lat = 80 - np.arange(nlat) * 0.2
    lon = -100 + np.arange(nlon) * 0.25
    field = (lat[:, None] * 1000 + lon[None, :]).astype(np.float32)
    return xr.Dataset({"z": (("lat", "lon"), field, {"units": "m"})},
                      coords={"lat": ("lat", lat, {"units": "degrees_north"}),
                              "lon": ("lon", lon, {"units": "degrees_east"}),
                              "time": ((), np.datetime64("2026-06-01T00", "ns"))})


def test_fit_and_stride(tmp_path):
    nc, out = tmp_path / "big.nc", tmp_path / "out.v5d"
    ds = big_grid()
    ds.to_netcdf(nc)
    r = run("convert", nc, out)
    assert r.returncode == 1 and "400" in r.stderr and not out.exists()
    r = run("convert", nc, out, "--fit", "--compress", "4")
    assert r.returncode == 0 and r.stderr == "python3 -m gridcube: --fit: every 4th row and column, " \
                                             "201 x 301 points of 801 x 1201\n", r.stderr
    back = xr.open_dataset(out, engine="v5d")
    assert back["z"].shape == (1, 1, 201, 301)
    assert np.array_equal(back["z"].values[0, 0], ds["z"].values[::4, ::4])
    # the format keeps the projection arguments as float32
    assert np.allclose(back.lat.values, ds.lat.values[::4], atol=1e-4)
    assert np.allclose(back.lon.values, ds.lon.values[::4], atol=1e-4)
    r = run("convert", nc, out, "--stride", "5")
    assert r.returncode == 0 and r.stderr == ""
    assert xr.open_dataset(out, engine="v5d")["z"].shape == (1, 1, 161, 241)
    r = run("convert", nc, out, "--stride", "2", "--fit")
    assert r.returncode == 2 and "give one of them" in r.stderr


def test_tolerance_reaches_to_v5d(tmp_path):
    lat = np.linspace(-80, 80, 33)
    lat = lat + 0.012 * (lat[1] - lat[0]) * np.sin(np.arange(33))     # as a Gaussian grid lies
    ds = xr.Dataset({"z": (("lat", "lon"), np.ones((33, 20), np.float32))},
                    coords={"lat": ("lat", lat, {"units": "degrees_north"}),
                            "lon": ("lon", np.arange(20) * 5.0, {"units": "degrees_east"})})
    nc, out = tmp_path / "g.nc", tmp_path / "g.v5d"
    ds.to_netcdf(nc)
    r = run("convert", nc, out)
    assert r.returncode == 1 and "--tolerance" in r.stderr and not out.exists()
    r = run("convert", nc, out, "--tolerance", "0.02")
    assert (r.returncode, r.stderr) == (0, "") and out.exists()
    r = run("convert", nc, tmp_path / "g2.nc", "--tolerance", "0.02")
    assert r.returncode == 2 and "--tolerance applies to v5d output only" in r.stderr


@pytest.mark.parametrize("region,rows,cols", [
    ("40:50,0:10", (40, 50), (0, 10)),          # on grid points: nothing more
    ("40.1:49.9,0.1:9.9", (40, 50), (0, 10)),   # inside cells: the cells around
    ("-90:90,-180:180", (-80, 80), (-100, 200)),  # more than the grid: all of it
])
def test_region_of_a_latitude_longitude_grid(tmp_path, region, rows, cols):
    nc, out = tmp_path / "big.nc", tmp_path / "out.nc"
    big_grid().to_netcdf(nc)
    r = run("convert", nc, out, "--region", region)
    assert r.returncode == 0, r.stderr
    back = xr.open_dataset(out)
    assert np.isclose(back.lat.min(), rows[0]) and np.isclose(back.lat.max(), rows[1])
    assert np.isclose(back.lon.min(), cols[0]) and np.isclose(back.lon.max(), cols[1])


def test_region_of_a_curvilinear_grid_and_across_the_date_line(tmp_path):
    ny, nx = 60, 80
    j, i = np.mgrid[0:ny, 0:nx].astype(np.float64)
    lat = 30 + 0.5 * j + 0.1 * i           # a turned grid, 2-D coordinates only
    lon = 160 + 0.5 * i - 0.1 * j
    lon = np.where(lon > 180, lon - 360, lon)
    ds = xr.Dataset({"v": (("y", "x"), (j * 1000 + i).astype(np.float32))},
                    coords={"lat": (("y", "x"), lat, {"units": "degrees_north"}),
                            "lon": (("y", "x"), lon, {"units": "degrees_east"})})
    nc, out = tmp_path / "c.nc", tmp_path / "out.nc"
    ds.to_netcdf(nc)
    south, north, west, east = 40.0, 45.0, 175.0, -172.0
    r = run("convert", nc, out, "--region", "%g:%g,%g:%g" % (south, north, west, east))
    assert r.returncode == 0, r.stderr
    back = xr.open_dataset(out)["v"].values
    j_kept, i_kept = (back // 1000).astype(int), (back % 1000).astype(int)
    east_of = np.mod(lon - west, 360)
    inside = (lat >= south) & (lat <= north) & (east_of <= np.mod(east - west, 360))
    assert inside.any()
    # every point in the region is kept, and the block reaches at most one
    # point beyond those points on each side
    jj, ii = np.nonzero(inside)
    assert j_kept.min() <= jj.min() and j_kept.max() >= jj.max()
    assert i_kept.min() <= ii.min() and i_kept.max() >= ii.max()
    assert j_kept.min() >= jj.min() - 1 and j_kept.max() <= jj.max() + 1
    assert i_kept.min() >= ii.min() - 1 and i_kept.max() <= ii.max() + 1
    r = run("convert", nc, out, "--region", "-40:-30,0:10")
    assert r.returncode == 1 and "lies outside the grid" in r.stderr


def test_levels_and_times_by_index(tmp_path, cf):
    nc, out = tmp_path / "cf.nc", tmp_path / "out.v5d"
    cf.to_netcdf(nc)
    r = run("convert", nc, out, "--levels", "1:3", "--times", "0,2", "--compress", "4")
    assert r.returncode == 0, r.stderr
    back = xr.open_dataset(out, engine="v5d")
    want = in_file_order(cf.isel(plev=slice(1, 3), time=[0, 2]))
    assert np.array_equal(back["T"].values, want["T"].values, equal_nan=True)
    for option, value, message in (("--levels", "7", "index 7 outside 0..3"),
                                   ("--times", "5:9", "selects none of the 3 steps"),
                                   ("--levels", "a:b", "--levels takes indices from 0")):
        r = run("convert", nc, out, option, value)
        assert r.returncode == 1 and message in r.stderr, r.stderr


# ---- netCDF out -------------------------------------------------------------------

def tool(*args):
    """Another program, outside the sanitizer runtime that the tests of an
    instrumented build preload (nccopy hangs under it)."""
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    return subprocess.run(list(map(str, args)), capture_output=True, text=True, env=env, timeout=300)


def needs(program):
    import shutil
    if shutil.which(program) is None:
        pytest.skip("%s is not installed" % program)


CHECK_XARRAY = r"""
import sys, warnings
warnings.simplefilter("error")
import xarray as xr
ds = xr.open_dataset(sys.argv[1])
print(sorted(ds.data_vars), str(ds.time.dtype))
"""


@pytest.mark.parametrize("fmt", ["NETCDF4", "NETCDF4_CLASSIC", "NETCDF3_64BIT"])
def test_netcdf_out_is_clean_for_cdo_nccopy_and_xarray(tmp_path, cf, fmt):
    for program in ("cdo", "ncdump", "nccopy"):
        needs(program)
    v5d, grib = tmp_path / "a.v5d", tmp_path / "a.grib"
    gridcube.to_v5d(cf, v5d, compress=4)
    write_grib(grib, isobaric("t", 20260101) + [("sp", "surface", 0, 20260101, 0, None),
                                                ("2t", "heightAboveGround", 2, 20260101, 0, None)])
    for source in (v5d, grib):
        nc = tmp_path / ("%s.nc" % source.suffix[1:])
        r = run("convert", source, nc, "--format", fmt)
        assert (r.returncode, r.stderr) == (0, ""), r.stderr
        header = tool("ncdump", "-h", nc).stdout
        assert "file format" not in header
        kind = tool("ncdump", "-k", nc).stdout.strip()
        assert kind == {"NETCDF4": "netCDF-4", "NETCDF4_CLASSIC": "netCDF-4 classic model",
                        "NETCDF3_64BIT": "64-bit offset"}[fmt]
        r = tool("cdo", "-s", "sinfo", nc)
        assert (r.returncode, r.stderr) == (0, ""), r.stderr
        for k in ("classic", "nc7"):
            r = tool("nccopy", "-k", k, nc, tmp_path / ("copy-%s.nc" % k))
            assert (r.returncode, r.stderr) == (0, ""), r.stderr
        r = subprocess.run([sys.executable, "-c", CHECK_XARRAY, str(nc)], capture_output=True, text=True)
        assert r.returncode == 0 and r.stderr == "" and "datetime64[ns]" in r.stdout, r.stderr
        # no fill value on coordinates, times as int32 or double with units
        back = xr.open_dataset(nc, decode_times=False)
        for name, c in back.coords.items():
            assert "_FillValue" not in c.encoding, name
        assert back.time.encoding["dtype"] in (np.int32, np.float64) and " since " in back.time.attrs["units"]
    back = xr.open_dataset(tmp_path / "v5d.nc")
    assert back.attrs["Conventions"] == "CF-1.8"
    assert np.array_equal(back["T"].values, in_file_order(cf)["T"].values, equal_nan=True)
    assert back.time.values.tolist() == cf.time.values.tolist()


def test_netcdf_out_text_beyond_ascii_stays_characters(tmp_path, cf):
    needs("nccopy")
    source, nc = tmp_path / "in.nc", tmp_path / "out.nc"
    cf["T"].attrs.update(units="°C", long_name="Température de l'air")
    cf.attrs["title"] = "Données d'essai"
    cf.to_netcdf(source)
    r = run("convert", source, nc)
    assert (r.returncode, r.stderr) == (0, ""), r.stderr
    assert "string" not in tool("ncdump", "-h", nc).stdout
    for k in ("classic", "nc7"):
        r = tool("nccopy", "-k", k, nc, tmp_path / ("copy-%s.nc" % k))
        assert (r.returncode, r.stderr) == (0, ""), r.stderr
    back = xr.open_dataset(tmp_path / "copy-classic.nc")
    assert back["T"].attrs["units"] == "°C" and back["T"].attrs["long_name"] == "Température de l'air"
    assert back.attrs["title"] == "Données d'essai"


def test_netcdf_out_and_back_keeps_the_heights(tmp_path, cf):
    v5d, nc, again = tmp_path / "a.v5d", tmp_path / "a.nc", tmp_path / "b.v5d"
    gridcube.to_v5d(cf, v5d, compress=4)
    assert run("convert", v5d, nc, "--format", "NETCDF3_64BIT").returncode == 0
    assert "height" in xr.open_dataset(nc).data_vars       # its own variable, for cdo
    assert run("convert", nc, again, "--compress", "4").returncode == 0
    assert again.read_bytes() == v5d.read_bytes()


# ---- times -------------------------------------------------------------------------

def undated(path, units, calendar=None, nt=3):
    attrs = {"units": units}
    if calendar:
        attrs["calendar"] = calendar
    ds = xr.Dataset({"sst": (("time", "lat", "lon"), np.arange(nt * 6, dtype=np.float32).reshape(nt, 2, 3),
                             {"units": "degC"})},
                    coords={"time": ("time", np.arange(nt) + 0.5, attrs),
                            "lat": ("lat", [10.0, 20.0], {"units": "degrees_north"}),
                            "lon": ("lon", [0.0, 5.0, 10.0], {"units": "degrees_east"})})
    ds.to_netcdf(path)


@pytest.mark.parametrize("units,calendar,option,times", [
    ("months since 0000-01-01", "360_day", "2000-01-15", ["2000-01-15", "2000-02-15", "2000-03-15"]),
    ("months since 0000-01-01", None, "2000-01-31,1M", ["2000-01-31", "2000-02-29", "2000-03-31"]),
    ("days since 0000-01-01", None, "2026-12-31T18,6h", ["2026-12-31T18", "2027-01-01T00", "2027-01-01T06"]),
    ("hours since 1990-01-01", "noleap", "1990-03-01,1D", ["1990-03-01", "1990-03-02", "1990-03-03"]),
    ("years since 1850-01-01", None, "1900-07-01,10Y", ["1900-07-01", "1910-07-01", "1920-07-01"]),
])
def test_times_stamp_the_steps(tmp_path, units, calendar, option, times):
    nc, out = tmp_path / "clim.nc", tmp_path / "out.v5d"
    undated(nc, units, calendar)
    r = run("convert", nc, out)
    assert r.returncode == 1 and len(r.stderr.splitlines()) == 1 and "--times START[,STEP]" in r.stderr, r.stderr
    assert "Traceback" not in r.stderr and not out.exists()
    r = run("convert", nc, out, "--times", option, "--compress", "4")
    assert (r.returncode, r.stderr) == (0, ""), r.stderr
    back = xr.open_dataset(out, engine="v5d")
    assert [str(t)[:len(w)] for t, w in zip(back.time.values, times)] == times
    assert np.array_equal(back["sst"].values[:, 0, 0], [[3, 4, 5], [9, 10, 11], [15, 16, 17]])


def test_times_stamps_with_an_index_selection_and_into_netcdf(tmp_path, cf):
    v5d, nc = tmp_path / "a.v5d", tmp_path / "a.nc"
    gridcube.to_v5d(cf, v5d)
    r = run("convert", v5d, nc, "--times", "1:", "--times", "1999-12-01,1M")
    assert (r.returncode, r.stderr) == (0, ""), r.stderr
    assert [str(t)[:10] for t in xr.open_dataset(nc).time.values] == ["2000-01-01", "2000-02-01"]


@pytest.mark.parametrize("option,message", [
    ("2026-13-01", "no date of the calendar"),
    ("2026-01-01,6m", "ambiguous: write 6min for minutes or 6M for months"),
    ("2026-01-01,fortnight", "cannot read the step 'fortnight'"),
    ("2026-01-01,0h", "cannot read the step '0h'"),
])
def test_times_errors(tmp_path, cf, option, message):
    v5d = tmp_path / "a.v5d"
    gridcube.to_v5d(cf, v5d)
    r = run("convert", v5d, tmp_path / "b.v5d", "--times", option)
    assert r.returncode == 1 and message in r.stderr and r.stderr.startswith("python3 -m gridcube: --times")


def test_several_steps_need_a_step(tmp_path):
    nc = tmp_path / "odd.nc"
    undated(nc, "days since 0000-01-01")
    ds = xr.open_dataset(nc, decode_times=False)
    ds = ds.assign_coords(time=("time", [0.0, 1.0, 5.0], ds.time.attrs))
    ds.to_netcdf(tmp_path / "uneven.nc")
    r = run("convert", tmp_path / "uneven.nc", tmp_path / "out.v5d", "--times", "2000-01-01")
    assert r.returncode == 1 and "give their step too" in r.stderr


# ---- what each command imports -------------------------------------------------------

def imported(*args):
    r = subprocess.run([sys.executable, "-X", "importtime", *map(str, args)], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return {line.split("|")[-1].strip() for line in r.stderr.splitlines() if line.startswith("import time:")}


def test_each_command_imports_what_it_needs(tmp_path, cf):
    v5d, nc = tmp_path / "a.v5d", tmp_path / "a.nc"
    gridcube.to_v5d(cf, v5d)
    cf.to_netcdf(nc)
    base = imported("-c", "import xarray")
    for args, wanted in ((["convert", nc, tmp_path / "b.v5d"], set()),
                         (["convert", v5d, tmp_path / "b.nc"], {"netCDF4"}),
                         (["--version"], set())):
        extra = imported("-m", "gridcube", *args) - base
        for unwanted in ("distributed", "dask", "matplotlib", "cfgrib", "eccodes"):
            assert not {m for m in extra if m.split(".")[0] == unwanted}, (args, unwanted)
        assert wanted <= {m.split(".")[0] for m in extra | base}
    look = imported("-m", "gridcube", "quicklook", v5d, "--var", "T", "-o", tmp_path / "T.png")
    assert "matplotlib.pyplot" in look and not {m for m in look - base if m.startswith(("dask", "distributed"))}


@pytest.mark.parametrize("projection,args", [
    (2, [30, 60, -50, 20, 95, 40]), (3, [90, 100, 15, 20, 100]), (4, [10, -15, 0.5, 0.5, 50, -10, 0]),
    (5, [40, 90, 25, 25])])
def test_netcdf_out_of_projected_grids_keeps_their_place(tmp_path, projection, args):
    for program in ("cdo", "nccopy"):
        needs(program)
    v5d, nc = tmp_path / "p.v5d", tmp_path / "p.nc"
    rng = np.random.default_rng(projection)
    with gridcube.Writer(v5d, names=["T"], nr=30, nc=40, nl=2, compress=4, projection=projection,
                         proj_args=args, vertical=1, vert_args=[0, 1],
                         times=np.array(["2026-01-01", "2026-01-02"], "datetime64[ns]")) as w:
        for t in range(2):
            w.write(t, 0, rng.random((2, 30, 40), dtype=np.float32))
    r = run("convert", v5d, nc, "--format", "NETCDF4_CLASSIC")
    assert (r.returncode, r.stderr) == (0, ""), r.stderr
    r = tool("cdo", "-s", "sinfo", nc)
    assert (r.returncode, r.stderr) == (0, "") and "curvilinear" in r.stdout, r.stdout + r.stderr
    assert tool("nccopy", "-k", "classic", nc, tmp_path / "c.nc").returncode == 0
    source, back = xr.open_dataset(v5d, engine="v5d"), xr.open_dataset(nc)
    assert back["T"].attrs["grid_mapping"] == "crs"
    assert back["crs"].attrs.keys() == source["crs"].attrs.keys()
    assert all(np.array_equal(back["crs"].attrs[k], v) for k, v in source["crs"].attrs.items())
    for name in ("lat", "lon"):
        assert np.array_equal(back[name].values, source[name].values) and "_FillValue" not in back[name].encoding
    assert np.array_equal(back["T"].values, source["T"].values)


# ---- quicklook pictures ----------------------------------------------------------------

def picture(tmp_path, ds, var, **kw):
    """(RGB pixels of the map area, not the background) of quicklook's PNG."""
    pytest.importorskip("matplotlib")
    from matplotlib.image import imread
    from gridcube.quicklook import quicklook
    png = tmp_path / ("%s.png" % var)
    left, top, right, bottom = quicklook(ds, var, png, size=(640, 480), **kw)
    rgb = imread(png)[top + 2:bottom - 2, left + 2:right - 2, :3].astype(np.float64)
    assert rgb.shape[0] > 50 and rgb.shape[1] > 50
    return rgb


def bands(rgb, axis):
    """Mean colour of the first and the last third along axis (0: top and
    bottom, 1: left and right), background white left out."""
    n = rgb.shape[axis]
    out = []
    for part in (slice(0, n // 3), slice(n - n // 3, n)):
        piece = rgb[part] if axis == 0 else rgb[:, part]
        pixels = piece.reshape(-1, 3)
        pixels = pixels[pixels.min(axis=1) < 0.97]
        assert len(pixels) > 100
        out.append(pixels.mean(axis=0))
    return out


def brightness(colour):
    return float(colour @ [0.299, 0.587, 0.114])


def lat_lon_grid(lat_name, lon_name, lat, lon, attrs=True):
    la, lo = np.meshgrid(lat, lon, indexing="ij")
    coords = {lat_name: (lat_name, lat, {"units": "degrees_north", "axis": "Y"} if attrs else {}),
              lon_name: (lon_name, lon, {"units": "degrees_east", "axis": "X"} if attrs else {})}
    lo = np.rad2deg(np.unwrap(np.deg2rad(lo), axis=1))   # no jump of 360
    return xr.Dataset({"north": ((lat_name, lon_name), (la + 100).astype(np.float32), {"units": "K"}),
                       "east": ((lat_name, lon_name), (lo + 1000).astype(np.float32), {"units": "K"}),
                       "both": ((lat_name, lon_name), (la - la.mean()).astype(np.float32), {"units": "m/s"})},
                      coords=coords)


def projected(projection, args):
    """A v5d file's grid read back with its 2-D latitude and longitude: the
    fields are the latitude and the longitude themselves."""
    import tempfile
    path = tempfile.mktemp(suffix=".v5d")
    with gridcube.Writer(path, names=["T"], nr=30, nc=40, nl=1, compress=4, projection=projection,
                         proj_args=args, vertical=1, vert_args=[0, 1],
                         times=np.array(["2026-01-01"], "datetime64[ns]")) as w:
        w.write(0, 0, np.zeros((30, 40), np.float32))
    ds = xr.open_dataset(path, engine="v5d").load()
    os.remove(path)
    lat, lon = ds["lat"].values, ds["lon"].values
    ds["north"] = (ds["lat"].dims, (lat + 100).astype(np.float32), {"units": "K"})
    ds["east"] = (ds["lat"].dims, (np.rad2deg(np.unwrap(np.deg2rad(lon), axis=1)) + 1000).astype(np.float32),
                  {"units": "K"})
    ds["both"] = (ds["lat"].dims, (lat - lat.mean()).astype(np.float32), {"units": "m/s"})
    for name in ("north", "east", "both"):
        ds[name] = ds[name].assign_coords(lat=ds["lat"], lon=ds["lon"])
    return ds


GRIDS = {
    "lat/lon ascending": lambda: lat_lon_grid("lat", "lon", np.linspace(-60, 60, 25), np.arange(0, 360, 10.0)),
    "latitude/longitude descending (ERA5)": lambda: lat_lon_grid("latitude", "longitude", np.linspace(70, 20, 21),
                                                                  np.linspace(-30, 40, 29)),
    "Ferret axis names": lambda: lat_lon_grid("YAX", "XAX", np.linspace(-80, 80, 17), np.linspace(20, 380, 37)),
    "longitudes west first descending": lambda: lat_lon_grid("lat", "lon", np.linspace(10, 50, 9),
                                                             np.linspace(40, -40, 17), attrs=False),
    "Lambert conformal": lambda: projected(2, [30, 60, -50, 20, 95, 40]),
    "stereographic": lambda: projected(3, [60, 10, 15, 20, 80]),
    "rotated": lambda: projected(4, [10, -15, 0.5, 0.5, 50, -10, 20]),
    "Mercator": lambda: projected(5, [40, 90, 25, 25]),
}


@pytest.mark.parametrize("grid", list(GRIDS))
def test_quicklook_north_up_east_right(tmp_path, grid):
    ds = GRIDS[grid]()
    top, bottom = bands(picture(tmp_path, ds, "north"), 0)
    assert brightness(top) > brightness(bottom) + 0.2      # viridis: larger is brighter
    left, right = bands(picture(tmp_path, ds, "east"), 1)
    assert brightness(right) > brightness(left) + 0.2
    top, bottom = bands(picture(tmp_path, ds, "both"), 0)   # diverging: red above zero, blue below
    assert top[0] > top[2] + 0.2 and bottom[2] > bottom[0] + 0.2


def test_quicklook_of_rows_and_columns_puts_row_0_at_the_top(tmp_path):
    rows = np.repeat(np.arange(20.0, 0, -1)[:, None], 30, axis=1)   # row 0 the largest
    ds = xr.Dataset({"v": (("row", "col"), rows.astype(np.float32))})
    top, bottom = bands(picture(tmp_path, ds, "v"), 0)
    assert brightness(top) > brightness(bottom) + 0.2


def test_quicklook_missing_points_apart_and_equal_degrees(tmp_path):
    ds = lat_lon_grid("lat", "lon", np.linspace(0, 20, 21), np.linspace(0, 80, 81))
    ds["north"][5:15, 10:70] = np.nan
    rgb = picture(tmp_path, ds, "north")
    magenta = (rgb[..., 0] > 0.9) & (rgb[..., 1] < 0.1) & (rgb[..., 2] > 0.9)
    assert magenta.mean() > 0.2
    # 81 degrees wide, 21 high: the map area keeps that shape
    height, width = rgb.shape[:2]
    assert abs(width / height - 81 / 21) < 0.15 * 81 / 21


# ---- files that are not what they say ------------------------------------------------

@pytest.mark.parametrize("content,message", [
    (bytes.fromhex("5635440A00000000") + bytes(1_000_000), r"junk\.v5d: Unknown tag.*\(and \d+ more lines\)$"),
    (bytes.fromhex("5635440A00000000") + bytes(10), r"junk\.v5d: .*premature EOF"),
    (b"GRIB" + bytes(200), r"junk\.v5d: no GRIB message that can be read"),
    (b"plain text\n", r"junk\.v5d"),
], ids=["junk header", "short header", "corrupted GRIB", "text"])
@pytest.mark.parametrize("command", ["convert", "quicklook"])
def test_bad_files_give_one_line(tmp_path, content, message, command):
    bad = tmp_path / "junk.v5d"
    bad.write_bytes(content)
    args = [bad, tmp_path / "out.nc"] if command == "convert" else [bad, "--var", "T", "-o", tmp_path / "o.png"]
    r = run(command, *args)
    *warned, last = r.stderr.splitlines()
    assert r.returncode == 1 and r.stdout == "" and len(warned) <= 1, r.stderr[:2000]
    assert all(w.startswith("python3 -m gridcube: warning: ") for w in warned)
    assert last.startswith("python3 -m gridcube: ") and len(last) < 800
    assert __import__("re").search(message, last), r.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["junk.v5d"]


def test_region_across_the_first_column_of_a_global_grid(tmp_path):
    lat = np.linspace(-90, 90, 37)
    lon = np.arange(72) * 5.0                               # 0 to 355 east
    field = (lat[:, None] * 0 + lon[None, :]).astype(np.float32)
    ds = xr.Dataset({"v": (("lat", "lon"), field, {"units": "1"})},
                    coords={"lat": ("lat", lat, {"units": "degrees_north"}),
                            "lon": ("lon", lon, {"units": "degrees_east"}),
                            "time": ((), np.datetime64("2026-01-01", "ns"))})
    nc, out = tmp_path / "g.nc", tmp_path / "out.v5d"
    ds.to_netcdf(nc)
    r = run("convert", nc, out, "--region", "40:50,-12:12", "--compress", "4")
    assert (r.returncode, r.stderr) == (0, ""), r.stderr
    back = xr.open_dataset(out, engine="v5d")
    # the columns from 345 east across 0 to 15 east, in order, and nothing more
    assert np.allclose(np.mod(back.lon.values, 360), [345, 350, 355, 0, 5, 10, 15])
    assert np.array_equal(back["v"].values[0, 0, 0], [345, 350, 355, 0, 5, 10, 15])
    assert np.allclose(back.lat.values, [50, 45, 40])
