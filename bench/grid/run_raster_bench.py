#!/usr/bin/env python3
"""Side-by-side load benchmark of the netCDF and GDAL grid readers and GDAL.

Writes the one-arc-minute global grid (21601 x 10801 nodes) as netCDF classic
float, netCDF-4 int16 (scale_factor 0.5, deflate, 512 x 512 chunks) and
GeoTIFF float32 (deflate, 512 x 512 tiles) into a scratch folder
(CRUSTDENS_BENCH_GRID_DIR or /tmp/crustdens-bench-grid), then, several rounds,
each in its own process and alternating:
  ours      the reader loads every node into the grid store's column layout
            (fresh memory: the kernel zeroes the pages on first touch),
  ours/pre  the same into columns touched before the clock starts (the read
            and conversion alone),
  ours/4K   the same column layout in one mapping instead of the store's
            blocks (the store no longer marks its blocks for transparent
            huge pages, so both have 4 KB pages on a system whose THP
            setting is "madvise"),
  GDAL      GDAL reads the whole band with RasterIO, a band of blocks at a
            time into single-precision floats.
Prints a Markdown table of the median and the best wall seconds (the best is
the run least disturbed by other work on a shared machine), the CPU seconds,
the peak resident memory and GDAL's median over ours.

usage: run_raster_bench.py BUILD_DIR [ROUNDS]
"""
import os
import statistics
import subprocess
import sys


def run(command):
    """The program's own seconds, the child's peak RSS (MB) and its CPU
    seconds (user + system, all threads; less disturbed than the wall clock
    by other work on a shared machine)."""
    result = subprocess.run(["/usr/bin/time", "-f", "%M %U %S"] + command,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{command} failed: {result.stderr}")
    fields = result.stdout.split()
    peak_kb, user, system = result.stderr.strip().splitlines()[-1].split()
    return float(fields[fields.index("seconds") + 1]), int(peak_kb) / 1024.0, float(user) + float(system)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    loader = os.path.join(build, "bench", "grid", "crustdens_raster_load_once")
    folder = os.environ.get("CRUSTDENS_BENCH_GRID_DIR", "/tmp/crustdens-bench-grid")
    made = subprocess.run([loader, "--make-grids", folder], check=True, stdout=subprocess.PIPE, text=True)
    files = made.stdout.split()
    names = ["netCDF classic float", "netCDF-4 int16 deflate", "GeoTIFF float32 deflate"]
    nodes = 21601 * 10801
    rows = []
    for name, path in zip(names, files):
        size_mb = os.path.getsize(path) / 1e6
        results = {"ours": [], "pre": [], "small": [], "gdal": []}
        for _ in range(rounds):
            results["ours"].append(run([loader, path]))
            results["pre"].append(run([loader, "--prefault", path]))
            results["small"].append(run([loader, "--small-pages", path]))
            results["gdal"].append(run([loader, "--gdal", path]))
        rows.append((name, size_mb, results))
    labels = {"ours": "ours", "pre": "ours, columns touched before", "small": "ours, 4 KB pages", "gdal": "GDAL"}
    print(f"Grid: 21601 x 10801 nodes, {rounds} runs each, alternating; wall seconds as median / best; "
          "CPU = user + system seconds of all threads (median); peak = resident set of the process\n")
    print("| file | MB | load | wall s | CPU s | peak MB | bytes/node | GDAL wall / this wall |")
    print("|---|---:|---|---:|---:|---:|---:|---:|")
    for name, size_mb, results in rows:
        gdal_wall = statistics.median(w for w, _, _ in results["gdal"])
        for key in ("ours", "pre", "small", "gdal"):
            v = results[key]
            wall = statistics.median(w for w, _, _ in v)
            best = min(w for w, _, _ in v)
            cpu = statistics.median(c for _, _, c in v)
            peak = max(m for _, m, _ in v)
            ratio = "" if key == "gdal" else f"{gdal_wall / wall:.1f}x"
            print(f"| {name} | {size_mb:.0f} | {labels[key]} | {wall:.2f} / {best:.2f} | {cpu:.2f} | {peak:.0f} "
                  f"| {peak * 1048576 / nodes:.2f} | {ratio} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
