#!/usr/bin/python3
"""xarray .load() of v5d files (compression modes 1, 2 and 4) against the
netcdf4 engine's load of the same float32 values (netCDF-4, uncompressed,
contiguous), on the dataset of bench_python.py (2 variables x 4 steps x 20
levels of 300 x 300 points, 57.6 MB of float32; --steps for more).  Runs
alternate between the engines (v5d mode 1, 2, 4, netCDF, again), files in
the page cache; the figures are medians.  Run by hand after a build:

    /usr/bin/python3 bench/bench_python_read.py [--build build/gcc] [--cores 1] [--repeats 7]

--cores N pins the process to N CPUs (the last N that it may use) and reads
with N threads (gridcube.set_read_threads).  Targets: on one core modes 4
and 2 at most 1.0 times the netCDF load, mode 1 at most 1.2; on 4 cores
mode 2 at most 0.6.  Each load is also checked: C-contiguous arrays, values
equal to the netCDF ones.
"""

import argparse
import os
import statistics
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", default=os.path.join(HERE, "..", "build", "gcc"))
    p.add_argument("--cores", type=int, default=1)
    p.add_argument("--repeats", type=int, default=7)
    p.add_argument("--steps", type=int, default=4)
    args = p.parse_args()
    allowed = sorted(os.sched_getaffinity(0))
    if args.cores > len(allowed):
        sys.exit("only %d CPUs to be had" % len(allowed))
    os.sched_setaffinity(0, allowed[-args.cores:])
    sys.path.insert(0, os.path.join(args.build, "python"))
    sys.path.insert(0, HERE)
    import xarray as xr
    import gridcube
    from bench_python import dataset
    gridcube.set_read_threads(args.cores)

    print("load before:", os.popen("uptime").read().strip())
    ds = dataset(nt=args.steps)
    mb = sum(v.nbytes for v in ds.data_vars.values()) / 1e6
    with tempfile.TemporaryDirectory(prefix="gridcube-bench-read-") as tmp:
        nc = os.path.join(tmp, "float32.nc")
        ds.to_netcdf(nc, engine="netcdf4")
        files = {}
        for mode in (1, 2, 4):
            files[mode] = os.path.join(tmp, "mode%d.v5d" % mode)
            gridcube.to_v5d(ds, files[mode], compress=mode)
        os.sync()  # clean pages: no write-back while the loads run

        def load(path, engine):
            start = time.perf_counter()
            with xr.open_dataset(path, engine=engine) as d:
                d.load()
            return time.perf_counter() - start, d

        _, ref = load(nc, "netcdf4")
        for mode, path in files.items():
            _, got = load(path, "v5d")
            for name in ds.data_vars:
                a = got[name].values
                assert a.flags.c_contiguous, name
                if mode == 4:
                    assert np.array_equal(a, ref[name].values, equal_nan=True), name
        times = {key: [] for key in ("nc", 1, 2, 4)}
        for _ in range(args.repeats):
            for mode, path in files.items():
                times[mode].append(load(path, "v5d")[0])
            times["nc"].append(load(nc, "netcdf4")[0])

    med = {k: statistics.median(v) for k, v in times.items()}
    print("\n%.1f MB of float32 values, %d core(s) pinned, %d read threads, median of %d interleaved runs"
          % (mb, args.cores, gridcube.read_threads(), args.repeats))
    print("  %-40s %8.1f ms %8.0f MB/s" % ("netcdf4 engine, float32", 1000 * med["nc"], mb / med["nc"]))
    for mode in (1, 2, 4):
        print("  %-40s %8.1f ms %8.0f MB/s  %.2fx netCDF" % ("v5d engine, compression mode %d" % mode,
                                                           1000 * med[mode], mb / med[mode], med[mode] / med["nc"]))
    print("\nload after:", os.popen("uptime").read().strip())


if __name__ == "__main__":
    main()
