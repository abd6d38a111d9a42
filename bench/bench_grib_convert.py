#!/usr/bin/python3
"""GRIB to v5d against cfgrib alone: python3 -m gridcube convert of a GRIB 2
file of 50 messages (5 variables x 10 pressure levels of 181 x 360 points)
to v5d, against opening and loading the same file with xarray's cfgrib
engine in a fresh interpreter (target: at most 1.2x).  Run by hand after a
build:

    /usr/bin/python3 bench/bench_grib_convert.py [--build build/gcc] [--repeats 7]

Runs are interleaved; medians of wall-clock seconds are printed."""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

MAKE = r"""
import sys, numpy as np, eccodes
rng = np.random.default_rng(0)
with open(sys.argv[1], "wb") as out:
    for short in ("t", "u", "v", "q", "z"):
        for level in (1000, 925, 850, 700, 500, 400, 300, 250, 200, 100):
            with open("/usr/share/eccodes/samples/regular_ll_pl_grib2.tmpl", "rb") as f:
                h = eccodes.codes_grib_new_from_file(f)
            for key, value in (("Ni", 360), ("Nj", 181), ("latitudeOfFirstGridPointInDegrees", 90.0),
                               ("longitudeOfFirstGridPointInDegrees", 0.0),
                               ("latitudeOfLastGridPointInDegrees", -90.0),
                               ("longitudeOfLastGridPointInDegrees", 359.0),
                               ("iDirectionIncrementInDegrees", 1.0), ("jDirectionIncrementInDegrees", 1.0),
                               ("shortName", short), ("level", level)):
                (eccodes.codes_set_double if isinstance(value, float) else
                 eccodes.codes_set_long if isinstance(value, int) else eccodes.codes_set_string)(h, key, value)
            eccodes.codes_set_long(h, "bitsPerValue", 16)
            eccodes.codes_set_values(h, 250 + 30 * rng.random(181 * 360))
            eccodes.codes_write(h, out)
            eccodes.codes_release(h)
"""

LOAD = r"""
import sys, xarray as xr
xr.open_dataset(sys.argv[1], engine="cfgrib", backend_kwargs={"indexpath": ""}).load()
"""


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
        grib = os.path.join(d, "fifty.grib2")
        subprocess.run([sys.executable, "-c", MAKE, grib], check=True)
        cases = {"cfgrib open + load": [sys.executable, "-c", LOAD, grib],
                 "gridcube convert to v5d": [sys.executable, "-m", "gridcube", "convert", grib,
                                             os.path.join(d, "out.v5d")]}
        times = {k: [] for k in cases}
        for _ in range(a.repeats):
            for name, command in cases.items():
                times[name].append(timed(command, env))
        print("load: %s" % open("/proc/loadavg").read().strip())
        ref = statistics.median(times["cfgrib open + load"])
        for name in cases:
            m = statistics.median(times[name])
            print("%-26s %6.3f s  %5.2fx" % (name, m, m / ref))


if __name__ == "__main__":
    main()
