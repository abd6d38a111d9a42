"""CF-1.8 netCDF files of any dataset the command line reads, clean in the
eyes of cdo, ncdump, nccopy (also to the classic formats) and xarray.

- no fill value on coordinates (CF allows none there);
- times and time spans as int32 counts of the largest unit that holds
  every step exactly, since the first step, float64 when no int32 does;
- attributes in the types every format has (int32, float64, characters:
  text beyond ASCII as UTF-8);
- the grid's floating-point variables written a grid (time step) at a time,
  so that a file larger than memory is exported as well.

Formats: NETCDF4 (the default), NETCDF4_CLASSIC and NETCDF3_64BIT."""

import os

import numpy as np

from .optional import need

FORMATS = ("NETCDF4", "NETCDF4_CLASSIC", "NETCDF3_64BIT")
_UNITS = (("days", 86400), ("hours", 3600), ("minutes", 60), ("seconds", 1))
INT32 = np.iinfo(np.int32)


def _time_encoding(values):
    """{units, calendar, dtype} for datetime64 values."""
    seconds = np.asarray(values).astype("datetime64[s]")
    valid = seconds[~np.isnat(seconds)]
    if valid.size == 0:
        return {"units": "seconds since 1900-01-01 00:00:00", "dtype": "float64", "calendar": "standard"}
    ref = valid.min()
    offsets = (valid - ref).astype(np.int64)
    exact = np.all(np.asarray(values)[~np.isnat(seconds)].astype("datetime64[ns]") ==
                   valid.astype("datetime64[ns]"))
    text = str(ref).replace("T", " ")
    for name, size in _UNITS:
        if exact and np.all(offsets % size == 0) and offsets.max(initial=0) // size <= INT32.max:
            return {"units": "%s since %s" % (name, text), "dtype": "int32", "calendar": "standard"}
    return {"units": "seconds since %s" % text, "dtype": "float64", "calendar": "standard"}


def _span_encoding(values):
    ns = np.asarray(values).astype("timedelta64[ns]").astype(np.int64)
    for name, size in _UNITS:
        size *= 10**9
        if np.all(ns % size == 0) and np.abs(ns).max(initial=0) // size <= INT32.max:
            return {"units": name, "dtype": "int32"}
    return {"units": "seconds", "dtype": "float64"}


def _attribute(value):
    """value in a type of every netCDF format, or None to leave it out."""
    if isinstance(value, (bool, np.bool_)):
        return np.int32(value)
    if isinstance(value, str):
        # Text beyond ASCII as UTF-8 characters: netCDF-4 would make it a
        # string attribute, which no classic format has.
        return value if value.isascii() else value.encode("utf-8")
    if isinstance(value, bytes):
        return value
    a = np.asarray(value)
    if a.dtype.kind in "iu":
        if a.size and (a.min() < INT32.min or a.max() > INT32.max):
            return a.astype(np.float64) if a.ndim else np.float64(a)
        return a.astype(np.int32) if a.ndim else np.int32(a)
    if a.dtype.kind == "f":
        return a if a.dtype in (np.float32, np.float64) else a.astype(np.float64)
    if a.dtype.kind == "b":
        return a.astype(np.int32)
    if a.dtype.kind in "UO" and a.ndim == 0:
        return str(value)
    return None


def _clean_attrs(attrs):
    out = {}
    for key, value in attrs.items():
        v = _attribute(value)
        if v is not None:
            out[key] = v
    return out


def _cdo_coordinates(ds):
    """ds with one time step given as a dimension of length 1, and scalar
    and 1-D auxiliary coordinates (a GRIB level, the heights of pressure
    levels) as variables of their own: cdo places only the 2-D horizontal
    ones that a variable's "coordinates" names."""
    from .inputs import time_dim
    if time_dim(ds) is None and "time" in ds.coords and ds["time"].ndim == 0:
        ds = ds.expand_dims("time")
    aux = [n for n, c in ds.coords.items() if n not in ds.dims and c.ndim < 2]
    return ds.reset_coords(aux)


def prepare(ds):
    """(dataset, encoding) ready for the netCDF writer."""
    ds = _cdo_coordinates(ds.copy())
    ds.attrs = _clean_attrs(ds.attrs)
    ds.attrs["Conventions"] = "CF-1.8"
    encoding = {}
    for name, var in ds.variables.items():
        var.attrs = _clean_attrs(var.attrs)
        enc = {}
        kind = var.dtype.kind
        if kind == "M":
            enc.update(_time_encoding(var.values))
            var.attrs.pop("units", None)
            var.attrs.pop("calendar", None)
        elif kind == "m":
            enc.update(_span_encoding(var.values))
            var.attrs.pop("units", None)
        elif kind in "iu" and var.dtype.itemsize >= 4 and var.dtype != np.int32:
            # 64-bit and unsigned integers exist in no classic format
            values = var.values
            if values.size == 0 or (values.min() >= INT32.min and values.max() <= INT32.max):
                enc["dtype"] = "int32"
            else:
                enc["dtype"] = "float64"
        if name in ds.coords or kind in "Mm" or var.ndim == 0:
            enc["_FillValue"] = None
        var.encoding = {}
        encoding[name] = enc
    return ds, encoding


def _by_grid(ds, tdim):
    """The data variables written a time step at a time: floating point,
    along the time dimension, with more than one step."""
    if tdim is None:
        return []
    return [n for n, v in ds.data_vars.items()
            if v.dtype.kind == "f" and v.ndim >= 2 and v.dims[0] == tdim and v.sizes[tdim] > 1]


def write_netcdf(ds, path, format="NETCDF4", progress=None):
    """Writes ds to path as CF-1.8 netCDF of the given format; a failure
    removes the unfinished file."""
    if format not in FORMATS:
        raise ValueError("--format is one of %s, not %s" % (", ".join(FORMATS), format))
    netCDF4 = need("netCDF4", "netCDF output")
    from .inputs import time_dim
    ds, encoding = prepare(ds)
    tdim = time_dim(ds)
    by_grid = _by_grid(ds, tdim)
    # Created here first, so that a failure to create it gives the system's
    # reason (the netCDF library reports its own).
    with open(path, "wb"):
        pass
    try:
        _write_store(ds.drop_vars(by_grid), path, format,
                     {k: v for k, v in encoding.items() if k not in by_grid})
        if by_grid:
            with netCDF4.Dataset(path, "a") as nc:
                _add_by_grid(nc, ds, by_grid, tdim, progress)
    except BaseException:
        if os.path.exists(path):
            os.remove(path)
        raise


def _write_store(ds, path, format, encoding):
    """xarray's netCDF writer given its own lock: to_netcdf would ask which
    dask scheduler is active, importing dask.distributed (0.2 s)."""
    import threading
    from xarray.backends.netCDF4_ import NetCDF4DataStore
    store = NetCDF4DataStore.open(path, mode="w", format=format, lock=threading.Lock())
    try:
        ds.dump_to_store(store, encoding=encoding)
    finally:
        store.close()


def _coordinates(ds, var):
    """The auxiliary coordinates of var, as its "coordinates" attribute."""
    return " ".join(str(n) for n, c in ds.coords.items()
                    if n not in ds.dims and set(c.dims) <= set(var.dims))


def _add_by_grid(nc, ds, names, tdim, progress):
    if "coordinates" in nc.ncattrs():
        # The writer lists coordinates that no variable of its own names.
        nc.delncattr("coordinates")
    made = []
    for name in names:
        var = ds[name]
        dtype = np.dtype(np.float32) if var.dtype == np.float32 else np.dtype(np.float64)
        out = nc.createVariable(name, dtype, var.dims, fill_value=dtype.type(np.nan))
        attrs = dict(var.attrs)
        attrs.pop("_FillValue", None)
        aux = _coordinates(ds, var)
        if aux:
            attrs["coordinates"] = aux
        out.setncatts(attrs)
        made.append((var, out))
    steps = ds.sizes[tdim]
    done = 0
    for var, out in made:
        for t in range(steps):
            out[t] = np.asarray(var.isel({tdim: t}).values, dtype=out.dtype)
            done += 1
            if progress is not None:
                progress(done, steps * len(made))
