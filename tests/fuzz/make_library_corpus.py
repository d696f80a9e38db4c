#!/usr/bin/env python3
"""Writes the seed corpora of fuzz_gdal_grid and fuzz_netcdf4: small grids
written by GDAL's own tools (gdal_create, gdal_translate, gdalbuildvrt;
Debian's gdal-bin) and by ncgen (netcdf-bin): GeoTIFF tiled and striped,
compressed and not, an EHdr .bil and a .flt with their .hdr, a VRT over a
GeoTIFF tile, and netCDF-4 grids chunked and deflated, with a time
dimension of length 1, int64 values and a grid mapping.  Each seed of
fuzz_gdal_grid is the target's input layout: a kind byte, the side-car's
length (two bytes, little-endian), the side-car, the main file.  Run from
anywhere; it writes into corpus/<target>/ next to itself."""
import hashlib
import os
import struct
import subprocess
import tempfile

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def save(target, data):
    folder = os.path.join(here, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), "wb") as f:
        f.write(data)


def gdal_seed(kind, main, side=b""):
    save("fuzz_gdal_grid", bytes([kind]) + struct.pack("<H", len(side)) + side + main)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "src.tif")
        # 6 x 4 one-degree cells of heights 100 m and a no-data value.
        run("gdal_create", "-q", "-of", "GTiff", "-outsize", "6", "4", "-bands", "1", "-ot", "Int16",
            "-a_srs", "EPSG:4326", "-a_ullr", "10", "24", "16", "20", "-a_nodata", "-32768", "-burn", "100", src)
        for name, options in [("tiled.tif", ["-co", "TILED=YES", "-co", "BLOCKXSIZE=16", "-co", "BLOCKYSIZE=16",
                                             "-co", "COMPRESS=DEFLATE"]),
                              ("striped.tif", []),
                              ("float.tif", ["-ot", "Float32", "-co", "COMPRESS=LZW"]),
                              ("point.tif", ["-mo", "AREA_OR_POINT=Point", "-a_scale", "0.5"])]:
            path = os.path.join(tmp, name)
            run("gdal_translate", "-q", *options, src, path)
            gdal_seed(0, read(path))
        bil = os.path.join(tmp, "g.bil")
        run("gdal_translate", "-q", "-of", "EHdr", src, bil)
        gdal_seed(1, read(bil), read(os.path.join(tmp, "g.hdr")))
        flt_header = (b"ncols 6\nnrows 4\nxllcorner 10\nyllcorner 20\ncellsize 1\nNODATA_value -9999\n"
                      b"byteorder LSBFIRST\n")
        gdal_seed(2, struct.pack("<24f", *[float(i * 10) for i in range(24)]), flt_header)
        tile = os.path.join(tmp, "tile.tif")
        run("gdal_translate", "-q", src, tile)
        vrt = os.path.join(tmp, "mosaic.vrt")
        run("gdalbuildvrt", "-q", vrt, tile)
        gdal_seed(3, read(vrt), read(tile))

        grid = """netcdf g {{
dimensions: {dims}
variables:
 double lon(lon) ; lon:units = "degrees_east" ;
 double lat(lat) ; lat:units = "degrees_north" ;
 {var}
{extra}
data:
 lon = 10.5, 11.5, 12.5, 13.5 ; lat = 20.5, 21.5, 22.5 ;
 z = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 ;
}}
"""
        cdls = [
            grid.format(dims="lon = 4 ; lat = 3 ;",
                        var='short z(lat, lon) ; z:scale_factor = 0.5 ; z:_FillValue = -32768s ; '
                            'z:_Storage = "chunked" ; z:_ChunkSizes = 2, 2 ; z:_DeflateLevel = 1 ;', extra=""),
            grid.format(dims="time = 1 ; lon = 4 ; lat = 3 ;",
                        var='float z(time, lat, lon) ; z:units = "m" ;', extra=""),
            grid.format(dims="lon = 4 ; lat = 3 ;", var="int64 z(lon, lat) ;", extra=""),
            grid.format(dims="lon = 4 ; lat = 3 ;", var='double z(lat, lon) ; z:grid_mapping = "crs" ;',
                        extra=' int crs ; crs:grid_mapping_name = "latitude_longitude" ; '
                              'crs:semi_major_axis = 6378137. ;'),
        ]
        for k, cdl in enumerate(cdls):
            source = os.path.join(tmp, f"g{k}.cdl")
            target = os.path.join(tmp, f"g{k}.nc")
            with open(source, "w") as f:
                f.write(cdl)
            run("ncgen", "-b", "-k", "nc4", "-o", target, source)
            save("fuzz_netcdf4", read(target))


if __name__ == "__main__":
    main()
