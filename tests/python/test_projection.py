"""Every projection of the format placed on the Earth: the library's
geometry against pyproj (proj_oracle.py), files of each projection opened
with their CF coordinates and grid mapping, which pyproj, xarray's netCDF
files and cdo place where the grid lies."""

import math
import shutil
import subprocess

import numpy as np
import pytest
import xarray as xr

import gridcube
from gridcube import _v5d

pyproj = pytest.importorskip("pyproj")
import proj_oracle  # noqa: E402  (needs pyproj)

SPHERE = pyproj.CRS(proj_oracle.SPHERE)

# (what, projection, proj_args, rows, columns, CF grid mapping, dims)
GRIDS = [
    ("regional lat/lon", 1, [60, 30, 0.25, 0.5], 20, 30, "latitude_longitude", ("lat", "lon")),
    ("Lambert tangent 25N", 2, [25, 25, -100.5, 46, 95, 81.2705], 65, 93, "lambert_conformal_conic", ("y", "x")),
    ("Lambert secant 33N/45N", 2, [33, 45, -250, 60, 97, 20], 50, 60, "lambert_conformal_conic", ("y", "x")),
    ("Lambert southern cone", 2, [-30, -60, 200, 45, -135, 30], 40, 50, "lambert_conformal_conic", ("y", "x")),
    ("oblique stereographic", 3, [52, -5, 30, 35, 10], 60, 70, "stereographic", ("y", "x")),
    ("polar stereographic north", 3, [90, 45, 50, 50, 50], 101, 101, "polar_stereographic", ("y", "x")),
    ("polar stereographic south", 3, [-90, 0, 40, 45, 25], 81, 91, "polar_stereographic", ("y", "x")),
    ("rotated pole", 4, [10, 20, 0.1, 0.1, 40, -10, 0], 100, 120, "rotated_latitude_longitude", ("rlat", "rlon")),
    ("rotated and turned", 4, [-5, 8, 0.25, 0.2, -35, 60, 30], 60, 80, "rotated_latitude_longitude",
     ("rlat", "rlon")),
    ("rotated across the date line", 4, [5, -170, 0.5, 0.5, 50, 170, -20], 40, 40, "rotated_latitude_longitude",
     ("rlat", "rlon")),
    ("Mercator tropics", 5, [10, 150, 30, 30], 90, 200, "mercator", ("y", "x")),
    ("Mercator even size", 5, [-20, -20, 55.5, 40], 40, 50, "mercator", ("y", "x")),
]
IDS = [g[0] for g in GRIDS]


def write_grid(path, projection, args, nr, nc, values=None):
    if values is None:
        values = (np.arange(nr)[:, None] * 1000 + np.arange(nc)[None, :]).astype(np.float32)
    with gridcube.Writer(path, names=["P"], nr=nr, nc=nc, nl=1, times=np.array(["2026-01-01"], "datetime64[ns]"),
                         compress=4, projection=projection, proj_args=args, vertical=0, vert_args=[0, 1]) as w:
        w.write(0, 0, values)
    return path


def placed_by_crs(ds):
    """(lat, lon) 2-D that pyproj gives the dataset's 1-D coordinates through
    the attributes of its grid mapping."""
    crs = pyproj.CRS.from_cf(ds["crs"].attrs)
    ydim, xdim = ds["P"].dims[-2:]
    x, y = np.meshgrid(ds[xdim].values, ds[ydim].values)
    lon, lat = pyproj.Transformer.from_crs(crs, SPHERE, always_xy=True).transform(x, y)
    return np.asarray(lat), np.asarray(lon)


def two_d(ds):
    if ds["lat"].ndim == 1:
        return np.meshgrid(ds["lat"].values, ds["lon"].values, indexing="ij")
    return ds["lat"].values, ds["lon"].values


@pytest.mark.parametrize("what,projection,args,nr,nc,mapping,dims", GRIDS, ids=IDS)
def test_geometry_agrees_with_pyproj(what, projection, args, nr, nc, mapping, dims):
    lat, lon = _v5d.grid_latlon(projection, args, nr, nc)
    assert lat.shape == lon.shape == (nr, nc) and lat.dtype == np.float64
    rows, cols = np.mgrid[0:nr, 0:nc]
    want_lat, want_lon = proj_oracle.positions(projection, args, nr, nc, rows, cols)
    np.testing.assert_allclose(lat, want_lat, rtol=0, atol=1e-9)
    np.testing.assert_allclose(proj_oracle.lon_difference(lon, want_lon), 0, atol=1e-9)
    # And back, to the same rows and columns.
    row, col = _v5d.latlon_grid(projection, args, lat, lon, nr, nc)
    np.testing.assert_allclose(row, rows, atol=1e-7)
    np.testing.assert_allclose(col, cols, atol=1e-7)


@pytest.mark.parametrize("what,projection,args,nr,nc,mapping,dims", GRIDS, ids=IDS)
def test_opened_file_is_placed_by_its_grid_mapping(tmp_path, what, projection, args, nr, nc, mapping, dims):
    ds = xr.open_dataset(write_grid(tmp_path / "g.v5d", projection, args, nr, nc), engine="v5d")
    assert ds["P"].dims == ("time", "level") + dims
    assert ds["P"].attrs["grid_mapping"] == "crs"
    assert ds["crs"].attrs["grid_mapping_name"] == mapping
    assert ds["crs"].attrs["earth_radius"] == 6371229.0
    standard = {"y": "projection_y_coordinate", "x": "projection_x_coordinate", "rlat": "grid_latitude",
                "rlon": "grid_longitude", "lat": "latitude", "lon": "longitude"}
    for d in dims:
        assert ds[d].attrs["standard_name"] == standard[d] and ds[d].ndim == 1
    assert ds["lat"].attrs["units"] == "degrees_north" and ds["lon"].attrs["units"] == "degrees_east"
    if projection != 1:
        assert ds["lat"].dims == ds["lon"].dims == dims
        assert ds[dims[0]].attrs["units"] == ("degrees" if projection == 4 else "m")
    lat, lon = two_d(ds)
    want_lat, want_lon = placed_by_crs(ds)
    np.testing.assert_allclose(lat, want_lat, rtol=0, atol=1e-8)
    np.testing.assert_allclose(proj_oracle.lon_difference(lon, want_lon), 0, atol=1e-8)
    # The arguments stay, named by the one table.
    names = _v5d.projection_terms()[projection][1]
    for name, a in zip(names, args):
        assert ds.attrs["v5d_projection_" + name] == np.float32(a)
    # The values where they were: row r, column c holds 1000 r + c.
    np.testing.assert_array_equal(ds["P"].values[0, 0, 3, 5], 3005)


def test_polar_stereographic_true_at_70n(tmp_path):
    # A grid of 25 km at 70N, as models give it: the same projection centred
    # on the pole, with its spacing at the pole.
    nr, nc, d70 = 60, 80, 25.0
    crs = pyproj.CRS.from_cf({"grid_mapping_name": "polar_stereographic", "latitude_of_projection_origin": 90.0,
                              "straight_vertical_longitude_from_pole": -45.0, "standard_parallel": 70.0,
                              "earth_radius": proj_oracle.R, "false_easting": 0.0, "false_northing": 0.0})
    rows, cols = np.mgrid[0:nr, 0:nc]
    centre = (70.5, 40.0)   # the pole's row and column
    x, y = (cols - centre[1]) * d70 * 1000, (centre[0] - rows) * d70 * 1000
    want_lon, want_lat = pyproj.Transformer.from_crs(crs, SPHERE, always_xy=True).transform(x, y)
    d_pole = d70 * 2 / (1 + math.sin(math.radians(70)))
    ds = xr.open_dataset(write_grid(tmp_path / "p.v5d", 3, [90, 45, centre[0], centre[1], d_pole], nr, nc),
                         engine="v5d")
    # Single-precision arguments: the spacing carries 7 digits (0.1 m per km).
    np.testing.assert_allclose(ds["lat"].values, want_lat, rtol=0, atol=1e-5)
    np.testing.assert_allclose(proj_oracle.lon_difference(ds["lon"].values, want_lon), 0, atol=1e-5)
    assert ds["crs"].attrs["straight_vertical_longitude_from_pole"] == -45.0


def test_generic_linear_grid_keeps_rows_and_columns(tmp_path):
    ds = xr.open_dataset(write_grid(tmp_path / "g.v5d", 0, [50, 10, 1, 1], 4, 5), engine="v5d")
    assert ds["P"].dims == ("time", "level", "row", "col")
    assert "crs" not in ds.variables and "grid_mapping" not in ds["P"].attrs and "lat" not in ds.coords
    # A projection whose arguments make no projection: rows and columns too.
    ds = xr.open_dataset(write_grid(tmp_path / "bad.v5d", 2, [0, 0, 0, 0, 0, 10], 4, 5), engine="v5d")
    assert ds["P"].dims == ("time", "level", "row", "col") and "crs" not in ds.variables
    assert ds.attrs["v5d_projection"] == 2


def test_netcdf_written_by_xarray_is_placed_by_other_tools(tmp_path):
    for projection, args, nr, nc in ((2, [25, 25, -100.5, 46, 95, 81.2705], 65, 93),
                                     (4, [-5, 8, 0.25, 0.2, -35, 60, 30], 60, 80),
                                     (3, [90, 45, 50, 50, 50], 101, 101)):
        src = xr.open_dataset(write_grid(tmp_path / "g.v5d", projection, args, nr, nc), engine="v5d")
        nc_path = tmp_path / ("p%d.nc" % projection)
        src.to_netcdf(nc_path)
        back = xr.open_dataset(nc_path, decode_coords="all")
        assert "crs" in back.coords and back["P"].encoding.get("grid_mapping", back["P"].attrs.get("grid_mapping"))
        assert sorted(back["P"].encoding.get("coordinates", "lat lon").split()) == ["lat", "lon"]
        lat, lon = placed_by_crs(back.reset_coords("crs"))
        np.testing.assert_allclose(lat, src["lat"].values, atol=1e-8)
        if shutil.which("cdo"):
            # cdo picks, for a place inside the grid, the value of the
            # grid point nearest it: row 30, column 40 holds 30040.
            p_lat, p_lon = float(src["lat"][30, 40]), float(src["lon"][30, 40])
            out = subprocess.run(["cdo", "-s", "outputf,%.1f", "-remapnn,lon=%.6f_lat=%.6f" % (p_lon, p_lat),
                                  "-selname,P", str(nc_path)], capture_output=True, text=True, check=True)
            assert float(out.stdout.split()[0]) == 30040.0, out.stdout


def test_latlon_grid_works_on_whole_arrays():
    args = [25, 25, -100.5, 46, 95, 81.2705]
    lat = np.array([[[30.0, 40.0, -90.0], [50.0, 60.0, 90.0]]] * 2)
    lon = np.full(lat.shape, -95.0)
    row, col = _v5d.latlon_grid(2, args, lat, lon, 65, 93)
    assert row.shape == col.shape == lat.shape
    assert np.isnan(row[0, 0, 2]) and np.isnan(col[1, 0, 2])  # the south pole of a northern cone
    np.testing.assert_allclose(row[0, 1, 2], -100.5) and np.testing.assert_allclose(col[:, :, :2], 46)
    assert (np.diff(row[0, 0, :2]) < 0).all()  # further north, a smaller row
    # Lists and single precision are taken; projection 0 places nothing.
    r0, c0 = _v5d.latlon_grid(0, [1, 2, 3, 4], [10.0], np.float32([20]), 5, 5)
    assert np.isnan(r0).all() and np.isnan(c0).all()
    lat0, lon0 = _v5d.grid_latlon(0, [1, 2, 3, 4], 2, 3)
    assert lat0.shape == (2, 3) and np.isnan(lat0).all() and np.isnan(lon0).all()
    # Mercator's arguments name the centre point: the grid size counts.
    r, c = _v5d.latlon_grid(5, [10, 150, 30, 30], [10.0], [-150.0], 91, 201)
    assert (r[0], c[0]) == (45.0, 100.0)
    with pytest.raises(ValueError, match="same shape"):
        _v5d.latlon_grid(2, args, lat, lon[0], 65, 93)
    with pytest.raises(ValueError, match="at most 100"):
        _v5d.grid_latlon(1, [0.0] * 101, 2, 2)
    with pytest.raises(ValueError, match="negative"):
        _v5d.grid_latlon(1, [0, 0, 1, 1], -1, 2)


def test_projection_terms_are_the_one_table():
    table = _v5d.projection_terms()
    assert sorted(table) == [0, 1, 2, 3, 4, 5]
    assert table[2] == ("Lambert conformal", ["standard_latitude_1", "standard_latitude_2", "pole_row",
                                              "pole_column", "central_longitude", "column_increment"])
    assert table[3][1][0] == "centre_latitude" and table[4][1][0] == "latitude_0_0"
    assert gridcube.coords.PROJECTIONS == table
    assert _v5d.EARTH_RADIUS_KM == 6371.229


@pytest.mark.parametrize("projection,args,nr,nc", [(2, [25, 25, -100.5, 46, 95, 81.2705], 65, 93),
                                                    (3, [90, 45, 50, 50, 100], 101, 101),
                                                    (4, [10, 20, 0.1, 0.1, 40, -10, 0], 100, 120)],
                         ids=["Lambert at its latitudes", "polar on its map plane", "rotated"])
def test_quicklook_draws_projected_grids_north_up(tmp_path, projection, args, nr, nc):
    from matplotlib.image import imread
    from gridcube.quicklook import quicklook
    # Values that grow from the north row (dark in the colour map) to the
    # south row (bright).
    values = np.repeat(np.arange(nr, dtype=np.float32)[:, None], nc, axis=1)
    ds = xr.open_dataset(write_grid(tmp_path / "g.v5d", projection, args, nr, nc, values), engine="v5d")
    png = tmp_path / "q.png"
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        quicklook(ds, "P", png, size=(500, 400))
    image = imread(png)[:, :, :3]
    column = image[:, int(image.shape[1] * 0.4)]
    drawn = np.flatnonzero((column.max(axis=1) - column.min(axis=1)) > 0.15)  # coloured, not grey or white
    top, bottom = column[drawn[0] + 2].sum(), column[drawn[-1] - 2].sum()
    assert top < bottom, (top, bottom)
