"""Where pyproj puts the points of a v5d grid: the oracle of the tests of
the projections (Python package and gridcube-info).  Each projection is
built here from what its arguments mean, independently of the package's
grid-mapping variables:

  1  the plain latitude/longitude lattice
  2  PROJ lcc with its origin at the cone's apex (the pole), the pole at
     grid point (a[2], a[3]), spacing a[5] km
  3  PROJ stere tangent at the centre (k_0 = 1), the centre at (a[2], a[3])
  4  pyproj.Geod: from the centre, each point along the great circle of its
     rotated azimuth turned by the rotation, at its rotated distance
  5  PROJ merc true at the equator, the centre (a[0], a[1]) at the middle
     grid point

Stored longitudes count positive west; everything given back is degrees
north and east, on the sphere of 6371.229 km."""

import numpy as np
import pyproj

R = 6371229.0
SPHERE = "+proj=longlat +R=%r +no_defs" % R


def f32(args):
    return [float(np.float32(a)) for a in args]


def _plane(crs, x, y):
    t = pyproj.Transformer.from_crs(pyproj.CRS(crs), pyproj.CRS(SPHERE), always_xy=True)
    lon, lat = t.transform(x, y)
    return np.asarray(lat), np.asarray(lon)


def positions(projection, args, nr, nc, rows, cols):
    """(lat, lon) of the grid points (rows, cols), arrays of one shape."""
    a = f32(args)
    rows, cols = np.asarray(rows, dtype=np.float64), np.asarray(cols, dtype=np.float64)
    if projection == 1:
        return a[0] - rows * a[2], cols * a[3] - a[1]
    if projection == 2:
        pole = 90 if a[0] + a[1] > 0 else -90
        crs = "+proj=lcc +lat_1=%r +lat_2=%r +lat_0=%r +lon_0=%r +R=%r +no_defs" % (a[0], a[1], pole, -a[4], R)
        d = a[5] * 1000
        return _plane(crs, (cols - a[3]) * d, (a[2] - rows) * d)
    if projection == 3:
        crs = "+proj=stere +lat_0=%r +lon_0=%r +k_0=1 +R=%r +no_defs" % (a[0], -a[1], R)
        d = a[4] * 1000
        return _plane(crs, (cols - a[3]) * d, (a[2] - rows) * d)
    if projection == 4:
        rlat = np.radians(a[0] - rows * a[2])
        rlon = np.radians(cols * a[3] - a[1])
        az = np.degrees(np.arctan2(np.sin(rlon) * np.cos(rlat), np.sin(rlat)))
        dist = np.arccos(np.clip(np.cos(rlat) * np.cos(rlon), -1, 1)) * R
        geod = pyproj.Geod(a=R, b=R)
        lon, lat, _ = geod.fwd(np.full(rows.shape, -a[5]), np.full(rows.shape, a[4]), az - a[6], dist)
        return np.asarray(lat), np.asarray(lon)
    if projection == 5:
        crs = "+proj=merc +lon_0=%r +lat_ts=0 +R=%r +no_defs" % (-a[1], R)
        y0 = pyproj.Transformer.from_crs(pyproj.CRS(SPHERE), pyproj.CRS(crs), always_xy=True).transform(-a[1], a[0])[1]
        return _plane(crs, (cols - (nc - 1) / 2) * a[3] * 1000, y0 + ((nr - 1) / 2 - rows) * a[2] * 1000)
    raise ValueError("projection %d places nothing" % projection)


def lon_difference(a, b):
    """a - b in degrees, in [-180, 180)."""
    return (np.asarray(a) - np.asarray(b) + 180.0) % 360.0 - 180.0
