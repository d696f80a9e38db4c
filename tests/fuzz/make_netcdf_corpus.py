#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_netcdf_header: small classic netCDF grid
files (CDF-1, CDF-2, CDF-5) made with ncgen (Debian's netcdf-bin) from CDL:
both layouts, packed and unpacked values, fill values, descending and
transposed axes, records, global and pixel-registered grids.  Run from
anywhere; it writes into corpus/fuzz_netcdf_header/ next to itself, and the
same files with a mode byte into corpus/fuzz_grid_load/."""
import os
import subprocess
import tempfile

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "fuzz_netcdf_header")


def grid_2d(var_type="float", attrs="", lon="0, 1, 2", lat="0, 1", dims="lat, lon", lat_len="2",
            lon_attrs='lon:units = "degrees_east" ;', lat_attrs='lat:units = "degrees_north" ;',
            values="1, 2, 3, 4, 5, 6", extra=""):
    return f"""netcdf g {{
dimensions: lon = {len(lon.split(','))} ; lat = {lat_len} ;
variables:
 double lon(lon) ; {lon_attrs}
 double lat(lat) ; {lat_attrs}
 {var_type} z({dims}) ; {attrs}
{extra}
data:
 lon = {lon} ; lat = {lat} ;
 z = {values} ;
}}
"""


def grid_1d(pixel=False, var_type="float", values="1, 2, 3, 4, 5, 6", attrs=""):
    offset = 1 if pixel else 0
    x = "-0.5, 2.5" if pixel else "0, 2"
    y = "-0.5, 1.5" if pixel else "0, 1"
    return f"""netcdf g {{
dimensions: side = 2 ; xysize = 6 ;
variables:
 double x_range(side) ; x_range:units = "user_x_unit" ;
 double y_range(side) ;
 double z_range(side) ; z_range:units = "user_z_unit" ;
 double spacing(side) ;
 int dimension(side) ;
 {var_type} z(xysize) ; z:node_offset = {offset} ; {attrs}
data:
 x_range = {x} ; y_range = {y} ; z_range = 1, 6 ; spacing = 1, 1 ; dimension = 3, 2 ;
 z = {values} ;
}}
"""


seeds = {
    "float": ("classic", grid_2d(attrs='z:_FillValue = -99999.f ; z:units = "m" ;', values="1, 2, -99999, 4, 5, 6")),
    "short_packed": ("classic", grid_2d("short", 'z:scale_factor = 0.5 ; z:add_offset = 10. ; z:_FillValue = -32768s ;',
                                        values="1, -32768, 3, 4, 5, 6")),
    "byte_unsigned": ("classic", grid_2d("byte", 'z:_Unsigned = "true" ; z:missing_value = -1b ;')),
    "double_km_down": ("64-bit offset", grid_2d("double", 'z:units = "km" ; z:positive = "down" ;')),
    "descending_lat": ("classic", grid_2d(lat="1, 0")),
    "transposed": ("classic", grid_2d(dims="lon, lat")),
    "axis_attributes": ("classic", grid_2d(lon_attrs='lon:axis = "X" ;', lat_attrs='lat:standard_name = "latitude" ;')),
    "record_latitude": ("classic", grid_2d(lat_len="UNLIMITED")),
    "two_candidates": ("classic", grid_2d(extra=" float ice(lat, lon) ;").replace(" z = 1, 2, 3, 4, 5, 6 ;",
                                                                                   " z = 1, 2, 3, 4, 5, 6 ;\n ice = 6, 5, 4, 3, 2, 1 ;")),
    "global_seam": ("classic", grid_2d(lon="0, 120, 240, 360", values="1, 2, 3, 1, 4, 5, 6, 4")),
    "global_pixel": ("cdf5", grid_2d("int", ":node_offset = 1 ;", lon="20.5, 140.5, 260.5", lat="-45, 45")),
    "wrong_attribute_types": ("classic", grid_2d("short", 'z:scale_factor = "2" ; z:_FillValue = 1. ; z:units = 3 ; '
                                                          ':node_offset = "1" ;')),
    "one_dimensional": ("classic", grid_1d()),
    "one_dimensional_pixel": ("classic", grid_1d(True, "short", attrs="z:scale_factor = 2. ;")),
}

grid_load = os.path.join(os.path.dirname(here), "fuzz_grid_load")
os.makedirs(here, exist_ok=True)
with tempfile.TemporaryDirectory() as tmp:
    for name, (kind, cdl) in seeds.items():
        source = os.path.join(tmp, name + ".cdl")
        with open(source, "w") as f:
            f.write(cdl)
        subprocess.run(["ncgen", "-b", "-k", kind, "-o", os.path.join(here, name), source], check=True)
        # The same files through the registry: a mode byte (0: in memory,
        # 1: left on disk, 64: "FILE?z") before the file.
        with open(os.path.join(here, name), "rb") as f:
            data = f.read()
        for mode in (0, 1, 64):
            with open(os.path.join(grid_load, "netcdf_%s_%d" % (name, mode)), "wb") as f:
                f.write(bytes([mode]) + data)
