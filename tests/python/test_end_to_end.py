"""As a user does it: GRIB and netCDF files on every projection family
converted with `python3 -m gridcube convert`, then read back with xarray,
placed by pyproj.CRS.from_cf of the file's grid mapping `crs`, and
described by gridcube-info.  Each source holds two fields, its points'
own latitudes and longitudes, so that every point read back is checked
three ways: where the v5d file puts it, where pyproj puts the grid
mapping's coordinates, and which source point's values landed there.

The oracles are ecCodes' latitudes and longitudes of a GRIB file's points
and pyproj's of a netCDF file's grid mapping."""

import json
import os
import subprocess

import numpy as np
import pytest
import xarray as xr

pyproj = pytest.importorskip("pyproj")

R = 6371229.0            # the format's sphere, in metres
TOLERANCE = 0.01         # of a grid cell: how far a point may land from the source's
SLACK_M = 2.0            # single-precision arguments and coordinates
SPHERE = "+proj=longlat +R=%r +no_defs" % R


def run_convert(src, out, *options):
    r = subprocess.run(["/usr/bin/python3", "-m", "gridcube", "convert", str(src), str(out), *options],
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 0 and r.stderr == "", r.stderr
    return out


def info_corners(path):
    build = os.environ.get("GRIDCUBE_BUILD_DIR")
    if not build:
        pytest.skip("GRIDCUBE_BUILD_DIR is not set")
    # A sanitized build's program carries its own runtime: not the one
    # preloaded for the interpreter.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    r = subprocess.run([os.path.join(build, "tools", "gridcube-info"), "--json", str(path)],
                       capture_output=True, text=True, timeout=60, env=env)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)["files"][0]["projection"]["corners"]


def distance_m(lat1, lon1, lat2, lon2):
    """Great-circle distance on the format's sphere."""
    p1, p2 = np.radians(lat1), np.radians(lat2)
    dl = np.radians(np.asarray(lon2, dtype=np.float64) - lon1)
    h = np.sin((p2 - p1) / 2) ** 2 + np.cos(p1) * np.cos(p2) * np.sin(dl / 2) ** 2
    return 2 * R * np.arcsin(np.sqrt(np.clip(h, 0, 1)))


def lon_difference(a, b):
    return (np.asarray(a, dtype=np.float64) - b + 180.0) % 360.0 - 180.0


def assert_near(what, lat, lon, want_lat, want_lon, cell_m):
    d = distance_m(lat, lon, want_lat, want_lon)
    worst = np.unravel_index(np.argmax(d), d.shape)
    assert d.max() <= TOLERANCE * cell_m + SLACK_M, (
        "%s: point %s is %.1f m from the source's (%.4f, %.4f), not (%.4f, %.4f); a cell is %.0f m"
        % (what, worst, d.max(), want_lat[worst], want_lon[worst], lat[worst], lon[worst], cell_m))


def check_placed(v5d, lat, lon, cell_m, projection, fields=("LAT", "LON")):
    """Every point of the v5d file where the source has it, in xarray,
    pyproj and gridcube-info; lat and lon are the source's points with the
    rows north first."""
    nr, nc = lat.shape
    with xr.open_dataset(v5d, engine="v5d") as ds:
        assert ds.attrs["v5d_projection"] == projection
        assert ds["crs"].attrs, "no grid mapping"
        for name in ds.data_vars:
            if name != "crs":
                assert ds[name].attrs["grid_mapping"] == "crs"
        ydim, xdim = ds[fields[0]].dims[-2:]
        assert (ds.sizes[ydim], ds.sizes[xdim]) == (nr, nc)
        # xarray: the 2-D (or, on a latitude/longitude grid, 1-D) positions.
        rlat, rlon = ds["lat"].values, ds["lon"].values
        if rlat.ndim == 1:
            rlon, rlat = np.meshgrid(rlon, rlat)
        assert_near("xarray's lat/lon", rlat, rlon, lat, lon, cell_m)
        # The values: each point holds the source point's own latitude and
        # longitude, so nothing was flipped, shifted or interchanged.
        got_lat = ds[fields[0]].values.reshape(-1, nr, nc)[0]
        got_lon = ds[fields[1]].values.reshape(-1, nr, nc)[0]
        np.testing.assert_allclose(got_lat, lat, atol=2e-3)
        assert np.abs(lon_difference(got_lon, lon)).max() < 2e-3
        # pyproj: the grid mapping maps the 1-D coordinates onto the points.
        crs = pyproj.CRS.from_cf(ds["crs"].attrs)
        x, y = np.meshgrid(ds[xdim].values.astype(np.float64), ds[ydim].values.astype(np.float64))
        plon, plat = pyproj.Transformer.from_crs(crs, SPHERE, always_xy=True).transform(x, y)
        assert_near("pyproj.CRS.from_cf", np.asarray(plat), np.asarray(plon), lat, lon, cell_m)
    # gridcube-info: the four corners.
    corners = info_corners(v5d)
    assert [(c["row"], c["column"]) for c in corners] == [(0, 0), (0, nc - 1), (nr - 1, 0), (nr - 1, nc - 1)]
    for c in corners:
        r, k = c["row"], c["column"]
        assert_near("gridcube-info's corner (%d, %d)" % (r, k), np.array([c["latitude"]]),
                    np.array([c["longitude"]]), lat[r:r + 1, k], lon[r:r + 1, k], cell_m)


# ---- GRIB -----------------------------------------------------------------------------------

LAMBERT = {"Nx": 93, "Ny": 65, "latitudeOfFirstGridPointInDegrees": 12.19,
           "longitudeOfFirstGridPointInDegrees": 226.541, "LaDInDegrees": 25.0, "LoVInDegrees": 265.0,
           "Latin1InDegrees": 25.0, "Latin2InDegrees": 25.0, "DxInMetres": 81270.5, "DyInMetres": 81270.5,
           "jScansPositively": 1}

# name: (edition, GRIB 2 grid template, keys, grid spacing in metres, projection written)
GRIB_GRIDS = {
    # NCEP's grid 211: a tangent cone, 93 x 65 points from the south-west
    # corner northward.
    "lambert tangent": (2, 30, LAMBERT, 81270.5, 2),
    "lambert grib1": (1, "lambert", {k: v for k, v in LAMBERT.items() if k != "LaDInDegrees"}, 81270.5, 2),
    "lambert secant": (2, 30, {"Nx": 120, "Ny": 90, "latitudeOfFirstGridPointInDegrees": 35.0,
                               "longitudeOfFirstGridPointInDegrees": 350.0, "LaDInDegrees": 50.0,
                               "LoVInDegrees": 10.0, "Latin1InDegrees": 35.0, "Latin2InDegrees": 65.0,
                               "DxInMetres": 20000.0, "DyInMetres": 20000.0}, 20000.0, 2),
    "lambert southern": (2, 30, {"Nx": 60, "Ny": 50, "latitudeOfFirstGridPointInDegrees": -45.0,
                                 "longitudeOfFirstGridPointInDegrees": 110.0, "LaDInDegrees": -30.0,
                                 "LoVInDegrees": 135.0, "Latin1InDegrees": -30.0, "Latin2InDegrees": -30.0,
                                 "projectionCentreFlag": 128, "DxInMetres": 50000.0, "DyInMetres": 50000.0},
                         50000.0, 2),
    "polar stereographic north": (2, 20, {"Nx": 40, "Ny": 30, "latitudeOfFirstGridPointInDegrees": 40.0,
                                          "longitudeOfFirstGridPointInDegrees": 250.0, "LaDInDegrees": 60.0,
                                          "orientationOfTheGridInDegrees": 255.0, "DxInMetres": 100000.0,
                                          "DyInMetres": 100000.0}, 100000.0, 3),
    "polar stereographic south": (2, 20, {"Nx": 50, "Ny": 50, "latitudeOfFirstGridPointInDegrees": -50.0,
                                          "longitudeOfFirstGridPointInDegrees": 315.0, "LaDInDegrees": -71.0,
                                          "orientationOfTheGridInDegrees": 0.0, "projectionCentreFlag": 128,
                                          "DxInMetres": 120000.0, "DyInMetres": 120000.0}, 120000.0, 3),
    "polar stereographic grib1": (1, "polar_stereographic", {"Nx": 40, "Ny": 30,
                                                              "latitudeOfFirstGridPointInDegrees": 40.0,
                                                              "longitudeOfFirstGridPointInDegrees": 250.0,
                                                              "orientationOfTheGridInDegrees": 255.0,
                                                              "DxInMetres": 100000.0, "DyInMetres": 100000.0,
                                                              "jScansPositively": 1},
                                  100000.0, 3),
    "rotated_ll": (2, 1, {"Ni": 50, "Nj": 40, "latitudeOfFirstGridPointInDegrees": -5.0,
                          "longitudeOfFirstGridPointInDegrees": 350.0, "latitudeOfLastGridPointInDegrees": 2.8,
                          "longitudeOfLastGridPointInDegrees": 9.6, "iDirectionIncrementInDegrees": 0.4,
                          "jDirectionIncrementInDegrees": 0.2, "jScansPositively": 1,
                          "latitudeOfSouthernPoleInDegrees": -40.0, "longitudeOfSouthernPoleInDegrees": 10.0},
                   22239.0, 4),
    "mercator": (2, 10, {"Ni": 45, "Nj": 35, "latitudeOfFirstGridPointInDegrees": -10.0,
                         "longitudeOfFirstGridPointInDegrees": 100.0, "LaDInDegrees": 20.0,
                         "latitudeOfLastGridPointInDegrees": 20.0, "longitudeOfLastGridPointInDegrees": 140.0,
                         "DiInMetres": 100000.0, "DjInMetres": 100000.0, "jScansPositively": 1}, 100000.0, 5),
    "regular_ll global": (2, 0, {"Ni": 36, "Nj": 19, "latitudeOfFirstGridPointInDegrees": 90.0,
                                 "longitudeOfFirstGridPointInDegrees": 0.0,
                                 "latitudeOfLastGridPointInDegrees": -90.0,
                                 "longitudeOfLastGridPointInDegrees": 350.0, "iDirectionIncrementInDegrees": 10.0,
                                 "jDirectionIncrementInDegrees": 10.0, "jScansPositively": 0}, 1111949.0, 1),
    "regular_ll south first grib1": (1, "regular_ll", {"Ni": 41, "Nj": 21, "latitudeOfFirstGridPointInDegrees": 30.0,
                                                       "longitudeOfFirstGridPointInDegrees": -20.0,
                                                       "latitudeOfLastGridPointInDegrees": 50.0,
                                                       "longitudeOfLastGridPointInDegrees": 20.0,
                                                       "iDirectionIncrementInDegrees": 1.0,
                                                       "jDirectionIncrementInDegrees": 1.0,
                                                       "jScansPositively": 1}, 111195.0, 1),
}


def write_grib(path, edition, template, keys, levels=(850, 500), steps=(0, 6)):
    """A GRIB file of two parameters (t holding each point's latitude, u its
    longitude) per level and forecast step; gives ecCodes' (lat, lon) of the
    points, the rows in the order of a v5d file (north first)."""
    eccodes = pytest.importorskip("eccodes")
    points = None
    with open(path, "wb") as f:
        for parameter in (0, 1):
            for step in steps:
                for level in levels:
                    h = eccodes.codes_grib_new_from_samples("GRIB%d" % edition)
                    try:
                        if edition == 2:
                            eccodes.codes_set(h, "gridDefinitionTemplateNumber", template)
                            eccodes.codes_set(h, "shapeOfTheEarth", 6)
                            eccodes.codes_set(h, "parameterCategory", (0, 2)[parameter])
                            eccodes.codes_set(h, "parameterNumber", (0, 2)[parameter])
                            eccodes.codes_set(h, "typeOfFirstFixedSurface", 100)
                            eccodes.codes_set(h, "scaleFactorOfFirstFixedSurface", 0)
                            eccodes.codes_set(h, "scaledValueOfFirstFixedSurface", level * 100)
                            eccodes.codes_set(h, "forecastTime", step)
                        else:
                            eccodes.codes_set(h, "gridType", template)
                            eccodes.codes_set(h, "indicatorOfParameter", (130, 131)[parameter])
                            eccodes.codes_set(h, "indicatorOfTypeOfLevel", 100)
                            eccodes.codes_set(h, "level", level)
                            eccodes.codes_set(h, "P1", step)
                        for k, v in keys.items():
                            eccodes.codes_set(h, k, v)
                        eccodes.codes_set(h, "dataDate", 20261230)
                        eccodes.codes_set(h, "dataTime", 1200)
                        eccodes.codes_set(h, "bitsPerValue", 24)
                        ny = keys.get("Ny", keys.get("Nj"))
                        nx = keys.get("Nx", keys.get("Ni"))
                        eccodes.codes_set_values(h, np.zeros(nx * ny))
                        lat = eccodes.codes_get_double_array(h, "latitudes").reshape(ny, nx)
                        lon = eccodes.codes_get_double_array(h, "longitudes").reshape(ny, nx)
                        points = north_first(h, lat, lon)
                        field = lat if parameter == 0 else (lon + 180.0) % 360.0 - 180.0
                        eccodes.codes_set_values(h, field.ravel())
                        eccodes.codes_write(h, f)
                    finally:
                        eccodes.codes_release(h)
    return points


def write_from_sample(path, sample, levels=(850, 500), steps=(0, 6)):
    """write_grib's file on the grid of one of ecCodes' own samples, as it
    comes (its earth, scanning and grid)."""
    eccodes = pytest.importorskip("eccodes")
    points = None
    with open(path, "wb") as f:
        for parameter in (130, 131):
            for step in steps:
                for level in levels:
                    h = eccodes.codes_grib_new_from_samples(sample)
                    try:
                        nx, ny = eccodes.codes_get(h, "Nx"), eccodes.codes_get(h, "Ny")
                        lat = eccodes.codes_get_double_array(h, "latitudes").reshape(ny, nx)
                        lon = eccodes.codes_get_double_array(h, "longitudes").reshape(ny, nx)
                        points = north_first(h, lat, lon)
                        eccodes.codes_set(h, "paramId", parameter)
                        eccodes.codes_set(h, "typeOfLevel", "isobaricInhPa")
                        eccodes.codes_set(h, "level", level)
                        eccodes.codes_set(h, "dataDate", 20261230)
                        eccodes.codes_set(h, "dataTime", 1200)
                        eccodes.codes_set(h, "stepRange", str(step))
                        eccodes.codes_set(h, "bitsPerValue", 24)
                        field = lat if parameter == 130 else (lon + 180.0) % 360.0 - 180.0
                        eccodes.codes_set_values(h, field.ravel())
                        eccodes.codes_write(h, f)
                    finally:
                        eccodes.codes_release(h)
    return points


def north_first(h, lat, lon):
    """ecCodes' points of message h with the rows in the file's order: the
    grid's north first, a rotated grid's rotated north.  (ecCodes 2.28 gives
    the points of Lambert and polar stereographic grids northward from the
    first point whatever the scanning mode says; cfgrib shows them so, and
    the points are what a user sees.)"""
    if eccodes_module().codes_get(h, "gridType") == "rotated_ll":
        flip = eccodes_module().codes_get(h, "jScansPositively") == 1
    else:
        middle = lat.shape[1] // 2
        flip = lat[0, middle] < lat[-1, middle]
    return (lat[::-1], lon[::-1]) if flip else (lat, lon)


def eccodes_module():
    return pytest.importorskip("eccodes")


@pytest.mark.parametrize("name", GRIB_GRIDS)
def test_grib_file_converts_with_every_point_in_place(tmp_path, name):
    edition, template, keys, cell_m, projection = GRIB_GRIDS[name]
    grib = tmp_path / ("in.grib%d" % edition)
    lat, lon = write_grib(grib, edition, template, keys)
    v5d = run_convert(grib, tmp_path / "out.v5d", "--compress", "4")
    check_placed(v5d, lat, lon, cell_m, projection, fields=("t", "u"))
    # Out to netCDF and in again: the CF file's grid mapping places it the
    # same, and the v5d file made from it too.
    nc = run_convert(v5d, tmp_path / "back.nc")
    with xr.open_dataset(nc) as back:
        crs = pyproj.CRS.from_cf(back["crs"].attrs)
        ydim, xdim = back["t"].dims[-2:]
        x, y = np.meshgrid(back[xdim].values.astype(np.float64), back[ydim].values.astype(np.float64))
        plon, plat = pyproj.Transformer.from_crs(crs, SPHERE, always_xy=True).transform(x, y)
        assert_near("pyproj on the netCDF file", np.asarray(plat), np.asarray(plon), lat, lon, cell_m)
    check_placed(run_convert(nc, tmp_path / "again.v5d", "--compress", "4"), lat, lon, cell_m, projection,
                 fields=("t", "u"))


# ---- netCDF with CF grid mappings -----------------------------------------------------------

def sphere(**attrs):
    return dict(attrs, earth_radius=attrs.pop("earth_radius", R))


# name: (grid mapping, (rows, columns), spacing of x and y (metres, or degrees
# on a rotated grid), x and y of the first point, 2-D lat/lon written too)
NETCDF_GRIDS = {
    "lambert secant": (sphere(grid_mapping_name="lambert_conformal_conic", standard_parallel=[33.0, 45.0],
                              latitude_of_projection_origin=40.0, longitude_of_central_meridian=-97.0),
                       (80, 100), 12000.0, (-600000.0, -480000.0), True),
    "lambert on the sphere of 6370 km": (sphere(grid_mapping_name="lambert_conformal_conic",
                                                standard_parallel=[30.0, 60.0], latitude_of_projection_origin=52.0,
                                                longitude_of_central_meridian=10.0, earth_radius=6370000.0),
                                         (70, 90), 15000.0, (-675000.0, -525000.0), False),
    "polar stereographic true at 70N": (sphere(grid_mapping_name="polar_stereographic",
                                               latitude_of_projection_origin=90.0,
                                               straight_vertical_longitude_from_pole=-45.0, standard_parallel=70.0),
                                        (112, 76), 50000.0, (-1900000.0, -2800000.0), True),
    "polar stereographic true at 71S": (sphere(grid_mapping_name="polar_stereographic",
                                               latitude_of_projection_origin=-90.0,
                                               straight_vertical_longitude_from_pole=0.0, standard_parallel=-71.0),
                                        (83, 79), 80000.0, (-3100000.0, -3300000.0), False),
    "oblique stereographic": (sphere(grid_mapping_name="stereographic", latitude_of_projection_origin=50.0,
                                     longitude_of_projection_origin=10.0, scale_factor_at_projection_origin=1.0),
                              (60, 80), 25000.0, (-1000000.0, -750000.0), True),
    "rotated pole": (sphere(grid_mapping_name="rotated_latitude_longitude", grid_north_pole_latitude=40.0,
                            grid_north_pole_longitude=-170.0),
                     (90, 110), 0.2, (-11.0, -9.0), True),
    "mercator": (sphere(grid_mapping_name="mercator", longitude_of_projection_origin=120.0,
                        standard_parallel=0.0),
                 (50, 70), 30000.0, (-1050000.0, -300000.0), False),
    "mercator true at 20N": (sphere(grid_mapping_name="mercator", longitude_of_projection_origin=-60.0,
                                    standard_parallel=20.0),
                             (40, 60), 25000.0, (-750000.0, 1500000.0), True),
    "latitude_longitude": (sphere(grid_mapping_name="latitude_longitude"), (31, 61), 0.5, (-15.0, 35.0), False),
}

COORDINATES = {
    "rotated_latitude_longitude": (("rlat", "rlon"), {"standard_name": "grid_latitude", "units": "degrees"},
                                   {"standard_name": "grid_longitude", "units": "degrees"}),
    "latitude_longitude": (("lat", "lon"), {"standard_name": "latitude", "units": "degrees_north"},
                           {"standard_name": "longitude", "units": "degrees_east"}),
}
PLANE = (("y", "x"), {"standard_name": "projection_y_coordinate", "units": "m"},
         {"standard_name": "projection_x_coordinate", "units": "m"})


def cf_file(path, mapping, shape, spacing, first, with_lat_lon):
    """A netCDF file as models write them: rows south first, two time steps,
    the fields LAT and LON holding each point's position; gives pyproj's
    (lat, lon) of the points, rows north first."""
    crs = pyproj.CRS.from_cf(mapping)
    (ydim, xdim), yattrs, xattrs = COORDINATES.get(mapping["grid_mapping_name"], PLANE)
    ny, nx = shape
    x = first[0] + spacing * np.arange(nx)
    y = first[1] + spacing * np.arange(ny)
    xx, yy = np.meshgrid(x, y)
    to_lonlat = pyproj.Transformer.from_crs(crs, pyproj.CRS(SPHERE if "earth_radius" not in mapping else
                                                            "+proj=longlat +R=%r +no_defs"
                                                            % mapping["earth_radius"]), always_xy=True)
    lon, lat = (np.asarray(a) for a in to_lonlat.transform(xx, yy))
    dims = ("time", ydim, xdim)
    times = np.datetime64("2026-12-30T00:00", "ns") + np.arange(2) * np.timedelta64(6, "h")
    fields = {name: (dims, np.repeat(v[None].astype(np.float32), 2, axis=0),
                     {"units": "degrees", "grid_mapping": "crs"})
              for name, v in (("LAT", lat), ("LON", (lon + 180.0) % 360.0 - 180.0))}
    coords = {"time": ("time", times), ydim: (ydim, y, yattrs), xdim: (xdim, x, xattrs)}
    if with_lat_lon:
        coords["lat"] = ((ydim, xdim), lat, {"standard_name": "latitude", "units": "degrees_north"})
        coords["lon"] = ((ydim, xdim), lon, {"standard_name": "longitude", "units": "degrees_east"})
        for f in fields.values():
            f[2]["coordinates"] = "lat lon"
    ds = xr.Dataset(fields, coords=coords)
    ds["crs"] = ((), np.int32(0), dict(mapping))
    ds.to_netcdf(path, engine="netcdf4")
    return lat[::-1], lon[::-1]


def cell_metres(mapping, spacing):
    if mapping["grid_mapping_name"] in ("rotated_latitude_longitude", "latitude_longitude"):
        return np.radians(spacing) * R
    return spacing * R / mapping["earth_radius"]


PROJECTION_OF = {"lambert_conformal_conic": 2, "polar_stereographic": 3, "stereographic": 3,
                 "rotated_latitude_longitude": 4, "mercator": 5, "latitude_longitude": 1}


@pytest.mark.parametrize("name", NETCDF_GRIDS)
def test_netcdf_file_converts_with_every_point_in_place(tmp_path, name):
    mapping, shape, spacing, first, with_lat_lon = NETCDF_GRIDS[name]
    lat, lon = cf_file(tmp_path / "in.nc", mapping, shape, spacing, first, with_lat_lon)
    v5d = run_convert(tmp_path / "in.nc", tmp_path / "out.v5d", "--compress", "4")
    cell_m = cell_metres(mapping, spacing)
    check_placed(v5d, lat, lon, cell_m, PROJECTION_OF[mapping["grid_mapping_name"]])
    # xarray's own to_netcdf of the opened file: a CF file that pyproj
    # places, with no help from this package.
    with xr.open_dataset(v5d, engine="v5d") as ds:
        ds.to_netcdf(tmp_path / "xarray.nc")
    with xr.open_dataset(tmp_path / "xarray.nc") as back:
        name = back["LAT"].attrs["grid_mapping"]
        crs = pyproj.CRS.from_cf(back[name].attrs)
        ydim, xdim = back["LAT"].dims[-2:]
        x, y = np.meshgrid(back[xdim].values.astype(np.float64), back[ydim].values.astype(np.float64))
        plon, plat = pyproj.Transformer.from_crs(crs, SPHERE, always_xy=True).transform(x, y)
        assert_near("pyproj on xarray's netCDF file", np.asarray(plat), np.asarray(plon), lat, lon, cell_m)


def test_grid_of_2d_latitudes_and_longitudes_alone(tmp_path):
    """A model file that gives its grid only as 2-D latitude and longitude
    is fitted, and lands on its points."""
    mapping, shape, spacing, first, _ = NETCDF_GRIDS["lambert secant"]
    lat, lon = cf_file(tmp_path / "in.nc", mapping, shape, spacing, first, True)
    with xr.open_dataset(tmp_path / "in.nc") as ds:
        bare = ds.drop_vars(["crs", "x", "y"])
        for v in ("LAT", "LON"):
            del bare[v].attrs["grid_mapping"]
        bare.to_netcdf(tmp_path / "bare.nc")
    v5d = run_convert(tmp_path / "bare.nc", tmp_path / "bare.v5d", "--compress", "4")
    check_placed(v5d, lat, lon, spacing, 2)


# ---- grids the format cannot hold ---------------------------------------------------------

def run_refused(*argv):
    r = subprocess.run(["/usr/bin/python3", "-m", "gridcube", "convert", *map(str, argv)],
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 1, r.stderr
    assert r.stderr.startswith("python3 -m gridcube: ") and r.stderr.count("\n") == 1, r.stderr
    return r.stderr


def test_grid_too_large_refused_then_fitted(tmp_path):
    """451 x 601 points: refused, naming the limit and the ways to fit it;
    --fit then writes every second row and column, each in place."""
    mapping, _, _, _, _ = NETCDF_GRIDS["lambert secant"]
    lat, lon = cf_file(tmp_path / "big.nc", mapping, (451, 601), 3000.0, (-900000.0, -675000.0), False)
    out = tmp_path / "big.v5d"
    message = run_refused(tmp_path / "big.nc", out)
    assert "400" in message and "--stride" in message and "--fit" in message and "--region" in message, message
    assert not out.exists()
    r = subprocess.run(["/usr/bin/python3", "-m", "gridcube", "convert", str(tmp_path / "big.nc"), str(out),
                        "--fit", "--compress", "4"], capture_output=True, text=True, timeout=300)
    assert r.returncode == 0 and "2" in r.stderr, r.stderr
    check_placed(out, lat[::2, ::2], lon[::2, ::2], 6000.0, 2)


def test_region_of_a_large_grid(tmp_path):
    """--region: the smallest block of rows and columns whose cells hold the
    region, its points in place."""
    mapping, _, _, _, _ = NETCDF_GRIDS["lambert secant"]
    lat, lon = cf_file(tmp_path / "big.nc", mapping, (451, 601), 3000.0, (-900000.0, -675000.0), False)
    out = run_convert(tmp_path / "big.nc", tmp_path / "region.v5d", "--region", "35:40,-100:-95", "--compress", "4")
    with xr.open_dataset(out, engine="v5d") as ds:
        first = float(ds["lat"][0, 0]), float(ds["lon"][0, 0])
        nr, nc = ds["lat"].shape
    r0, c0 = np.unravel_index(np.argmin(distance_m(lat, lon, *first)), lat.shape)
    block = (slice(r0, r0 + nr), slice(c0, c0 + nc))
    check_placed(out, lat[block], lon[block], 3000.0, 2)
    inside = (lat >= 35) & (lat <= 40) & (lon >= -100) & (lon <= -95)
    rows, cols = np.nonzero(inside)
    # The cells around the points that lie inside reach the region's edges:
    # at most one row or column more on each side.
    assert rows.min() - 1 <= r0 <= rows.min() and rows.max() <= r0 + nr - 1 <= rows.max() + 1
    assert cols.min() - 1 <= c0 <= cols.min() and cols.max() <= c0 + nc - 1 <= cols.max() + 1


SAMPLE_CELLS = {"polar_stereographic": (3, "DxInMetres", 1.0), "rotated_ll": (4, "iDirectionIncrementInDegrees",
                                                                              111195.0),
                "regular_ll": (1, "iDirectionIncrementInDegrees", 111195.0)}


@pytest.mark.parametrize("sample", ["polar_stereographic_pl_grib2",
                                    "rotated_ll_pl_grib1", "rotated_ll_pl_grib2",
                                    "regular_ll_pl_grib1", "regular_ll_pl_grib2"])
def test_ecCodes_samples_convert_with_every_point_in_place(tmp_path, sample):
    """ecCodes' own sample grids as they come: GRIB 1's earth of 6367.47 km
    and GRIB 2's of 6371.229, their own scanning."""
    eccodes = pytest.importorskip("eccodes")
    lat, lon = write_from_sample(tmp_path / "in.grib", sample)
    h = eccodes.codes_grib_new_from_samples(sample)
    grid_type = eccodes.codes_get(h, "gridType")
    projection, key, scale = SAMPLE_CELLS[grid_type]
    cell_m = eccodes.codes_get_double(h, key) * scale
    eccodes.codes_release(h)
    v5d = run_convert(tmp_path / "in.grib", tmp_path / "out.v5d", "--compress", "4")
    check_placed(v5d, lat, lon, cell_m, projection, fields=("t", "u"))


@pytest.mark.parametrize("sample,message", [
    ("reduced_gg_pl_32_grib2", r"reduced \(thinned\) grid .* regridded first"),
    ("regular_gg_pl_grib2", r"Gaussian latitudes, N32\): the largest misfit is 0.01\d+ of a cell.* --tolerance"),
    ("rotated_gg_pl_grib2", r"rotated_gg is none that the v5d format makes: it must be regridded first"),
    ("sh_pl_grib2", r"holds spherical harmonic coefficients \(GRIB_gridType sh\).* cdo sp2gp"),
    ("lambert_bf_grib2", r"holds bi-Fourier coefficients .* transformed to a grid first"),
])
def test_grib_grids_the_format_cannot_hold_refused(tmp_path, sample, message):
    """ecCodes' samples of grids that no projection makes: one line (after
    any warning of cfgrib's) that says what the grid is and what to do, and
    no file."""
    import re
    import shutil
    grib = tmp_path / "in.grib"
    shutil.copy("/usr/share/eccodes/samples/%s.tmpl" % sample, grib)
    out = tmp_path / "out.v5d"
    r = subprocess.run(["/usr/bin/python3", "-m", "gridcube", "convert", str(grib), str(out)],
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 1, r.stderr
    lines = [line for line in r.stderr.splitlines() if not line.startswith("python3 -m gridcube: warning: ")]
    assert len(lines) == 1 and lines[0].startswith("python3 -m gridcube: ") and re.search(message, lines[0]), \
        r.stderr
    assert not out.exists()
