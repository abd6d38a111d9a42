#!/usr/bin/python3
"""Writing v5d files from Python on inputs that do not sit in memory: the
peak memory and the time of a conversion from a lazily opened netCDF-4
file, and the time of to_v5d of a dask dataset against xarray's to_netcdf
of the same dataset.  Run by hand after a build:

    /usr/bin/python3 bench/bench_python_write.py [--build build/gcc] [--repeats 5]
        [--steps 24,104] [--dask-steps 43] [--dask-chunks 1,4] [--write-steps 8] [--cpus 1,4] [--work DIR]
        [--only memory|dask|write]

The datasets have the shapes of bench_python.py's: 4 variables x 20 levels
of 300 x 300 float32 points (a grid is 7.2 MB), 24 time steps (691 MB) and
104 time steps (3.0 GB) for the memory runs, 43 steps (1.24 GB) for the dask
runs.  Every run is a fresh interpreter under /usr/bin/time, pinned with
taskset to the CPUs that were idlest just before it; runs of the cases
compared are interleaved and their medians reported.  Reported:
  - memory: python3 -m gridcube convert, to_v5d of xr.open_dataset(nc)
    (lazy) and of xr.open_dataset(nc, chunks={"time": 1}) (dask), with the
    peak resident memory against (write threads + 2) grids + 150 MB, and
    the time against to_v5d of the same dataset loaded first (the
    conversion alone; the load and conversion together are shown beside);
  - dask: to_v5d of a dask dataset against to_netcdf (netcdf4 engine, no
    compression) of it, for a dataset computed by dask (a field of sines
    made block by block, --dask-chunks steps a block) and for the netCDF-4 file
    opened with chunks={"time": 1};
  - write: to_v5d in mode 4 (and mode 2 beside it) of a dataset in memory
    against to_netcdf (netcdf4 engine, float32, no compression) of it
    (target, one core: mode 4 at most 1.2x); --write-steps steps (8:
    230 MB), the dataset made before the clock starts.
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
NL, NR, NC = 20, 300, 300
NAMES = ("T1", "Q2", "U3", "P4")
GRID_BYTES = NL * NR * NC * 4


def field(v, t, nl=NL, nr=NR, nc=NC):
    """One grid of variable v at step t: bench_python.py's field."""
    r = np.arange(nr, dtype=np.float64)[None, :, None]
    c = np.arange(nc, dtype=np.float64)[None, None, :]
    k = np.arange(nl, dtype=np.float64)[:, None, None]
    x, y = r * 0.021 + t * 0.3, c * 0.017 + k * 0.11
    w = np.sin(x) * np.cos(y) + 0.01 * np.sin(37.0 * x * y)
    return (250.0 + 40.0 * w, 0.02 * w ** 3, 10.0 * w, 1000.0 + 5.0 * w)[v].astype(np.float32)


def coords(nt):
    return {"time": np.datetime64("2024-01-01", "ns") + np.arange(nt) * np.timedelta64(6, "h"),
            "height": ("height", np.arange(NL, dtype=np.float64), {"units": "km"}),
            "lat": ("lat", 90.0 - 0.6 * np.arange(NR), {"units": "degrees_north"}),
            "lon": ("lon", 1.2 * np.arange(NC), {"units": "degrees_east"})}


def make_netcdf(path, nt):
    """A netCDF-4 file of float32, uncompressed and contiguous, written grid
    by grid so that it may be larger than memory."""
    import netCDF4
    with netCDF4.Dataset(path, "w") as f:
        for name, n in (("time", nt), ("height", NL), ("lat", NR), ("lon", NC)):
            f.createDimension(name, n)
        t = f.createVariable("time", "f8", ("time",))
        t.units = "hours since 2024-01-01 00:00:00"
        t[:] = 6.0 * np.arange(nt)
        for name, values, units in (("height", np.arange(NL), "km"), ("lat", 90.0 - 0.6 * np.arange(NR),
                                     "degrees_north"), ("lon", 1.2 * np.arange(NC), "degrees_east")):
            c = f.createVariable(name, "f8", (name,))
            c.units = units
            c[:] = values
        for v, name in enumerate(NAMES):
            var = f.createVariable(name, "f4", ("time", "height", "lat", "lon"), contiguous=True)
            var.units = "1"
            for s in range(nt):
                var[s] = field(v, s)


def dask_dataset(nt, steps=1):
    """A dataset computed by dask, blocks of `steps` time steps of one
    variable."""
    import dask.array as da
    import xarray as xr

    def block(v, block_info=None):
        t0, t1 = block_info[None]["array-location"][0]
        return np.stack([field(v, t) for t in range(t0, t1)])

    chunks = (tuple(min(steps, nt - t) for t in range(0, nt, steps)), (NL,), (NR,), (NC,))
    dims = ("time", "height", "lat", "lon")
    data = {name: (dims, da.map_blocks(block, v, chunks=chunks, dtype=np.float32, meta=np.array((), np.float32)),
                   {"units": "1"}) for v, name in enumerate(NAMES)}
    return xr.Dataset(data, coords=coords(nt))


def memory_dataset(nt):
    """The dataset in memory, one array of float32 a variable."""
    import xarray as xr
    dims = ("time", "height", "lat", "lon")
    return xr.Dataset({name: (dims, np.stack([field(v, t) for t in range(nt)]), {"units": "1"})
                       for v, name in enumerate(NAMES)}, coords=coords(nt))


# ---- one measured run (a child process) --------------------------------------

def run_case(case, source, out, steps):
    """Does one case and prints the seconds of the work itself."""
    import xarray as xr
    import gridcube
    start = time.perf_counter()
    if case == "lazy":
        gridcube.to_v5d(xr.open_dataset(source, engine="netcdf4"), out)
    elif case == "dask-file":
        gridcube.to_v5d(xr.open_dataset(source, engine="netcdf4", chunks={"time": 1}), out)
    elif case == "memory":
        ds = xr.open_dataset(source, engine="netcdf4").load()
        loaded = time.perf_counter()
        gridcube.to_v5d(ds, out)
        print("%.6f" % (loaded - start))   # the load, then (last) the conversion alone
        start = loaded
    elif case in ("write-v5d4", "write-v5d2", "write-nc"):
        ds = memory_dataset(steps)
        # the first write of a process imports and sets up its engine: a
        # small one first, so that the clock sees only the writing
        small = ds.isel(time=slice(0, 1), lat=slice(0, 10), lon=slice(0, 10))
        if case == "write-nc":
            small.to_netcdf(out, engine="netcdf4")
        else:
            gridcube.to_v5d(small, out, compress=int(case[-1]))
        os.remove(out)
        start = time.perf_counter()
        if case == "write-nc":
            ds.to_netcdf(out, engine="netcdf4")
        else:
            gridcube.to_v5d(ds, out, compress=int(case[-1]))
    elif case.startswith("dask-v5d"):
        gridcube.to_v5d(dask_dataset(steps, int(case[8:] or 1)), out)
    elif case.startswith("dask-nc"):
        dask_dataset(steps, int(case[7:] or 1)).to_netcdf(out, engine="netcdf4")
    elif case == "dask-file-nc":
        xr.open_dataset(source, engine="netcdf4", chunks={"time": 1}).to_netcdf(out, engine="netcdf4")
    else:
        sys.exit("unknown case " + case)
    print("%.6f" % (time.perf_counter() - start))


# ---- the driver --------------------------------------------------------------

def idle_cpus():
    """The CPUs that were idlest over the last half second, idlest first."""
    def sample():
        with open("/proc/stat") as f:
            return {line.split()[0]: int(line.split()[4]) for line in f if line[:3] == "cpu" and line[3].isdigit()}
    a = sample()
    time.sleep(0.5)
    b = sample()
    allowed = os.sched_getaffinity(0)
    order = sorted(b, key=lambda c: a[c] - b[c])
    return [int(c[3:]) for c in order if int(c[3:]) in allowed]


class Runner:
    def __init__(self, build, work, timeout=600):
        self.env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"), PYTHONDONTWRITEBYTECODE="1")
        self.work = work
        self.timeout = timeout
        self.hangs = []

    def run(self, cpus, argv):
        """(seconds of the work, seconds of the whole process, peak MiB)."""
        pinned = ",".join(map(str, idle_cpus()[:cpus]))
        rss = os.path.join(self.work, "rss")
        for name in ("out.v5d", "out.nc"):   # every case writes a new file, none truncates an old one
            out = os.path.join(self.work, name)
            if os.path.exists(out):
                os.remove(out)
        for _ in range(3):
            start = time.perf_counter()
            try:
                p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss, "taskset", "-c", pinned] + argv,
                                   env=self.env, check=True, capture_output=True, text=True, timeout=self.timeout)
                break
            except subprocess.TimeoutExpired:
                # xarray's to_netcdf of a dask dataset read from netCDF has
                # been seen to hang, and once to fail; such a run is
                # counted and run again.
                self.hangs.append("%s: hung" % " ".join(argv[-4:-2]))
            except subprocess.CalledProcessError as e:
                last = (e.stderr or "").strip().splitlines()[-1:] or ["status %d" % e.returncode]
                self.hangs.append("%s: failed (%s)" % (" ".join(argv[-4:-2]), last[0]))
        else:
            sys.exit("runs hang or fail: " + "; ".join(self.hangs[-3:]))
        whole = time.perf_counter() - start
        lines = p.stdout.split()
        work = float(lines[-1]) if lines else whole
        before = float(lines[-2]) if len(lines) > 1 else 0.0   # what came before the work (a load)
        with open(rss) as f:
            peak = int(f.read().split()[-1]) / 1024
        return work, whole, peak, before

    def case(self, cpus, case, source="-", steps=0, out="out.v5d"):
        return self.run(cpus, [sys.executable, os.path.abspath(__file__), "--case", case, source,
                               os.path.join(self.work, out), str(steps)])


def print_results(cpus, results, ratio_of):
    """The table of one CPU count's interleaved results; ratio_of(name, t)
    gives the text after a case's figures (a comparison with its peer)."""
    print("  %d CPU%s  %-28s %9s %9s %10s" % (cpus, "s" if cpus > 1 else " ", "", "work s", "process s", "peak MiB"))
    for name, (t, whole, _, peak, _) in results.items():
        print("         %-28s %9.3f %9.3f %10.0f%s" % (name, t, whole, peak, ratio_of(name, t)))


def interleaved(runner, repeats, cases):
    """Runs every case once per round, repeats rounds; the medians."""
    results = {name: [] for name, _ in cases}
    for _ in range(repeats):
        for name, fn in cases:
            results[name].append(fn())
    return {name: tuple(statistics.median(r[i] for r in rs) for i in range(3)) + (max(r[2] for r in rs),
                                                                                   statistics.median(r[3] for r in rs))
            for name, rs in results.items()}


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--case":
        case, source, out, steps = sys.argv[2:6]
        return run_case(case, source, out, int(steps))
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", default=os.path.join(HERE, "..", "build", "gcc"))
    p.add_argument("--repeats", type=int, default=5)
    p.add_argument("--steps", default="24,104", help="time steps of the memory runs' files")
    p.add_argument("--dask-steps", type=int, default=43)
    p.add_argument("--dask-chunks", default="1", help="time steps per block of the computed dask runs")
    p.add_argument("--write-steps", type=int, default=8)
    p.add_argument("--cpus", default="1,4")
    p.add_argument("--only", choices=("memory", "dask", "write"), help="run one part")
    p.add_argument("--work", help="where the files go (default: a new folder in TMPDIR)")
    args = p.parse_args()
    build = os.path.abspath(args.build)
    sys.path.insert(0, os.path.join(build, "python"))
    import gridcube
    threads = gridcube.write_threads()
    cpu_counts = [int(n) for n in args.cpus.split(",")]
    with tempfile.TemporaryDirectory(prefix="gridcube-bench-write-", dir=args.work) as work:
        runner = Runner(build, work)
        print("machine: %d CPUs, load before: %s" % (os.cpu_count(), os.popen("uptime").read().strip()))
        if args.only in (None, "memory"):
            for nt in (int(n) for n in args.steps.split(",")):
                nc = os.path.join(work, "in%d.nc" % nt)
                make_netcdf(nc, nt)
                subprocess.run(["cat", nc], stdout=subprocess.DEVNULL, check=True)   # into the page cache
                gb = os.path.getsize(nc) / 1e9
                mode_bytes = 2 * nt * len(NAMES) * NL * NR * NC
                print("\nmemory: %d steps, a %.2f GB netCDF-4 file, %d write threads; bound (threads + 2) grids "
                      "+ 150 MB = %.0f MiB" % (nt, gb, threads, ((threads + 2) * GRID_BYTES + 150e6) / 2**20))
                for cpus in cpu_counts:
                    cases = [("convert (command)", lambda: runner.run(
                                 cpus, [sys.executable, "-m", "gridcube", "convert", nc, os.path.join(work, "out.v5d")])),
                             ("to_v5d lazy", lambda: runner.case(cpus, "lazy", nc)),
                             ("to_v5d dask chunks time 1", lambda: runner.case(cpus, "dask-file", nc))]
                    if mode_bytes * 1.5 < 8e9:
                        cases.append(("to_v5d from memory", lambda: runner.case(cpus, "memory", nc)))
                    r = interleaved(runner, args.repeats, cases)
                    memory = r.get("to_v5d from memory")

                    def against_memory(name, t):
                        if not memory or name == "to_v5d from memory":
                            return ""
                        return "  %.2fx from memory, %.2fx load + from memory" % (
                            t / memory[0], t / (memory[0] + memory[4]))
                    print_results(cpus, r, against_memory)
                os.remove(nc)
        if args.only in (None, "dask"):
            nt = args.dask_steps
            nc = os.path.join(work, "dask%d.nc" % nt)
            make_netcdf(nc, nt)
            subprocess.run(["cat", nc], stdout=subprocess.DEVNULL, check=True)
            print("\ndask: %d steps, %.2f GB of float32" % (nt, nt * len(NAMES) * GRID_BYTES / 1e9))
            for cpus in cpu_counts:
                cases = []
                for k in args.dask_chunks.split(","):
                    cases += [("computed %s: to_v5d" % k, lambda k=k: runner.case(cpus, "dask-v5d" + k, steps=nt)),
                              ("computed %s: to_netcdf" % k,
                               lambda k=k: runner.case(cpus, "dask-nc" + k, steps=nt, out="out.nc"))]
                cases += [("file chunks: to_v5d", lambda: runner.case(cpus, "dask-file", nc)),
                         ("file chunks: to_netcdf", lambda: runner.case(cpus, "dask-file-nc", nc, out="out.nc"))]
                r = interleaved(runner, args.repeats, cases)
                print_results(cpus, r, lambda name, t, r=r: "  %.2fx to_netcdf" % (
                    t / r[name.replace("to_v5d", "to_netcdf")][0]) if name.endswith("to_v5d") else "")
        if args.only in (None, "write"):
            nt = args.write_steps
            print("\nwrite: %d steps in memory, %.2f GB of float32" % (nt, nt * len(NAMES) * GRID_BYTES / 1e9))
            for cpus in cpu_counts:
                cases = [("to_v5d, compress 4", lambda: runner.case(cpus, "write-v5d4", steps=nt)),
                         ("to_netcdf float32", lambda: runner.case(cpus, "write-nc", steps=nt, out="out.nc")),
                         ("to_v5d, compress 2", lambda: runner.case(cpus, "write-v5d2", steps=nt))]
                r = interleaved(runner, args.repeats, cases)
                print_results(cpus, r, lambda name, t, r=r: "  %.2fx to_netcdf" % (
                    t / r["to_netcdf float32"][0]) if name.startswith("to_v5d") else "")
        if runner.hangs:
            print("\nruns that hung (killed after %d s) or failed, and were run again: %s"
                  % (runner.timeout, "; ".join(runner.hangs)))
        print("\nload after: %s" % os.popen("uptime").read().strip())


if __name__ == "__main__":
    sys.stdout.reconfigure(line_buffering=True)
    main()
