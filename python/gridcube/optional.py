"""The packages that only some uses of gridcube need, imported when they are
needed: a missing one is one line that names what to install."""

import importlib

# module: (what pip installs it as, the extra of gridcube that brings it, Debian's package)
OPTIONAL = {
    "netCDF4": ("netCDF4", "netcdf", "python3-netcdf4"),
    "dask": ("dask", "dask", "python3-dask"),
    "matplotlib": ("matplotlib", "matplotlib", "python3-matplotlib"),
    "cfgrib": ("cfgrib", "grib", "python3-cfgrib"),
}


class MissingPackage(ImportError):
    """An optional package that the asked-for work needs is not installed."""


def need(module, purpose):
    """The module, imported; MissingPackage naming the package when it is
    not installed.  purpose says what needs it ("GRIB input")."""
    try:
        return importlib.import_module(module)
    except ImportError as e:
        pip_name, extra, debian = OPTIONAL.get(module, (module, None, None))
        how = "pip install %s" % pip_name if extra is None else \
            "pip install 'gridcube[%s]', or Debian's %s" % (extra, debian)
        raise MissingPackage("%s needs the Python package %s, which is not installed (%s)"
                             % (purpose, pip_name, how), name=module) from e
