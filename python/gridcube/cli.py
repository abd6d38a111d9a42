"""python3 -m gridcube: convert between v5d and anything xarray reads, and
draw one level of a file.

    python3 -m gridcube convert IN OUT [--compress N] [--variables a,b]
    python3 -m gridcube quicklook FILE --var NAME [--time N] [--level K] -o PNG [--size WxH]

Exit status 0 on success, 1 on failure, 2 on a usage error; errors go to
standard error as one line."""

import argparse
import os
import sys
import warnings

PROG = "python3 -m gridcube"
NETCDF_SUFFIXES = (".nc", ".nc4", ".netcdf", ".cdf")


class UsageError(Exception):
    pass


def _parser():
    from . import __version__
    p = argparse.ArgumentParser(prog=PROG, description="v5d files with xarray: convert and look.")
    p.add_argument("--version", action="version", version="%s %s" % (PROG, __version__))
    sub = p.add_subparsers(dest="command", metavar="COMMAND")
    sub.required = True
    c = sub.add_parser("convert", help="anything xarray opens to v5d, or v5d to netCDF (by OUT's extension)",
                       description="Converts IN to OUT: to a v5d file when OUT ends in .v5d, to a CF netCDF-4 "
                                   "file when it ends in .nc (the netCDF4 engine).")
    c.add_argument("input", metavar="IN")
    c.add_argument("output", metavar="OUT")
    c.add_argument("--compress", type=int, choices=(1, 2, 4), help="bytes per point of a v5d file (default 2)")
    c.add_argument("--variables", help="comma-separated names of the variables to convert")
    q = sub.add_parser("quicklook", help="a PNG of one level of one variable",
                       description="Draws one level of one variable as a PNG picture.")
    q.add_argument("file", metavar="FILE")
    q.add_argument("--var", required=True, help="variable name")
    q.add_argument("--time", type=int, default=0, help="time step index (default 0)")
    q.add_argument("--level", type=int, default=0, help="vertical level index (default 0, the lowest)")
    q.add_argument("-o", "--output", required=True, metavar="PNG")
    q.add_argument("--size", default="800x600", help="WIDTHxHEIGHT in pixels (default 800x600)")
    return p


def _open(path):
    import xarray as xr
    from .backend import is_v5d_file
    if not os.path.exists(path):
        raise FileNotFoundError("%s: no such file" % path)
    # A file named .v5d that is not one gets the library's own verdict.
    if is_v5d_file(path) or path.lower().endswith((".v5d", ".comp5d")):
        return xr.open_dataset(path, engine="v5d")
    return xr.open_dataset(path)


class _Progress:
    """A one-line progress bar on standard error, only on a terminal."""

    def __init__(self, what):
        self.what = what
        self.shown = sys.stderr.isatty()

    def __call__(self, done, total):
        if not self.shown:
            return
        width = 30
        filled = width * done // max(total, 1)
        sys.stderr.write("\r%s [%s%s] %d/%d" % (self.what, "#" * filled, " " * (width - filled), done, total))
        if done >= total:
            sys.stderr.write("\n")
        sys.stderr.flush()


def _convert(args):
    from . import to_v5d, vtk_export
    out = args.output
    lower = out.lower()
    if lower.endswith(vtk_export.SUFFIXES):  # ParaView's formats, from a v5d file
        return vtk_export.convert_command(args, UsageError, _Progress("exporting"))
    to_v5d_file = lower.endswith(".v5d")
    if not to_v5d_file and not lower.endswith(NETCDF_SUFFIXES):
        raise UsageError("cannot tell the format of %s from its name: end it in .v5d or .nc" % out)
    if args.compress is not None and not to_v5d_file:
        raise UsageError("--compress applies to v5d output only")
    names = [n for n in args.variables.split(",") if n] if args.variables else None
    ds = _open(args.input)
    if to_v5d_file:
        to_v5d(ds, out, compress=args.compress or 2, variables=names, progress=_Progress("converting"))
        return
    if names:
        missing = [n for n in names if n not in ds.data_vars]
        if missing:
            raise ValueError("no variable %s in %s" % (", ".join(missing), args.input))
        ds = ds[names]
    ds.attrs["Conventions"] = "CF-1.8"
    try:
        _write_netcdf(ds, out)
    except BaseException:
        if os.path.exists(out):
            os.remove(out)
        raise


def _write_netcdf(ds, out):
    """Writes variable by variable and time step by time step, so that one
    grid at a time is in memory."""
    import numpy as np
    steps = {d: 1 for d in ds.dims if d in ds.variables and np.issubdtype(ds[d].dtype, np.datetime64)}
    delayed = ds.chunk(steps).to_netcdf(out, engine="netcdf4", compute=False)
    if sys.stderr.isatty():
        from dask.diagnostics import ProgressBar
        with ProgressBar(out=sys.stderr):
            delayed.compute(scheduler="synchronous")
    else:
        delayed.compute(scheduler="synchronous")


def _size(text):
    try:
        w, h = (int(n) for n in text.lower().split("x"))
    except ValueError:
        raise UsageError("--size takes WIDTHxHEIGHT in pixels, not %s" % text) from None
    if not (16 <= w <= 10000 and 16 <= h <= 10000):
        raise UsageError("--size: width and height from 16 to 10000 pixels, not %s" % text)
    return w, h


def _quicklook(args):
    from .quicklook import quicklook
    size = _size(args.size)
    ds = _open(args.file)
    quicklook(ds, args.var, args.output, time=args.time, level=args.level, size=size)


def main(argv=None):
    parser = _parser()
    args = parser.parse_args(argv)
    try:
        with warnings.catch_warnings():
            warnings.showwarning = _show_warning
            if args.command == "convert":
                _convert(args)
            else:
                _quicklook(args)
    except UsageError as e:
        parser.print_usage(sys.stderr)
        sys.stderr.write("%s: %s\n" % (PROG, e))
        return 2
    except (OSError, ValueError, KeyError, RuntimeError) as e:
        sys.stderr.write("%s: %s\n" % (PROG, _reason(e)))
        return 1
    except KeyboardInterrupt:
        sys.stderr.write("%s: interrupted\n" % PROG)
        return 1
    return 0


def _reason(e):
    text = str(e).replace("\n", "; ")
    if isinstance(e, OSError) and e.filename and e.strerror:
        text = "%s: %s" % (e.filename, e.strerror)
    return text


def _show_warning(message, category, filename, lineno, file=None, line=None):
    sys.stderr.write("%s: warning: %s\n" % (PROG, str(message).replace("\n", "; ")))
