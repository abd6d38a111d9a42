#!/usr/bin/python3
"""GRIB -> v5d against opening and loading the same file with cfgrib alone
(target: at most 1.2 times).  Run by hand after a build:

    /usr/bin/python3 bench/bench_grib.py [--build build/gcc] [--repeats 7] [--grid lambert]

The file is made with ecCodes from its GRIB2 sample: 50 messages, two
parameters (t and u) x 5 pressure levels x 5 forecast steps, on a Lambert
conformal grid of 300 x 250 points (or, with --grid regular_ll, a
latitude/longitude grid of the same size), 16 bits per value.  Timed,
interleaved (one run of each in turn, so that a change of the machine's
load falls on both) and reported as medians of wall-clock seconds:
  - in one process: xr.open_dataset(engine="cfgrib").load() against
    gridcube.to_v5d of the dataset so opened, opening included;
  - as a user runs them: a fresh /usr/bin/python3 that opens and loads
    the file with cfgrib against `python3 -m gridcube convert IN OUT`
    (interpreter start and imports included in both).
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))

GRIDS = {
    "lambert": (30, {"Nx": 300, "Ny": 250, "latitudeOfFirstGridPointInDegrees": 20.0,
                     "longitudeOfFirstGridPointInDegrees": 235.0, "LaDInDegrees": 40.0, "LoVInDegrees": 262.5,
                     "Latin1InDegrees": 30.0, "Latin2InDegrees": 60.0, "DxInMetres": 13545.0,
                     "DyInMetres": 13545.0}),
    "regular_ll": (0, {"Ni": 300, "Nj": 250, "latitudeOfFirstGridPointInDegrees": 70.0,
                       "longitudeOfFirstGridPointInDegrees": 340.0, "latitudeOfLastGridPointInDegrees": 20.2,
                       "longitudeOfLastGridPointInDegrees": 39.8, "iDirectionIncrementInDegrees": 0.2,
                       "jDirectionIncrementInDegrees": 0.2, "jScansPositively": 0}),
}
PARAMS = ((0, 0, "t", 250.0), (2, 2, "u", 0.0))   # (parameterCategory, parameterNumber, name, base)
LEVELS = (1000, 850, 700, 500, 300)
STEPS = (0, 6, 12, 18, 24)


def make_grib(path, grid):
    """The 50-message file: smooth fields that differ by parameter, level
    and step."""
    import eccodes
    template, settings = GRIDS[grid]
    n = settings.get("Nx", settings.get("Ni")) * settings.get("Ny", settings.get("Nj"))
    with open(path, "wb") as f:
        for category, number, _, base in PARAMS:
            for step in STEPS:
                for level in LEVELS:
                    h = eccodes.codes_grib_new_from_samples("GRIB2")
                    try:
                        eccodes.codes_set(h, "gridDefinitionTemplateNumber", template)
                        eccodes.codes_set(h, "shapeOfTheEarth", 6)
                        for k, v in settings.items():
                            eccodes.codes_set(h, k, v)
                        eccodes.codes_set(h, "parameterCategory", category)
                        eccodes.codes_set(h, "parameterNumber", number)
                        eccodes.codes_set(h, "typeOfFirstFixedSurface", 100)
                        eccodes.codes_set(h, "scaleFactorOfFirstFixedSurface", 0)
                        eccodes.codes_set(h, "scaledValueOfFirstFixedSurface", level * 100)
                        eccodes.codes_set(h, "dataDate", 20261231)
                        eccodes.codes_set(h, "dataTime", 0)
                        eccodes.codes_set(h, "forecastTime", step)
                        eccodes.codes_set(h, "bitsPerValue", 16)
                        i = np.arange(n, dtype=np.float64)
                        values = base + 20.0 * np.sin(i * 0.0007 + step * 0.1) * np.cos(level * 0.01 + i * 1e-5)
                        eccodes.codes_set_values(h, values)
                        eccodes.codes_write(h, f)
                    finally:
                        eccodes.codes_release(h)


def load_with_cfgrib(path):
    import xarray as xr
    with xr.open_dataset(path, engine="cfgrib", backend_kwargs={"indexpath": ""}) as ds:
        ds.load()


def to_v5d(path, out):
    import xarray as xr
    import gridcube
    with xr.open_dataset(path, engine="cfgrib", backend_kwargs={"indexpath": ""}) as ds:
        gridcube.to_v5d(ds, out)


def timed(fn):
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def interleaved(repeats, cases):
    """{name: [seconds]} of each case run once in turn, repeats times."""
    times = {name: [] for name in cases}
    for _ in range(repeats):
        for name, fn in cases.items():
            times[name].append(timed(fn))
    return times


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=os.path.join(HERE, "..", "build", "gcc"))
    p.add_argument("--repeats", type=int, default=7)
    p.add_argument("--grid", choices=sorted(GRIDS), default="lambert")
    args = p.parse_args()
    python_tree = os.path.abspath(os.path.join(args.build, "python"))
    if not os.path.isdir(os.path.join(python_tree, "gridcube")):
        sys.exit("no Python package in %s: build first" % python_tree)
    sys.path.insert(0, python_tree)
    env = dict(os.environ, PYTHONPATH=python_tree, PYTHONDONTWRITEBYTECODE="1")
    with tempfile.TemporaryDirectory() as tmp:
        grib = os.path.join(tmp, "fifty.grib2")
        out = os.path.join(tmp, "fifty.v5d")
        make_grib(grib, args.grid)
        print("file: %s grid, 50 messages, %.1f MB; load: %s" % (
            args.grid, os.path.getsize(grib) / 1e6, os.getloadavg()))
        load_with_cfgrib(grib)   # ecCodes' and cfgrib's first-use costs outside the timing
        to_v5d(grib, out)
        inproc = interleaved(args.repeats, {"cfgrib": lambda: load_with_cfgrib(grib),
                                            "to_v5d": lambda: to_v5d(grib, out)})
        load_script = ("import xarray as xr\n"
                       "with xr.open_dataset(%r, engine='cfgrib', backend_kwargs={'indexpath': ''}) as ds:\n"
                       "    ds.load()\n" % grib)
        run = lambda argv: subprocess.run(argv, check=True, env=env, stdout=subprocess.DEVNULL)  # noqa: E731
        procs = interleaved(args.repeats, {
            "cfgrib": lambda: run(["/usr/bin/python3", "-c", load_script]),
            "convert": lambda: run(["/usr/bin/python3", "-m", "gridcube", "convert", grib, out])})
    for title, times, ours in (("in one process", inproc, "to_v5d"), ("as programs", procs, "convert")):
        base, mine = statistics.median(times["cfgrib"]), statistics.median(times[ours])
        print("%-15s cfgrib open+load %.3f s, %-7s %.3f s: ratio %.2f (target <= 1.20)" % (
            title + ":", base, ours, mine, mine / base))
    print("load after: %s" % (os.getloadavg(),))


if __name__ == "__main__":
    main()
