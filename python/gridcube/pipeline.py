"""The grids of a v5d file computed, packed and written in file order, with
a bounded number of them in memory whatever the size of the dataset.

Three stages overlap: the values of the next grids are got (a view of an
array in memory, a read of a lazily opened file, or a dask computation),
the next grid is packed in the file's order, and the grid before it is
written.  Values are asked for only a few grids ahead, so that at most
grids_held() grids of values and two packed grids are held at a time; a
lazily opened variable is read one grid at a time and never whole.  The threads
that get values map large arrays for themselves (gridcube._v5d.
map_large_arrays), so that grids made on one thread and freed on another
give their memory back instead of growing each thread's heap."""

from collections import deque
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from . import _v5d


def is_dask(source):
    """Whether a grid source is backed by dask, told without touching its
    values: an xarray object has chunks only when dask holds its data."""
    if hasattr(source, "variable"):
        return source.chunks is not None
    return type(source).__module__.split(".")[0] == "dask"


def is_in_memory(source):
    """Whether a grid source's values are in memory already (a numpy array,
    or xarray's view of one), so that getting them is a view and costs
    nothing worth a thread of its own.  xarray says so in a private
    attribute; without it a source counts as lazy, which is only slower."""
    if isinstance(source, np.ndarray):
        return True
    variable = getattr(source, "variable", None)
    return bool(getattr(variable, "_in_memory", False))


def _dask_array(source):
    return source.data if hasattr(source, "variable") else source


class DaskCompute:
    """Computes dask-backed grids, several at once from different threads.

    With dask's threaded scheduler (the default for arrays) each grid is
    computed on the thread that asked for it, the grids in flight side by
    side: as fast as a shared pool of threads, and without the hand-overs
    between the pool and the threads that wait for it.  Any other
    scheduler (processes, a distributed client) is used as it is
    configured."""

    def __init__(self, probe):
        import dask
        import dask.threaded
        from dask.base import get_scheduler
        self._dask = dask
        threaded = get_scheduler(collections=[_dask_array(probe)]) is dask.threaded.get
        self._options = {"scheduler": "synchronous"} if threaded else {}

    def __call__(self, source):
        return self._dask.compute(_dask_array(source), **self._options)[0]


def grid_values(source, compute=None):
    """The values of one grid source as a (levels, rows, cols) numpy array
    of float32 or float64: a view where they lie in memory, only this grid
    read from a lazily opened file, only this grid computed with dask."""
    if compute is not None and is_dask(source):
        a = np.asarray(compute(source))
    elif hasattr(source, "variable"):
        a = np.asarray(source.variable.values)
    else:
        a = np.asarray(source)
    if a.ndim == 2:
        a = a[np.newaxis]
    if a.dtype != np.float32 and a.dtype != np.float64:
        a = a.astype(np.float32)
    return a


def grids_ahead(dask_input):
    """How many grids' values are asked for ahead, the one being packed
    counted: with dask as many as the threads that pack, but no more than
    the CPUs that dask would use (each grid in flight holds its
    computation's memory, and more of them than CPUs only take turns);
    otherwise two, so that the read of the next grid overlaps the packing
    of this one."""
    if not dask_input:
        return 2
    import dask
    from dask.system import CPU_COUNT
    cpus = dask.config.get("num_workers", None) or CPU_COUNT
    return max(1, min(_v5d.write_threads(), cpus))


# Dask grids that may wait, computed, for an earlier one beyond those being
# computed: a thread that has finished its grid starts the next one at once
# instead of idling until the grid before it is done.  Two cut 43 steps of
# 7.2 MB grids on 4 CPUs from 1.94 to 1.67 s (read from a file) and from
# 8.0 to 6.4 s (computed), for 14 MB more.
DASK_GRIDS_WAITING = 2


def grids_held(dask_input):
    """How many grids' values may be held at a time, the one being packed
    counted: those computed or read at a time (grids_ahead), and with dask
    a few more that wait for an earlier grid."""
    return grids_ahead(dask_input) + (DASK_GRIDS_WAITING if dask_input else 0)


def write_grids(writer, order, source_of, progress=None):
    """Writes every grid of order, a list of (time, var), through writer
    (an extension Writer), in that order.  source_of(i) gives the lazy
    source of grid i; progress(done, total) is called after each write.
    Raises the first failure of any grid, in file order; the grids behind
    it are not waited for beyond those already in flight."""
    total = len(order)
    if not total:
        return
    probes = [source_of(i) for i in _probes(order)]
    if _v5d.write_threads() == 1 and all(is_in_memory(s) for s in probes):
        # Values in memory on one packing thread: each grid is packed a few
        # levels at a time as it is written, while they are in the cache;
        # packing the next grid beside the write would only take turns
        # with it.
        for i, (t, v) in enumerate(order):
            writer.write(t, v, grid_values(source_of(i), None))
            if progress is not None:
                progress(i + 1, total)
        return
    dask_probes = [s for s in probes if is_dask(s)]
    compute = DaskCompute(dask_probes[0]) if dask_probes else None
    ahead = grids_ahead(bool(dask_probes))
    held = grids_held(bool(dask_probes))
    packed = [_v5d.PackedGrid() for _ in range(2)]
    fetch_pool = None
    if not all(is_in_memory(s) for s in probes):
        # Reads of a lazily opened file take turns (netCDF and HDF5 hold a
        # lock): one thread reads; dask grids are computed side by side,
        # `ahead` of them at a time.
        # The grids' memory is mapped, and the last grids freed are kept
        # for the next ones, which then cost no page faults.
        _v5d.keep_freed_arrays(True)
        fetch_pool = ThreadPoolExecutor(ahead if dask_probes else 1, thread_name_prefix="gridcube-values",
                                        initializer=_v5d.map_large_arrays)
    pack_pool = ThreadPoolExecutor(1, thread_name_prefix="gridcube-pack")
    values = deque()   # futures of the values of grids next_fetch - len(values) .. next_fetch - 1 (at most held)
    state = {"next_fetch": 0}

    def fetch(i):
        return grid_values(source_of(i), compute)

    def fetch_more(limit):
        # The grid's selection is made on the fetching thread too: with
        # xarray it costs about a millisecond, which the packing thread
        # should not wait for.  Values in memory are views, got by the
        # packing thread when it packs them.
        while state["next_fetch"] < total and len(values) < limit:
            i = state["next_fetch"]
            values.append(fetch_pool.submit(fetch, i) if fetch_pool is not None else _Later(fetch, i))
            state["next_fetch"] += 1

    def pack(i):
        a = values.popleft().result()
        out = packed[i % 2]
        writer.pack(order[i][1], a, out)
        del a
        fetch_more(held)   # the values just packed are let go: one more grid may be asked for
        return out

    try:
        fetch_more(held)
        pending = pack_pool.submit(pack, 0)
        for i, (t, v) in enumerate(order):
            grid = pending.result()
            if i + 1 < total:
                pending = pack_pool.submit(pack, i + 1)
            writer.write_packed(t, v, grid)
            if progress is not None:
                progress(i + 1, total)
    finally:
        pack_pool.shutdown(wait=True, cancel_futures=True)
        for f in values:
            f.cancel()
        if fetch_pool is not None:
            fetch_pool.shutdown(wait=True, cancel_futures=True)
            values.clear()
            _v5d.keep_freed_arrays(False)


class _Later:
    """The values of a grid got when they are asked for, on the asking
    thread."""

    def __init__(self, fetch, i):
        self._fetch, self._i = fetch, i

    def result(self):
        return self._fetch(self._i)

    def cancel(self):
        return True


def _probes(order):
    """The grids whose sources tell what holds the input (memory, a lazily
    opened file, dask): the first grid of each variable."""
    seen = {}
    for i, (_, v) in enumerate(order):
        seen.setdefault(v, i)
    return seen.values()
