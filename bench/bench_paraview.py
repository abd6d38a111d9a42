"""The ParaView reader plugin and the .pvd export on a big file: 400 x 400
points x 100 levels, 2 variables, 2 time steps, 1 byte per point (63 MB).
Run by hand after a build (the plugin and make_viewer_files are built when
ParaView's development files are there):

    xvfb-run -a pvbatch bench/bench_paraview.py [--build build/gcc] [--repeats 3]

Wall-clock seconds, best of the repeats, the file in the page cache:
  - opening: the header read for the pipeline's information;
  - the first step read (both variables, the points placed);
  - ParaView's description of the step (ranges of every array, bounds);
  - showing it (the outline) and drawing it;
  - the second step read and drawn;
  - the whole path from opening to the first picture (target: a few
    seconds);
and python3 -m gridcube convert of the file to .pvd (zlib)."""

import argparse
import os
import subprocess
import sys
import tempfile
import time

from paraview.simple import Delete, GetActiveViewOrCreate, Hide, LoadPlugin, Render, ResetCamera, Show


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default="build/gcc")
    p.add_argument("--repeats", type=int, default=3)
    args = p.parse_args()
    build = os.path.abspath(args.build)
    plugin = os.path.join(build, "lib/paraview-5.11/plugins/GridcubeV5D/GridcubeV5D.so")
    LoadPlugin(plugin, remote=False)
    import paraview.simple as pvs
    work = tempfile.mkdtemp(prefix="bench_paraview_")
    big = os.path.join(work, "big.v5d")
    subprocess.run([os.path.join(build, "tests/paraview/make_viewer_files"), "--big", big], check=True)
    laps = {}
    view = GetActiveViewOrCreate("RenderView")
    for _ in range(args.repeats):
        t = [time.perf_counter()]

        def lap(what):
            t.append(time.perf_counter())
            laps.setdefault(what, []).append(t[-1] - t[-2])

        reader = pvs.V5DReader(FileName=big)
        reader.UpdatePipelineInformation()
        lap("open (header)")
        times = reader.TimestepValues
        view.ViewTime = times[0]
        reader.UpdatePipeline(times[0])
        lap("first step read")
        reader.GetDataInformation().GetNumberOfPoints()
        lap("ParaView's description")
        rep = Show(reader, view)
        rep.SetRepresentationType("Outline")
        ResetCamera(view)
        Render(view)
        lap("shown and drawn")
        laps.setdefault("open to first picture", []).append(t[-1] - t[0])
        view.ViewTime = times[1]  # as the animation toolbar does
        Render(view)
        lap("second step read and drawn")
        shown = reader.GetClientSideObject().GetOutputDataObject(0).GetFieldData().GetArray("time step")
        assert shown.GetValue(0) == 1, "the second step is not the one shown"
        Hide(reader, view)
        Delete(reader)
        del reader
    Delete(view)
    for what, values in laps.items():
        print("%-28s %6.2f s" % (what, min(values)))
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    t0 = time.perf_counter()
    subprocess.run(["/usr/bin/python3", "-m", "gridcube", "convert", big, os.path.join(work, "big.pvd")], env=env,
                   check=True)
    print("%-28s %6.2f s" % ("convert to .pvd", time.perf_counter() - t0))
    subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    sys.exit(main())
