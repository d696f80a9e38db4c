#!/usr/bin/env python3
"""A run from Python against the same run on the command line, side by side.

    PYTHONPATH=BUILD/python python3 bench/python/bench_python_run.py BUILD/src/cli/crustdens [GRID] [N]

GRID is the relief grid (default: the 1' Surfer 6 grid of bench_run_global,
/tmp/crustdens-bench-run/relief_1min.s6.grd); N runs of each (default 5),
alternating, over the built-in CRUST1.0 model, topo and crust density, all
threads.  Prints the median wall time of each and the ratio.  The command
line writes its text files (to a temporary folder), the module keeps its
arrays: the comparison is of the whole call as a user makes it.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

import crustdens


def main():
    cli = sys.argv[1]
    grid = sys.argv[2] if len(sys.argv) > 2 else "/tmp/crustdens-bench-run/relief_1min.s6.grd"
    n = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    with tempfile.TemporaryDirectory() as folder:
        for density in ("topo", "crust"):
            args = [cli, "--density", density, "--upper-boundary", "grid", "--grid", grid,
                    "--output", os.path.join(folder, "out.dat")]
            if density == "crust":
                args += ["--volume-output", os.path.join(folder, "vol.dat")]
            line, module = [], []
            for _ in range(n):
                start = time.perf_counter()
                subprocess.run(args, check=True, capture_output=True)
                line.append(time.perf_counter() - start)
                start = time.perf_counter()
                crustdens.run(density, relief=grid)
                module.append(time.perf_counter() - start)
            a, b = statistics.median(line), statistics.median(module)
            print(f"{density}: command line {a:.3f} s, Python {b:.3f} s, Python/command line {b / a:.3f}")


if __name__ == "__main__":
    main()
