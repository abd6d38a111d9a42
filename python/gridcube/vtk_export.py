"""A v5d or comp5d file in ParaView's own formats, for any VTK reader.

    python3 -m gridcube convert run.v5d run.pvd     # run.pvd + run/run_000.vts, ...
    python3 -m gridcube convert one.v5d one.vts     # a file of one time step

    from gridcube.vtk_export import to_vtk
    to_vtk("run.v5d", "run.pvd", variables=["T"], zlib=False)

A collection OUT.pvd lists one structured-grid file per time step, kept in
the folder named OUT beside it; OUT.vts alone holds a file of one time step.
Every grid is the one the ParaView reader plugin shows with its default
settings: columns x rows x levels points, x the longitude in degrees east, y
the latitude in degrees north, z the height in km times the vertical scale
(0.5), projection 0 on its own numbers, every variable a float32 point array
of its name (NaN where missing and outside the variable's levels), its units
in the array's information and in a field array "<name> units", the step's
time in the field array TimeValue (seconds since 1970-01-01, or the step
numbers when the stamps do not increase), its number ("time step") and
stamp ("date"), and the projection with its arguments ("projection").  Data are binary and appended,
zlib-compressed unless asked otherwise.  VTK's own writer is used when the
vtk package imports (Debian's python3-vtk9 or ParaView's); otherwise a plain
XML writer of this module writes the same files."""

import datetime
import math
import os
import struct
import zlib as _zlib
from xml.sax.saxutils import quoteattr, escape

import numpy as np

from . import _v5d

SUFFIXES = (".pvd", ".vts")
DEFAULT_VERTICAL_SCALE = 0.5
# The library's day 1 is 1 January 1900.
_DAY_1 = datetime.date(1900, 1, 1)
_EPOCH = datetime.date(1970, 1, 1)
_BLOCK = 1 << 20  # bytes of data per compressed block


def _text(a):
    return a if isinstance(a, str) else a.decode("latin-1")


# ---- placement ---------------------------------------------------------------

def _continuous(lon):
    """Longitudes (rows, cols) made continuous along rows and from row to row,
    the north-west corner (or the first point placed) in [-180, 180)."""
    lon = lon.copy()
    above = math.nan
    for r in range(lon.shape[0]):
        row = lon[r]
        finite = np.flatnonzero(np.isfinite(row))
        if finite.size == 0:
            continue
        # Each step along the row by less than half a turn.
        vals = row[finite]
        turns = np.concatenate(([0.0], np.cumsum(np.round(-np.diff(vals) / 360.0))))
        row[finite] = vals + 360.0 * turns
        first = finite[0]
        ref = lon[r - 1, first] if r > 0 and math.isfinite(lon[r - 1, first]) else above
        if math.isfinite(ref):
            row += 360.0 * round((ref - row[first]) / 360.0)
        above = row[first]
    placed = lon[np.isfinite(lon)]
    if placed.size:
        lon -= 360.0 * math.floor((placed[0] + 180.0) / 360.0)
    return lon


def horizontal_positions(desc):
    """(lat, lon) of every column of the grid, arrays (rows, cols) in
    degrees north and east (projections 1 to 5, NaN where the projection
    places no point), or the generic projection's own numbers, or row and
    column numbers for a file without a projection; and whether they are
    degrees on the Earth."""
    nr, nc, proj = desc["nr"], desc["nc"], desc["projection"]
    args = [float(a) for a in desc["proj_args"]]
    if 1 <= proj <= 5:
        lat, lon = _v5d.grid_latlon(proj, np.asarray(desc["proj_args"], dtype=np.float32), nr, nc)
        return np.asarray(lat, dtype=np.float64), _continuous(np.asarray(lon, dtype=np.float64)), True
    rows, cols = np.arange(nr, dtype=np.float64), np.arange(nc, dtype=np.float64)
    generic = proj == 0

    def step(x):
        return generic and math.isfinite(np.float32(x)) and np.float32(x) != 0

    y = args[0] - rows * args[2] if step(args[2]) else nr - 1 - rows
    x = args[1] + cols * args[3] if step(args[3]) else cols
    lat, lon = np.meshgrid(y, x, indexing="ij")
    return lat, lon, False


def grid_levels(desc):
    """Levels of the grid: the largest lowest level plus level count (at
    least 1, at most the format's 100)."""
    tops = [lo + n for lo, n in zip(desc["lowlev"], desc["nl"])]
    return min(max(tops + [1]), _v5d.MAXLEVELS)


def level_heights(desc, levels):
    """Height of each level: km for systems 1 to 3, system 0's own numbers,
    level numbers without a vertical system."""
    a = np.asarray(desc["vert_args"], dtype=np.float64)
    k = np.arange(levels, dtype=np.float64)
    system = desc["vertical"]
    if system in (0, 1):
        return a[0] + k * a[1]
    if system in (2, 3):
        return a[:levels].copy()
    return k


def grid_points(desc, vertical_scale=DEFAULT_VERTICAL_SCALE, sphere=False):
    """The points of the grid, float32 (levels * rows * cols, 3) in the
    viewer's order: columns from the west fastest, then rows from the south,
    then levels from the bottom.  On the sphere: radius 1 plus the height
    scaled like a degree (vertical_scale * pi / 180 per km)."""
    nr, nc = desc["nr"], desc["nc"]
    levels = grid_levels(desc)
    lat, lon, _ = horizontal_positions(desc)
    lat, lon = lat[::-1], lon[::-1]  # rows from the south
    z = level_heights(desc, levels) * vertical_scale
    pts = np.empty((levels, nr, nc, 3), dtype=np.float64)
    if sphere:
        la, lo = np.radians(lat), np.radians(lon)
        radius = 1.0 + np.radians(z)[:, None, None]
        pts[..., 0] = radius * (np.cos(la) * np.cos(lo))
        pts[..., 1] = radius * (np.cos(la) * np.sin(lo))
        pts[..., 2] = radius * np.sin(la)
    else:
        pts[..., 0] = lon
        pts[..., 1] = lat
        pts[..., 2] = z[:, None, None]
    return pts.reshape(-1, 3).astype(np.float32)


def time_values(desc):
    """(time value of each step, seconds since 1970 of each step's stamps):
    the time values are the stamps when they increase, else the step
    numbers."""
    stamps = []
    for d, t in zip(desc["datestamps"], desc["timestamps"]):
        days = _v5d.yyddd_to_days(d) - (_EPOCH - _DAY_1).days - 1
        stamps.append(days * 86400.0 + _v5d.hhmmss_to_seconds(t))
    increasing = all(b > a for a, b in zip(stamps, stamps[1:]))
    return (stamps if increasing else [float(t) for t in range(len(stamps))]), stamps


def projection_text(desc):
    """"Lambert conformal: standard_latitude_1=30, ...": the projection's
    name and arguments as the library's table names them."""
    terms = _v5d.projection_terms().get(desc["projection"])
    if terms is None:
        return "none"
    name, keys = terms
    args = desc["proj_args"]
    return name + "".join("%s%s=%.9g" % (": " if i == 0 else ", ", k, np.float32(args[i]))
                          for i, k in enumerate(keys))


def _date_text(seconds):
    try:
        when = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=seconds)
    except OverflowError:
        return ""
    return when.strftime("%Y-%m-%d %H:%M:%S")


# ---- one step as arrays ----------------------------------------------------------

class _Step:
    """What one .vts file holds: the point arrays, the units and the field
    arrays of one time step."""

    def __init__(self, arrays, units, time_value, step, date, projection):
        self.arrays = arrays  # [(name, float32 array)]
        self.units = units    # {name: units}
        self.time_value = time_value
        self.step = step
        self.date = date
        self.projection = projection


def _array_names(desc):
    """The variables' names as arrays: unique, never empty."""
    names = []
    for i, n in enumerate(desc["names"]):
        n = _text(n) or "var%d" % (i + 1)
        base, k = n, 2
        while n in names:
            n, k = "%s_%d" % (base, k), k + 1
        names.append(n)
    return names


def _read_step(f, desc, t, chosen, levels, time_value, stamp):
    nr, nc = desc["nr"], desc["nc"]
    arrays, units = [], {}
    for var, name in chosen:
        full = np.full((levels, nr, nc), np.nan, dtype=np.float32)
        low, nl = desc["lowlev"][var], desc["nl"][var]
        if 1 <= nl <= _v5d.MAXLEVELS and low >= 0:
            grid = f.read_grid(t, var)  # (levels, rows, cols), NaN where missing
            top = min(low + nl, levels)
            full[low:top] = grid[:top - low]
        arrays.append((name, full[:, ::-1, :].ravel()))
        u = _text(desc["units"][var])
        if u:
            units[name] = u
    return _Step(arrays, units, time_value, t, _date_text(stamp), projection_text(desc))


# ---- writers -----------------------------------------------------------------

def _vtk_modules():
    try:
        from vtkmodules.util import numpy_support
        from vtkmodules.vtkCommonCore import vtkDataArray, vtkDoubleArray, vtkIntArray, vtkPoints, vtkStringArray
        from vtkmodules.vtkCommonDataModel import vtkStructuredGrid
        from vtkmodules.vtkIOXML import vtkXMLStructuredGridWriter
    except ImportError:
        return None
    return dict(numpy_support=numpy_support, vtkDataArray=vtkDataArray, vtkDoubleArray=vtkDoubleArray,
                vtkIntArray=vtkIntArray, vtkPoints=vtkPoints, vtkStringArray=vtkStringArray,
                vtkStructuredGrid=vtkStructuredGrid, vtkXMLStructuredGridWriter=vtkXMLStructuredGridWriter)


def _write_vts_vtk(m, path, dims, points, step, zlib):
    ns = m["numpy_support"]
    grid = m["vtkStructuredGrid"]()
    grid.SetDimensions(*dims)
    pts = m["vtkPoints"]()
    pts.SetData(ns.numpy_to_vtk(points, deep=1))
    grid.SetPoints(pts)
    for name, values in step.arrays:
        a = ns.numpy_to_vtk(values, deep=1)
        a.SetName(name)
        if name in step.units:
            a.GetInformation().Set(m["vtkDataArray"].UNITS_LABEL(), step.units[name])
        grid.GetPointData().AddArray(a)
    fields = grid.GetFieldData()
    for name, u in step.units.items():
        s = m["vtkStringArray"]()
        s.SetName(name + " units")
        s.InsertNextValue(u)
        fields.AddArray(s)
    tv = m["vtkDoubleArray"]()
    tv.SetName("TimeValue")
    tv.InsertNextValue(step.time_value)
    fields.AddArray(tv)
    n = m["vtkIntArray"]()
    n.SetName("time step")
    n.InsertNextValue(step.step)
    fields.AddArray(n)
    for name, text in (("date", step.date), ("projection", step.projection)):
        s = m["vtkStringArray"]()
        s.SetName(name)
        s.InsertNextValue(text)
        fields.AddArray(s)
    w = m["vtkXMLStructuredGridWriter"]()
    w.SetInputData(grid)
    w.SetFileName(path)
    w.SetDataModeToAppended()
    w.EncodeAppendedDataOff()
    w.SetHeaderTypeToUInt64()
    if zlib:
        w.SetCompressorTypeToZLib()
    else:
        w.SetCompressorTypeToNone()
    # The writer says why it fails only on its own output window; the file
    # is opened here first so that the reason is this one's.
    with open(path, "wb"):
        pass
    if w.Write() != 1:
        raise OSError("%s: VTK's writer failed" % path)


def _block(data, zlib):
    """One appended array: its byte count and bytes, or the compressed
    blocks behind their header (all counts UInt64)."""
    raw = data.tobytes()
    if not zlib:
        return struct.pack("<Q", len(raw)) + raw
    pieces = [_zlib.compress(raw[i:i + _BLOCK]) for i in range(0, len(raw), _BLOCK)]
    header = struct.pack("<QQQ", len(pieces), _BLOCK, len(raw) % _BLOCK)
    return header + struct.pack("<%dQ" % len(pieces), *(len(p) for p in pieces)) + b"".join(pieces)


def _string_array(name, text):
    codes = " ".join(str(b) for b in text.encode("utf-8") + b"\0")
    return ('      <Array type="String" Name=%s NumberOfTuples="1" format="ascii">%s</Array>\n'
            % (quoteattr(name), codes))


def _write_vts_own(path, dims, points, step, zlib):
    nc, nr, nl = dims
    extent = "0 %d 0 %d 0 %d" % (nc - 1, nr - 1, nl - 1)
    blobs, offset = [], 0

    def appended(data):
        nonlocal offset
        blob = _block(data, zlib)
        at = offset
        blobs.append(blob)
        offset += len(blob)
        return at

    compressor = ' compressor="vtkZLibDataCompressor"' if zlib else ""
    out = ['<?xml version="1.0"?>\n',
           '<VTKFile type="StructuredGrid" version="1.0" byte_order="LittleEndian" header_type="UInt64"%s>\n'
           % compressor,
           '  <StructuredGrid WholeExtent="%s">\n' % extent,
           '    <FieldData>\n']
    for name, u in step.units.items():
        out.append(_string_array(name + " units", u))
    out.append('      <DataArray type="Float64" Name="TimeValue" NumberOfTuples="1" format="appended" offset="%d"/>\n'
               % appended(np.array([step.time_value], dtype="<f8")))
    out.append('      <DataArray type="Int32" Name="time step" NumberOfTuples="1" format="appended" offset="%d"/>\n'
               % appended(np.array([step.step], dtype="<i4")))
    out.append(_string_array("date", step.date))
    out.append(_string_array("projection", step.projection))
    out += ['    </FieldData>\n', '    <Piece Extent="%s">\n' % extent, '      <PointData>\n']
    for name, values in step.arrays:
        out.append('        <DataArray type="Float32" Name=%s format="appended" offset="%d">\n'
                   % (quoteattr(name), appended(values.astype("<f4", copy=False))))
        if name in step.units:
            out.append('          <InformationKey name="UNITS_LABEL" location="vtkDataArray">%s</InformationKey>\n'
                       % escape(step.units[name]))
        out.append('        </DataArray>\n')
    out += ['      </PointData>\n', '      <CellData>\n', '      </CellData>\n', '      <Points>\n',
            '        <DataArray type="Float32" Name="Points" NumberOfComponents="3" format="appended" offset="%d"/>\n'
            % appended(points.astype("<f4", copy=False)),
            '      </Points>\n', '    </Piece>\n', '  </StructuredGrid>\n', '  <AppendedData encoding="raw">\n   _']
    with open(path, "wb") as f:
        f.write("".join(out).encode("utf-8"))
        for blob in blobs:
            f.write(blob)
        f.write(b"\n  </AppendedData>\n</VTKFile>\n")


def _write_pvd(path, entries):
    lines = ['<?xml version="1.0"?>\n',
             '<VTKFile type="Collection" version="0.1" byte_order="LittleEndian">\n',
             '  <Collection>\n']
    for time_value, name in entries:
        lines.append('    <DataSet timestep=%s group="" part="0" file=%s/>\n'
                     % (quoteattr(repr(float(time_value))), quoteattr(name)))
    lines += ['  </Collection>\n', '</VTKFile>\n']
    tmp = path + ".part"
    with open(tmp, "w", encoding="utf-8") as f:
        f.writelines(lines)
    os.replace(tmp, path)


# ---- the export ----------------------------------------------------------------

def to_vtk(path, out, *, variables=None, zlib=True, vertical_scale=DEFAULT_VERTICAL_SCALE, sphere=False,
           writer=None, progress=None):
    """Writes the v5d or comp5d file at path as OUT.pvd (a collection, with
    one .vts per time step in the folder OUT beside it) or OUT.vts (a file
    of one time step).  variables: the names to write (default all).
    writer: "vtk" (VTK's writer, which must import), "own" (this module's),
    or None (VTK's when it imports).  progress(done, total) is called after
    each step.  Returns the paths written, the .pvd last."""
    lower = out.lower()
    if not lower.endswith(SUFFIXES):
        raise ValueError("%s: the ParaView export writes .pvd or .vts files" % out)
    modules = None
    if writer in (None, "vtk"):
        modules = _vtk_modules()
        if modules is None and writer == "vtk":
            raise RuntimeError("VTK's writer was asked for, but the vtk package does not import")
    elif writer != "own":
        raise ValueError("writer must be None, 'vtk' or 'own', not %r" % (writer,))
    try:
        f = _v5d.File(os.fspath(path))
    except _v5d.V5dError as e:  # the library's reason, for this file
        reason = str(e)
        raise _v5d.V5dError("%s: %s" % (path, reason[7:] if reason.startswith("Error: ") else reason)) from None
    with f:
        desc = f.description()
        names = _array_names(desc)
        if variables is None:
            chosen = list(enumerate(names))
        else:
            unknown = [v for v in variables if v not in names]
            if unknown:
                raise ValueError("no variable %s in %s" % (", ".join(unknown), path))
            chosen = [(names.index(v), v) for v in variables]
        times, stamps = time_values(desc)
        steps = len(times)
        collection = lower.endswith(".pvd")
        if not collection and steps != 1:
            raise ValueError("%s has %d time steps: a .vts file holds one, a .pvd collection any number"
                             % (path, steps))
        levels = grid_levels(desc)
        dims = (desc["nc"], desc["nr"], levels)
        points = grid_points(desc, vertical_scale, sphere)
        if collection:
            folder = out[:-len(".pvd")]
            stem = os.path.basename(folder)
            os.makedirs(folder, exist_ok=True)
            files = [os.path.join(folder, "%s_%03d.vts" % (stem, t)) for t in range(steps)]
        else:
            files = [out]
        for t in range(steps):
            step = _read_step(f, desc, t, chosen, levels, times[t], stamps[t])
            if modules is not None:
                _write_vts_vtk(modules, files[t], dims, points, step, zlib)
            else:
                _write_vts_own(files[t], dims, points, step, zlib)
            if progress:
                progress(t + 1, steps)
    if collection:
        base = os.path.dirname(os.path.abspath(out))
        _write_pvd(out, [(times[t], os.path.relpath(os.path.abspath(files[t]), base)) for t in range(steps)])
        files.append(out)
    return files


def convert_command(args, usage_error, progress):
    """The command line's convert to .pvd or .vts (python3 -m gridcube
    convert FILE.v5d OUT.pvd): --variables chooses the arrays; --compress
    belongs to v5d output."""
    if args.compress is not None:
        raise usage_error("--compress applies to v5d output only")
    names = [n for n in args.variables.split(",") if n] if args.variables else None
    if not os.path.exists(args.input):
        raise FileNotFoundError("%s: no such file" % args.input)
    to_vtk(args.input, args.output, variables=names, progress=progress)
