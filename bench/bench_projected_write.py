#!/usr/bin/python3
"""to_v5d of a projected grid against a latitude/longitude grid of the same
size: 2 variables x 4 time steps x 20 levels of 300 x 300 points (57.6 MB
of float32), the same values on each grid.  Run by hand after a build:

    /usr/bin/python3 bench/bench_projected_write.py [--build build/gcc] [--repeats 5]

The projected grids are a Lambert conformal one given three ways: by a CF
grid mapping over x/y in metres (its points found with pyproj), by 2-D
latitude and longitude with cfgrib's GRIB keys, and by 2-D latitude and
longitude alone (every projection of the format fitted to the points).
Also reported: what the plan alone costs on each (make_plan, no file), for
a grid met before (the files of a series: the fit and check are
remembered) and for one not met before.
Target: each projected write at most the time of the latitude/longitude
one (a ratio of at least 1, within the noise of a shared machine)."""

import argparse
import os
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))


def values(nt=4, nl=20, nr=300, nc=300):
    r = np.arange(nr)[:, None]
    c = np.arange(nc)[None, :]
    out = np.empty((nt, nl, nr, nc), np.float32)
    for t in range(nt):
        for k in range(nl):
            x, y = r * 0.021 + t * 0.3, c * 0.017 + k * 0.11
            out[t, k] = 250.0 + 40.0 * (np.sin(x) * np.cos(y) + 0.01 * np.sin(37.0 * x * y))
    return out


def datasets(nt=4, nl=20, n=300):
    import pyproj
    import xarray as xr
    v = values(nt, nl, n, n)
    base = {"time": np.datetime64("2024-01-01", "ns") + np.arange(nt) * np.timedelta64(6, "h"),
            "height": ("height", np.arange(nl, dtype=np.float64), {"units": "km"})}

    def with_grid(dims, coords, attrs=None):
        ds = xr.Dataset({name: (("time", "height") + dims, v * scale, dict(attrs or {}, units="K"))
                         for name, scale in (("T1", 1.0), ("Q2", 0.5))}, coords=dict(base, **coords))
        return ds

    latlon = with_grid(("lat", "lon"), {"lat": ("lat", 60.0 - 0.1 * np.arange(n), {"units": "degrees_north"}),
                                        "lon": ("lon", -20.0 + 0.1 * np.arange(n), {"units": "degrees_east"})})
    mapping = dict(grid_mapping_name="lambert_conformal_conic", standard_parallel=[30.0, 60.0],
                   longitude_of_central_meridian=-100.0, latitude_of_projection_origin=45.0,
                   earth_radius=6371229.0)
    crs = pyproj.CRS.from_cf(mapping)
    x = -1.5e6 + 1.0e4 * np.arange(n)
    y = -1.5e6 + 1.0e4 * np.arange(n)
    X, Y = np.meshgrid(x, y)
    lon, lat = pyproj.Transformer.from_crs(crs, crs.geodetic_crs, always_xy=True).transform(X, Y)
    cf = with_grid(("y", "x"), {"x": ("x", x, {"standard_name": "projection_x_coordinate", "units": "m"}),
                                "y": ("y", y, {"standard_name": "projection_y_coordinate", "units": "m"})},
                   {"grid_mapping": "crs"})
    cf["crs"] = xr.DataArray(np.int32(0), attrs=mapping)
    points = {"latitude": (("y", "x"), lat, {"units": "degrees_north"}),
              "longitude": (("y", "x"), lon, {"units": "degrees_east"})}
    grib = with_grid(("y", "x"), points, {"GRIB_gridType": "lambert", "GRIB_Latin1InDegrees": 30.0,
                                          "GRIB_Latin2InDegrees": 60.0, "GRIB_LoVInDegrees": 260.0})
    alone = with_grid(("y", "x"), points)
    return [("latitude/longitude, 1-D axes", latlon), ("Lambert, CF grid mapping over x/y", cf),
            ("Lambert, 2-D lat/lon and GRIB keys", grib), ("Lambert, 2-D lat/lon alone", alone)]


def best(repeats, fn):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", default=os.path.join(HERE, "..", "build", "gcc"))
    p.add_argument("--repeats", type=int, default=5)
    args = p.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import gridcube
    from gridcube import gridmap, plan

    print("load before:", os.popen("uptime").read().strip())
    cases = datasets()
    mb = sum(v.nbytes for v in cases[0][1].data_vars.values()) / 1e6
    results = []
    with tempfile.TemporaryDirectory(prefix="gridcube-bench-proj-") as tmp:
        out = os.path.join(tmp, "out.v5d")
        for name, ds in cases:
            gridcube.to_v5d(ds, out)   # warm
            with gridcube.open_file(out) as f:
                projection = f.description()["projection"]
            t_write = best(args.repeats, lambda: gridcube.to_v5d(ds, out))
            t_plan = best(args.repeats, lambda: plan.make_plan(ds))

            def first_plan():
                gridmap._located.clear()   # the grid not met before
                plan.make_plan(ds)
            t_first = best(args.repeats, first_plan)
            results.append((name, projection, t_write, t_plan, t_first))
    print("\n%.1f MB of float32 values, compress 2, best of %d" % (mb, args.repeats))
    for name, projection, t_write, t_plan, t_first in results:
        print("  %-40s projection %d  to_v5d %7.1f ms %6.0f MB/s   plan %6.1f ms (a grid not met before %6.1f ms)"
              % (name, projection, 1000 * t_write, mb / t_write, 1000 * t_plan, 1000 * t_first))
    base = results[0][2]
    print("\nratios, latitude/longitude time / projected time [target >= 1]; the second with the")
    print("projected grid's first plan (fit and check) added:")
    for name, _, t_write, t_plan, t_first in results[1:]:
        print("  %-40s %.2f   %.2f" % (name, base / t_write, base / (t_write - t_plan + t_first)))
    print("\nload after:", os.popen("uptime").read().strip())


if __name__ == "__main__":
    main()
