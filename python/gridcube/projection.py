"""Where the points of a v5d grid lie on the Earth, as xarray and CF see it:
the horizontal dimensions and coordinates of each projection and its CF
grid-mapping variable `crs`.

The geometry is the library's (gridcube._v5d.grid_latlon, latlon_grid; the
formulas are written in the library's projection.h); this module only says
it in CF's terms.  For every projection from 1 to 5 pyproj.CRS.from_cf of
the attributes of `crs` maps the 1-D coordinates onto the 2-D latitudes and
longitudes:

    1 cylindrical equidistant  (lat, lon) in degrees      latitude_longitude
    2 Lambert conformal        (y, x) in metres           lambert_conformal_conic
    3 stereographic            (y, x) in metres           stereographic, or polar_stereographic
                                                          when centred on a pole
    4 rotated equidistant      (rlat, rlon) in degrees    rotated_latitude_longitude
    5 Mercator                 (y, x) in metres           mercator

Projection 0 (generic linear) and unknown projections keep row and column
numbers and have no grid mapping."""

import numpy as np

from . import _v5d

# The library's sphere, in metres.
EARTH_RADIUS_M = _v5d.EARTH_RADIUS_KM * 1000.0

# Attributes of the coordinates.
_LAT = {"standard_name": "latitude", "long_name": "latitude", "units": "degrees_north"}
_LON = {"standard_name": "longitude", "long_name": "longitude", "units": "degrees_east"}
_Y = {"standard_name": "projection_y_coordinate", "long_name": "y coordinate of projection", "units": "m",
      "axis": "Y"}
_X = {"standard_name": "projection_x_coordinate", "long_name": "x coordinate of projection", "units": "m",
      "axis": "X"}
_RLAT = {"standard_name": "grid_latitude", "long_name": "latitude in rotated pole grid", "units": "degrees",
         "axis": "Y"}
_RLON = {"standard_name": "grid_longitude", "long_name": "longitude in rotated pole grid", "units": "degrees",
         "axis": "X"}

# The map coordinates have a value everywhere: no fill value in a netCDF file.
_NO_FILL = {"_FillValue": None}


def _args(desc):
    """The projection arguments as the file holds them (single precision)."""
    return np.asarray(desc["proj_args"], dtype=np.float32).astype(np.float64)


def _grid_point(projection, a, nr, nc, lat, lon):
    """(row, col) of a latitude and longitude."""
    row, col = _v5d.latlon_grid(projection, a, np.array([lat]), np.array([lon]), nr, nc)
    return float(row[0]), float(col[0])


def _wrap(lon):
    """A longitude in [-180, 180)."""
    return float((lon + 180.0) % 360.0 - 180.0)


def _row_col_coords(nr, nc):
    return {"row": (("row",), np.arange(nr), {"long_name": "grid row"}),
            "col": (("col",), np.arange(nc), {"long_name": "grid column"})}


def _cylindrical(a, nr, nc):
    north, west, rowinc, colinc = a[:4]
    # Longitude counts positive west in the file.
    lat = north - np.arange(nr) * rowinc
    lon = np.arange(nc) * colinc - west
    coords = {"lat": (("lat",), lat, dict(_LAT, axis="Y")),
              "lon": (("lon",), lon, dict(_LON, axis="X"))}
    return "lat", "lon", coords, {"grid_mapping_name": "latitude_longitude"}


def _plane(nr, nc, origin, spacing):
    """1-D y and x in metres of a map plane whose origin lies at grid point
    origin (row, col), with rows spacing[0] and columns spacing[1] km apart."""
    r0, c0 = origin
    y = (r0 - np.arange(nr)) * spacing[0] * 1000.0
    x = (np.arange(nc) - c0) * spacing[1] * 1000.0
    return {"y": (("y",), y, dict(_Y), _NO_FILL), "x": (("x",), x, dict(_X), _NO_FILL)}


def _lambert(a, nr, nc):
    lat1, lat2, _, pole_col, lon0w, spacing = a[:6]
    lon0 = -lon0w
    # The map plane's origin: the first standard latitude on the central meridian.
    origin = _grid_point(2, a, nr, nc, lat1, lon0)
    mapping = {"grid_mapping_name": "lambert_conformal_conic",
               "standard_parallel": np.array([lat1, lat2]) if lat1 != lat2 else lat1,
               "longitude_of_central_meridian": _wrap(lon0),
               "latitude_of_projection_origin": lat1}
    return "y", "x", _plane(nr, nc, origin, (spacing, spacing)), mapping


def _stereographic(a, nr, nc):
    latc, lonw, rowc, colc, spacing = a[:5]
    lonc = _wrap(-lonw)
    if abs(latc) == 90.0:
        mapping = {"grid_mapping_name": "polar_stereographic",
                   "straight_vertical_longitude_from_pole": lonc,
                   "latitude_of_projection_origin": latc}
    else:
        mapping = {"grid_mapping_name": "stereographic",
                   "longitude_of_projection_origin": lonc,
                   "latitude_of_projection_origin": latc}
    mapping["scale_factor_at_projection_origin"] = 1.0
    return "y", "x", _plane(nr, nc, (rowc, colc), (spacing, spacing)), mapping


def _mercator(a, nr, nc):
    lonc = _wrap(-a[1])
    # The map plane's origin lies on the equator, below the grid's centre.
    origin = _grid_point(5, a, nr, nc, 0.0, lonc)
    mapping = {"grid_mapping_name": "mercator", "longitude_of_projection_origin": lonc,
               "standard_parallel": 0.0}
    return "y", "x", _plane(nr, nc, origin, (a[2], a[3])), mapping


def _rotated(a, nr, nc):
    rlat = a[0] - np.arange(nr) * a[2]
    rlon = np.arange(nc) * a[3] - a[1]
    # Where the rotated north pole lies: grid point (0, 0) of the same
    # rotation once it stands at rotated latitude 90, longitude 0.
    at_pole = a.copy()
    at_pole[0], at_pole[1] = 90.0, 0.0
    pole_lat, pole_lon = (float(v[0, 0]) for v in _v5d.grid_latlon(4, at_pole, 1, 1))
    # And the rotated longitude of the true north pole.
    _, col = _grid_point(4, a, nr, nc, 90.0, 0.0)
    np_rlon = _wrap(col * a[3] - a[1])
    mapping = {"grid_mapping_name": "rotated_latitude_longitude",
               "grid_north_pole_latitude": pole_lat,
               "grid_north_pole_longitude": _wrap(pole_lon),
               "north_pole_grid_longitude": np_rlon}
    coords = {"rlat": (("rlat",), rlat, dict(_RLAT), _NO_FILL), "rlon": (("rlon",), rlon, dict(_RLON), _NO_FILL)}
    return "rlat", "rlon", coords, mapping


_FAMILIES = {1: _cylindrical, 2: _lambert, 3: _stereographic, 4: _rotated, 5: _mercator}


def horizontal_coordinates(desc):
    """(ydim, xdim, coords, crs) of a v5d description: coords maps names to
    (dims, values, attrs[, encoding]); crs is the grid-mapping variable as (dims,
    value, attrs), or None for a grid without a place on the Earth
    (projection 0, an unknown projection, or arguments that make none)."""
    projection, nr, nc = desc["projection"], desc["nr"], desc["nc"]
    family = _FAMILIES.get(projection)
    if family is None:
        return "row", "col", _row_col_coords(nr, nc), None
    a = _args(desc)
    lat, lon = _v5d.grid_latlon(projection, a, nr, nc)
    if not np.isfinite(lat).any():
        return "row", "col", _row_col_coords(nr, nc), None
    ydim, xdim, coords, mapping = family(a, nr, nc)
    if projection != 1:
        coords["lat"] = ((ydim, xdim), lat, dict(_LAT))
        coords["lon"] = ((ydim, xdim), lon, dict(_LON))
    mapping.update({"earth_radius": EARTH_RADIUS_M, "false_easting": 0.0, "false_northing": 0.0}
                   if projection in (2, 3, 5) else {"earth_radius": EARTH_RADIUS_M})
    mapping["long_name"] = "v5d projection %d (%s)" % (projection, _v5d.projection_terms()[projection][0])
    return ydim, xdim, coords, ((), np.int32(0), mapping)
