"""python3 -m gridcube: convert between v5d and what xarray reads (netCDF,
GRIB through cfgrib), and draw one level of a file.

    python3 -m gridcube convert IN... OUT [--compress N] [--variables a,b] [--filter KEY=VALUE]
                                [--stride N | --fit] [--region S:N,W:E] [--levels I:J] [--times I:J]
                                [--times START[,STEP]] [--format F] [--tolerance CELLS]
    python3 -m gridcube quicklook FILE --var NAME [--time N] [--level K] -o PNG [--size WxH]

Exit status 0 on success, 1 on failure, 2 on a usage error; errors go to
standard error as one line.  Each command imports what it needs when it
needs it: neither dask nor matplotlib unless the work asks for them."""

import argparse
import importlib
import logging
import os
import sys
import warnings

PROG = "python3 -m gridcube"

# What writes each kind of output, by OUT's extension: "module:function",
# imported only when used and called as function(ds, path, args).
OUTPUTS = {
    ".v5d": "gridcube.cli:write_v5d",
    ".nc": "gridcube.cli:write_netcdf",
    ".nc4": "gridcube.cli:write_netcdf",
    ".netcdf": "gridcube.cli:write_netcdf",
    ".cdf": "gridcube.cli:write_netcdf",
}
V5D_ONLY = ("compress", "fit", "tolerance")


class UsageError(Exception):
    pass


def _version():
    from . import __version__
    return "%s %s" % (PROG, __version__)


class _Version(argparse.Action):
    """--version without importing the extension before it is asked for."""

    def __init__(self, option_strings, dest=argparse.SUPPRESS, default=argparse.SUPPRESS, help=None):
        super().__init__(option_strings, dest=dest, default=default, nargs=0, help=help)

    def __call__(self, parser, namespace, values, option_string=None):
        print(_version())
        parser.exit()


def _convert_parser(prog=PROG + " convert"):
    c = argparse.ArgumentParser(
        prog=prog, usage="%(prog)s [options] IN... OUT", description="Converts IN to OUT, the kind of OUT by its extension: .v5d (gridcube.to_v5d), "
                               ".nc (CF-1.8 netCDF), .pvd or .vts (ParaView, from one v5d file). IN is a v5d, "
                               "netCDF or GRIB file; several inputs (or shell globs) are joined along time "
                               "in time order.")
    c.add_argument("paths", nargs="+", metavar="IN... OUT")
    c.add_argument("--compress", type=int, choices=(1, 2, 4),
                   help="bytes per point of a v5d file (default: the input's own, else 2)")
    c.add_argument("--variables", help="comma-separated names of the variables to convert")
    c.add_argument("--filter", action="append", default=[], metavar="KEY=VALUE",
                   help="GRIB input: only the fields whose ecCodes KEY has VALUE (repeatable), "
                        "e.g. typeOfLevel=isobaricInhPa")
    c.add_argument("--stride", type=int, metavar="N", help="every Nth row and column")
    c.add_argument("--fit", action="store_true",
                   help="the smallest stride that fits the 400 rows and columns of a v5d file")
    c.add_argument("--region", metavar="S:N,W:E",
                   help="the smallest block of rows and columns holding the region, in degrees")
    c.add_argument("--levels", metavar="I:J", help="vertical levels by index (from 0, J not included)")
    c.add_argument("--times", action="append", default=[], metavar="I:J|START[,STEP]",
                   help="time steps by index (I:J), or dates for the steps: an ISO date and a step such "
                        "as 6h, 1D, 1M (may be given once of each kind)")
    c.add_argument("--format", choices=("NETCDF4", "NETCDF4_CLASSIC", "NETCDF3_64BIT"),
                   help="netCDF output: the file format (default NETCDF4)")
    c.add_argument("--tolerance", type=float, metavar="CELLS",
                   help="v5d output: how far (in grid cells) the source's points may lie from the grid "
                        "written (default 0.01)")
    return c


def _quicklook_parser(prog=PROG + " quicklook"):
    q = argparse.ArgumentParser(prog=prog, description="Draws one level of one variable as a PNG picture.")
    q.add_argument("file", metavar="FILE")
    q.add_argument("--var", required=True, help="variable name")
    q.add_argument("--time", type=int, default=0, help="time step index (default 0)")
    q.add_argument("--level", type=int, default=0, help="vertical level index (default 0, the lowest)")
    q.add_argument("-o", "--output", required=True, metavar="PNG")
    q.add_argument("--size", default="800x600", help="WIDTHxHEIGHT in pixels (default 800x600)")
    q.add_argument("--filter", action="append", default=[], metavar="KEY=VALUE",
                   help="GRIB input: only the fields whose ecCodes KEY has VALUE (repeatable)")
    return q


COMMANDS = {"convert": (_convert_parser, "anything xarray opens to v5d, or to netCDF (by OUT's extension)"),
            "quicklook": (_quicklook_parser, "a PNG of one level of one variable")}


def _parser():
    p = argparse.ArgumentParser(prog=PROG, description="v5d files with xarray: convert and look.")
    p.add_argument("--version", action=_Version, help="show the version and exit")
    sub = p.add_subparsers(dest="command", metavar="COMMAND")
    sub.required = True
    for name, (make, text) in COMMANDS.items():
        sub.add_parser(name, help=text, add_help=False)
    return p


def _parse(argv):
    """(command, its parser, its arguments); options and inputs may come in
    any order."""
    if argv and argv[0] in COMMANDS:
        parser = COMMANDS[argv[0]][0]()
        return argv[0], parser, parser.parse_intermixed_args(_joined_values(argv[1:]))
    _parser().parse_args(argv)   # --help, --version, or a usage error
    raise SystemExit(2)


# Options whose values may begin with a minus sign (southern latitudes,
# western longitudes, indices from the end).
SIGNED_VALUES = ("--region", "--levels", "--times")


def _joined_values(argv):
    """argv with "--region -30:10,..." given as "--region=-30:10,...", so
    that a value beginning with a minus sign is not taken for an option."""
    out, i = [], 0
    while i < len(argv):
        if argv[i] in SIGNED_VALUES and i + 1 < len(argv) and argv[i + 1].startswith("-") \
                and not argv[i + 1].startswith("--"):
            out.append("%s=%s" % (argv[i], argv[i + 1]))
            i += 2
        else:
            out.append(argv[i])
            i += 1
    return out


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


def _say(text):
    sys.stderr.write("%s: %s\n" % (PROG, text))


def _writer_of(path):
    lower = path.lower()
    for suffix in sorted(OUTPUTS, key=len, reverse=True):
        if lower.endswith(suffix):
            module, _, function = OUTPUTS[suffix].partition(":")
            return suffix, getattr(importlib.import_module(module), function)
    from .vtk_export import SUFFIXES
    raise UsageError("cannot tell the format of %s from its name: end it in %s"
                     % (path, ", ".join(sorted(set(OUTPUTS) | set(SUFFIXES)))))


def _times_options(values):
    """(index range, stamp) of the --times values, at most one of each."""
    from .time_stamps import is_stamp
    ranges = [v for v in values if not is_stamp(v)]
    stamps = [v for v in values if is_stamp(v)]
    if len(ranges) > 1 or len(stamps) > 1:
        raise UsageError("--times is given at most twice: once with index ranges, once with START[,STEP]")
    return (ranges[0] if ranges else None), (stamps[0] if stamps else None)


def _convert(args):
    if len(args.paths) < 2:
        raise UsageError("convert needs IN and OUT")
    *inputs, out = args.paths
    args.input = inputs[0] if len(inputs) == 1 else None
    args.output = out
    # Exporters that read the input file themselves (by args.input and
    # args.output) are called here, before the input is opened.
    from . import vtk_export
    if out.lower().endswith(vtk_export.SUFFIXES):  # ParaView's formats, from a v5d file
        _only_for_one_v5d(args, inputs, out)
        return vtk_export.convert_command(args, UsageError, _Progress("exporting"))
    suffix, write = _writer_of(out)
    if suffix != ".v5d":
        for name in V5D_ONLY:
            if getattr(args, name) not in (None, False):
                raise UsageError("--%s applies to v5d output only" % name)
    if args.format is not None and write is not write_netcdf:
        raise UsageError("--format applies to netCDF output only")
    if args.stride is not None and (args.stride < 1 or args.fit):
        raise UsageError("--stride takes a whole number from 1" if args.stride < 1 else
                         "--stride and --fit: give one of them")
    index_times, stamp_times = _times_options(args.times)
    if os.path.abspath(out) in {os.path.abspath(p) for p in inputs if os.path.exists(p)}:
        raise ValueError("%s is an input too: give another output" % out)
    from . import inputs as inputs_module, subset
    ds = inputs_module.open_inputs(inputs, inputs_module.parse_filters(args.filter),
                                   keep_times=stamp_times is not None)
    names = [n for n in args.variables.split(",") if n] if args.variables else None
    if names:
        missing = [n for n in names if n not in ds.data_vars]
        if missing:
            mappings = {str(v.attrs.get("grid_mapping")) for v in ds.data_vars.values()}
            raise ValueError("no data variable %s in %s (it has %s)"
                             % (", ".join("'%s'" % n for n in missing), inputs[0],
                                ", ".join(str(n) for n in ds.data_vars if n not in mappings)))
        keep = names + sorted({str(ds[n].attrs["grid_mapping"]) for n in names
                               if ds[n].attrs.get("grid_mapping") in ds.variables} - set(names))
        ds = ds[keep]
    tdim = inputs_module.time_dim(ds)
    if stamp_times is not None:
        from .time_stamps import stamp
        ds = stamp(ds, tdim, stamp_times)
        tdim = inputs_module.time_dim(ds)
    ds = subset.select(ds, stride=args.stride, fit=args.fit, region=args.region, levels=args.levels,
                       times=index_times, say=_say)
    write(ds, out, args)


def _only_for_one_v5d(args, inputs, out):
    """The options that an export straight from one v5d file has: OUT,
    --variables and --compress (which it refuses itself)."""
    if len(inputs) != 1:
        raise UsageError("%s is written from one v5d file, not %d inputs" % (out, len(inputs)))
    given = [name for name in ("filter", "times") if getattr(args, name)] + \
        [name for name in ("stride", "fit", "region", "levels", "format", "tolerance")
         if getattr(args, name) not in (None, False)]
    if given:
        raise UsageError("--%s applies to v5d and netCDF output, not to %s" % (given[0], out))


def _undated_error(ds, dim):
    var = ds[dim] if dim is not None and dim in ds.variables else ds["time"]
    units = var.attrs.get("units", var.encoding.get("units"))
    calendar = var.attrs.get("calendar", var.encoding.get("calendar"))
    detail = ", ".join("%s '%s'" % kv for kv in (("units", units), ("calendar", calendar)) if kv[1])
    return ValueError("the times in '%s'%s are not dates that v5d files hold (from 1900 in the Gregorian "
                      "calendar): stamp the steps with --times START[,STEP], for example --times "
                      "2000-01-15,1M" % (var.name, " (%s)" % detail if detail else ""))


def write_v5d(ds, path, args):
    from . import to_v5d
    from .inputs import has_dates, time_dim
    tdim = time_dim(ds)
    if (tdim is not None or "time" in ds.variables) and not has_dates(ds, tdim):
        raise _undated_error(ds, tdim)
    if not args.variables:
        _check_one_vertical(ds)
    options = {}
    if args.compress is not None:
        options["compress"] = args.compress
    if args.tolerance is not None:
        options["tolerance"] = args.tolerance
    to_v5d(ds, path, progress=_Progress("converting"), **options)


def _check_one_vertical(ds):
    """A GRIB file's fields on several kinds of levels make no one v5d
    file: the filters that choose one."""
    kinds = {}
    for name, var in ds.data_vars.items():
        level = var.attrs.get("GRIB_typeOfLevel")
        if level is not None and level in var.dims and var.sizes[level] > 1:
            kinds.setdefault(level, []).append(name)
    if len(kinds) > 1:
        raise ValueError("the GRIB fields lie on several kinds of levels (%s): choose one with %s"
                         % ("; ".join("%s: %s" % (k, ", ".join(v)) for k, v in kinds.items()),
                            " or ".join("--filter typeOfLevel=%s" % k for k in kinds)))


def write_netcdf(ds, path, args):
    from .netcdf_export import write_netcdf as write
    write(ds, path, format=args.format or "NETCDF4", progress=_Progress("writing"))


def _size(text):
    try:
        w, h = (int(n) for n in text.lower().split("x"))
    except ValueError:
        raise UsageError("--size takes WIDTHxHEIGHT in pixels, not %s" % text) from None
    if not (16 <= w <= 10000 and 16 <= h <= 10000):
        raise UsageError("--size: width and height from 16 to 10000 pixels, not %s" % text)
    return w, h


def _quicklook(args):
    size = _size(args.size)
    from . import inputs
    from .optional import need
    need("matplotlib", "quicklook")
    from .quicklook import quicklook
    ds = inputs.open_inputs([args.file], inputs.parse_filters(args.filter))
    quicklook(ds, args.var, args.output, time=args.time, level=args.level, size=size)


class _OneLineLog(logging.Handler):
    """What libraries log (cfgrib on a corrupted GRIB message) as one
    warning line, without their tracebacks."""

    def emit(self, record):
        sys.stderr.write("%s: warning: %s\n" % (PROG, " ".join(record.getMessage().split())))


def main(argv=None):
    argv = sys.argv[1:] if argv is None else list(argv)
    command, parser, args = _parse(argv)
    root = logging.getLogger()
    handler = _OneLineLog(logging.WARNING)
    root.addHandler(handler)
    try:
        with warnings.catch_warnings():
            warnings.showwarning = _show_warning
            if command == "convert":
                _convert(args)
            else:
                _quicklook(args)
    except UsageError as e:
        parser.print_usage(sys.stderr)
        sys.stderr.write("%s: %s\n" % (PROG, e))
        return 2
    except KeyboardInterrupt:
        sys.stderr.write("%s: interrupted\n" % PROG)
        return 1
    except Exception as e:   # every failure is one line, never a traceback
        sys.stderr.write("%s: %s\n" % (PROG, _reason(e)))
        return 1
    finally:
        root.removeHandler(handler)
    return 0


MAX_LINES = 3
MAX_REASON = 600


def _reason(e):
    """One line: the error's first lines (the rest counted), bounded."""
    if isinstance(e, OSError) and e.filename and e.strerror:
        name = os.fsdecode(e.filename) if isinstance(e.filename, bytes) else e.filename
        return "%s: %s" % (name, e.strerror)
    text = str(e)
    more = text.count("\n", 20000)
    text = text[:20000]
    if isinstance(e, MemoryError):
        text = "out of memory" + (": " + text if text else "")
    elif not isinstance(e, (ValueError, OSError, RuntimeError, KeyError, ImportError)) or not text:
        text = "%s%s" % (type(e).__name__, ": " + text if text else "")
    elif isinstance(e, KeyError):
        text = "no %s" % text
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    shown = "; ".join(lines[:MAX_LINES])
    more += max(len(lines) - MAX_LINES, 0)
    if more:
        shown += " (and %d more lines)" % more
    if len(shown) > MAX_REASON:
        shown = shown[:MAX_REASON] + "..."
    return shown


def _show_warning(message, category, filename, lineno, file=None, line=None):
    sys.stderr.write("%s: warning: %s\n" % (PROG, _reason(message) if isinstance(message, Exception)
                                            else " ".join(str(message).split())))
