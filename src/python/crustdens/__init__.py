"""crustdens: volume-weighted densities of a layered crust model's cells.

For every cell of the CRUST1.0 model (1 x 1 degree) crustdens computes the
volume of each selected layer on a sphere, and from the volumes the cell's
volume-weighted density: of the topographic masses above sea level
("topo") or of the whole selected column ("crust").  The top of the column
comes from a relief grid or from the model itself.

This package gives the same calculation as the command line to numpy and
xarray users:

    open_relief(path, variable=None)  a relief grid file as an xarray.DataArray

Errors raise OSError (a file that cannot be opened, with its path) or
crustdens.Error (an input the program refuses, with the program's message).
"""

import numpy as _np
import xarray as _xr

from ._crustdens import Error, __version__, read_relief as _read_relief

__all__ = ["Error", "__version__", "open_relief"]


def open_relief(path, variable=None):
    """Read a relief grid file into an xarray.DataArray of heights in metres.

    path: the grid file, in any format the program reads (netCDF, GeoTIFF,
        EHdr, VRT, Surfer 6/7 and text, ESRI ASCII, Geosoft); the format is
        recognised by content.
    variable: the netCDF variable to read (default: the file's first
        candidate), as FILE?VAR chooses it on the command line.

    Returns a DataArray with dimensions (lat, lon), nodes as the file stores
    them (rows from south to north), blank nodes as NaN, float32 values in
    metres (the file's scale and units applied).  Its attributes give the
    registration ("gridline": nodes on the grid lines; "pixel": nodes at the
    centres of pixels), the format and the spacing.
    """
    if not isinstance(path, (str, bytes)) and not hasattr(path, "__fspath__"):
        raise TypeError("path must be a file name, not %s" % type(path).__name__)
    if variable is not None and not isinstance(variable, str):
        raise TypeError("variable must be a string or None")
    import os

    name = os.fsdecode(os.fspath(path))
    grid = _read_relief(name, variable or "")
    attrs = {
        "units": "m",
        "long_name": "height of the relief above sea level",
        "registration": grid["registration"],
        "format": grid["format"],
        "spacing": _np.asarray(grid["spacing"], dtype=_np.float64),
        "source": name,
    }
    return _xr.DataArray(
        grid["values"],
        dims=("lat", "lon"),
        coords={
            "lat": ("lat", grid["lat"], {"units": "degrees_north", "standard_name": "latitude"}),
            "lon": ("lon", grid["lon"], {"units": "degrees_east", "standard_name": "longitude"}),
        },
        name="relief",
        attrs=attrs,
    )
