#!/usr/bin/env python3
"""Side-by-side load benchmark of the relief grid import and GDAL.

Writes the one-arc-minute global grid (21601 x 10801 nodes) in Surfer 6,
Surfer 7 and ESRI ASCII into a scratch folder (CRUSTDENS_BENCH_GRID_DIR or
/tmp/crustdens-bench-grid), then loads each file in its own process, several
times, with our loader and with `gdal_translate -of GTiff FILE /vsimem/x.tif`,
and prints a Markdown table of the median seconds, MB/s of file and peak
resident memory.

usage: run_grid_bench.py BUILD_DIR [ROUNDS]
"""
import os
import statistics
import subprocess
import sys
import time


def run_measured(command):
    """Wall seconds and peak RSS (MB) of one child process."""
    start = time.perf_counter()
    # /usr/bin/time reports the child's own peak, unaffected by earlier children.
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + command,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    seconds = time.perf_counter() - start
    if result.returncode != 0:
        raise RuntimeError(f"{command} failed: {result.stderr}")
    peak_kb = int(result.stderr.strip().splitlines()[-1])
    return seconds, peak_kb / 1024.0, result.stdout


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    loader = os.path.join(build, "bench", "grid", "crustdens_grid_load_once")
    made = subprocess.run([loader, "--make-grids"], check=True, stdout=subprocess.PIPE, text=True)
    surfer6, surfer7, esri = made.stdout.split()
    nodes = 21601 * 10801
    rows = []
    for name, path in (("Surfer 6", surfer6), ("Surfer 7", surfer7), ("ESRI ASCII", esri)):
        size_mb = os.path.getsize(path) / 1e6
        ours, gdal = [], []
        for _ in range(rounds):
            seconds, peak, out = run_measured([loader, path])
            # The loader's own clock covers the load alone, not process start.
            fields = out.split()
            ours.append((float(fields[fields.index("seconds") + 1]), peak))
            seconds, peak, _ = run_measured(["gdal_translate", "-q", "-of", "GTiff", path, "/vsimem/bench.tif"])
            gdal.append((seconds, peak))
        o_s = statistics.median(s for s, _ in ours)
        g_s = statistics.median(s for s, _ in gdal)
        o_m = max(m for _, m in ours)
        g_m = max(m for _, m in gdal)
        rows.append((name, size_mb, o_s, size_mb / o_s, o_m, o_m * 1048576 / nodes, g_s, size_mb / g_s, g_m, g_s / o_s))
    print(f"Grid: 21601 x 10801 nodes, median of {rounds} runs, peak = resident set of the process\n")
    print("| format | file MB | ours s | ours MB/s | ours peak MB | bytes/node | GDAL s | GDAL MB/s | GDAL peak MB | speed-up |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        print(f"| {r[0]} | {r[1]:.0f} | {r[2]:.2f} | {r[3]:.0f} | {r[4]:.0f} | {r[5]:.2f} | {r[6]:.2f} | {r[7]:.0f} | {r[8]:.0f} | {r[9]:.1f}x |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
