#!/usr/bin/env bash
# The Debian packages crustdens needs, in one list, and their installation.
#
#   bash tools/install-deps.sh [GROUP...]
#
# Groups (default: build run):
#   build    compile the programs, the window and the readers
#   run      what the programs load at run time beyond their libraries
#   test     the tests: GoogleTest, the virtual display, grid tools and data
#   bench    the benchmarks
#   package  man pages and the Debian package (cpack -G DEB)
#   fuzz     the fuzzers of the CI (clang with libFuzzer and the sanitizers)
#   all      every group (the CI)
#
# Only packages that are not installed yet are installed: apt-get update
# once, then apt-get install -y --no-install-recommends.  As root directly,
# otherwise through sudo; without sudo it prints the command to run as root
# and fails.  CRUSTDENS_SKIP_DEPS=1 skips this step (packages installed by
# other means).
set -euo pipefail

declare -A packages=(
  # The Python module: pybind11 and Debian's Python with numpy and xarray.
  [build]="cmake g++ make pkg-config libcli11-dev qt6-base-dev libnetcdf-dev libhdf5-dev libgdal-dev pybind11-dev python3-dev python3-numpy python3-xarray"
  # Qt's offscreen platform plugin (pictures drawn without a display) is in
  # libqt6gui6; the text in them needs a font.
  [run]="libqt6gui6 fonts-liberation2"
  # python3-netcdf4: xarray's netCDF writer, for the Python tests' model files.
  [test]="libgtest-dev libgmock-dev xvfb libxcb1-dev netcdf-bin gdal-bin ferret-datasets python3-pytest python3-netcdf4"
  [bench]="libbenchmark-dev"
  [package]="dpkg-dev help2man file"
  [fuzz]="clang libclang-rt-14-dev"
)
all_groups=(build run test bench package fuzz)

usage() {
  echo "usage: bash tools/install-deps.sh [GROUP...], GROUP one of: ${all_groups[*]} all" >&2
  exit 2
}

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(build run)
wanted=()
for g in "${groups[@]}"; do
  case $g in
    all) for a in "${all_groups[@]}"; do wanted+=(${packages[$a]}); done ;;
    -h|--help) usage ;;
    *) [ -n "${packages[$g]+set}" ] || usage
       wanted+=(${packages[$g]}) ;;
  esac
done

if [ "${CRUSTDENS_SKIP_DEPS:-0}" = 1 ]; then
  exit 0
fi

if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
  echo "install-deps: no dpkg-query or apt-get here, so this is not a Debian system." >&2
  echo "Install the equivalents of these Debian packages yourself:" >&2
  echo "  ${wanted[*]}" >&2
  echo "then run again with CRUSTDENS_SKIP_DEPS=1." >&2
  exit 1
fi

missing=()
for p in "${wanted[@]}"; do
  # "install ok installed" only: a removed package may keep its status entry.
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  if [ "$status" != "install ok installed" ]; then
    case " ${missing[*]} " in *" $p "*) ;; *) missing+=("$p") ;; esac
  fi
done
[ ${#missing[@]} -gt 0 ] || exit 0

if [ "$(id -u)" = 0 ]; then
  as_root=(env DEBIAN_FRONTEND=noninteractive)
elif command -v sudo >/dev/null; then
  as_root=(sudo env DEBIAN_FRONTEND=noninteractive)
else
  echo "install-deps: these Debian packages are missing: ${missing[*]}" >&2
  echo "Install them as root with:" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
start=$SECONDS
# apt's own messages tell what went wrong (no such package, no network); its
# status stops the caller before anything is built.
"${as_root[@]}" apt-get -q -o DPkg::Lock::Timeout=300 update
"${as_root[@]}" apt-get -q -o DPkg::Lock::Timeout=300 install -y --no-install-recommends "${missing[@]}"
echo "install-deps: installed in $((SECONDS - start)) s"
