#!/usr/bin/env python3
"""Converts one two-dimensional variable of a netCDF file into a Surfer 6
binary grid (a format crustdens reads), through the text that `ncdump`
prints, for trying real relief grids before crustdens reads netCDF itself.

The node positions are the file's own coordinate variables: each axis must
be an even lattice (every value within --tolerance spacings of
first + i * spacing), or the lattice is given with --x-lattice/--y-lattice
when the file's values drift from the lattice the data are defined on; the
largest difference between the file's values and the lattice used is
printed.  Rows are written south to north whatever the file's order.  With
--wrap a global x axis (n nodes whose spacing times n is 360 degrees) is
turned to start at -180 and gets the seam column at +180 repeated, so that
it covers every cell from -180 to 180.  Fill values become the Surfer blank
1.70141e38.

    tools/ncdump_to_grid.py --wrap --x-lattice 0 0.08333333333333333 \\
        /usr/share/ferret-vis/data/etopo5.cdf /tmp/etopo5.grd

Needs the `ncdump` program (Debian package netcdf-bin).
"""
import argparse
import array
import math
import os
import re
import struct
import subprocess
import sys

SURFER_BLANK = 1.70141e38


def ncdump(arguments):
    """Standard output of ncdump with `arguments` (no shell is involved)."""
    done = subprocess.run(["ncdump"] + arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if done.returncode != 0:
        sys.exit("ncdump failed: " + done.stderr.decode(errors="replace").strip())
    return done.stdout.decode()


def variable_dimensions(header, name):
    """The dimension names of variable `name` in the header of ncdump -h."""
    match = re.search(r"^\s*\w+\s+" + re.escape(name) + r"\s*\(([^)]*)\)\s*;", header, re.MULTILINE)
    if not match:
        sys.exit("no variable " + name + " in the file")
    return [d.strip() for d in match.group(1).split(",")]


def data_values(text, names):
    """The values of the variables `names` from the data section of ncdump
    output: a list of floats each, None for a fill value ("_")."""
    data = text[text.index("\ndata:") + 6:]
    values = {}
    for match in re.finditer(r"(\w+)\s*=\s*([^;]*);", data):
        if match.group(1) not in names:
            continue
        out = []
        for token in match.group(2).replace("\n", " ").split(","):
            token = token.strip()
            if token:
                out.append(None if token == "_" else float(token))
        values[match.group(1)] = out
    for name in names:
        if name not in values:
            sys.exit("no values of " + name + " in the ncdump output")
    return values


def lattice(name, coordinates, given, tolerance):
    """(first, spacing) of an axis: the given lattice, or the file's own when
    its values are even.  Prints how far the file's values lie from the
    lattice used."""
    n = len(coordinates)
    if n < 2:
        sys.exit("axis " + name + " has fewer than two nodes")
    first, spacing = given if given else (coordinates[0], (coordinates[-1] - coordinates[0]) / (n - 1))
    if spacing == 0:
        sys.exit("axis " + name + " has no extent")
    worst = max(abs(v - (first + i * spacing)) for i, v in enumerate(coordinates)) / abs(spacing)
    print("%s: %d nodes from %.12g, spacing %.15g; file values differ from it by up to %.3g spacings"
          % (name, n, first, spacing, worst))
    if worst > tolerance and not given:
        sys.exit("axis " + name + " is not an even lattice within " + str(tolerance) +
                 " spacings; give its lattice with --" + name + "-lattice FIRST SPACING")
    return first, spacing


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("input", help="netCDF file")
    parser.add_argument("output", help="Surfer 6 grid to write")
    parser.add_argument("--variable", default="ROSE", help="the two-dimensional variable (default ROSE)")
    parser.add_argument("--x-lattice", nargs=2, type=float, metavar=("FIRST", "SPACING"),
                        help="x positions first + i * spacing instead of the file's x values")
    parser.add_argument("--y-lattice", nargs=2, type=float, metavar=("FIRST", "SPACING"),
                        help="y positions first + i * spacing instead of the file's y values")
    parser.add_argument("--wrap", action="store_true",
                        help="turn a global x axis to -180 .. 180, with the seam column repeated")
    parser.add_argument("--tolerance", type=float, default=1e-6,
                        help="largest difference from an even lattice, in spacings (default 1e-6)")
    args = parser.parse_args()

    # An absolute path cannot be taken for an option of ncdump.
    source = os.path.abspath(args.input)
    dimensions = variable_dimensions(ncdump(["-h", source]), args.variable)
    if len(dimensions) != 2:
        sys.exit(args.variable + " is not two-dimensional")
    y_name, x_name = dimensions
    values = data_values(ncdump(["-p", "9,17", "-v", ",".join([x_name, y_name, args.variable]), source]),
                         {x_name, y_name, args.variable})
    xs, ys, z = values[x_name], values[y_name], values[args.variable]
    nx, ny = len(xs), len(ys)
    if len(z) != nx * ny:
        sys.exit("%s holds %d values, not %d x %d" % (args.variable, len(z), nx, ny))
    x0, dx = lattice("x", xs, args.x_lattice, args.tolerance)
    y0, dy = lattice("y", ys, args.y_lattice, args.tolerance)

    columns = list(range(nx))
    if args.wrap:
        span = nx * dx
        if abs(span - 360) > args.tolerance * abs(dx):
            sys.exit("x spans %.9g degrees with its %d nodes, not 360: not a global axis "
                     "(or its values drift; give --x-lattice)" % (span, nx))
        shift = (-180 - x0) / dx
        start = round(shift) % nx
        if abs(shift - round(shift)) > args.tolerance:
            sys.exit("no x node lies on 180 degrees")
        columns = [(start + i) % nx for i in range(nx)] + [start]
        x0 = -180.0
        nx += 1
    rows = list(range(ny))
    if dy < 0:  # north to south in the file
        rows.reverse()
        y0, dy = y0 + (ny - 1) * dy, -dy
    if nx > 32767 or ny > 32767:
        sys.exit("a Surfer 6 grid holds at most 32767 columns and rows")

    row_length = len(xs)
    nodes = array.array("f")
    finite = [v for v in z if v is not None and not math.isnan(v)]
    for r in rows:
        base = r * row_length
        for c in columns:
            v = z[base + c]
            nodes.append(SURFER_BLANK if v is None or math.isnan(v) else v)
    if sys.byteorder != "little":
        nodes.byteswap()
    header = b"DSBB" + struct.pack("<hh", nx, ny)
    header += struct.pack("<6d", x0, x0 + (nx - 1) * dx, y0, y0 + (ny - 1) * dy, min(finite), max(finite))
    with open(args.output, "wb") as out:
        out.write(header)
        nodes.tofile(out)
    print("wrote %s: %d x %d nodes, x %.12g .. %.12g, y %.12g .. %.12g"
          % (args.output, nx, ny, x0, x0 + (nx - 1) * dx, y0, y0 + (ny - 1) * dy))


if __name__ == "__main__":
    main()
