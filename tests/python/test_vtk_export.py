"""The ParaView export (gridcube.vtk_export and convert to .pvd/.vts): the
files that the package's own XML writer makes, decoded here byte by byte
against the library's read, VTK's writer and the own writer read back alike
by VTK, and the command line's refusals.  The viewer's own test
(tests/paraview) opens the files in ParaView."""

import os
import struct
import subprocess
import sys
import zlib
import xml.etree.ElementTree as ET

import numpy as np
import pytest

import gridcube
from gridcube import vtk_export

from conftest import cf_dataset


def run(*args):
    return subprocess.run([sys.executable, "-m", "gridcube", *map(str, args)], capture_output=True, text=True)


@pytest.fixture
def v5d(tmp_path):
    path = tmp_path / "in.v5d"
    gridcube.to_v5d(cf_dataset(nt=3), str(path), compress=2)
    return str(path)


@pytest.fixture
def one_step(tmp_path):
    path = tmp_path / "one.v5d"
    gridcube.to_v5d(cf_dataset(nt=1), str(path), compress=4)
    return str(path)


def decode_vts(path):
    """{name: array} of a .vts file with raw appended data (zlib or not), and
    its XML: the layout that VTK's XML readers read."""
    blob = open(path, "rb").read()
    start = blob.index(b"<AppendedData")
    data = blob[blob.index(b"_", start) + 1:]
    root = ET.fromstring(blob[:start].decode() + "</VTKFile>")
    compressed = root.get("compressor") == "vtkZLibDataCompressor"
    assert root.get("header_type") == "UInt64"
    out = {}
    for el in root.iter("DataArray"):
        if el.get("format") != "appended":
            continue
        at = int(el.get("offset"))
        if compressed:
            nblocks, _, _ = struct.unpack_from("<QQQ", data, at)
            sizes = struct.unpack_from("<%dQ" % nblocks, data, at + 24)
            pos = at + 24 + 8 * nblocks
            raw = b""
            for s in sizes:
                raw += zlib.decompress(data[pos:pos + s])
                pos += s
        else:
            (n,) = struct.unpack_from("<Q", data, at)
            raw = data[at + 8:at + 8 + n]
        kind = {"Float32": "<f4", "Float64": "<f8", "Int32": "<i4"}[el.get("type")]
        out[el.get("Name")] = np.frombuffer(raw, dtype=kind)
    return out, root


def expected_values(path, t, var):
    """The library's read of grid (t, var) in the viewer's order: levels of
    the grid, rows from the south, columns; NaN outside the variable's
    levels."""
    with gridcube.File(path) as f:
        d = f.description()
        levels = max(lo + n for lo, n in zip(d["lowlev"], d["nl"]))
        full = np.full((levels, d["nr"], d["nc"]), np.nan, dtype=np.float32)
        lo = d["lowlev"][var]
        full[lo:lo + d["nl"][var]] = f.read_grid(t, var)
    return full[:, ::-1, :].ravel()


@pytest.mark.parametrize("compress", [True, False])
def test_own_writer_holds_the_library_read(tmp_path, v5d, compress):
    out = str(tmp_path / "run.pvd")
    files = vtk_export.to_vtk(v5d, out, writer="own", zlib=compress)
    assert files[-1] == out and len(files) == 4
    assert [os.path.relpath(f, tmp_path) for f in files[:3]] == ["run/run_000.vts", "run/run_001.vts",
                                                                "run/run_002.vts"]
    pvd = ET.parse(out).getroot()
    steps = pvd.findall("./Collection/DataSet")
    # 30 December 2026 00:00, 06:00, 12:00 in seconds since 1970.
    assert [float(s.get("timestep")) for s in steps] == [1798588800.0, 1798610400.0, 1798632000.0]
    assert [s.get("file") for s in steps] == ["run/run_000.vts", "run/run_001.vts", "run/run_002.vts"]
    with gridcube.File(v5d) as f:
        desc = f.description()
    for t, vts in enumerate(files[:3]):
        arrays, root = decode_vts(vts)
        assert (root.get("compressor") is not None) == compress
        assert root.find("StructuredGrid").get("WholeExtent") == "0 35 0 18 0 3"
        for var, name in enumerate(["T", "U"]):
            got, want = arrays[name], expected_values(v5d, t, var)
            assert got.dtype == np.float32
            np.testing.assert_array_equal(got, want)
        assert arrays["TimeValue"][0] == float(steps[t].get("timestep"))
        assert arrays["time step"][0] == t
        points = arrays["Points"].reshape(4, 19, 36, 3)
        # Rows from the south: the first row of points is the southern edge.
        np.testing.assert_allclose(points[0, :, 0, 1], np.linspace(-90, 90, 19), atol=1e-4)
        np.testing.assert_allclose(points[0, 0, :, 0], np.arange(36) * 10.0, atol=1e-4)
        # Pressure levels from 1000 hPa up, heights in km times 0.5.
        heights = np.asarray(desc["vert_args"][:4], dtype=np.float64) * 0.5
        np.testing.assert_allclose(points[:, 0, 0, 2], heights, rtol=1e-6)
        assert [el.text.strip() for el in root.iter("InformationKey")] == ["K", "m/s"]


def test_vtk_writer_and_own_writer_agree(tmp_path, v5d):
    vtk_io = pytest.importorskip("vtkmodules.vtkIOXML")
    from vtkmodules.util.numpy_support import vtk_to_numpy
    a = vtk_export.to_vtk(v5d, str(tmp_path / "a.pvd"), writer="vtk")
    b = vtk_export.to_vtk(v5d, str(tmp_path / "b.pvd"), writer="own", zlib=True)
    for fa, fb in zip(a[:3], b[:3]):
        grids = []
        for f in (fa, fb):
            r = vtk_io.vtkXMLStructuredGridReader()
            r.SetFileName(f)
            r.Update()
            grids.append(r.GetOutput())
        ga, gb = grids
        assert ga.GetNumberOfPoints() == gb.GetNumberOfPoints() == 36 * 19 * 4
        np.testing.assert_array_equal(vtk_to_numpy(ga.GetPoints().GetData()), vtk_to_numpy(gb.GetPoints().GetData()))
        for name in ("T", "U"):
            xa, xb = ga.GetPointData().GetArray(name), gb.GetPointData().GetArray(name)
            np.testing.assert_array_equal(vtk_to_numpy(xa), vtk_to_numpy(xb))
            units = [x.GetInformation().Get(xa.UNITS_LABEL()) for x in (xa, xb)]
            assert units[0] == units[1] == {"T": "K", "U": "m/s"}[name]
        for name in ("TimeValue", "time step"):
            assert ga.GetFieldData().GetArray(name).GetValue(0) == gb.GetFieldData().GetArray(name).GetValue(0)
        for name in ("T units", "date"):
            assert (ga.GetFieldData().GetAbstractArray(name).GetValue(0)
                    == gb.GetFieldData().GetAbstractArray(name).GetValue(0))
        assert ga.GetFieldData().GetAbstractArray("date").GetValue(0).startswith("2026-12-30 ")


def test_without_vtk_the_own_writer_is_used(tmp_path, v5d, monkeypatch):
    monkeypatch.setattr(vtk_export, "_vtk_modules", lambda: None)
    files = vtk_export.to_vtk(v5d, str(tmp_path / "x.pvd"))
    # VTK's writer notes every array's range; the own writer does not.
    assert b"RangeMin" not in open(files[0], "rb").read(4000)
    with pytest.raises(RuntimeError, match="vtk package does not import"):
        vtk_export.to_vtk(v5d, str(tmp_path / "y.pvd"), writer="vtk")


def test_command_line(tmp_path, v5d, one_step):
    r = run("convert", v5d, tmp_path / "all.pvd")
    assert r.returncode == 0, r.stderr
    assert sorted(os.listdir(tmp_path / "all")) == ["all_000.vts", "all_001.vts", "all_002.vts"]
    r = run("convert", one_step, tmp_path / "one.vts", "--variables", "U")
    assert r.returncode == 0, r.stderr
    arrays, _ = decode_vts(str(tmp_path / "one.vts"))
    assert "U" in arrays and "T" not in arrays
    np.testing.assert_array_equal(arrays["U"], expected_values(one_step, 0, 1))


@pytest.mark.parametrize("args, status, message", [
    (["{v5d}", "{tmp}/x.vts"], 1, "has 3 time steps: a .vts file holds one"),
    (["{v5d}", "{tmp}/x.pvd", "--compress", "2"], 2, "--compress applies to v5d output only"),
    (["{v5d}", "{tmp}/x.pvd", "--variables", "T,Q"], 1, "no variable Q in"),
    (["{tmp}/nothing.v5d", "{tmp}/x.pvd"], 1, "nothing.v5d: no such file"),
    (["{tmp}/text.v5d", "{tmp}/x.pvd"], 1, "text.v5d: not a v5d file"),
])
def test_errors(tmp_path, v5d, args, status, message):
    (tmp_path / "text.v5d").write_text("not a v5d file at all\n")
    r = run("convert", *[a.format(v5d=v5d, tmp=tmp_path) for a in args])
    assert r.returncode == status
    assert message in r.stderr
    assert r.stderr.strip().splitlines()[-1].startswith("python3 -m gridcube: ")
    assert "Traceback" not in r.stderr
    assert not (tmp_path / "x.pvd").exists() and not (tmp_path / "x.vts").exists()
