"""The pip route: pip wheel builds the extension with the library inside it
from the source tree, offline and without build isolation; the wheel
installs into a fresh virtual environment that sees the system's packages,
where the backend, the metadata and the command line work.  A missing
optional package is one line that names it."""

import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

import gridcube

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

CHECK = r"""
import os, sys, numpy as np, xarray as xr, gridcube
from importlib.metadata import entry_points, metadata, version
venv, path = sys.argv[1], sys.argv[2]
assert gridcube.__file__.startswith(venv), gridcube.__file__
assert gridcube._v5d.__file__.startswith(venv), gridcube._v5d.__file__
assert version("gridcube") == gridcube.__version__ != "@PROJECT_VERSION@"
need = metadata("gridcube").get_all("Requires-Dist")
assert {"numpy", "xarray"} <= set(need), need
for extra in ("netCDF4", "dask", "matplotlib", "cfgrib"):
    assert any(r.startswith(extra + " ") or r.startswith(extra + ";") for r in need), (extra, need)
points = [e for e in entry_points(group="xarray.backends") if e.name == "v5d"]
assert points and points[0].value == "gridcube.backend:V5dBackendEntrypoint", points
here = os.path.dirname(gridcube.__file__)
assert os.path.exists(os.path.join(here, "_v5d.pyi")) and os.path.exists(os.path.join(here, "py.typed"))
ds = xr.Dataset({"A": (("lat", "lon"), np.arange(6, dtype=np.float32).reshape(2, 3), {"units": "K"})},
                coords={"lat": ("lat", [10.0, 11.0], {"units": "degrees_north"}),
                        "lon": ("lon", [0.0, 1.0, 2.0], {"units": "degrees_east"})})
gridcube.to_v5d(ds, path, compress=4)
back = xr.open_dataset(path)
assert float(back["A"].values[0, 0, 0, 2]) == 5.0, back["A"].values
print("installed wheel works")
"""


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_PRELOAD", "ASAN_OPTIONS")}
    env.update(extra)
    return env


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    import importlib.util
    if any(importlib.util.find_spec(m) is None for m in ("pip", "setuptools", "wheel", "venv", "ensurepip")):
        pytest.skip("pip, setuptools, wheel and venv are needed")
    if not os.path.exists("/usr/include/pybind11/pybind11.h"):
        pytest.skip("pybind11's headers (pybind11-dev) are needed")
    tmp = tmp_path_factory.mktemp("pip")
    # A copy of the sources, so that builds of several configurations at
    # once do not share setuptools' working folder.
    src = tmp / "src"
    src.mkdir()
    for name in ("pyproject.toml", "setup.py", "README.md", "CMakeLists.txt"):
        shutil.copy(os.path.join(SOURCE, name), src / name)
    for name in ("lib", "python"):
        shutil.copytree(os.path.join(SOURCE, name), src / name, ignore=shutil.ignore_patterns("__pycache__"))
    dist = tmp / "dist"
    r = subprocess.run([sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "--no-index",
                        "-w", str(dist), str(src)], capture_output=True, text=True, env=clean_env())
    assert r.returncode == 0, r.stdout + r.stderr
    wheels = list(dist.glob("gridcube-%s-*.whl" % gridcube.__version__))
    assert len(wheels) == 1, list(dist.iterdir())
    env = tmp / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", "--system-site-packages", str(env)], check=True)
    python = env / "bin" / "python"
    r = subprocess.run([str(python), "-m", "pip", "install", "--no-deps", "--no-index", str(wheels[0])],
                       capture_output=True, text=True, env=clean_env())
    assert r.returncode == 0, r.stdout + r.stderr
    return env, python


def test_wheel_installs_and_works_in_a_venv(venv, tmp_path):
    env, python = venv
    path = tmp_path / "a.v5d"
    r = subprocess.run([str(python), "-c", CHECK, str(env), str(path)], capture_output=True, text=True,
                       env=clean_env(), cwd=tmp_path)
    assert r.returncode == 0 and "installed wheel works" in r.stdout, r.stdout + r.stderr
    r = subprocess.run([str(python), "-m", "gridcube", "convert", str(path), str(tmp_path / "a.nc")],
                       capture_output=True, text=True, env=clean_env(), cwd=tmp_path)
    assert (r.returncode, r.stderr) == (0, ""), r.stderr
    assert (tmp_path / "a.nc").read_bytes()[:4] == b"\x89HDF"


@pytest.mark.parametrize("blocked,args,message", [
    ("cfgrib", ["convert", "{tmp}/a.grib", "{tmp}/out.v5d"],
     "GRIB input needs the Python package cfgrib, which is not installed (pip install 'gridcube[grib]', "
     "or Debian's python3-cfgrib)"),
    ("netCDF4", ["convert", "{tmp}/a.v5d", "{tmp}/out.nc"],
     "netCDF output needs the Python package netCDF4, which is not installed (pip install "
     "'gridcube[netcdf]', or Debian's python3-netcdf4)"),
    ("matplotlib", ["quicklook", "{tmp}/a.v5d", "--var", "A", "-o", "{tmp}/out.png"],
     "quicklook needs the Python package matplotlib, which is not installed (pip install "
     "'gridcube[matplotlib]', or Debian's python3-matplotlib)"),
    ("dask", ["convert", "{tmp}/a.v5d", "{tmp}/a.v5d", "{tmp}/out.v5d"],
     "joining several input files needs the Python package dask, which is not installed (pip install "
     "'gridcube[dask]', or Debian's python3-dask)"),
])
def test_a_missing_optional_package_is_one_line_naming_it(venv, tmp_path, blocked, args, message):
    env, python = venv
    gone = tmp_path / "gone"
    (gone / blocked).mkdir(parents=True)
    (gone / blocked / "__init__.py").write_text("raise ImportError('%s is not installed here')\n" % blocked)
    with gridcube.Writer(tmp_path / "a.v5d", names=["A"], nr=2, nc=3, nl=1, compress=4, proj_args=[10, 0, 1, 1],
                         vert_args=[0, 1], times=np.array(["2026-01-01"], "datetime64[ns]")) as w:
        w.write(0, 0, np.arange(6, dtype=np.float32).reshape(2, 3))
    (tmp_path / "a.grib").write_bytes(b"GRIB" + bytes(100))
    r = subprocess.run([str(python), "-m", "gridcube", *[a.format(tmp=tmp_path) for a in args]],
                       capture_output=True, text=True, env=clean_env(PYTHONPATH=str(gone)), cwd=tmp_path)
    assert (r.returncode, r.stdout, r.stderr) == (1, "", "python3 -m gridcube: %s\n" % message)
    assert not any((tmp_path / n).exists() for n in ("out.v5d", "out.nc", "out.png"))
