"""The README's complete Python example runs as written, and the shell's
convert of the netCDF file it makes gives the same v5d file."""

import os
import subprocess
import sys

import xarray as xr

README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")


def example_code():
    lines, inside = [], False
    with open(README, encoding="utf-8") as f:
        for line in f:
            if line.startswith("A complete run"):
                inside = True
            elif inside and line.startswith("The same from the shell"):
                break
            elif inside and line.startswith("    "):
                lines.append(line[4:])
    assert lines, "the README has no complete Python example"
    return "".join(lines)


def test_the_readme_example_runs_and_the_shell_agrees(tmp_path):
    r = subprocess.run([sys.executable, "-c", example_code()], cwd=tmp_path, capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith("K 246.808"), r.stdout
    ds = xr.open_dataset(tmp_path / "era.v5d", engine="v5d")
    assert list(ds["pressure"].values) == [1000.0, 850.0, 700.0, 500.0, 300.0]
    assert float(ds["lat"][0]) == 70.0  # rows north first, whatever the source's order
    r = subprocess.run([sys.executable, "-m", "gridcube", "convert", "era.nc", "again.v5d"], cwd=tmp_path,
                       capture_output=True, text=True)
    assert (r.returncode, r.stderr) == (0, "")
    assert (tmp_path / "again.v5d").read_bytes() == (tmp_path / "era.v5d").read_bytes()
