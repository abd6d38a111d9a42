#!/usr/bin/python3
"""The Python package against the C library and against xarray's netCDF
engine, on the dataset of the level-scan benchmark: 2 variables x 4 time
steps x 20 levels of 300 x 300 points (57.6 MB of float32; 113 MB as level
files).  Run by hand after a build with -DGRIDCUBE_BENCH=ON:

    /usr/bin/python3 bench/bench_python.py [--build build/gcc] [--repeats 5] [--read-threads N]

Rates are MB/s of float32 values (10^6 bytes, wall-clock, best of the
repeats, files in the page cache).  Reported:
  - xarray .load() of the v5d file (compress 2) against the C library's
    v5dReadGrid loop over the same file (target: at least 0.8); the loop
    reads each grid into fresh memory of its own, as .load() must (numpy's
    allocation: huge pages), and, as a floor, into one buffer that stays in
    the caches;
  - the same load against xarray's netcdf4 engine reading the same values
    from netCDF-4 files, float32 uncompressed and int16 packed with
    scale_factor/add_offset (target: v5d at least as fast as both);
  - to_v5d from the dataset in memory against the C library writing the
    same grids with v5dWrite, in compression modes 1, 2 and 4 (target: at
    least 0.8 in each);
  - python3 -m gridcube convert of the float32 netCDF-4 file to v5d.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))


def dataset(nt=4, nl=20, nr=300, nc=300):
    """The level-scan benchmark's field: sin(x) cos(y) + 0.01 sin(37 x y)
    with x = 0.021 r + 0.3 t, y = 0.017 c + 0.11 k; variable 1 is
    250 + 40 v, variable 2 is 0.02 v^3."""
    import xarray as xr
    r = np.arange(nr)[:, None]
    c = np.arange(nc)[None, :]
    t_vals, q_vals = [], []
    for t in range(nt):
        tl, ql = [], []
        for k in range(nl):
            x, y = r * 0.021 + t * 0.3, c * 0.017 + k * 0.11
            v = np.sin(x) * np.cos(y) + 0.01 * np.sin(37.0 * x * y)
            tl.append(250.0 + 40.0 * v)
            ql.append(0.02 * v ** 3)
        t_vals.append(tl)
        q_vals.append(ql)
    dims = ("time", "height", "lat", "lon")
    return xr.Dataset(
        {"T1": (dims, np.array(t_vals, np.float32), {"units": "K"}),
         "Q2": (dims, np.array(q_vals, np.float32), {"units": "g/kg"})},
        coords={"time": np.datetime64("2024-01-01", "ns") + np.arange(nt) * np.timedelta64(6, "h"),
                "height": ("height", np.arange(nl, dtype=np.float64), {"units": "km"}),
                "lat": ("lat", 90.0 - 0.6 * np.arange(nr), {"units": "degrees_north"}),
                "lon": ("lon", 1.2 * np.arange(nc), {"units": "degrees_east"})})


def best(repeats, fn):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def c_loop(program, *args):
    out = subprocess.run([program, *map(str, args)], check=True, capture_output=True, text=True).stdout.split()
    return [float(x) for x in out[:-1]]


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", default=os.path.join(HERE, "..", "build", "gcc"))
    p.add_argument("--repeats", type=int, default=5)
    p.add_argument("--read-threads", type=int, help="threads that expand a large grid (default: the package's)")
    args = p.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import xarray as xr
    import gridcube
    if args.read_threads:
        gridcube.set_read_threads(args.read_threads)
    loops = os.path.join(args.build, "bench", "bench_v5d_loops")
    if not os.path.exists(loops):
        sys.exit("bench_v5d_loops not found in %s/bench: configure with -DGRIDCUBE_BENCH=ON" % args.build)

    print("load before:", os.popen("uptime").read().strip())
    ds = dataset()
    mb = sum(v.nbytes for v in ds.data_vars.values()) / 1e6
    n = args.repeats
    rows = []
    with tempfile.TemporaryDirectory(prefix="gridcube-bench-py-") as tmp:
        v5d = os.path.join(tmp, "data.v5d")

        # writing, in each compression mode; the file of the last one
        # (compress 2) is the one read below
        raw = os.path.join(tmp, "grids.raw")
        with open(raw, "wb") as f:
            for t in range(ds.sizes["time"]):
                for name in ds.data_vars:
                    # the library's order: rows fastest, then columns, then levels
                    f.write(np.ascontiguousarray(ds[name].values[t].transpose(0, 2, 1)).tobytes())
        writes = {}
        for mode in (1, 4, 2):
            t_py = best(n, lambda: gridcube.to_v5d(ds, v5d, compress=mode))
            t_c, = c_loop(loops, "write", raw, os.path.join(tmp, "c.v5d"), 4, 2, 20, 300, 300, mode, n)
            writes[mode] = (t_py, t_c)
        os.remove(raw)

        # reading
        def load_v5d():
            with xr.open_dataset(v5d, engine="v5d") as d:
                d.load()

        def raw_loop():
            with gridcube.open_file(v5d) as f:
                for t in range(4):
                    for v in range(2):
                        f.read_grid(t, v)

        load_v5d()
        t_xr_v5d = best(n, load_v5d)
        t_c_read, t_c_read_held = c_loop(loops, "read", v5d, n)
        t_raw = best(n, raw_loop)

        nc32 = os.path.join(tmp, "float32.nc")
        nc16 = os.path.join(tmp, "int16.nc")
        ds.to_netcdf(nc32, engine="netcdf4")
        enc = {}
        for name, da in ds.data_vars.items():
            lo, hi = float(da.min()), float(da.max())
            enc[name] = {"dtype": "int16", "scale_factor": (hi - lo) / 65000, "add_offset": (hi + lo) / 2,
                         "_FillValue": np.int16(-32768)}
        ds.to_netcdf(nc16, engine="netcdf4", encoding=enc)

        def load_nc(path):
            with xr.open_dataset(path, engine="netcdf4") as d:
                d.load()

        load_nc(nc32)
        load_nc(nc16)
        t_nc32 = best(n, lambda: load_nc(nc32))
        t_nc16 = best(n, lambda: load_nc(nc16))

        # converting
        out = os.path.join(tmp, "converted.v5d")
        env = dict(os.environ, PYTHONPATH=os.path.join(args.build, "python"))
        t_cli = best(max(1, n // 2), lambda: subprocess.run(
            [sys.executable, "-m", "gridcube", "convert", nc32, out], check=True, env=env))
        t_inproc = best(n, lambda: gridcube.to_v5d(xr.open_dataset(nc32, engine="netcdf4"), out))
        # what the command costs before it converts anything: the interpreter
        # and the imports of xarray, netCDF4 and the package
        t_start = best(max(1, n // 2), lambda: subprocess.run(
            [sys.executable, "-c", "import xarray, netCDF4, gridcube.cli"], check=True, env=env))

    rows = [
        ("read: xarray .load(), engine v5d", t_xr_v5d),
        ("read: C v5dReadGrid loop, each grid kept", t_c_read_held),
        ("read: C v5dReadGrid loop, one reused buffer", t_c_read),
        ("read: extension File.read_grid loop", t_raw),
        ("read: xarray .load(), netcdf4, float32", t_nc32),
        ("read: xarray .load(), netcdf4, int16 packed", t_nc16),
    ] + [row for mode in (1, 2, 4) for row in (
        ("write: to_v5d from memory, compress %d" % mode, writes[mode][0]),
        ("write: C v5dCreate/v5dWrite/v5dClose, compress %d" % mode, writes[mode][1]))] + [
        ("convert: python3 -m gridcube convert nc -> v5d", t_cli),
        ("convert: to_v5d(open_dataset(nc)) in process", t_inproc),
    ]
    starting = "  (of the command's time, %.0f ms start the interpreter and import xarray, netCDF4 and gridcube)"
    print("\n%.1f MB of float32 values, read at compress 2, best of %d, %d read threads"
          % (mb, n, gridcube.read_threads()))
    for name, t in rows:
        print("  %-50s %8.1f ms %8.0f MB/s" % (name, 1000 * t, mb / t))
        if name.startswith("convert: python3"):
            print(starting % (1000 * t_start))
    print("\nratios (targets in brackets):")
    print("  v5d load / C read loop          %.2f  [>= 0.8] (against the reused buffer: %.2f)"
          % (t_c_read_held / t_xr_v5d, t_c_read / t_xr_v5d))
    print("  v5d load / netcdf4 float32 load %.2f  [>= 1]" % (t_nc32 / t_xr_v5d))
    print("  v5d load / netcdf4 int16 load   %.2f  [>= 1]" % (t_nc16 / t_xr_v5d))
    for mode in (1, 2, 4):
        t_py, t_c = writes[mode]
        print("  to_v5d / C write loop, mode %d   %.2f  [>= 0.8]" % (mode, t_c / t_py))
    print("\nload after:", os.popen("uptime").read().strip())


if __name__ == "__main__":
    main()
