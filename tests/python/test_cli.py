"""python3 -m gridcube convert and quicklook: results, exit statuses and
messages."""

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
    assert list(ds.data_vars) == ["U"] and ds.attrs["v5d_compression"] == 1


@pytest.mark.parametrize("args,status,message", [
    (["convert", "{v5d}", "{tmp}/out.foo"], 2, r"cannot tell the format of .*out\.foo from its name"),
    (["convert", "{v5d}", "{tmp}/out.nc", "--compress", "2"], 2, r"--compress applies to v5d output only"),
    (["convert", "{v5d}", "{tmp}/out.v5d", "--compress", "3"], 2, r"invalid choice: 3"),
    (["convert", "{tmp}/none.nc", "{tmp}/out.v5d"], 1, r"none\.nc: no such file"),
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
    assert not any((tmp_path / n).exists() for n in ("out.v5d", "out.nc", "out.png", "out.foo"))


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
