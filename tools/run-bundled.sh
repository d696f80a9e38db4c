#!/usr/bin/env bash
# Installs the Debian packages it needs (tools/install-deps.sh), builds
# crustdens, prepares the bundled CRUST1.0 model as boundary and density
# files, and runs the global calculations over the model's own bottom of
# water (topo density and crust density), printing the results.  With a
# relief grid given as first argument it also runs both density types over
# that grid.  BUILD_DIR chooses the build folder (default build).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
grid=${1:-}

bash "$top/tools/install-deps.sh" build run

# A new build folder leaves out the tests, benchmarks and man pages, which
# need more packages (tools/test.sh builds them); an existing one keeps its settings
# and is configured again, so a folder left by a failed step is not trusted.
if [ -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" >/dev/null
else
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DCRUSTDENS_BUILD_TESTS=OFF -DCRUSTDENS_BUILD_BENCH=OFF -DCRUSTDENS_BUILD_MAN=OFF >/dev/null
fi
cmake --build "$build" -j2 --target crustdens crustdens-prepare >/dev/null

work=$build/bundled
mkdir -p "$work"
"$build/tools/crustdens-prepare" --bnds "$top/data/crust1.bnds" --rho "$top/data/crust1.rho" \
  --boundaries-out "$work/crust1_bnd.dat" --densities-out "$work/crust1_rho.dat"

run() {
  echo
  echo "== $* =="
  "$build/src/cli/crustdens" --boundaries "$work/crust1_bnd.dat" --densities "$work/crust1_rho.dat" "$@"
}
run --density topo --upper-boundary bottom-water --output "$work/topo_bottom_water_out.dat"
run --density crust --upper-boundary bottom-water --output "$work/crust_bottom_water_out.dat" \
    --volume-output "$work/crust_bottom_water_volume_area.dat"
if [ -n "$grid" ]; then
  run --density topo --upper-boundary grid --grid "$grid" --output "$work/topo_grid_out.dat"
  run --density crust --upper-boundary grid --grid "$grid" --output "$work/crust_grid_out.dat" \
      --volume-output "$work/crust_grid_volume_area.dat"
fi
echo
echo "Output files are in $work"
