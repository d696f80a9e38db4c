#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: small valid grid files of the
five formats, valid boundary and density lines, and valid input sets of a
whole run.  Run from anywhere; it writes into corpus/ next to itself."""
import os
import struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def surfer7(nx=3, ny=2, values=None, blank=1.70141e38):
    values = values if values is not None else [float(i) for i in range(nx * ny)]
    b = struct.pack("<Iii", 0x42525344, 4, 2)
    b += struct.pack("<Iiii", 0x44495247, 72, ny, nx)
    b += struct.pack("<8d", 10.0, 20.0, 0.5, 0.25, min(values), max(values), 0.0, blank)
    b += struct.pack("<Ii", 0x41544144, 8 * len(values))
    b += struct.pack("<%dd" % len(values), *values)
    return b


def surfer6(nx=2, ny=2, values=None):
    values = values if values is not None else [float(i) for i in range(nx * ny)]
    b = b"DSBB" + struct.pack("<hh", nx, ny) + struct.pack("<6d", 0.0, 1.0, 0.0, 1.0, 0.0, 3.0)
    return b + struct.pack("<%df" % len(values), *values)


def geosoft(ne=3, nv=2, kx=1, elements=None):
    elements = elements if elements is not None else [1, 2, -32767, 4, 5, 6][: ne * nv]
    b = struct.pack("<5i", 2, 1, ne, nv, kx)
    b += struct.pack("<7d", 0.5, 0.25, 10.0, 20.0, 0.0, 100.0, 10.0)
    b += bytes(512 - len(b))
    return b + struct.pack("<%dh" % len(elements), *elements)


dsaa = b"DSAA\n3 2\n0 2\n0 1\n-1 5\n1 2 3\n4 5 1.70141e38\n"
dsaa_crlf = dsaa.replace(b"\n", b"\r\n")
esri = b"ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 0.5\nnodata_value -9999\n1 2 3\n4 -9999 6\n"
esri_upper = b"NCOLS 3\r\nNROWS 2\r\nXLLCORNER 0\r\nYLLCORNER 0\r\nCELLSIZE 0.5\r\nNODATA_VALUE -9999\r\n1 2 3\r\n4 5 6\r\n"
esri_comma = esri.replace(b"cellsize 0.5", b"cellsize 0,5")

grids = {
    "surfer7": surfer7(),
    "surfer7_blank": surfer7(values=[1.0, 1.70141e38, 3.0, 4.0, 5.0, 6.0]),
    "surfer6": surfer6(),
    "geosoft_rows": geosoft(),
    "geosoft_columns": geosoft(kx=-1),
    "dsaa": dsaa,
    "dsaa_crlf": dsaa_crlf,
    "esri": esri,
    "esri_upper_crlf": esri_upper,
}


def write(target, name, data):
    d = os.path.join(here, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


# fuzz_grid_load: mode byte, then the file.
for name, data in grids.items():
    write("fuzz_grid_load", name, b"\x00" + data)
    write("fuzz_grid_load", name + "_header_only", b"\x09" + data)
write("fuzz_grid_load", "esri_comma", b"\x02" + esri_comma)
write("fuzz_grid_load", "surfer7_twice", b"\x04" + surfer7())
# A calculation's load (mode bit 16) of grids with full blocks of 16 rows.
write("fuzz_grid_load", "surfer6_calculation",
      b"\x10" + surfer6(nx=9, ny=40, values=[float(i % 23) - 7.5 for i in range(9 * 40)]))
write("fuzz_grid_load", "surfer7_calculation",
      b"\x10" + surfer7(nx=6, ny=35, values=[1.70141e38 if i % 13 == 0 else i * 0.3 for i in range(6 * 35)]))

# fuzz_line_parse: single lines.
lines = {
    "boundary": b"0.5 0.5 800 800 800 600 400 200 -10000 -20000 -30000 -40000",
    "density": b"0.5 0.5 1.02 0.92 2.0 2.2 2.4 2.7 2.8 2.9 3.3",
    "mixed_separators": b"  12.5;\t-3.0 ,7 1.2E3 -4e-2 +5 6 7 8 9 10 11 12 13",
    "comma_decimals": b"12,5;-3,0;1,02;0,92;2;2,2;2,4;2,7;2,8;2,9;3,3;1e3",
    "title": b"LON[deg],  LAT[deg], Top_Water, Bot_Water,  Ice, Up_sed",
    "crlf": b"1.5 0.5 0 -4000 -4000 -4200 -4500 -5000 -12000 -18000 -25000 -35000\r\n",
}
for name, data in lines.items():
    write("fuzz_line_parse", name, data)

# fuzz_run: two option bytes, boundary file, NUL, density file, NUL, grid.
bnd = (b"0.5 0.5 600 600 600 -100 -400 -600 -10000 -20000 -30000 -40000\n"
       b"1.5 0.5 100 100 100 50 -400 -600 -10000 -20000 -30000 -40000\n"
       b"2.5 0.5 0 -3000 -3000 -3100 -3200 -3300 -8000 -12000 -15000 -25000\n")
rho = (b"0.5 0.5 1.02 0.92 2.0 2.2 2.4 2.7 2.8 2.9 3.3\n"
       b"1.5 0.5 1.02 0.92 2.1 2.3 2.5 2.75 2.8 2.9 3.3\n"
       b"2.5 0.5 1.02 0.92 1.9 2.1 2.3 2.6 2.8 2.9 3.3\n")
relief = b"DSAA\n9 5\n0 4\n0 2\n-3000 600\n"
for r in range(5):
    relief += b" ".join(b"600" if (c < 2 and r < 2) else b"-3000" for c in range(9)) + b"\n"
all_boxes = 0xFC  # upsed .. lowcrust; undermoho in option byte 0 bit 5
write("fuzz_run", "topo_bottom_water", bytes([0x20, all_boxes]) + bnd + b"\0" + rho + b"\0")
write("fuzz_run", "crust_bottom_water", bytes([0x21, 0xFF]) + bnd + b"\0" + rho + b"\0")
write("fuzz_run", "topo_relief", bytes([0x22, all_boxes]) + bnd + b"\0" + rho + b"\0" + relief)
write("fuzz_run", "crust_relief_plain", bytes([0x33, 0xFF]) + bnd + b"\0" + rho + b"\0" + relief)
comma = lambda t: t.replace(b".", b",").replace(b" ", b";")
write("fuzz_run", "topo_comma", bytes([0x24, all_boxes]) + comma(bnd) + b"\0" + comma(rho) + b"\0")
s7 = surfer7(nx=9, ny=5, values=[600.0 if (i % 9 < 2 and i // 9 < 2) else -3000.0 for i in range(45)])
s7 = s7.replace(struct.pack("<8d", 10.0, 20.0, 0.5, 0.25, -3000.0, 600.0, 0.0, 1.70141e38),
                struct.pack("<8d", 0.0, 0.0, 0.5, 0.5, -3000.0, 600.0, 0.0, 1.70141e38))
write("fuzz_run", "topo_surfer7_header_only", bytes([0x2A, all_boxes]) + bnd + b"\0" + rho + b"\0" + s7)
write("fuzz_run", "crust_geosoft", bytes([0x23, 0xFF]) + bnd + b"\0" + rho + b"\0" + geosoft(ne=9, nv=5, elements=[60] * 45))
