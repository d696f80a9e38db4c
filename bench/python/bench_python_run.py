#!/usr/bin/env python3
"""A run from Python against the same run on the command line, side by side.

    PYTHONPATH=BUILD/python python3 bench/python/bench_python_run.py BUILD/src/cli/crustdens [GRID] [N]

GRID is the relief grid (default: the 1' Surfer 6 grid of bench_run_global,
/tmp/crustdens-bench-run/relief_1min.s6.grd); N runs of each (default 5),
alternating, over the built-in CRUST1.0 model, topo and crust density, all
threads.  Prints the median wall time of each and the ratio.  The command
line writes its text files (to a temporary folder), the module keeps its
arrays: the comparison is of the whole call as a user makes it.

Besides the relief as a file, the relief as arrays: open_relief's
DataArray, read once beforehand (its load is timed on its own), whose
columns the run reads in place, and the same nodes in C order (rows after
one another, as most arrays are), which the run converts once into its
column store.  Each array run's numbers are checked against the file run's.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import crustdens


def timed(call):
    start = time.perf_counter()
    result = call()
    return time.perf_counter() - start, result


def main():
    cli = sys.argv[1]
    grid = sys.argv[2] if len(sys.argv) > 2 else "/tmp/crustdens-bench-run/relief_1min.s6.grd"
    n = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    opened, relief = timed(lambda: crustdens.open_relief(grid))
    c_order = relief.copy(data=np.ascontiguousarray(relief.values))
    print(f"open_relief {opened:.3f} s ({relief.shape[1]} x {relief.shape[0]} nodes, "
          f"{relief.values.nbytes / 2**20:.0f} MiB)")
    forms = {"file": grid, "DataArray": relief, "C-order DataArray": c_order}
    with tempfile.TemporaryDirectory() as folder:
        for density in ("topo", "crust"):
            args = [cli, "--density", density, "--upper-boundary", "grid", "--grid", grid,
                    "--output", os.path.join(folder, "out.dat")]
            if density == "crust":
                args += ["--volume-output", os.path.join(folder, "vol.dat")]
            line = []
            module = {name: [] for name in forms}
            for _ in range(n):
                line.append(timed(lambda: subprocess.run(args, check=True, capture_output=True))[0])
                results = {}
                for name, form in forms.items():
                    seconds, results[name] = timed(lambda: crustdens.run(density, relief=form))
                    module[name].append(seconds)
                for name, ds in results.items():
                    for var in ds.data_vars:
                        assert np.array_equal(ds[var].values, results["file"][var].values, equal_nan=True), (name, var)
            a = statistics.median(line)
            print(f"{density}: command line {a:.3f} s")
            for name, times in module.items():
                b = statistics.median(times)
                nodes = f" (nodes {results[name].attrs['relief_nodes']})" if name != "file" else ""
                print(f"{density}: Python, relief as {name}{nodes} {b:.3f} s, Python/command line {b / a:.3f}")


if __name__ == "__main__":
    main()
