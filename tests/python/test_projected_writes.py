"""Writing grids of every projection of the format: from a CF grid mapping
(built with pyproj), from cfgrib's GRIB keys (files written with ecCodes
from its own samples) and from 2-D latitude and longitude alone.  pyproj
and ecCodes are the oracles for where the source's points lie; the file
must put every point back there.  The field written is the latitude of
each point, so that a grid read back shows that its values sit where the
file's projection says they are."""


import numpy as np
import pytest
import xarray as xr

import gridcube
from gridcube import _v5d

pyproj = pytest.importorskip("pyproj")

R = 6371229.0   # the sphere of the format, in metres


def cf_grid(attrs, nx=60, ny=50, dx=20000.0, x0=-500000.0, y0=-400000.0, ascending=True):
    """A field on projection coordinates x, y (metres) of a CF grid mapping
    'crs', with the latitude and longitude of each point from pyproj."""
    crs = pyproj.CRS.from_cf(attrs)
    x = x0 + dx * np.arange(nx)
    y = y0 + dx * np.arange(ny)
    if not ascending:
        y = y[::-1]
    rotated = attrs["grid_mapping_name"] == "rotated_latitude_longitude"
    X, Y = np.meshgrid(x, y)
    base = crs.source_crs if crs.is_derived else crs.geodetic_crs
    lon, lat = pyproj.Transformer.from_crs(crs, base, always_xy=True).transform(X, Y)
    units = "degrees" if rotated else "m"
    names = ("grid_longitude", "grid_latitude") if rotated else ("projection_x_coordinate",
                                                                 "projection_y_coordinate")
    ds = xr.Dataset({"LAT": (("y", "x"), lat.astype(np.float32), {"grid_mapping": "crs", "units": "deg"})},
                    coords={"x": ("x", x, {"standard_name": names[0], "units": units}),
                            "y": ("y", y, {"standard_name": names[1], "units": units})})
    ds["crs"] = xr.DataArray(np.int32(0), attrs=attrs)
    return ds, lat, lon


def latlon_only(ds, lat, lon):
    """The same field with nothing but 2-D latitude and longitude."""
    return xr.Dataset({"LAT": (("y", "x"), ds["LAT"].values, {"units": "deg"})},
                      coords={"lat": (("y", "x"), lat, {"units": "degrees_north", "standard_name": "latitude"}),
                              "lon": (("y", "x"), lon, {"units": "degrees_east", "standard_name": "longitude"})})


def great_circle_km(lat1, lon1, lat2, lon2):
    p1, p2, dl = np.radians(lat1), np.radians(lat2), np.radians(lon2 - lon1)
    c = np.sin(p1) * np.sin(p2) + np.cos(p1) * np.cos(p2) * np.cos(dl)
    return R / 1000 * np.arccos(np.clip(c, -1, 1))


def check_file(path, lat, lon, projection, spacing_km):
    """The file's grid puts every source point (lat, lon, in any row and
    column order) within 0.01 of a cell of a grid point, and the value at
    each grid point is the latitude there."""
    with gridcube.open_file(path) as f:
        d = f.description()
        grid = f.read_grid(0, 0)[0]
    assert d["projection"] == projection
    flat, flon = _v5d.grid_latlon(d["projection"], d["proj_args"], d["nr"], d["nc"])
    # The source's points are the file's, possibly in reversed row or column order.
    for rows in (slice(None), slice(None, None, -1)):
        for cols in (slice(None), slice(None, None, -1)):
            miss = great_circle_km(flat, flon, lat[rows, cols], lon[rows, cols])
            if np.max(miss) < 0.01 * spacing_km:
                np.testing.assert_allclose(grid, flat, atol=1e-3)
                return d
    raise AssertionError("the file's grid misses the source's points by %g km" % np.max(miss))


CF_CASES = {
    "lambert two standard latitudes": (dict(
        grid_mapping_name="lambert_conformal_conic", standard_parallel=[30.0, 60.0],
        longitude_of_central_meridian=-100.0, latitude_of_projection_origin=45.0, earth_radius=R), 2),
    "lambert tangent, y north first": (dict(
        grid_mapping_name="lambert_conformal_conic", standard_parallel=25.0,
        longitude_of_central_meridian=265.0, latitude_of_projection_origin=25.0, earth_radius=R), 2),
    "lambert southern cone": (dict(
        grid_mapping_name="lambert_conformal_conic", standard_parallel=[-20.0, -40.0],
        longitude_of_central_meridian=135.0, latitude_of_projection_origin=-30.0, earth_radius=R), 2),
    "lambert on a sphere of 6370 km": (dict(
        grid_mapping_name="lambert_conformal_conic", standard_parallel=[30.0, 60.0],
        longitude_of_central_meridian=-100.0, latitude_of_projection_origin=45.0, earth_radius=6370000.0), 2),
    "polar stereographic true at 70N": (dict(
        grid_mapping_name="polar_stereographic", straight_vertical_longitude_from_pole=-45.0,
        latitude_of_projection_origin=90.0, standard_parallel=70.0, earth_radius=R), 3),
    "polar stereographic south": (dict(
        grid_mapping_name="polar_stereographic", straight_vertical_longitude_from_pole=0.0,
        latitude_of_projection_origin=-90.0, standard_parallel=-71.0, earth_radius=R), 3),
    "oblique stereographic": (dict(
        grid_mapping_name="stereographic", latitude_of_projection_origin=45.0,
        longitude_of_projection_origin=10.0, scale_factor_at_projection_origin=1.0, earth_radius=R), 3),
    "rotated pole": (dict(
        grid_mapping_name="rotated_latitude_longitude", grid_north_pole_latitude=40.0,
        grid_north_pole_longitude=-170.0, north_pole_grid_longitude=0.0, earth_radius=R), 4),
    "mercator": (dict(
        grid_mapping_name="mercator", longitude_of_projection_origin=120.0, standard_parallel=20.0,
        earth_radius=R), 5),
}


def make_cf(name):
    attrs, projection = CF_CASES[name]
    if projection == 4:
        ds, lat, lon = cf_grid(attrs, nx=71, ny=46, dx=0.2, x0=-8.0, y0=-5.0)
        return ds, lat, lon, projection, 0.2 * np.pi / 180 * R / 1000
    ds, lat, lon = cf_grid(attrs, ascending="north first" not in name)
    return ds, lat, lon, projection, 20.0 * (6371229.0 / attrs["earth_radius"])


@pytest.mark.parametrize("name", CF_CASES)
def test_cf_grid_mapping(tmp_path, name):
    ds, lat, lon, projection, spacing = make_cf(name)
    path = tmp_path / "cf.v5d"
    gridcube.to_v5d(ds, path, compress=4)
    d = check_file(path, lat, lon, projection, spacing)
    if "6370" in name:
        # The spacing is the one on the format's sphere.
        assert d["proj_args"][5] == pytest.approx(20.0 * 6371.229 / 6370.0, rel=1e-5)
    if "true at 70N" in name:
        # Centred on the pole with the spacing at the pole.
        assert d["proj_args"][0] == 90 and d["proj_args"][1] == pytest.approx(45.0)
        assert d["proj_args"][4] == pytest.approx(20.0 * 2 / (1 + np.sin(np.radians(70))), rel=1e-5)


@pytest.mark.parametrize("name", CF_CASES)
def test_latitude_and_longitude_alone(tmp_path, name):
    """The same grids with nothing but their points: each projection of the
    format is fitted to them."""
    ds, lat, lon, projection, spacing = make_cf(name)
    path = tmp_path / "points.v5d"
    gridcube.to_v5d(latlon_only(ds, lat, lon), path, compress=4)
    with gridcube.open_file(path) as f:
        found = f.description()["projection"]
    # A tangent Lambert cone near a pole and a polar stereographic grid are
    # the same within the tolerance; either is right if every point is.
    check_file(path, lat, lon, found, spacing)
    assert found == projection or {found, projection} <= {2, 3}


def test_regular_grid_given_by_2d_latitude_and_longitude(tmp_path):
    lat, lon = np.meshgrid(np.linspace(60, 30, 31), np.linspace(-20, 30, 51), indexing="ij")
    ds = xr.Dataset({"LAT": (("j", "i"), lat.astype(np.float32))},
                    coords={"lat": (("j", "i"), lat, {"units": "degrees_north"}),
                            "lon": (("j", "i"), lon, {"units": "degrees_east"})})
    path = tmp_path / "ll.v5d"
    gridcube.to_v5d(ds, path, compress=4)
    with gridcube.open_file(path) as f:
        d = f.description()
    assert d["projection"] == 1
    np.testing.assert_allclose(d["proj_args"][:4], [60, 20, 1, 1], atol=1e-5)


# ---- refusals -------------------------------------------------------------------------

def test_curvilinear_grid_refused(tmp_path):
    ds, lat, lon, _, _ = make_cf("lambert two standard latitudes")
    rng = np.random.default_rng(1)
    ds = latlon_only(ds, lat + rng.normal(0, 0.05, lat.shape), lon)
    path = tmp_path / "c.v5d"
    with pytest.raises(ValueError, match=r"lies on a grid given by 2-D latitude 'lat' and longitude 'lon' that no "
                                         r"projection of the v5d format makes within the tolerance of 0.01 of a "
                                         r"cell: the closest, .* misses a point by [0-9.]+ cells .*tolerance=CELLS"
                                         r".*regridded first, for example with cdo"):
        gridcube.to_v5d(ds, path)
    assert not path.exists()


def test_grid_mapping_of_no_projection_refused(tmp_path):
    attrs = dict(grid_mapping_name="transverse_mercator", scale_factor_at_central_meridian=0.9996,
                 longitude_of_central_meridian=9.0, latitude_of_projection_origin=0.0, false_easting=500000.0,
                 false_northing=0.0, earth_radius=R)
    ds = xr.Dataset({"T": (("y", "x"), np.zeros((3, 4), np.float32), {"grid_mapping": "crs"})},
                    coords={"x": ("x", 3e5 + 1e3 * np.arange(4), {"standard_name": "projection_x_coordinate"}),
                            "y": ("y", 5e6 + 1e3 * np.arange(3), {"standard_name": "projection_y_coordinate"})})
    ds["crs"] = xr.DataArray(np.int32(0), attrs=attrs)
    with pytest.raises(ValueError, match=r"the grid mapping 'crs' is transverse_mercator, which is none of the v5d "
                                         r"format's projections .*regridded first"):
        gridcube.to_v5d(ds, tmp_path / "t.v5d")
    assert not (tmp_path / "t.v5d").exists()


def test_nan_in_2d_latitude_refused(tmp_path):
    ds, lat, lon, _, _ = make_cf("oblique stereographic")
    lat = lat.copy()
    lat[3, 4] = np.nan
    with pytest.raises(ValueError, match=r"has a NaN or infinite latitude or longitude at row 3, column 4"):
        gridcube.to_v5d(latlon_only(ds, lat, lon), tmp_path / "n.v5d")


def test_grid_too_large_names_the_ways_to_fit(tmp_path):
    attrs = CF_CASES["lambert two standard latitudes"][0]
    ds, lat, lon = cf_grid(attrs, nx=450, ny=20, dx=3000.0)
    with pytest.raises(ValueError, match=r"too many columns \(columns in 'x'\): 450 \(a v5d file holds at most "
                                         r"400\): .*ds.isel.*--stride N, --fit or --region"):
        gridcube.to_v5d(ds, tmp_path / "big.v5d")
    # Every second row and column fits, and the arguments follow the points
    # kept.  Every second column alone makes cells of 6 x 3 km, which no
    # conformal projection has.
    half = ds.isel(x=slice(None, None, 2), y=slice(None, None, 2))
    gridcube.to_v5d(half, tmp_path / "half.v5d", compress=4)
    check_file(tmp_path / "half.v5d", lat[::2, ::2], lon[::2, ::2], 2, 6.0)
    with pytest.raises(ValueError, match=r"the closest, Lambert conformal .* misses a point by"):
        gridcube.to_v5d(ds.isel(x=slice(None, None, 2)), tmp_path / "columns.v5d")
    info = gridcube.plan.describe_grid(ds)
    assert (info.ydim, info.xdim, info.shape) == ("y", "x", (20, 450))
    np.testing.assert_allclose(info.latitudes(), lat, atol=1e-9)
    np.testing.assert_allclose(info.longitudes(), lon, atol=1e-9)


# ---- GRIB files written with ecCodes ------------------------------------------------------

eccodes = None


def grib_file(path, template, settings, levels=(850, 500), step=0, runs=((20261230, 1200),), steps=None):
    """A GRIB 2 file of one field per level (and run, and step) on the grid of
    `template`, whose values are ecCodes' own latitudes of the points."""
    global eccodes
    eccodes = pytest.importorskip("eccodes")
    messages = [(level, date, hour, st) for date, hour in runs for st in (steps or [step]) for level in levels]
    with open(path, "wb") as f:
        for level, date, hour, step in messages:
            h = eccodes.codes_grib_new_from_samples("GRIB2")
            try:
                if template is not None:
                    eccodes.codes_set(h, "gridDefinitionTemplateNumber", template)
                eccodes.codes_set(h, "shapeOfTheEarth", 6)
                for k, v in settings.items():
                    eccodes.codes_set(h, k, v)
                eccodes.codes_set(h, "typeOfFirstFixedSurface", 100)
                eccodes.codes_set(h, "scaleFactorOfFirstFixedSurface", 0)
                eccodes.codes_set(h, "scaledValueOfFirstFixedSurface", level * 100)
                eccodes.codes_set(h, "dataDate", date)
                eccodes.codes_set(h, "dataTime", hour)
                if step:
                    eccodes.codes_set(h, "forecastTime", step)
                eccodes.codes_set(h, "bitsPerValue", 24)
                points = settings.get("Nx", settings.get("Ni")) * settings.get("Ny", settings.get("Nj"))
                eccodes.codes_set_values(h, np.zeros(points))
                lats = eccodes.codes_get_double_array(h, "latitudes")
                eccodes.codes_set_values(h, lats)
                eccodes.codes_write(h, f)
            finally:
                eccodes.codes_release(h)


def open_grib(path):
    pytest.importorskip("cfgrib")
    return xr.open_dataset(path, engine="cfgrib", backend_kwargs={"indexpath": ""})


GRIB_CASES = {
    "lambert": (30, {"Nx": 93, "Ny": 65, "latitudeOfFirstGridPointInDegrees": 12.19,
                     "longitudeOfFirstGridPointInDegrees": 226.541, "LaDInDegrees": 25.0, "LoVInDegrees": 265.0,
                     "Latin1InDegrees": 25.0, "Latin2InDegrees": 25.0, "DxInMetres": 81270.5,
                     "DyInMetres": 81270.5}, 2, 81.2705),
    "polar_stereographic": (20, {"Nx": 40, "Ny": 30, "latitudeOfFirstGridPointInDegrees": 40.0,
                                 "longitudeOfFirstGridPointInDegrees": 250.0, "LaDInDegrees": 60.0,
                                 "orientationOfTheGridInDegrees": 255.0, "DxInMetres": 100000.0,
                                 "DyInMetres": 100000.0}, 3, 100.0),
    "rotated_ll": (1, {"Ni": 50, "Nj": 40, "latitudeOfFirstGridPointInDegrees": -5.0,
                       "longitudeOfFirstGridPointInDegrees": 350.0, "latitudeOfLastGridPointInDegrees": 2.8,
                       "longitudeOfLastGridPointInDegrees": 9.6, "iDirectionIncrementInDegrees": 0.4,
                       "jDirectionIncrementInDegrees": 0.2, "jScansPositively": 1,
                       "latitudeOfSouthernPoleInDegrees": -40.0, "longitudeOfSouthernPoleInDegrees": 10.0}, 4, 22.0),
    "mercator": (10, {"Ni": 45, "Nj": 35, "latitudeOfFirstGridPointInDegrees": -10.0,
                      "longitudeOfFirstGridPointInDegrees": 100.0, "LaDInDegrees": 20.0,
                      "latitudeOfLastGridPointInDegrees": 20.0, "longitudeOfLastGridPointInDegrees": 140.0,
                      "DiInMetres": 100000.0, "DjInMetres": 100000.0, "jScansPositively": 1}, 5, 100.0),
    "regular_ll": (0, {"Ni": 36, "Nj": 19, "latitudeOfFirstGridPointInDegrees": 90.0,
                       "longitudeOfFirstGridPointInDegrees": 0.0, "latitudeOfLastGridPointInDegrees": -90.0,
                       "longitudeOfLastGridPointInDegrees": 350.0, "iDirectionIncrementInDegrees": 10.0,
                       "jDirectionIncrementInDegrees": 10.0, "jScansPositively": 0}, 1, 1000.0),
}


@pytest.mark.parametrize("name", GRIB_CASES)
def test_grib_grid(tmp_path, name):
    template, settings, projection, spacing = GRIB_CASES[name]
    grib = tmp_path / (name + ".grib2")
    grib_file(grib, template, settings, step=6)
    ds = open_grib(grib)
    assert ds["t"].attrs["GRIB_gridType"] == name
    with open(grib, "rb") as f:
        h = eccodes.codes_grib_new_from_file(f)
        lat = eccodes.codes_get_double_array(h, "latitudes")
        lon = eccodes.codes_get_double_array(h, "longitudes")
        nj = eccodes.codes_get(h, "Ny" if template in (20, 30) else "Nj")
        eccodes.codes_release(h)
    lat, lon = lat.reshape(nj, -1), lon.reshape(nj, -1)
    path = tmp_path / (name + ".v5d")
    gridcube.to_v5d(ds, path, compress=4)
    d = check_file(path, lat, lon, projection, spacing)
    assert d["vertical"] == 3 and d["nl"][0] == 2
    # Forecast data is stamped with its valid time: 12 UTC plus 6 hours.
    assert (d["datestamps"][0], d["timestamps"][0]) == (2026364, 180000)


@pytest.mark.parametrize("runs,steps,stamps", [
    (((20261230, 0),), [0, 6, 12], [(2026364, 0), (2026364, 60000), (2026364, 120000)]),
    (((20261230, 0), (20261230, 1200), (20261231, 0)), [6],
     [(2026364, 60000), (2026364, 180000), (2026365, 60000)]),
])
def test_grib_forecast_times_are_valid_times(tmp_path, runs, steps, stamps):
    """cfgrib's time (the run) and step (the lead) give the file's times as
    the times the fields are valid at."""
    template, settings, _, _ = GRIB_CASES["lambert"]
    grib = tmp_path / "steps.grib2"
    grib_file(grib, template, settings, levels=(500,), runs=runs, steps=steps)
    path = tmp_path / "steps.v5d"
    gridcube.to_v5d(open_grib(grib), path)
    with gridcube.open_file(path) as f:
        d = f.description()
    assert list(zip(d["datestamps"], d["timestamps"])) == stamps


def test_grib_runs_and_steps_together_refused(tmp_path):
    template, settings, _, _ = GRIB_CASES["lambert"]
    grib = tmp_path / "both.grib2"
    grib_file(grib, template, settings, levels=(500,), runs=((20261230, 0), (20261230, 1200)), steps=[0, 6])
    with pytest.raises(ValueError, match=r"variable 't' has both forecast runs and steps \('time', 2 and 'step', "
                                         r"2\), and a v5d file has one time axis: select one of them first"):
        gridcube.to_v5d(open_grib(grib), tmp_path / "both.v5d")


def test_reduced_gaussian_grib_refused(tmp_path):
    eccodes = pytest.importorskip("eccodes")
    grib = tmp_path / "reduced.grib2"
    with open(grib, "wb") as f:
        h = eccodes.codes_grib_new_from_samples("reduced_gg_pl_32_grib2")
        eccodes.codes_write(h, f)
        eccodes.codes_release(h)
    ds = open_grib(grib)
    with pytest.raises(ValueError, match=r"lies on a reduced \(thinned\) grid \(GRIB_gridType reduced_gg\) of \d+ "
                                         r"points .* regridded first"):
        gridcube.to_v5d(ds, tmp_path / "r.v5d")
    assert not (tmp_path / "r.v5d").exists()


# ---- latitude/longitude axes -------------------------------------------------------------

def regular(lat, lon, nt=1):
    rng = np.random.default_rng(0)
    return xr.Dataset({"T": (("lat", "lon"), rng.random((len(lat), len(lon)), dtype=np.float32))},
                      coords={"lat": ("lat", np.asarray(lat, float), {"units": "degrees_north"}),
                              "lon": ("lon", np.asarray(lon, float), {"units": "degrees_east"})})


def test_longitudes_across_the_date_line(tmp_path):
    ds = regular([10, 5, 0], [175.0, 180.0, -175.0, -170.0])
    gridcube.to_v5d(ds, tmp_path / "pacific.v5d", compress=4)
    back = xr.open_dataset(tmp_path / "pacific.v5d", engine="v5d")
    lon = np.asarray(back["lon"].values)
    np.testing.assert_allclose((lon + 180) % 360 - 180, [175, 180 - 360, -175, -170], atol=1e-4)
    np.testing.assert_array_equal(back["T"].values.reshape(3, 4), ds["T"].values)


@pytest.mark.parametrize("dim,values", [("lat", [50.0, np.nan, 49.0, 48.0]), ("lon", [0.0, 1.0, np.inf, 3.0])])
def test_nan_in_an_axis_refused(tmp_path, dim, values):
    ds = regular([50, 49, 48, 47], [0, 1, 2, 3]).assign_coords({dim: (dim, values, {"units": "degrees_north" if
                                                                                  dim == "lat" else
                                                                                  "degrees_east"})})
    with pytest.raises(ValueError, match=r"coordinate '%s' holds NaN or infinite values \(at index [12]\)" % dim):
        gridcube.to_v5d(ds, tmp_path / "n.v5d")
    assert not (tmp_path / "n.v5d").exists()


def gaussian_latitudes(n):
    return np.degrees(np.arcsin(np.polynomial.legendre.leggauss(n)[0]))[::-1]


def test_gaussian_latitudes_need_a_tolerance(tmp_path):
    """T42's 64 Gaussian latitudes lie about 0.011 of a cell from equal
    spacing: refused by default, naming the misfit and the option, and
    written when the user accepts that much."""
    ds = regular(gaussian_latitudes(64), np.arange(128) * 2.8125)
    with pytest.raises(ValueError, match=r"latitude coordinate 'lat' is not regularly spaced \(Gaussian latitudes, "
                                         r"N32\): the largest misfit is 0.01\d+ of a cell, more than the tolerance "
                                         r"of 0.01 \(to_v5d's tolerance=CELLS, the command line's --tolerance"):
        gridcube.to_v5d(ds, tmp_path / "g.v5d")
    assert not (tmp_path / "g.v5d").exists()
    gridcube.to_v5d(ds, tmp_path / "g.v5d", tolerance=0.02)
    with gridcube.open_file(tmp_path / "g.v5d") as f:
        d = f.description()
    assert d["projection"] == 1 and d["nr"] == 64
    assert d["proj_args"][0] == pytest.approx(gaussian_latitudes(64)[0], abs=1e-5)


# ---- round trips ----------------------------------------------------------------------------

ROUND_TRIPS = {
    1: [60.0, 20.0, 1.0, 1.0],
    2: [30.0, 60.0, -275.0, 25.0, 100.0, 20.0],
    3: [90.0, 45.0, 29.0, 25.0, 20.6],
    4: [4.0, 8.0, 0.2, 0.2, 50.0, -10.0, 0.0],
    5: [0.86, -120.86, 21.28, 21.28],
}


@pytest.mark.parametrize("projection", ROUND_TRIPS)
def test_round_trip_through_netcdf_keeps_the_arguments(tmp_path, projection):
    """v5d -> xarray -> v5d, and v5d -> netCDF -> v5d: the same projection
    and arguments (as single-precision numbers, nearly to the last bit)."""
    args = ROUND_TRIPS[projection]
    nr, nc = 50, 60
    lat, lon = _v5d.grid_latlon(projection, args, nr, nc)
    first = tmp_path / "first.v5d"
    with gridcube.Writer(first, names=["LAT"], nr=nr, nc=nc, nl=1, compress=4, projection=projection,
                         proj_args=args, vert_args=[0, 1], times=np.array(["2026-01-01"], "datetime64[ns]")) as w:
        w.write(0, 0, lat.astype(np.float32))
    with xr.open_dataset(first, engine="v5d") as ds:
        gridcube.to_v5d(ds, tmp_path / "again.v5d")
        ds.to_netcdf(tmp_path / "first.nc")
    with xr.open_dataset(tmp_path / "first.nc") as nc_ds:
        gridcube.to_v5d(nc_ds, tmp_path / "from_nc.v5d")
    for name in ("again.v5d", "from_nc.v5d"):
        with gridcube.open_file(tmp_path / name) as f:
            d = f.description()
            grid = f.read_grid(0, 0)[0]
        assert d["projection"] == projection
        np.testing.assert_allclose(d["proj_args"][:len(args)], np.float32(args), rtol=2e-6, atol=2e-5)
        np.testing.assert_allclose(grid, lat, atol=0.01)


def test_generic_linear_round_trip(tmp_path):
    """Projection 0 places nothing on the Earth: a file read back is written
    with its four arguments, following the rows and columns selected."""
    first = tmp_path / "p0.v5d"
    with gridcube.Writer(first, names=["A"], nr=6, nc=8, nl=1, projection=0, proj_args=[10, 20, 1.5, 2.5],
                         vert_args=[0, 1], times=np.array(["2026-01-01"], "datetime64[ns]")) as w:
        w.write(0, 0, np.arange(48, dtype=np.float32).reshape(1, 6, 8))
    with xr.open_dataset(first, engine="v5d") as ds:
        gridcube.to_v5d(ds, tmp_path / "same.v5d")
        gridcube.to_v5d(ds.isel(row=slice(1, None, 2), col=slice(2, None)), tmp_path / "part.v5d")
    for name, args in (("same.v5d", [10, 20, 1.5, 2.5]), ("part.v5d", [8.5, 15, 3.0, 2.5])):
        with gridcube.open_file(tmp_path / name) as f:
            d = f.description()
        assert d["projection"] == 0
        np.testing.assert_allclose(d["proj_args"][:4], args)


def test_grib_point_list_described_and_selected(tmp_path):
    """cfgrib gives a Mercator GRIB grid as a list of points: described on
    the dataset with rows and columns, a selection there writes the part."""
    template, settings, _, _ = GRIB_CASES["mercator"]
    grib = tmp_path / "m.grib2"
    grib_file(grib, template, settings, levels=(500,))
    info = gridcube.plan.describe_grid(open_grib(grib))
    assert (info.ydim, info.xdim, info.shape) == ("y", "x", (35, 45))
    part = info.dataset.isel(y=slice(5, 25), x=slice(0, None, 2))
    gridcube.to_v5d(part, tmp_path / "m.v5d", compress=4)
    lat, lon = info.latitudes()[5:25, ::2], info.longitudes()[5:25, ::2]
    check_file(tmp_path / "m.v5d", lat, lon, 5, 200.0)


def test_ellipsoid_named_when_its_points_miss():
    attrs = dict(grid_mapping_name="lambert_conformal_conic", standard_parallel=[30.0, 60.0],
                 longitude_of_central_meridian=-100.0, latitude_of_projection_origin=45.0,
                 semi_major_axis=6378137.0, inverse_flattening=298.257223563)
    ds, _, _ = cf_grid(attrs, nx=300, ny=300, dx=12000.0, x0=-1.8e6, y0=-1.8e6)
    with pytest.raises(ValueError, match=r"lambert conformal conic grid \(CF grid mapping 'crs', on an ellipsoid "
                                         r"where v5d files have a sphere of radius 6371.229 km\) that no projection "
                                         r".* misses a point by 0\.\d+ cells"):
        gridcube.plan.make_plan(ds)


def test_a_grid_met_again_is_judged_again_when_anything_differs(tmp_path):
    """Located grids are remembered by their coordinates: a copy is written
    without a new fit, and a change of a point, of the tolerance or of the
    mapping is judged afresh."""
    ds, lat, lon, _, _ = make_cf("lambert two standard latitudes")
    points = latlon_only(ds, lat, lon)
    first = gridcube.plan.make_plan(points).grid
    again = gridcube.plan.make_plan(points.copy(deep=True)).grid
    assert again == first and again.proj_args is not first.proj_args
    moved = lat.copy()
    moved[10, 10] += 0.05
    with pytest.raises(ValueError, match=r"misses a point by"):
        gridcube.plan.make_plan(latlon_only(ds, moved, lon))
    assert gridcube.plan.make_plan(latlon_only(ds, moved, lon), tolerance=1.0).grid.misfit > 0.01
    other = ds.copy()
    other["crs"] = other["crs"].copy()
    other["crs"].attrs["longitude_of_central_meridian"] = -90.0
    assert gridcube.plan.make_plan(ds).grid.proj_args[4] == pytest.approx(100.0)
    assert gridcube.plan.make_plan(other).grid.proj_args[4] == pytest.approx(90.0)


def test_plans_from_several_threads_agree():
    """Threads planning at once (pyproj's transformers, the remembered
    grids) each get the grid that one thread alone gets."""
    from concurrent.futures import ThreadPoolExecutor
    names = ["lambert two standard latitudes", "polar stereographic true at 70N", "oblique stereographic",
             "mercator"]
    datasets = [make_cf(n)[0] for n in names]
    alone = []
    for ds in datasets:
        gridcube.gridmap._located.clear()
        alone.append(gridcube.plan.make_plan(ds).grid)
    gridcube.gridmap._located.clear()
    with ThreadPoolExecutor(8) as pool:
        together = list(pool.map(lambda i: gridcube.plan.make_plan(datasets[i % 4].copy()).grid, range(32)))
    for i, grid in enumerate(together):
        assert grid.projection == alone[i % 4].projection
        np.testing.assert_allclose(grid.proj_args, alone[i % 4].proj_args, rtol=1e-9, atol=1e-9)
