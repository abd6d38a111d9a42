"""How to_v5d gets its grids: a lazily opened variable read one grid at a
time and never whole, dask grids computed a bounded number ahead in file
order, the same bytes as from memory whatever the input, failures on the
way raised in order with no file left; and one Writer written from two
threads at once."""

import os
import threading

import dask
import dask.array as da
import numpy as np
import pytest
import xarray as xr
from xarray.backends import BackendArray
from xarray.core import indexing

import gridcube
from gridcube import pipeline

from conftest import cf_dataset, in_file_order


class RecordingArray(BackendArray):
    """A backend array as a file's variable is: reads go through xarray's
    indexing adapter, and each read's size is recorded."""

    def __init__(self, values, reads, fail_at=None):
        self.values = values
        self.shape = values.shape
        self.dtype = values.dtype
        self.reads = reads
        self.fail_at = fail_at

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.BASIC, self._read)

    def _read(self, key):
        out = np.array(self.values[key])   # a read makes new memory
        if self.fail_at is not None and len(self.reads) == self.fail_at:
            raise OSError("read failed at read %d" % self.fail_at)
        self.reads.append(out.size)
        return out


def lazily(ds, reads, fail_at=None):
    """ds with its data variables lazy as xr.open_dataset makes them
    (cached once read whole), each read recorded in reads."""
    out = ds.copy()
    for name, v in ds.data_vars.items():
        lazy = indexing.MemoryCachedArray(indexing.LazilyIndexedArray(RecordingArray(v.values, reads, fail_at)))
        out[name] = xr.Variable(v.dims, lazy, v.attrs)
    return out


LAYOUTS = {
    # the fixture as netCDF files have it: rows flipped, levels reordered
    "netcdf order": lambda ds: ds,
    "file order": lambda ds: ds.sortby("lat", ascending=False).sortby("plev", ascending=False),
    "dims transposed": lambda ds: ds.transpose("lon", "time", "lat", "plev"),
    "columns flipped": lambda ds: ds.sortby("lon", ascending=False),
    "float64, levels above the lowest": lambda ds: ds.astype(np.float64).assign(
        U=ds["U"].assign_attrs(v5d_lowest_level=1, v5d_levels=2)),
    "no time, no levels": lambda ds: ds.isel(time=0, plev=0, drop=True),
}


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("compress", [1, 2, 4])
def test_lazy_and_dask_input_give_the_bytes_of_memory(tmp_path, layout, compress):
    ds = LAYOUTS[layout](cf_dataset(nt=3, nz=4))
    want = tmp_path / "memory.v5d"
    gridcube.to_v5d(ds, want, compress=compress)
    reads = []
    lazy = tmp_path / "lazy.v5d"
    gridcube.to_v5d(lazily(ds, reads), lazy, compress=compress)
    grid = ds["T"].size // ds.sizes.get("time", 1)
    assert reads and max(reads) <= grid            # one grid at a time, never a variable whole
    chunked = tmp_path / "dask.v5d"
    gridcube.to_v5d(ds.chunk({"lat": 7}), chunked, compress=compress)
    assert lazy.read_bytes() == want.read_bytes()
    assert chunked.read_bytes() == want.read_bytes()
    # On one packing thread values in memory are packed as they are written.
    one = tmp_path / "one thread.v5d"
    before = gridcube.write_threads()
    try:
        for threads in (1, 4):
            gridcube.set_write_threads(threads)
            gridcube.to_v5d(ds, one, compress=compress)
            assert one.read_bytes() == want.read_bytes(), threads
            one.unlink()
    finally:
        gridcube.set_write_threads(before)


@pytest.mark.parametrize("kind, steps", [("lazy", 1), ("dask", 1), ("dask", 4)])
def test_memory_stays_within_a_few_grids(tmp_path, kind, steps):
    """The values held while 40 grids are written stay within the grids
    held, the one being packed and the two packed (less than the grids
    held + 4), where loading a variable would hold 20 (with time chunks of
    4 steps, two chunks of both variables are held: 20 grids)."""
    import tracemalloc
    ds = cf_dataset(nt=20, nz=10, nlat=100, nlon=100)
    grid_bytes = 10 * 100 * 100 * 4
    source = lazily(ds, []) if kind == "lazy" else ds.chunk({"time": steps})
    tracemalloc.start()
    try:
        base = tracemalloc.get_traced_memory()[0]
        gridcube.to_v5d(source, tmp_path / "a.v5d", compress=4)
        peak = tracemalloc.get_traced_memory()[1] - base
    finally:
        tracemalloc.stop()
    assert peak < (pipeline.grids_held(kind == "dask", group=2 * steps) + 4) * grid_bytes, peak / grid_bytes
    if kind == "lazy":
        assert not any(v.variable._in_memory for v in source.data_vars.values())


def field_blocks(nt, computed, fail_at=None, nz=4, nlat=19, nlon=36):
    """A dask dataset of two variables, one grid a block; each block's
    computation is recorded in computed as (time, variable)."""
    def block(var, block_info=None):
        t = block_info[None]["chunk-location"][0]
        if (t, var) == fail_at:
            raise ArithmeticError("grid (%d, %d) cannot be computed" % (t, var))
        computed.append((t, var))
        rng = np.random.default_rng(100 * t + var)
        return rng.random((1, nz, nlat, nlon), dtype=np.float32)

    base = cf_dataset(nt=nt, nz=nz, nlat=nlat, nlon=nlon)
    chunks = ((1,) * nt, (nz,), (nlat,), (nlon,))
    dims = ("time", "plev", "lat", "lon")
    return base.assign({name: (dims, da.map_blocks(block, v, chunks=chunks, dtype=np.float32), {"units": "1"})
                        for v, name in enumerate(("T", "U"))})


@pytest.mark.parametrize("scheduler", ["threads", "synchronous"])
def test_dask_grids_are_computed_once_in_file_order(tmp_path, scheduler):
    nt = 12
    computed, written = [], []
    ds = field_blocks(nt, computed)
    with dask.config.set(scheduler=scheduler):
        gridcube.to_v5d(ds, tmp_path / "a.v5d", compress=4, progress=lambda done, total: written.append(done))
    assert sorted(computed) == [(t, v) for t in range(nt) for v in range(2)]   # every grid computed once
    assert written == list(range(1, 2 * nt + 1))
    gridcube.to_v5d(ds.load(), tmp_path / "b.v5d", compress=4)
    assert (tmp_path / "a.v5d").read_bytes() == (tmp_path / "b.v5d").read_bytes()


def shared_blocks(nt, steps, computed, nz=4, nlat=19, nlon=36):
    """A dask dataset whose two variables are derived from one array of
    blocks of `steps` time steps; each block's computation is recorded in
    computed by its first step."""
    def block(seed, block_info=None):
        t0 = block_info[None]["array-location"][0][0]
        computed.append(t0)
        n = block_info[None]["chunk-shape"][0]
        return np.random.default_rng(seed + t0).random((n, nz, nlat, nlon), dtype=np.float32)

    chunks = (tuple(min(steps, nt - t) for t in range(0, nt, steps)), (nz,), (nlat,), (nlon,))
    base = da.map_blocks(block, 7, chunks=chunks, dtype=np.float32)
    dims = ("time", "plev", "lat", "lon")
    return cf_dataset(nt=nt, nz=nz, nlat=nlat, nlon=nlon).assign(
        T=(dims, 200 + 100 * base, {"units": "K"}), U=(dims, 50 * base - 25, {"units": "m/s"}))


@pytest.mark.parametrize("scheduler", ["threads", "synchronous"])
@pytest.mark.parametrize("steps", [1, 4, 5])
def test_dask_blocks_shared_by_grids_are_computed_once(tmp_path, scheduler, steps):
    """The grids of a block of several steps, and two variables derived from
    one array, compute each block once (grid by grid, a block of 4 steps
    would be computed 8 times), and give the bytes of memory."""
    nt = 13
    computed = []
    ds = shared_blocks(nt, steps, computed)
    with dask.config.set(scheduler=scheduler):
        gridcube.to_v5d(ds, tmp_path / "a.v5d", compress=2)
    assert sorted(computed) == list(range(0, nt, steps))
    gridcube.to_v5d(ds.load(), tmp_path / "b.v5d", compress=2)
    assert (tmp_path / "a.v5d").read_bytes() == (tmp_path / "b.v5d").read_bytes()


def test_dask_blocks_of_variables_chunked_apart_are_computed_once(tmp_path):
    """Time chunks of 4 steps in one variable and 3 in the other: the steps
    are taken together up to where both chunks end, each block once."""
    nt = 14
    computed_t, computed_u = [], []
    t = shared_blocks(nt, 4, computed_t)["T"]
    u = shared_blocks(nt, 3, computed_u)["U"]
    gridcube.to_v5d(xr.Dataset({"T": t, "U": u}), tmp_path / "a.v5d")
    assert sorted(computed_t) == list(range(0, nt, 4))
    assert sorted(computed_u) == list(range(0, nt, 3))


@pytest.mark.parametrize("nt, chunks, step_bytes, want", [
    (6, [], 10, [1] * 6),                                     # no dask variable with time
    (6, [(1,) * 6, (1,) * 6], 10, [1] * 6),
    (10, [(4, 4, 2)], 10, [4, 4, 2]),
    (10, [(4, 4, 2), (2,) * 5], 10, [4, 4, 2]),              # one chunking within the other
    (12, [(4, 4, 4), (3, 3, 3, 3)], 5, [12]),               # chunks apart: taken to where both end
    (10, [(4, 4, 2)], 30, [1, 1, 1, 1, 1, 1, 1, 1, 2]),      # a run above the bytes a step at a time
    (5, [(5,)], 20, [5]),
])
def test_steps_are_taken_together_where_they_share_blocks(nt, chunks, step_bytes, want):
    assert pipeline.step_groups(nt, chunks, step_bytes, most_bytes=100) == want


def test_a_time_chunk_too_large_to_hold_is_read_a_grid_at_a_time(tmp_path, monkeypatch):
    """A netCDF file opened with chunks={} (as open_mfdataset's inputs are)
    has one chunk of every step: held together its grids read the block
    whole, once; above the bytes of a batch each grid is read on its own."""
    from xarray.backends import netCDF4_
    ds = in_file_order(cf_dataset(nt=6, nz=4))    # a grid's selection is then a slice of the file
    ds.to_netcdf(tmp_path / "in.nc")
    grid = ds["T"].size // 6
    want = tmp_path / "memory.v5d"
    gridcube.to_v5d(ds, want)
    reads = []
    read = netCDF4_.NetCDF4ArrayWrapper._getitem

    def recorded(self, key):
        out = read(self, key)
        reads.append(out.size)
        return out

    monkeypatch.setattr(netCDF4_.NetCDF4ArrayWrapper, "_getitem", recorded)
    for most, want_reads in ((None, [6 * grid] * 2), (1, [grid] * 12)):
        if most is not None:
            monkeypatch.setattr(pipeline, "GROUP_BYTES", most)
        reads.clear()
        got = tmp_path / "a.v5d"
        with xr.open_dataset(tmp_path / "in.nc", chunks={}) as source:
            assert source["T"].chunks[0] == (6,)
            gridcube.to_v5d(source, got)
        assert sorted(r for r in reads if r >= grid) == want_reads
        assert got.read_bytes() == want.read_bytes()


def test_dask_grids_in_flight_are_bounded(tmp_path):
    """When a grid's computation starts, at most the grids held, the one
    being packed and the one being written are not yet written; no more
    than the grids ahead are computed at once."""
    import threading
    import time
    nt = 16
    written = []
    started = []
    running, most = [0], [0]
    lock = threading.Lock()
    ds = field_blocks(nt, [])
    order = [(t, v) for t in range(nt) for v in range(2)]

    def block(var, block_info=None):
        t = block_info[None]["chunk-location"][0]
        with lock:
            started.append(order.index((t, var)) - len(written))
            running[0] += 1
            most[0] = max(most[0], running[0])
        time.sleep(0.002 if (t + var) % 3 else 0.01)   # some grids take longer than those after them
        with lock:
            running[0] -= 1
        return np.full((1, 4, 19, 36), t + var / 10, np.float32)

    chunks = ((1,) * nt, (4,), (19,), (36,))
    dims = ("time", "plev", "lat", "lon")
    ds = ds.assign({name: (dims, da.map_blocks(block, v, chunks=chunks, dtype=np.float32))
                    for v, name in enumerate(("T", "U"))})
    gridcube.to_v5d(ds, tmp_path / "a.v5d", progress=lambda done, total: written.append(done))
    assert len(started) == len(order)
    assert max(started) <= pipeline.grids_held(True, group=2) + 1
    assert most[0] <= pipeline.grids_ahead(True)


def test_dask_grids_through_a_distributed_client(tmp_path):
    """With a distributed client as dask's scheduler the grids in flight are
    computed by its workers, the same bytes as from memory."""
    distributed = pytest.importorskip("distributed")
    ds = field_blocks(6, [])
    with distributed.Client(processes=False, n_workers=2, threads_per_worker=1, dashboard_address=None):
        gridcube.to_v5d(ds, tmp_path / "a.v5d", compress=4)
    gridcube.to_v5d(ds.load(), tmp_path / "b.v5d", compress=4)
    assert (tmp_path / "a.v5d").read_bytes() == (tmp_path / "b.v5d").read_bytes()


@pytest.mark.parametrize("kind", ["lazy", "dask"])
def test_a_grid_that_fails_is_raised_and_leaves_no_file(tmp_path, kind):
    path = tmp_path / "a.v5d"
    computed = []
    if kind == "lazy":
        ds = lazily(cf_dataset(nt=8), computed, fail_at=5)
        error, message = OSError, "read failed at read 5"
    else:
        ds = field_blocks(8, computed, fail_at=(3, 1))
        error, message = ArithmeticError, r"grid \(3, 1\) cannot be computed"
    with pytest.raises(error, match=message):
        gridcube.to_v5d(ds, path)
    assert not path.exists()
    assert len(computed) <= 7 + pipeline.grids_held(kind == "dask") + 1   # the grids behind it not all got


FAILED_WRITE = """
import resource, signal, sys
import numpy as np
import gridcube
from conftest import cf_dataset
gridcube.set_write_threads(int(sys.argv[2]))
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (200000, 200000))
ds = cf_dataset(nt=4, nz=20, nlat=100, nlon=90)
try:
    gridcube.to_v5d(ds, sys.argv[1], compress=4)
except Exception as e:
    print(type(e).__name__, e)
"""


@pytest.mark.parametrize("threads", [1, 4])
def test_a_write_that_fails_is_raised_and_leaves_no_file(tmp_path, threads):
    """A file that cannot grow past 200 KB: the library's message is raised,
    whether the grids are packed as they are written or beforehand, and no
    file is left."""
    import subprocess
    import sys
    path = tmp_path / "a.v5d"
    p = subprocess.run([sys.executable, "-c", FAILED_WRITE, str(path), str(threads)], capture_output=True, text=True,
                       cwd=os.path.dirname(os.path.abspath(__file__)), check=True)
    assert p.stdout == "V5dError Error in v5dWrite[Compressed]Grid: write failed, disk full?\n", p.stdout + p.stderr
    assert not path.exists()


def test_signature_keywords(tmp_path):
    ds = cf_dataset(nt=1)
    gridcube.to_v5d(ds, tmp_path / "a.v5d", None, variables=["T"], tolerance=0.01)
    with gridcube.open_file(tmp_path / "a.v5d") as f:
        d = f.description()
    assert d["compressmode"] == 2 and d["names"] == ["T"]
    with pytest.raises(TypeError):
        gridcube.to_v5d(ds, tmp_path / "b.v5d", 2, ["T"])     # variables is keyword only


# ---- one Writer, two threads ------------------------------------------------

def test_one_writer_written_from_two_threads_at_once(tmp_path):
    """Two threads write through one Writer at the same time: each write
    packs into memory of its own while the other packs (the writer's own
    packing buffer serves one write at a time), so every grid reads back as
    it was given."""
    nt, nl, nr, nc = 16, 8, 200, 300
    path = tmp_path / "a.v5d"
    grids = [np.random.default_rng(t).random((nl, nr, nc), dtype=np.float32) * (t + 1) for t in range(nt)]
    times = np.datetime64("2026-01-01", "ns") + np.arange(nt) * np.timedelta64(1, "h")
    barrier = threading.Barrier(2)
    failures = []

    def write(steps):
        try:
            for t in steps:
                barrier.wait()            # both threads pack at once
                w.write(t, 0, grids[t])
        except BaseException as e:   # noqa: B902 (handed to the main thread)
            failures.append(e)
            barrier.abort()

    with gridcube.Writer(path, names=["A"], nr=nr, nc=nc, nl=nl, times=times, compress=4,
                         proj_args=[60, 20, 0.5, 0.5], vert_args=[0, 1]) as w:
        threads = [threading.Thread(target=write, args=(range(k, nt, 2),)) for k in range(2)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
    assert not failures
    with gridcube.open_file(path) as f:
        for t in range(nt):
            assert np.array_equal(f.read_grid(t, 0), grids[t]), "grid %d" % t


# ---- the memory of the threads that get values ------------------------------

def test_freed_arrays_are_reused_while_a_writer_keeps_them():
    """While kept (calls nest), a large array freed gives its memory to the
    next one of its size, values and zeros as asked; once no caller keeps
    them, those kept are given back to the system."""
    from concurrent.futures import ThreadPoolExecutor
    n = 2_000_000                                    # 8 MB of float32

    def resident():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

    def work():
        gridcube._v5d.map_large_arrays()
        gridcube._v5d.keep_freed_arrays(True)
        gridcube._v5d.keep_freed_arrays(True)
        try:
            a = np.full(n, 7.0, np.float32)
            where = a.ctypes.data
            del a
            z = np.zeros(n, np.float32)               # the same memory, zeroed
            assert z.ctypes.data == where and not z.any()
            z[:] = 3.0
            del z
            b = np.arange(n, dtype=np.float32)        # the same memory again
            assert b.ctypes.data == where and b[-1] == n - 1
            small = np.empty(n // 4, np.float32)      # a quarter of the size: memory of its own
            assert small.ctypes.data != where
            del small
            held = [np.full(n, float(i), np.float32) for i in range(3)]
            del b, held                               # four freed: the last three kept
            gridcube._v5d.keep_freed_arrays(False)    # still kept by the outer call
            c = np.empty(n, np.float32)
            c[:] = 1.0
            del c
            before = resident()
        finally:
            gridcube._v5d.keep_freed_arrays(False)
        return before - resident()

    with ThreadPoolExecutor(1) as pool:
        given_back = pool.submit(work).result()
    assert given_back >= 2 * n * 4, given_back



def test_threads_that_get_values_map_large_arrays_and_leave_others_alone(tmp_path):
    """map_large_arrays changes the allocator of the calling thread only;
    its arrays keep their values through growing and shrinking in place
    (realloc across the mapped size), zeroed ones are zero."""
    from concurrent.futures import ThreadPoolExecutor
    from numpy.core.multiarray import get_handler_name
    default = get_handler_name()

    def work():
        gridcube._v5d.map_large_arrays()
        out = []
        for n in (10, 300_000, 5_000_000):          # below and above 1 MiB
            a = np.arange(n, dtype=np.float32)
            z = np.zeros(n, np.float64)
            assert get_handler_name(a) == "gridcube_mapped_large_arrays"
            assert not z.any()
            for m in (n * 3, n // 2 + 1, 400_000):   # realloc up, down, across the threshold
                b = a.copy()
                b.resize(m, refcheck=False)
                keep = min(n, m)
                assert np.array_equal(b[:keep], np.arange(keep, dtype=np.float32))
            out.append(a)
        return out

    with ThreadPoolExecutor(1) as pool:
        arrays = pool.submit(work).result()
    assert get_handler_name() == default                   # this thread's allocator unchanged
    assert [float(a[-1]) for a in arrays] == [9.0, 299_999.0, 4_999_999.0]   # freed here, made there
    del arrays
    gridcube.to_v5d(cf_dataset(nt=2).chunk({"time": 1}), tmp_path / "a.v5d")
    assert get_handler_name() == default
