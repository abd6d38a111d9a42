"""The installed package: cmake --install puts it under
<prefix>/lib/python3/dist-packages with the metadata that registers the
backend, and with that folder on PYTHONPATH a fresh interpreter imports it
and opens files with engine="v5d"."""

import ast
import inspect
import os
import subprocess
import sys

import numpy as np
import pytest

import gridcube

CHECK = r"""
import sys, numpy as np, xarray as xr, gridcube
from importlib.metadata import entry_points, version
prefix = sys.argv[1]
assert gridcube.__file__.startswith(prefix), gridcube.__file__
assert version("gridcube") == gridcube.__version__
points = [e for e in entry_points(group="xarray.backends") if e.name == "v5d"]
assert points and points[0].value == "gridcube.backend:V5dBackendEntrypoint", points
ds = xr.open_dataset(sys.argv[2], engine="v5d")
assert float(ds["A"].values[0, 0, 1, 2]) == 5.0
ds = xr.open_dataset(sys.argv[2])
print("installed package works")
"""


def test_installed_package(tmp_path):
    build = os.environ.get("GRIDCUBE_BUILD_DIR")
    if not build:
        pytest.skip("GRIDCUBE_BUILD_DIR is not set")
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix), "--component", "python"],
                   check=True, stdout=subprocess.DEVNULL)
    site = prefix / "lib" / "python3" / "dist-packages"
    assert (site / "gridcube" / "backend.py").exists()
    assert (site / "gridcube" / "_v5d.pyi").exists() and (site / "gridcube" / "py.typed").exists()
    assert (site / ("gridcube-%s.dist-info" % gridcube.__version__) / "METADATA").exists()
    path = tmp_path / "a.v5d"
    with gridcube.Writer(path, names=["A"], nr=2, nc=3, nl=1, compress=4, proj_args=[10, 0, 1, 1],
                         vert_args=[0, 1], times=np.array(["2026-01-01"], "datetime64[ns]")) as w:
        w.write(0, 0, np.arange(6, dtype=np.float32).reshape(2, 3))
    env = dict(os.environ, PYTHONPATH=str(site))
    out = subprocess.run([sys.executable, "-c", CHECK, str(site), str(path)], env=env, cwd=tmp_path,
                         check=True, capture_output=True, text=True)
    assert "installed package works" in out.stdout


def _public(names):
    return {n for n in names if not n.startswith("_")}


def test_extension_stubs_name_what_the_extension_has():
    """The stubs beside the extension declare exactly its public functions,
    constants and classes, and each class's public members."""
    stub = os.path.join(os.path.dirname(gridcube._v5d.__file__), "_v5d.pyi")
    tree = ast.parse(open(stub, encoding="utf-8").read())
    declared, members = set(), {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            declared.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            declared.add(node.target.id)
        if isinstance(node, ast.ClassDef):
            members[node.name] = _public(
                n.name if isinstance(n, ast.FunctionDef) else n.target.id
                for n in node.body if isinstance(n, (ast.FunctionDef, ast.AnnAssign)))
    assert _public(declared) == _public(dir(gridcube._v5d))
    for name, names in members.items():
        cls = getattr(gridcube._v5d, name)
        if issubclass(cls, BaseException):
            continue
        assert names == _public(n for n, _ in inspect.getmembers(cls)), name
