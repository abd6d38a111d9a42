"""What the command line reads: v5d, netCDF and GRIB files (GRIB through
cfgrib and ecCodes), one or several of them joined along time in time
order, opened lazily.

A GRIB file's fields are dated by their valid time (reference time plus
forecast step), so that analyses and forecasts alike have one time
dimension named "time".  cfgrib is asked to keep no index files beside the
inputs."""

import glob
import os

import numpy as np

from .optional import need

V5D_MAGIC = bytes.fromhex("5635440A00000000")
COMP5D_MAGICS = tuple(bytes.fromhex(h) for h in ("80808080", "80808081", "80808082", "80808083"))
NETCDF_MAGICS = (b"CDF\x01", b"CDF\x02", b"CDF\x05", b"\x89HDF")
GRIB_SUFFIXES = (".grib", ".grib1", ".grib2", ".grb", ".grb1", ".grb2")
TIME_NAMES = ("time", "t", "valid_time", "times")


def expand(patterns):
    """The input files: each name as it is when it exists, else its glob
    matches in name order."""
    paths = []
    for p in patterns:
        if os.path.exists(p):
            paths.append(p)
        elif glob.has_magic(p):
            found = sorted(glob.glob(p))
            if not found:
                raise ValueError("%s: no file matches" % p)
            paths.extend(found)
        else:
            raise ValueError("%s: no such file" % p)
    return paths


def kind_of(path):
    """'v5d', 'grib', 'netcdf' or None (left to xarray), by the file's first
    bytes and then by its name."""
    with open(path, "rb") as f:
        head = f.read(8)
    lower = path.lower()
    if head == V5D_MAGIC or head[:4] in COMP5D_MAGICS:
        return "v5d"
    if head[:4] == b"GRIB":
        return "grib"
    if head[:4] in NETCDF_MAGICS:
        return "netcdf"
    if lower.endswith((".v5d", ".comp5d")):
        return "v5d"   # not one by its bytes: the library gives its verdict
    if lower.endswith(GRIB_SUFFIXES):
        return "grib"
    return None


def parse_filters(items):
    """{key: value} of --filter KEY=VALUE items, numbers as numbers."""
    filters = {}
    for item in items or ():
        key, sep, value = item.partition("=")
        key, value = key.strip(), value.strip()
        if not sep or not key or not value:
            raise ValueError("--filter takes KEY=VALUE (for example typeOfLevel=isobaricInhPa), not '%s'" % item)
        for kind in (int, float):
            try:
                filters[key] = kind(value)
                break
            except ValueError:
                pass
        else:
            filters[key] = value
    return filters


def time_dim(ds):
    """The dimension that counts time steps, decoded or not, or None."""
    for dim in ds.dims:
        if dim not in ds.variables:
            continue
        var = ds[dim]
        attrs = var.attrs
        units = str(attrs.get("units", var.encoding.get("units", ""))).lower()
        if np.issubdtype(var.dtype, np.datetime64) or str(attrs.get("standard_name", "")).lower() == "time" \
                or str(attrs.get("axis", "")).upper() == "T" or " since " in units:
            return dim
        if var.dtype == object and var.size and hasattr(var.values.flat[0], "calendar"):
            return dim
    for dim in ds.dims:
        if str(dim).lower() in TIME_NAMES:
            return dim
    return None


def has_dates(ds, dim):
    """Whether the steps along dim (or the scalar time) are datetime64."""
    name = dim if dim is not None else "time"
    return name in ds.variables and np.issubdtype(ds[name].dtype, np.datetime64)


def _grib_valid_time(ds):
    """One time axis "time" holding each field's valid time."""
    if "valid_time" not in ds.coords:
        return ds
    vt = ds["valid_time"]
    if vt.ndim == 0:
        drop = [c for c in ("time",) if c in ds.coords]
        ds = ds.drop_vars(drop).rename({"valid_time": "time"})
    elif vt.ndim == 1:
        dim = vt.dims[0]
        if dim == "time":
            ds = ds.rename({"time": "forecast_reference_time"})
            dim = "forecast_reference_time"
        elif "time" in ds.coords:
            ds = ds.rename({"time": "forecast_reference_time"})
        ds = ds.swap_dims({dim: "valid_time"}).rename({"valid_time": "time"})
    else:
        # Several reference times with several steps each: one axis of
        # their valid times.
        ds = ds.rename({"time": "forecast_reference_time"})
        ds = ds.stack(_valid=vt.dims).reset_index("_valid")
        ds = ds.swap_dims({"_valid": "valid_time"}).rename({"valid_time": "time"})
    ds["time"].attrs.update({"standard_name": "time", "long_name": "valid time"})
    return ds.sortby("time") if ds["time"].ndim == 1 else ds


def _grib_choices(error, filters):
    """The one line for a GRIB file whose fields make no single dataset."""
    choices = []
    for option in (error.args[2] if len(error.args) > 2 else ()):
        keys = {k: v for k, v in dict(option).items() if filters.get(k) != v}
        if keys:
            choices.append(" ".join("--filter %s=%s" % kv for kv in keys.items()))
    if not choices:
        return str(error.args[0]).splitlines()[0]
    return "choose one with " + " or ".join(choices)


def _grib_kwargs(filters):
    return {"indexpath": "", "filter_by_keys": dict(filters)}


def _open_xarray(open_function, source, description, **kwargs):
    """open_function(source, **kwargs), once more without decoding times
    when the times cannot be decoded; GRIB field mixtures and files that no
    engine opens as one line."""
    cfgrib_error = ()
    if "backend_kwargs" in kwargs:
        from cfgrib.dataset import DatasetBuildError
        cfgrib_error = (DatasetBuildError,)
    try:
        try:
            return open_function(source, **kwargs)
        except ValueError as e:
            if "decode time" not in str(e) or "decode_times" in kwargs:
                raise
            return open_function(source, decode_times=False, **kwargs)
    except cfgrib_error as e:
        raise ValueError("%s holds GRIB fields that make no single dataset: %s"
                         % (description, _grib_choices(e, kwargs["backend_kwargs"]["filter_by_keys"]))) from None
    except ValueError as e:
        if "did not find a match in any of xarray's currently installed IO backends" in str(e):
            raise ValueError("%s: cannot tell what kind of file it is (v5d, netCDF and GRIB files are read)"
                             % description) from None
        raise
    except EOFError:
        raise ValueError("%s: no GRIB message that can be read" % description) from None
    except OSError as e:
        # The library's verdict on a file (V5dError) names no file.
        if e.filename or description in str(e):
            raise
        raise type(e)("%s: %s" % (description, e)) from e


def open_inputs(patterns, filters=None, keep_times=False):
    """The dataset of the input files (names or globs), several joined along
    time in time order; filters is cfgrib's filter_by_keys for GRIB input.
    keep_times: netCDF times are left as the numbers they are (to be
    stamped anew)."""
    paths = expand(patterns)
    kinds = {kind_of(p) for p in paths}
    if len(kinds) > 1:
        raise ValueError("the inputs are files of different kinds (%s): join files of one kind"
                         % ", ".join(sorted(k or "unknown" for k in kinds)))
    kind = kinds.pop()
    filters = filters or {}
    if filters and kind != "grib":
        raise ValueError("--filter applies to GRIB input only")
    import xarray as xr
    # The engine is given as its class: naming it would make xarray import
    # every installed engine (cfgrib and ecCodes take 0.15 s).
    kwargs = {}
    if kind == "v5d":
        from .backend import V5dBackendEntrypoint
        kwargs["engine"] = V5dBackendEntrypoint
    elif kind == "grib":
        need("cfgrib", "GRIB input")
        from cfgrib.xarray_plugin import CfGribBackend
        kwargs.update(engine=CfGribBackend, backend_kwargs=_grib_kwargs(filters))
    elif kind == "netcdf":
        need("netCDF4", "netCDF input")
        from xarray.backends.netCDF4_ import NetCDF4BackendEntrypoint
        kwargs["engine"] = NetCDF4BackendEntrypoint
    if keep_times and kind in ("netcdf", None):
        kwargs["decode_times"] = False
    if len(paths) == 1:
        ds = _open_xarray(xr.open_dataset, paths[0], paths[0], **kwargs)
        if kind == "grib":
            ds = _grib_valid_time(ds)
        _check_some_data(ds, paths[0], filters)
    else:
        ds = _join(paths, kind, kwargs, filters)
    return _level_heights(ds)


def _level_heights(ds):
    """ds with the heights in km of pressure levels (which a netCDF export
    writes as a variable of its own) as the coordinate that they are."""
    names = [n for n, v in ds.data_vars.items()
             if v.ndim == 1 and v.dims[0] in ds.coords and str(v.attrs.get("units", "")) == "km"
             and str(v.attrs.get("standard_name", "")) == "height"
             and str(ds[v.dims[0]].attrs.get("standard_name", "")) == "air_pressure"]
    return ds.set_coords(names) if names else ds


def _check_some_data(ds, what, filters):
    if not ds.data_vars:
        if filters:
            raise ValueError("%s: no GRIB fields match %s" % (what, " ".join("--filter %s=%s" % kv
                                                                            for kv in filters.items())))
        raise ValueError("%s holds no data variables" % what)


def _join(paths, kind, kwargs, filters):
    import xarray as xr
    need("dask", "joining several input files")
    first = _open_xarray(xr.open_dataset, paths[0], paths[0], **kwargs)
    if kind == "grib":
        first = _grib_valid_time(first)
    _check_some_data(first, paths[0], filters)
    dim = time_dim(first)
    if dim is None:
        if "time" not in first.coords:
            first.close()
            raise ValueError("%s has no time coordinate: several inputs are joined along time" % paths[0])
        dim = "time"
    first.close()
    preprocess = _grib_valid_time if kind == "grib" else None
    description = "%s ... %s" % (paths[0], paths[-1])
    ds = _open_xarray(xr.open_mfdataset, paths, description, combine="nested", concat_dim=dim,
                      data_vars="minimal", coords="minimal", compat="override", combine_attrs="override",
                      preprocess=preprocess, chunks={}, **kwargs)
    if has_dates(ds, dim):
        ds = ds.sortby(dim)
        times = ds[dim].values
        same = np.flatnonzero(times[1:] == times[:-1])
        if same.size:
            raise ValueError("the inputs hold time %s twice: join files of different times"
                             % np.datetime_as_string(times[same[0]], unit="s"))
    return ds.chunk({dim: 1})
