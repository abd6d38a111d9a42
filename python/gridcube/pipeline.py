"""The grids of a v5d file computed, packed and written in file order, with
a bounded number of them in memory whatever the size of the dataset.

Three stages overlap: the values of the next grids are got (a view of an
array in memory, a read of a lazily opened file, or a dask computation),
the next grid is packed in the file's order, and the grid before it is
written.  Values are asked for only a few grids ahead, so that at most
grids_held() grids of values and two packed grids are held at a time; a
lazily opened variable is read one grid at a time and never whole.  Dask
grids that share blocks (the variables of a step, the steps of a time
chunk) are computed in one call, so that each block is computed once;
then the bound is two such batches of grids (see step_groups).  The threads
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
    """Computes batches of dask-backed grids, several batches at once from
    different threads, each batch in one dask.compute call so that the
    blocks and the graph its grids share are computed once.

    With dask's threaded scheduler (the default for arrays) a batch of
    one grid is computed on the thread that asks for it, the batches in
    flight side by side: as fast as a shared pool of threads, and without
    the hand-overs between the pool and the threads that wait for it.  A
    batch of several grids is computed by one pool of `workers` threads
    of this pipeline (whose large arrays are mapped, see
    gridcube._v5d.map_large_arrays).  Any other scheduler (processes, a
    distributed client) is used as it is configured."""

    def __init__(self, probe, workers):
        import dask
        import dask.threaded
        from dask.base import get_scheduler
        self._dask = dask
        self._pool = None
        self._options = self._one = {}
        if get_scheduler(collections=[_dask_array(probe)]) is dask.threaded.get:
            self._pool = ThreadPoolExecutor(workers, thread_name_prefix="gridcube-dask",
                                            initializer=_v5d.map_large_arrays)
            self._options = {"scheduler": "threads", "pool": self._pool}
            self._one = {"scheduler": "synchronous"}

    def __call__(self, sources):
        """The values of sources, a list of dask grid sources; where a grid
        fails, its exception in its place and nothing after it.  dask raises
        the failure that it meets first, which may lie behind another in the
        batch: then the grids are computed one by one in order, so that the
        first failure in file order is the one raised."""
        arrays = [_dask_array(s) for s in sources]
        try:
            return list(self._dask.compute(*arrays, **(self._options if len(arrays) > 1 else self._one)))
        except Exception as e:
            if len(arrays) == 1:
                return [e]
        out = []
        for a in arrays:
            try:
                out.append(self._dask.compute(a, **self._one)[0])
            except Exception as e:
                out.append(e)
                break
        return out

    def close(self):
        if self._pool is not None:
            self._pool.shutdown(wait=True)


def _as_grid(a):
    """a as a (levels, rows, cols) numpy array of float32 or float64."""
    a = np.asarray(a)
    if a.ndim == 2:
        a = a[np.newaxis]
    if a.dtype != np.float32 and a.dtype != np.float64:
        a = a.astype(np.float32)
    return a


def grid_values(source):
    """The values of one grid source that dask does not hold: a view where
    they lie in memory, only this grid read from a lazily opened file."""
    if hasattr(source, "variable"):
        return _as_grid(source.variable.values)
    return _as_grid(source)


def batch_values(sources, compute):
    """The values of a batch of grid sources, in order: the dask ones
    computed together in one call (compute, a DaskCompute), the others got
    one by one.  Where a grid fails, its exception stands in its place and
    nothing follows it."""
    dask_at = [k for k, s in enumerate(sources) if compute is not None and is_dask(s)]
    computed = dict(zip(dask_at, compute([sources[k] for k in dask_at]))) if dask_at else {}
    out = []
    for k, s in enumerate(sources):
        if k in computed:
            a = computed[k]
        elif k in dask_at:
            break   # behind a grid of this batch that failed
        else:
            try:
                a = grid_values(s)
            except Exception as e:
                a = e
        if isinstance(a, BaseException):
            out.append(a)
            break
        out.append(_as_grid(a))
    return out


# The most bytes of values that one batch of grids that share dask blocks
# may hold (dask's own default size of a chunk).  The steps of a larger time
# chunk are computed a step at a time: each step's grids then compute their
# block again (or, for a block read from a file, read only their grids).
GROUP_BYTES = 128 * 2**20


def share_graph(arrays):
    """Whether any two of arrays (dask arrays, or xarray objects of them)
    are computed from a common part of a graph (a layer of it), so that the
    grids of one step may share blocks.  Told from the layers' names,
    without building a task."""
    seen = set()
    for a in arrays:
        layers = set(_dask_array(a).__dask_graph__().layers)
        if seen & layers:
            return True
        seen |= layers
    return False


def step_groups(nt, time_chunks, step_bytes, most_bytes=None):
    """The time steps cut into runs whose grids are computed together (a
    list of the steps in each run): a run ends where every dask variable's
    time chunk ends, so that no block is shared by two runs.  time_chunks
    holds the chunk lengths along time of each dask variable that has time;
    step_bytes is the bytes of one step's grids.  A run that would hold more
    than most_bytes (GROUP_BYTES) is taken a step at a time."""
    most = GROUP_BYTES if most_bytes is None else most_bytes
    ends = [set(np.cumsum(c).tolist()) for c in time_chunks]
    runs, start = [], 0
    for t in range(1, nt + 1):
        if t == nt or all(t in e for e in ends):
            n = t - start
            runs.extend([n] if n * step_bytes <= most else [1] * n)
            start = t
    return runs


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


def grids_held(dask_input, group=1):
    """How many grids' values may be held at a time, the one being packed
    counted: those computed or read at a time (grids_ahead), and with dask
    a few more that wait for an earlier grid; with dask at least two of the
    largest batch of grids computed together (group grids: the steps of a
    time chunk, every variable of each), so that the next batch is computed
    while one is packed."""
    if not dask_input:
        return grids_ahead(False)
    return max(grids_ahead(True) + DASK_GRIDS_WAITING, 2 * group)


def write_grids(writer, order, source_of, progress=None, groups=None):
    """Writes every grid of order, a list of (time, var), through writer
    (an extension Writer), in that order.  source_of(i) gives the lazy
    source of grid i; progress(done, total) is called after each write.
    groups, the lengths of runs of consecutive grids (their sum the grids
    of order), tells which grids share dask blocks: the dask grids of a run
    are computed in one call, so that each block is computed once (None:
    every grid alone).  Raises the first failure of any grid, in file
    order; the grids behind it are not waited for beyond those already in
    flight."""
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
            writer.write(t, v, grid_values(source_of(i)))
            if progress is not None:
                progress(i + 1, total)
        return
    dask_input = any(is_dask(s) for s in probes)
    batches = []
    if dask_input and groups:
        start = 0
        for n in groups:
            batches.append(range(start, start + n))
            start += n
        assert start == total
    else:
        batches = [range(i, i + 1) for i in range(total)]
    ahead = grids_ahead(dask_input)
    held = grids_held(dask_input, max(len(b) for b in batches))
    compute = DaskCompute(next(s for s in probes if is_dask(s)), ahead) if dask_input else None
    packed = [_v5d.PackedGrid() for _ in range(2)]
    fetch_pool = None
    if not all(is_in_memory(s) for s in probes):
        # Reads of a lazily opened file take turns (netCDF and HDF5 hold a
        # lock): one thread reads; batches of dask grids are computed side
        # by side, `ahead` of them at a time.
        # The grids' memory is mapped, and the last grids freed are kept
        # for the next ones, which then cost no page faults.
        _v5d.keep_freed_arrays(True)
        fetch_pool = ThreadPoolExecutor(ahead if dask_input else 1, thread_name_prefix="gridcube-values",
                                        initializer=_v5d.map_large_arrays)
    pack_pool = ThreadPoolExecutor(1, thread_name_prefix="gridcube-pack")
    # (values of a batch, place in it) of grids next_fetch - len(values) ..
    # next_fetch - 1, at most held (or one batch, if larger)
    values = deque()
    state = {"next_batch": 0}

    def fetch(batch):
        # The grids' selections are made on the fetching thread too: with
        # xarray each costs about a millisecond, which the packing thread
        # should not wait for.  Values in memory are views, got by the
        # packing thread when it packs them.
        return batch_values([source_of(i) for i in batch], compute)

    def fetch_more(limit):
        while state["next_batch"] < len(batches):
            batch = batches[state["next_batch"]]
            if values and len(values) + len(batch) > limit:
                break
            got = fetch_pool.submit(fetch, batch) if fetch_pool is not None else _Later(fetch, batch)
            values.extend((got, k) for k in range(len(batch)))
            state["next_batch"] += 1

    def pack(i):
        got, k = values.popleft()
        grids = got.result()
        if k >= len(grids):
            raise RuntimeError("grid %d of a batch was not computed" % i)   # not reached: a failure comes first
        a = grids[k]
        grids[k] = None        # the batch lets each grid go once packed
        if isinstance(a, BaseException):
            raise a
        out = packed[i % 2]
        writer.pack(order[i][1], a, out)
        del a
        fetch_more(held)   # the values just packed are let go: more grids may be asked for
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
        for f, _ in values:
            f.cancel()
        if fetch_pool is not None:
            fetch_pool.shutdown(wait=True, cancel_futures=True)
            values.clear()
            _v5d.keep_freed_arrays(False)
        if compute is not None:
            compute.close()


class _Later:
    """The values of a batch of grids got when they are asked for, on the
    asking thread, once."""

    def __init__(self, fetch, batch):
        self._fetch, self._batch, self._values = fetch, batch, None

    def result(self):
        if self._values is None:
            self._values = self._fetch(self._batch)
        return self._values

    def cancel(self):
        return True


def _probes(order):
    """The grids whose sources tell what holds the input (memory, a lazily
    opened file, dask): the first grid of each variable."""
    seen = {}
    for i, (_, v) in enumerate(order):
        seen.setdefault(v, i)
    return seen.values()
