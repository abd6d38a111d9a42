"""check_viewer.py - v5d files in the real viewer, run by pvbatch:

    xvfb-run -a pvbatch check_viewer.py plugin --plugin SO --make MAKER --files DIR --out DIR [--only FILE]
    xvfb-run -a pvbatch check_viewer.py export --plugin SO --make MAKER --files DIR --out DIR --python PYTHON
    xvfb-run -a pvbatch check_viewer.py picture --plugin SO --make-example MAKER --gridcube GRIDCUBE
                                                --out DIR --png PNG

--plugin is the plugin's shared library, or "auto" for one that ParaView
loads itself (from PV_PLUGIN_PATH).  MAKER (make_viewer_files) writes into
DIR the files and their manifest.json, with the library's own read of every
grid beside each file.

plugin: opens every file with the plugin (the comp5d file, whose name has no
extension, through ParaView's choice of reader), and checks its time values,
point count, dimensions, bounds, placement (the Python side's positions for
the projected grid, on the sphere too), every value of every step against the
library's read, the units, then draws a contour and checks the screenshot.

export: writes every file as a .pvd collection (a .vts for the file of one
step) with python3 -m gridcube convert, and once more with the package's own
XML writer with and without zlib; opens them with ParaView's readers and
checks that they hold what the plugin shows: the same time values, points and
values; draws a contour from them.

picture: the README's picture from the bundled example: isosurfaces of its
pressure anomaly over the globe's outline, checked to lie where the
example's formula puts them."""

import argparse
import datetime
import json
import math
import os
import subprocess
import sys

import numpy as np
from paraview import servermanager
from paraview.simple import (Contour, CreateView, Delete, GetActiveViewOrCreate, GetAnimationScene, LoadPlugin,
                             OpenDataFile, Render, ResetCamera, SaveScreenshot, SetActiveView, Show, Sphere)
from vtkmodules.util.numpy_support import vtk_to_numpy
from vtkmodules.vtkCommonCore import vtkDataArray
from vtkmodules.vtkIOImage import vtkPNGReader

FAILURES = []
DEFAULT_SCALE = 0.5


def check(ok, what):
    if not ok:
        FAILURES.append(what)
        print("FAIL: " + what, flush=True)
    return ok


# ---- what the files hold, computed here --------------------------------------

def expected_times(entry):
    """Seconds since 1970 of each step from its YYYYDDD and HHMMSS stamps."""
    out = []
    for d, t in zip(entry["datestamps"], entry["timestamps"]):
        year, day = divmod(d, 1000)
        if year < 1000:  # YYDDD
            year += 1900
        when = datetime.datetime(year, 1, 1) + datetime.timedelta(days=day - 1, hours=t // 10000,
                                                                  minutes=t // 100 % 100, seconds=t % 100)
        out.append((when - datetime.datetime(1970, 1, 1)).total_seconds())
    return out


def comp5d_times(entry):
    return expected_times(entry)


def levels_of(entry):
    return max(lo + n for lo, n in zip(entry["lowlev"], entry["nl"]))


def expected_heights(entry):
    a, levels = entry["vert_args"], levels_of(entry)
    if entry["vertical"] in (0, 1):
        return np.array([a[0] + k * a[1] for k in range(levels)])
    return np.array(a[:levels], dtype=np.float64)


def expected_latlon(entry):
    """(lat, lon) of the grid's points, rows from the north: projection 1 from
    its arguments (longitudes stored positive west), the others from the
    Python side's positions; None where those are not there."""
    nr, nc, a = entry["rows"], entry["columns"], entry["proj_args"]
    if entry["projection"] == 1:
        lat = np.float32(a[0]) - np.arange(nr) * np.float64(np.float32(a[2]))
        lon = np.arange(nc) * np.float64(np.float32(a[3])) - np.float32(a[1])
        lon = lon - 360.0 * math.floor((lon[0] + 180.0) / 360.0)
        return np.meshgrid(lat, lon, indexing="ij")
    try:
        from gridcube import _v5d
        lat, lon = _v5d.grid_latlon(entry["projection"], np.array(a + [0.0] * (100 - len(a)), dtype=np.float32),
                                    nr, nc)
    except (ImportError, AttributeError):
        return None
    return np.asarray(lat), np.asarray(lon)


def library_grids(files, entry, t):
    """{var: (levels, rows from the south, cols) float32} of the library's read
    of step t, NaN where missing and outside the variable's levels."""
    nr, nc, levels = entry["rows"], entry["columns"], levels_of(entry)
    out = {}
    for var, name in enumerate(entry["names"]):
        nl, low = entry["nl"][var], entry["lowlev"][var]
        raw = np.fromfile(os.path.join(files, "%s.t%d.v%d.f32" % (entry["file"], t, var)), dtype=np.float32)
        grid = raw.reshape(nl, nc, nr).transpose(0, 2, 1)  # (level, row, col), row from the north
        full = np.full((levels, nr, nc), np.nan, dtype=np.float32)
        full[low:low + nl] = np.where(grid >= 1.0e30, np.nan, grid)
        out[name] = full[:, ::-1, :]
    return out


# ---- the viewer --------------------------------------------------------------

def fetch(source, time=None):
    if time is None:
        source.UpdatePipeline()
    else:
        source.UpdatePipeline(time)
    return servermanager.Fetch(source)


def points_of(data):
    return vtk_to_numpy(data.GetPoints().GetData()).astype(np.float64)


def dims_of(data):
    dims = [0, 0, 0]
    data.GetDimensions(dims)
    return tuple(dims)


def field_text(data, name):
    a = data.GetFieldData().GetAbstractArray(name)
    return a.GetValue(0) if a is not None else None


def not_blank(png, what):
    """The screenshot shows something: enough pixels differ from the
    background (its corner), in more than a couple of colours."""
    r = vtkPNGReader()
    r.SetFileName(png)
    r.Update()
    img = r.GetOutput()
    dims = img.GetDimensions()
    pixels = vtk_to_numpy(img.GetPointData().GetScalars()).reshape(dims[1], dims[0], -1)[..., :3]
    background = pixels[0, 0]
    drawn = np.any(pixels != background, axis=-1)
    colours = len(np.unique(pixels[drawn].reshape(-1, 3), axis=0)) if drawn.any() else 0
    check(drawn.mean() > 0.02 and colours > 8,
          "%s: the screenshot %s is (nearly) blank: %.2f%% drawn in %d colours" % (what, png, 100 * drawn.mean(),
                                                                                   colours))


def draw_contour(source, array, value, png, what, time=None):
    """Draws the grid's outline and a contour of array at value, saves a
    screenshot and checks it; the contour must have points."""
    view = CreateView("RenderView")
    SetActiveView(view)
    view.ViewSize = [640, 480]
    view.OrientationAxesVisibility = 0
    if time is not None:
        view.ViewTime = time
    outline = Show(source, view)
    outline.SetRepresentationType("Outline")
    contour = Contour(Input=source, ContourBy=["POINTS", array], Isosurfaces=[value], ComputeNormals=0)
    contour.UpdatePipeline(time if time is not None else 0.0)
    shown = servermanager.Fetch(contour)
    check(shown.GetNumberOfPoints() > 0, "%s: the contour of %s at %g is empty" % (what, array, value))
    rep = Show(contour, view)
    rep.ColorArrayName = ["POINTS", ""]
    rep.DiffuseColor = [0.9, 0.4, 0.1]
    view.CameraPosition = [0, -1, 0.6]
    view.CameraViewUp = [0, 0, 1]
    ResetCamera(view)
    Render(view)
    SaveScreenshot(png, view, ImageResolution=[640, 480])
    not_blank(png, what)
    Delete(contour)
    Delete(view)


def check_placement(data, entry, what, scale, sphere=False):
    nr, nc, levels = entry["rows"], entry["columns"], levels_of(entry)
    check(dims_of(data) == (nc, nr, levels), "%s: dimensions %s, not %s" % (what, dims_of(data), (nc, nr, levels)))
    check(data.GetNumberOfPoints() == nc * nr * levels,
          "%s: %d points, not %d" % (what, data.GetNumberOfPoints(), nc * nr * levels))
    pts = points_of(data).reshape(levels, nr, nc, 3)
    heights = expected_heights(entry) * scale
    latlon = expected_latlon(entry)
    check(latlon is not None, "%s: no positions from the Python side (gridcube._v5d.grid_latlon) to compare" % what)
    if sphere:
        radius = np.linalg.norm(pts, axis=-1)
        want = 1.0 + np.radians(heights)[:, None, None]
        check(np.allclose(radius, want, rtol=0, atol=2e-6),
              "%s: on the sphere the radii are off by %g" % (what, np.abs(radius - want).max()))
        if latlon is not None:
            lat = np.degrees(np.arcsin(pts[..., 2] / radius))
            lon = np.degrees(np.arctan2(pts[..., 1], pts[..., 0]))
            want_lat = latlon[0][::-1][None]
            dlon = (lon - latlon[1][::-1][None] + 180.0) % 360.0 - 180.0
            check(np.allclose(lat, want_lat, atol=1e-3) and np.abs(dlon).max() < 1e-3,
                  "%s: on the sphere the points are off by %g degrees" % (what, np.abs(lat - want_lat).max()))
        return
    z = pts[..., 2]
    check(np.allclose(z, heights[:, None, None], rtol=1e-6, atol=1e-6),
          "%s: heights %s, not %s" % (what, z[:, 0, 0], heights))
    if latlon is not None:
        lat, lon = latlon[0][::-1], latlon[1][::-1]  # rows from the south
        check(np.allclose(pts[0, ..., 1], lat, atol=1e-4),
              "%s: latitudes off by %g" % (what, np.abs(pts[0, ..., 1] - lat).max()))
        dlon = pts[0, ..., 0] - lon
        check(np.allclose(dlon, 0, atol=1e-4) or np.allclose((dlon + 180) % 360 - 180, 0, atol=1e-4),
              "%s: longitudes off by %g" % (what, np.abs((dlon + 180) % 360 - 180).max()))
        # No jump of a turn inside the grid: neighbouring columns stay close.
        check(np.abs(np.diff(pts[0, ..., 0], axis=1)).max() < 90,
              "%s: the longitudes jump inside the grid" % what)
        b = data.GetBounds()
        want = (np.nanmin(lon) if np.allclose(dlon, 0, atol=1e-4) else None)
        if want is not None:
            check(abs(b[0] - want) < 1e-4 and abs(b[1] - np.nanmax(lon)) < 1e-4 and
                  abs(b[2] - np.nanmin(lat)) < 1e-4 and abs(b[3] - np.nanmax(lat)) < 1e-4 and
                  abs(b[4] - heights.min()) < 1e-5 and abs(b[5] - heights.max()) < 1e-5,
                  "%s: bounds %s" % (what, b))


def check_values(data, files, entry, t, what):
    nr, nc, levels = entry["rows"], entry["columns"], levels_of(entry)
    for name, want in library_grids(files, entry, t).items():
        a = data.GetPointData().GetArray(name)
        if not check(a is not None, "%s: no array %s" % (what, name)):
            continue
        check(a.GetDataType() == 10, "%s: %s is not float32" % (what, name))  # VTK_FLOAT
        got = vtk_to_numpy(a).reshape(levels, nr, nc)
        bad = ~((got == want) | (np.isnan(got) & np.isnan(want)))
        check(not bad.any(), "%s: %s differs from the library's read at %d points, first at (level, row from "
                             "south, column) %s" % (what, name, bad.sum(), tuple(np.argwhere(bad)[0]) if bad.any()
                                                    else ()))
        check(np.isnan(want).any(), "%s: the test file has no missing point in %s" % (what, name))
        units = entry["units"][entry["names"].index(name)]
        info = a.GetInformation()
        label = info.Get(vtkDataArray.UNITS_LABEL()) if info.Has(vtkDataArray.UNITS_LABEL()) else None
        check(label == (units or None), "%s: units of %s %r, not %r" % (what, name, label, units))
        check(field_text(data, name + " units") == (units or None),
              "%s: field array '%s units' is %r" % (what, name, field_text(data, name + " units")))


def V5DReader(**properties):
    """The plugin's reader (a function that LoadPlugin makes)."""
    import paraview.simple
    return paraview.simple.V5DReader(**properties)


def open_with_plugin(path, entry):
    if entry["format"] == "comp5d":
        # A name of its own: ParaView's choice of reader must find this one.
        reader = OpenDataFile(path)
        check(reader is not None and reader.GetXMLName() == "V5DReader",
              "%s: ParaView does not choose the v5d reader (%s)" % (path, reader and reader.GetXMLName()))
        return reader
    return V5DReader(FileName=path)


def make_files(args):
    os.makedirs(args.files, exist_ok=True)
    subprocess.run([args.make, args.files], check=True)
    manifest = json.load(open(os.path.join(args.files, "manifest.json")))
    return [e for e in manifest if not args.only or e["file"] == args.only]


def check_cut_file(args, entry):
    """A file whose last step was never written completely: the steps before
    show their values, the last one shows as missing (and ParaView warns)."""
    src = os.path.join(args.files, entry["file"])
    cut = os.path.join(args.out, "cut_" + entry["file"])
    data = open(src, "rb").read()
    open(cut, "wb").write(data[:len(data) - 1000])
    reader = V5DReader(FileName=cut)
    reader.UpdatePipelineInformation()
    times = expected_times(entry)
    check(np.allclose(list(reader.TimestepValues), times, atol=0.5), "cut file: time values")
    first = fetch(reader, times[0])
    check_values(first, args.files, dict(entry, file=entry["file"]), 0, "cut file step 0")
    last = fetch(reader, times[-1])
    values = vtk_to_numpy(last.GetPointData().GetArray(entry["names"][-1]))
    check(np.isnan(values).all(), "cut file: the last variable of the last step is not shown as missing")
    Delete(reader)


def run_plugin(args):
    manifest = make_files(args)
    formats = set()
    for entry in manifest:
        path = os.path.join(args.files, entry["file"])
        what = entry["file"]
        formats.add((entry["projection"], entry["vertical"], entry["compression"], entry["format"]))
        reader = open_with_plugin(path, entry)
        reader.UpdatePipelineInformation()
        times = list(reader.TimestepValues) if entry["times"] > 1 else (
            [reader.TimestepValues] if not isinstance(reader.TimestepValues, list) else list(reader.TimestepValues))
        want = expected_times(entry)
        check(np.allclose(times, want, rtol=0, atol=0.5), "%s: time values %s, not %s" % (what, times, want))
        check(sorted(reader.PointData.keys()) == sorted(entry["names"]),
              "%s: arrays %s" % (what, reader.PointData.keys()))
        for t, time in enumerate(want):
            data = fetch(reader, time)
            check(data.GetClassName() == "vtkStructuredGrid", "%s: output is %s" % (what, data.GetClassName()))
            check(field_text(data, "time step") is None or int(data.GetFieldData().GetArray("time step").GetValue(0))
                  == t, "%s: time %s shows step %s, not %d" % (what, time, field_text(data, "time step"), t))
            if t == 0:
                check_placement(data, entry, what, DEFAULT_SCALE)
                name = {1: "cylindrical equidistant: north_boundary=", 2: "Lambert conformal: standard_latitude_1="}
                check(field_text(data, "projection").startswith(name[entry["projection"]]),
                      "%s: projection %r" % (what, field_text(data, "projection")))
            check_values(data, args.files, entry, t, "%s step %d" % (what, t))
        # The animation toolbar steps through the same times.
        scene = GetAnimationScene()
        scene.UpdateAnimationUsingDataTimeSteps()
        check(np.allclose(list(scene.TimeKeeper.TimestepValues) if entry["times"] > 1 else want, want, atol=0.5),
              "%s: the animation's times %s" % (what, scene.TimeKeeper.TimestepValues))
        # Another vertical scale, and the sphere.
        reader.VerticalScale = 2.0
        check_placement(fetch(reader, want[0]), entry, what + " (VerticalScale 2)", 2.0)
        reader.PlaceOnSphere = 1
        check_placement(fetch(reader, want[0]), entry, what + " (on the sphere)", 2.0, sphere=True)
        reader.PlaceOnSphere = 0
        reader.VerticalScale = DEFAULT_SCALE
        # Only the variables chosen are read.
        reader.Variables = [entry["names"][0]]
        only = fetch(reader, want[-1])
        check(only.GetPointData().GetNumberOfArrays() == 1, "%s: the selection of variables is not kept" % what)
        reader.Variables = entry["names"]
        first = entry["names"][0]
        data = fetch(reader, want[-1])
        lo, hi = np.nanpercentile(vtk_to_numpy(data.GetPointData().GetArray(first)), [30, 70])
        draw_contour(reader, first, float((lo + hi) / 2), os.path.join(args.out, what + ".png"), what, want[-1])
        Delete(reader)
    if args.only:
        check(len(formats) == 1, "no file %s" % args.only)
        return
    check_cut_file(args, manifest[0])
    check({f[0] for f in formats} >= {1, 2} and {f[1] for f in formats} >= {1, 3} and
          {f[2] for f in formats} >= {1, 2, 4} and "comp5d" in {f[3] for f in formats},
          "the test files do not cover what they should: %s" % sorted(formats))


def run_export(args):
    manifest = make_files(args)
    env = dict(os.environ)
    for entry in manifest:
        src = os.path.join(args.files, entry["file"])
        base = os.path.join(args.out, entry["file"].replace(".", "_"))
        suffix = ".pvd" if entry["times"] > 1 else ".vts"
        exports = [(base + suffix, [args.python, "-m", "gridcube", "convert", src, base + suffix])]
        if entry["times"] > 1 and entry["format"] == "v5d":
            for zlib in (True, False):
                out = "%s_own_%s.pvd" % (base, "zlib" if zlib else "raw")
                code = "from gridcube.vtk_export import to_vtk; to_vtk(%r, %r, writer='own', zlib=%r)" % (src, out,
                                                                                                       zlib)
                exports.append((out, [args.python, "-c", code]))
        plugin = V5DReader(FileName=src)
        plugin.UpdatePipelineInformation()
        want_times = expected_times(entry)
        for out, command in exports:
            what = os.path.basename(out)
            run = subprocess.run(command, env=env, capture_output=True, text=True)
            if not check(run.returncode == 0, "%s: %s failed: %s" % (what, " ".join(command), run.stderr.strip())):
                continue
            reader = OpenDataFile(out)
            reader.UpdatePipelineInformation()
            times = reader.TimestepValues
            times = list(times) if isinstance(times, (list, tuple)) or hasattr(times, "__len__") else [times]
            if out.endswith(".pvd"):
                check(np.allclose(times, want_times, atol=0.5), "%s: time values %s, not %s" % (what, times,
                                                                                                 want_times))
            for t, time in enumerate(want_times):
                got, shown = fetch(reader, time), fetch(plugin, time)
                check(dims_of(got) == dims_of(shown), "%s: dimensions %s, the plugin's %s" % (what, dims_of(got),
                                                                                             dims_of(shown)))
                gp, sp = points_of(got), points_of(shown)
                check(gp.shape == sp.shape and np.allclose(gp, sp, rtol=1e-6, atol=1e-5),
                      "%s: points differ from the plugin's by %g" % (what, np.abs(gp - sp).max()
                                                                     if gp.shape == sp.shape else math.inf))
                check_values(got, args.files, entry, t, "%s step %d" % (what, t))
                for name in ("projection", "date", "T units"):
                    check(field_text(got, name) == field_text(shown, name),
                          "%s: %s %r, the plugin's %r" % (what, name, field_text(got, name), field_text(shown, name)))
                tv = got.GetFieldData().GetArray("TimeValue")
                check(tv is not None and abs(tv.GetValue(0) - time) < 0.5, "%s: TimeValue of step %d" % (what, t))
            first = entry["names"][0]
            data = fetch(reader, want_times[-1])
            lo, hi = np.nanpercentile(vtk_to_numpy(data.GetPointData().GetArray(first)), [30, 70])
            draw_contour(reader, first, float((lo + hi) / 2), out + ".png", what, want_times[-1])
            Delete(reader)
        Delete(plugin)
    # A file of several steps is not one .vts.
    several = [e for e in manifest if e["times"] > 1][0]
    run = subprocess.run([args.python, "-m", "gridcube", "convert", os.path.join(args.files, several["file"]),
                          os.path.join(args.out, "several.vts")], env=env, capture_output=True, text=True)
    check(run.returncode == 1 and run.stderr.count("\n") == 1 and "time steps" in run.stderr,
          "several steps into one .vts: status %d, %r" % (run.returncode, run.stderr))


# The globe's outline: meridians and parallels every 30 degrees (MAIN: the
# equator and the meridian of Greenwich alone), just above the sphere of
# radius 1.
GRATICULE = """
import numpy as np
from vtkmodules.vtkCommonCore import vtkPoints
from vtkmodules.vtkCommonDataModel import vtkCellArray
out = self.GetPolyDataOutput()
points, lines = vtkPoints(), vtkCellArray()
def line(lat, lon):
    lat, lon = np.broadcast_arrays(np.radians(lat), np.radians(lon))
    lines.InsertNextCell(len(lat))
    for la, lo in zip(lat, lon):
        p = 1.004 * np.cos(la) * np.cos(lo), 1.004 * np.cos(la) * np.sin(lo), 1.004 * np.sin(la)
        lines.InsertCellPoint(points.InsertNextPoint(*p))
meridians, parallels = (range(0, 1), range(0, 1)) if MAIN else (range(30, 360, 30), range(-60, 61, 30))
for lon in meridians:
    line(np.arange(-90, 91, 2.0), lon)
for lat in parallels:
    if MAIN or lat:
        line(lat, np.arange(0, 361, 2.0))
out.SetPoints(points)
out.SetLines(lines)
"""


def run_picture(args):
    """The README's picture: the pressure anomaly of the bundled example at
    +5 and -5 hPa over the globe's outline (the example's grid, whose
    numbers are degrees, on the sphere).  Every point of the isosurfaces must
    lie where the example's formula gives that value."""
    from paraview.simple import ProgrammableSource, Text
    subprocess.run([args.make_example, args.out], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([args.gridcube, "-f", "example.cmd", "-o", "example.v5d"], cwd=args.out, check=True,
                   stdout=subprocess.DEVNULL)
    scale = 3.0
    reader = V5DReader(FileName=os.path.join(args.out, "example.v5d"), PlaceOnSphere=1, VerticalScale=scale)
    reader.UpdatePipelineInformation()
    time = reader.TimestepValues[0]
    view = GetActiveViewOrCreate("RenderView")
    view.ViewSize = [800, 600]
    view.OrientationAxesVisibility = 0
    try:
        view.UseColorPaletteForBackground = 0
    except AttributeError:
        pass
    view.Background = [1, 1, 1]
    view.ViewTime = time
    solid = Sphere(Radius=0.99, ThetaResolution=72, PhiResolution=36)
    s_rep = Show(solid, view)
    s_rep.DiffuseColor = s_rep.AmbientColor = [0.93, 0.93, 0.9]
    for main, colour, width in ((False, [0.45, 0.45, 0.5], 1.0), (True, [0.1, 0.1, 0.1], 2.5)):
        lines = ProgrammableSource(OutputDataSetType="vtkPolyData", Script="MAIN = %r\n" % main + GRATICULE)
        l_rep = Show(lines, view)
        l_rep.AmbientColor = l_rep.DiffuseColor = colour
        l_rep.LineWidth = width
    for value, colour in ((5.0, [0.85, 0.2, 0.15]), (-5.0, [0.15, 0.35, 0.85])):
        iso = Contour(Input=reader, ContourBy=["POINTS", "P"], Isosurfaces=[value])
        iso.UpdatePipeline(time)
        surface = servermanager.Fetch(iso)
        if check(surface.GetNumberOfPoints() > 100, "picture: the isosurface P = %g is empty" % value):
            pts = points_of(surface)
            r = np.linalg.norm(pts, axis=1)
            lat = np.arcsin(pts[:, 2] / r)
            lon = np.arctan2(pts[:, 1], pts[:, 0])
            h = (r - 1.0) / np.radians(scale)
            # The example's pressure anomaly at its first step.
            p = 12.0 * np.sin(2 * lat) * np.cos(3 * lon) * np.exp(-h / 7.2)
            check(np.abs(p - value).max() < 0.5,
                  "picture: the isosurface P = %g lies where P is %g to %g" % (value, p.min(), p.max()))
        rep = Show(iso, view)
        rep.ColorArrayName = ["POINTS", ""]
        rep.DiffuseColor = rep.AmbientColor = colour
    title = Text(Text="example.v5d, first step: pressure anomaly P = +5 hPa (red) and -5 hPa (blue);\n"
                      "graticule every 30 degrees, the equator and the meridian of Greenwich in black")
    t_rep = Show(title, view)
    t_rep.Color = [0, 0, 0]
    t_rep.FontSize = 13
    Render(view)  # the first render places the camera; then from above 20W, 35N
    view.CameraPosition = [5.6, -2.0, 4.2]
    view.CameraFocalPoint = [0, 0, 0]
    view.CameraViewUp = [0, 0, 1]
    view.CameraViewAngle = 30
    Render(view)
    SaveScreenshot(args.png, view, ImageResolution=[800, 600])
    not_blank(args.png, "picture")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=("plugin", "export", "picture"))
    p.add_argument("--plugin", required=True)
    p.add_argument("--files")
    p.add_argument("--out")
    p.add_argument("--python", default="/usr/bin/python3")
    p.add_argument("--make")
    p.add_argument("--only")
    p.add_argument("--make-example")
    p.add_argument("--gridcube")
    p.add_argument("--png")
    args = p.parse_args()
    if args.plugin != "auto":
        LoadPlugin(args.plugin, remote=False)
    import paraview.simple
    if not hasattr(paraview.simple, "V5DReader"):
        print("the plugin's reader V5DReader is not there")
        sys.exit(1)
    if args.out:
        os.makedirs(args.out, exist_ok=True)
    {"plugin": run_plugin, "export": run_export, "picture": run_picture}[args.mode](args)
    if FAILURES:
        print("%d failures" % len(FAILURES))
        sys.exit(1)
    print("all checks passed (%s)" % args.mode)


main()
