#!/usr/bin/python3
"""The start of each command of python3 -m gridcube against the start of
xarray itself (`python3 -c "import xarray"`), on small files (a 3 MB
netCDF-4 file, its v5d file, a GRIB 2 file of 6 fields): the commands
import what they need when they need it, so that a small conversion costs
little more than importing xarray.  Run by hand after a build:

    /usr/bin/python3 bench/bench_cli_start.py [--build build/gcc] [--repeats 7]

Runs of the commands and of the reference are interleaved; medians of
wall-clock seconds and the ratio to the reference are printed."""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def make_inputs(folder, env):
    script = r"""
import sys, numpy as np, xarray as xr, gridcube
folder = sys.argv[1]
rng = np.random.default_rng(0)
ds = xr.Dataset({"T": (("time", "plev", "lat", "lon"), rng.random((4, 10, 91, 180), dtype=np.float32), {"units": "K"})},
                coords={"time": np.datetime64("2026-01-01", "ns") + np.arange(4) * np.timedelta64(6, "h"),
                        "plev": ("plev", np.linspace(1000, 100, 10), {"units": "hPa"}),
                        "lat": ("lat", np.linspace(-90, 90, 91), {"units": "degrees_north"}),
                        "lon": ("lon", np.arange(180) * 2.0, {"units": "degrees_east"})})
ds.to_netcdf(folder + "/in.nc")
gridcube.to_v5d(ds, folder + "/in.v5d")
import eccodes
with open(folder + "/in.grib", "wb") as out:
    for level in (1000, 850, 500, 300, 250, 200):
        with open("/usr/share/eccodes/samples/regular_ll_pl_grib2.tmpl", "rb") as f:
            h = eccodes.codes_grib_new_from_file(f)
        eccodes.codes_set_long(h, "level", level)
        eccodes.codes_write(h, out)
        eccodes.codes_release(h)
"""
    subprocess.run([sys.executable, "-c", script, folder], check=True, env=env)


def timed(command, env):
    start = time.perf_counter()
    subprocess.run(command, check=True, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(HERE, "..", "build", "gcc"))
    p.add_argument("--repeats", type=int, default=7)
    a = p.parse_args()
    env = dict(os.environ, PYTHONPATH=os.path.join(os.path.abspath(a.build), "python"))
    with tempfile.TemporaryDirectory() as d:
        make_inputs(d, env)
        py = [sys.executable]
        gc = py + ["-m", "gridcube"]
        cases = {
            "import xarray (reference)": py + ["-c", "import xarray"],
            "--version": gc + ["--version"],
            "convert in.nc out.v5d": gc + ["convert", d + "/in.nc", d + "/out.v5d"],
            "convert in.v5d out.nc": gc + ["convert", d + "/in.v5d", d + "/out.nc"],
            "convert in.grib out.v5d": gc + ["convert", d + "/in.grib", d + "/out2.v5d"],
            "quicklook in.v5d": gc + ["quicklook", d + "/in.v5d", "--var", "T", "-o", d + "/T.png"],
        }
        times = {k: [] for k in cases}
        for _ in range(a.repeats):
            for name, command in cases.items():
                times[name].append(timed(command, env))
        ref = statistics.median(times["import xarray (reference)"])
        print("load: %s" % open("/proc/loadavg").read().strip())
        for name in cases:
            m = statistics.median(times[name])
            print("%-28s %6.3f s  %5.2fx" % (name, m, m / ref))


if __name__ == "__main__":
    main()
