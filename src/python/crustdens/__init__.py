"""crustdens: volume-weighted densities of a layered crust model's cells.

For every cell of the CRUST1.0 model (1 x 1 degree) crustdens computes the
volume of each selected layer on a sphere, and from the volumes the cell's
volume-weighted density: of the topographic masses above sea level
("topo") or of the whole selected column ("crust").  The top of the column
comes from a relief grid or from the model itself.

This package gives the same calculation as the command line to numpy and
xarray users:

    run(density, relief=None, model=None, ...)  the calculation, as an xarray.Dataset
    open_relief(path, variable=None)  a relief grid file as an xarray.DataArray
    crust1()                          the built-in CRUST1.0 model as an xarray.Dataset

Errors raise OSError (a file that cannot be opened, with its path) or
crustdens.Error (an input the program refuses, with the program's message).
"""

import numpy as _np
import xarray as _xr

from ._crustdens import Error, __version__, builtin_model as _builtin_model, read_relief as _read_relief, run as _run

__all__ = ["Error", "__version__", "crust1", "open_relief", "run"]


def open_relief(path, variable=None):
    """Read a relief grid file into an xarray.DataArray of heights in metres.

    path: the grid file, in any format the program reads (netCDF, GeoTIFF,
        EHdr, VRT, Surfer 6/7 and text, ESRI ASCII, Geosoft); the format is
        recognised by content.
    variable: the netCDF variable to read (default: the file's first
        candidate), as FILE?VAR chooses it on the command line.

    Returns a DataArray with dimensions (lat, lon), nodes as the file stores
    them (rows from south to north), blank nodes as NaN, float32 values in
    metres (the file's scale and units applied), stored column after column
    (Fortran order, as the program holds a grid: run() reads them in place).
    Its attributes give the registration ("gridline": nodes on the grid
    lines; "pixel": nodes at the centres of pixels), the format, the spacing,
    and the reader's exact origin and spacing (crustdens_xmin, crustdens_dx,
    crustdens_ymin, crustdens_dy), which run() uses while the coordinates
    still end at those nodes.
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
    # The origin and spacing exactly as the reader found them: run() places
    # the nodes there while the coordinates are still these.
    for key, value in zip(_GEOMETRY, grid["geometry"]):
        attrs[key] = float(value)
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


def run(
    density,
    relief=None,
    model=None,
    include=(),
    exclude=(),
    legacy=False,
    threads=0,
    memory_limit=None,
    progress=None,
    registration=None,
    region=None,
):
    """Compute the cells' volume-weighted densities; returns an xarray.Dataset.

    density: "topo" for the density of the topographic masses above sea
        level, "crust" for the whole selected column.
    relief: the top of the column: None for the model's bottom of water, a
        relief grid file (any format open_relief reads), an xarray.DataArray
        of heights (2-D, dimensions lat/lon, latitude/longitude or y/x, other
        dimensions of length 1 left out, with 1-D regular coordinates in
        degrees, latitudes either way up), or a tuple (lon, lat, values) of
        numpy arrays, values[i, j] the height at (lon[j], lat[i]).  Heights
        in metres ("units" of the DataArray: m, km, ft, ... are converted as
        the file readers convert them).
    registration: for a relief given as arrays, "gridline" (nodes on the
        grid lines) or "pixel" (nodes at the centres of pixels); None for
        the DataArray's attribute "registration" (open_relief writes it),
        else the rule of the netCDF reader (pixel when the nodes sit half a
        spacing inside whole degrees).
    model: None for the built-in CRUST1.0 model, a model file in netCDF
        (the layout of docs/model_format.md, such as crust1().to_netcdf
        writes), a pair (boundary_file, density_file) of the model's text
        files, or an
        xarray.Dataset laid out as crust1() returns it (top_water, bottom
        and density with a layer dimension of the nine layers, on a
        regular lattice of cell centres lat, lon); NaN cells are passed
        over.
    include, exclude: layer names to count besides the defaults (all but
        water and ice) or to leave out: water, ice, up_sed, mid_sed,
        low_sed, up_crust, mid_crust, low_crust, under_moho.
    legacy: the relief rule of earlier versions (to reproduce their numbers).
    threads: threads for the relief grid and the cells; 0 for all cores.
    memory_limit: the most bytes the relief grid's nodes may take (a finer
        grid is read from its file in bands); None for the available memory.
    region: None for the whole model, or the region (west, east, south,
        north) in degrees, as four numbers or the text "W/E/S/N": only the
        cells with W <= lon < E and S <= lat < N are evaluated and counted,
        and the Dataset is on the region's part of the model's lattice.
    progress: called with the fraction done (0 to 1) from time to time;
        returning False (or raising) cancels the run.  Ctrl-C cancels too.

    The Dataset holds, on the model's lattice of cell centres (lat, lon),
    the variables of the program's netCDF result as float64: density and
    bot_water, and for the crust density vol_<layer> (m3) and area_<layer>
    (m2); cells that were not written are NaN.  Its attributes hold the
    run's totals: volume_weighted_density, average_density (topo only),
    pairs_read, cells_written, pairs_passed_over, cells_not_covered,
    earth_radius, and total_volume_km3 and total_mass_kg of what was
    counted (the selected layers, or the masses above sea level); for a relief given as arrays relief_nodes says whether the
    run read the array's memory in place ("borrowed": float32 metres, each
    column's rows contiguous from the south, as open_relief returns them) or
    converted it once ("copied").  The numbers are those of the command
    line's data and volume files, bit for bit.
    """
    if density not in ("topo", "crust"):
        raise ValueError('density must be "topo" or "crust", not %r' % (density,))
    import os

    relief_path = ""
    relief_arrays = None
    if registration is not None and registration not in ("gridline", "pixel"):
        raise ValueError('registration must be "gridline" or "pixel", not %r' % (registration,))
    if isinstance(relief, (_xr.DataArray, tuple)):
        relief_arrays = _relief_arrays(relief, registration)
    elif relief is not None:
        if not isinstance(relief, (str, bytes)) and not hasattr(relief, "__fspath__"):
            raise TypeError(
                "relief must be None, a file name, an xarray.DataArray or a tuple (lon, lat, values), not %s"
                % type(relief).__name__
            )
        relief_path = os.fsdecode(os.fspath(relief))
    if registration is not None and relief_arrays is None:
        raise ValueError("registration is for a relief given as arrays; a file says its own")
    files = None
    arrays = None
    if isinstance(model, _xr.Dataset):
        arrays = _model_arrays(model)
    elif isinstance(model, (str, bytes)) or hasattr(model, "__fspath__"):
        files = (os.fsdecode(os.fspath(model)),)
    elif model is not None:
        try:
            boundaries, densities = model
        except (TypeError, ValueError):
            raise TypeError(
                "model must be None, a model file, a pair (boundary_file, density_file) or an xarray.Dataset"
            ) from None
        files = (os.fsdecode(os.fspath(boundaries)), os.fsdecode(os.fspath(densities)))
    if isinstance(include, str) or isinstance(exclude, str):
        raise TypeError("include and exclude are lists of layer names")
    if not isinstance(threads, int) or threads < 0:
        raise ValueError("threads must be a whole number >= 0")
    if memory_limit is not None and (not isinstance(memory_limit, int) or memory_limit <= 0):
        raise ValueError("memory_limit must be None or a positive number of bytes")
    region_text = _region_text(region)
    if progress is not None and not callable(progress):
        raise TypeError("progress must be None or a callable")
    # Files that cannot be opened raise OSError with their path and the
    # system's reason before the run starts.
    for name in ([relief_path] if relief_path else []) + list(files or ()):
        open(name, "rb").close()
    out = _run(
        density,
        relief_arrays if relief_arrays is not None else relief_path,
        arrays if arrays is not None else (files[0] if files and len(files) == 1 else files),
        list(include),
        list(exclude),
        bool(legacy),
        threads,
        memory_limit,
        progress,
        region_text,
    )
    data_vars = {
        name: (("lat", "lon"), field["values"], {"long_name": field["long_name"], "units": field["units"]})
        for name, field in out["fields"].items()
    }
    totals = {k: v for k, v in out["totals"].items() if v is not None}
    if "relief_borrowed" in out:
        # A conversion of the dtype here is a copy too.
        borrowed = out["relief_borrowed"] and not relief_arrays["converted"]
        totals["relief_nodes"] = "borrowed" if borrowed else "copied"
    return _xr.Dataset(
        data_vars,
        coords={
            "lat": ("lat", out["lat"], {"units": "degrees_north", "standard_name": "latitude",
                                        "long_name": "latitude of the cell centre"}),
            "lon": ("lon", out["lon"], {"units": "degrees_east", "standard_name": "longitude",
                                        "long_name": "longitude of the cell centre"}),
        },
        attrs=dict(totals, density=density, messages="\n".join(out["messages"])),
    )


def _region_text(region):
    """The region as the program reads it, "W/E/S/N"; "" for none."""
    if region is None:
        return ""
    if isinstance(region, str):
        return region
    try:
        edges = [float(v) for v in region]
    except (TypeError, ValueError):
        raise TypeError('region must be None, "W/E/S/N" or four numbers (west, east, south, north)') from None
    if len(edges) != 4:
        raise ValueError("region must hold four numbers (west, east, south, north), not %d" % len(edges))
    # repr gives the shortest text that reads back as the same double.
    return "/".join(repr(v) for v in edges)


def crust1():
    """The built-in CRUST1.0 model as the run reads it, as an xarray.Dataset.

    Variables on the model's lattice (lat, lon: cell centres, 1 degree):
    top_water (m), bottom (layer, lat, lon; m, positive up: the bottom of
    each of the nine layers, the last one's the Moho less the thickness of
    the layer under it) and density (layer, lat, lon; g cm-3).  The layer
    coordinate holds the nine names (water, ice, up_sed, mid_sed, low_sed,
    up_crust, mid_crust, low_crust, under_moho).
    """
    model = _builtin_model()
    cells = ("lat", "lon")
    return _xr.Dataset(
        {
            "top_water": (cells, model["top_water"], {"units": "m", "long_name": "top of the water layer"}),
            "bottom": (("layer",) + cells, model["bottom"], {"units": "m", "long_name": "bottom of the layer"}),
            "density": (("layer",) + cells, model["density"], {"units": "g cm-3", "long_name": "density of the layer"}),
        },
        coords={
            "layer": ("layer", list(model["layer"])),
            "lat": ("lat", model["lat"], {"units": "degrees_north", "standard_name": "latitude"}),
            "lon": ("lon", model["lon"], {"units": "degrees_east", "standard_name": "longitude"}),
        },
        attrs={"title": "CRUST1.0", "source": "the model files bundled with crustdens"},
    )


_GEOMETRY = ("crustdens_xmin", "crustdens_dx", "crustdens_ymin", "crustdens_dy")
_LAT_NAMES = ("lat", "latitude", "y")
_LON_NAMES = ("lon", "longitude", "x")
# What the messages call a relief given as arrays.
_RELIEF_ARRAY = "relief array"
# The units of coordinates in degrees, as the netCDF reader knows them.
_DEGREE_UNITS = {
    "", "degree", "degrees", "deg", "user_x_unit", "user_y_unit", "degrees_east", "degree_east", "degrees_e",
    "degree_e", "degreese", "degreee", "degrees_north", "degree_north", "degrees_n", "degree_n", "degreesn", "degreen",
}


def _refused(why):
    """A relief given as arrays that cannot serve, refused as the program
    refuses a grid file."""
    return ValueError("Grid file %s cannot be used: %s" % (_RELIEF_ARRAY, why))


def _heights(values):
    """The heights as float32 or float64 in the machine's byte order, and
    whether they had to be converted: as they are where they are already
    so (no copy), else converted exactly (integers of up to 16 bits and
    float16 to float32, wider integers to float64, which the run rounds to
    float32 as the readers do)."""
    values = _np.asarray(values)
    kind, size = values.dtype.kind, values.dtype.itemsize
    if kind not in "fiu":
        raise _refused("its heights must be real numbers, not %s" % values.dtype)
    target = _np.float32 if (kind == "f" and size <= 4) or size <= 2 else _np.float64
    if values.dtype != target:
        return values.astype(target), True
    return values, False


def _relief_arrays(relief, registration):
    """A relief given as an xarray.DataArray or a tuple (lon, lat, values),
    as the arrays the run reads: the values as they are (a view; the run
    copies only what it cannot read in place), the coordinates, and what
    the DataArray says of its registration, exact geometry and units."""
    attrs = {}
    if isinstance(relief, _xr.DataArray):
        # Other dimensions of length 1 (a time, a band) are no dimensions of
        # the grid, as for the netCDF reader.
        single = [d for d in relief.dims if relief.sizes[d] == 1 and str(d).lower() not in _LAT_NAMES + _LON_NAMES]
        if single and relief.ndim > 2:
            relief = relief.squeeze(single, drop=True)
        if relief.ndim != 2:
            raise _refused("its values must be a 2-D array, not %d-D" % relief.ndim)
        lat_dim = next((d for d in relief.dims if str(d).lower() in _LAT_NAMES), None)
        lon_dim = next((d for d in relief.dims if str(d).lower() in _LON_NAMES), None)
        if lat_dim is None or lon_dim is None:
            raise _refused(
                "its dimensions must be lat and lon (or latitude/longitude, y/x), not %s" % (relief.dims,)
            )
        for dim in (lat_dim, lon_dim):
            if dim not in relief.coords:
                raise _refused(
                    "it has no 1-D coordinate %s (a grid on 2-D coordinates is not a regular longitude/latitude "
                    "grid)" % dim
                )
            units = str(relief[dim].attrs.get("units", "")).strip().lower()
            if units not in _DEGREE_UNITS:
                raise _refused(
                    '%s coordinate %s is in "%s", not degrees: the grid is not in geographic coordinates'
                    % ("longitude" if dim == lon_dim else "latitude", dim, units)
                )
        relief = relief.transpose(lat_dim, lon_dim)
        lon, lat, values = relief[lon_dim].values, relief[lat_dim].values, relief.values
        attrs = relief.attrs
    else:
        if len(relief) != 3:
            raise TypeError("a relief tuple is (lon, lat, values)")
        lon, lat, values = (_np.asarray(a) for a in relief)
    if lon.dtype.kind not in "fiu" or lat.dtype.kind not in "fiu":
        raise _refused("its coordinates must be numbers")
    stated = attrs.get("registration")
    geometry = None
    if all(key in attrs for key in _GEOMETRY):
        geometry = tuple(float(attrs[key]) for key in _GEOMETRY)
    units = attrs.get("units", "")
    heights, converted = _heights(values)
    return {
        "name": _RELIEF_ARRAY,
        "values": heights,
        "converted": converted,
        "lon": _np.asarray(lon, dtype=_np.float64),
        "lat": _np.asarray(lat, dtype=_np.float64),
        "registration": registration or (str(stated) if stated in ("gridline", "pixel") else ""),
        "geometry": geometry,
        "units": "" if units is None else str(units),
        "positive": str(attrs.get("positive", "")),
    }


_LAYERS = ("water", "ice", "up_sed", "mid_sed", "low_sed", "up_crust", "mid_crust", "low_crust", "under_moho")


def _regular(axis, name):
    """The first centre, the step and the count of a regular axis."""
    values = _np.asarray(axis, dtype=_np.float64)
    if values.ndim != 1 or values.size < 1:
        raise ValueError("the model's %s must be a 1-D coordinate of cell centres" % name)
    if values.size == 1:
        raise ValueError("the model's %s needs at least two cells" % name)
    step = (values[-1] - values[0]) / (values.size - 1)
    expected = values[0] + step * _np.arange(values.size)
    if not step > 0 or _np.max(_np.abs(values - expected)) > 1e-9 * step:
        raise ValueError("the model's %s is not a regular lattice of increasing cell centres" % name)
    return float(values[0]), float(step), int(values.size)


def _model_arrays(model):
    """A model Dataset (as crust1() returns it) as the arrays the run reads."""
    for name in ("top_water", "bottom", "density"):
        if name not in model:
            raise ValueError("the model Dataset has no variable %r (see crustdens.crust1())" % name)
    if "layer" not in model.coords or tuple(str(v) for v in model["layer"].values) != _LAYERS:
        raise ValueError("the model's layer coordinate must hold the nine layers %s in this order" % (_LAYERS,))
    model = model.sortby("lat").sortby("lon")
    lon0, step_lon, columns = _regular(model["lon"], "lon")
    lat0, step_lat, rows = _regular(model["lat"], "lat")
    return {
        "lon0": lon0,
        "lat0": lat0,
        "step_lon": step_lon,
        "step_lat": step_lat,
        "columns": columns,
        "rows": rows,
        "top_water": _np.ascontiguousarray(model["top_water"].transpose("lat", "lon").values, dtype=_np.float64),
        "bottom": _np.ascontiguousarray(model["bottom"].transpose("layer", "lat", "lon").values, dtype=_np.float64),
        "density": _np.ascontiguousarray(model["density"].transpose("layer", "lat", "lon").values, dtype=_np.float64),
    }
