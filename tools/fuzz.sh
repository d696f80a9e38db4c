#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one for SECONDS seconds (first
# argument, default 60) on its seed corpus in tests/fuzz/corpus/<target>/.
# New inputs go to a working corpus in the build folder, never into the
# repository.  Exits non-zero when any target found a crash, a leak, undefined
# behaviour, a broken check or a time-out; the input that did it is kept in
# <build>/artifacts/<target>/.
#
# Environment: BUILD_DIR (default build-fuzz), CXX (default clang++-14 or
# clang++), FUZZ_TARGETS (default: all four), FUZZ_ARGS (extra libFuzzer
# options).
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${BUILD_DIR:-$top/build-fuzz}
targets=${FUZZ_TARGETS:-"fuzz_grid_load fuzz_netcdf_header fuzz_line_parse fuzz_run"}
if [ -z "${CXX:-}" ]; then
  if command -v clang++-14 >/dev/null; then CXX=clang++-14; else CXX=clang++; fi
fi
CC=${CC:-${CXX/clang++/clang}}

CC=$CC CXX=$CXX cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCRUSTDENS_FUZZ=ON \
  -DCRUSTDENS_BUILD_GUI=OFF -DCRUSTDENS_BUILD_BENCH=OFF >/dev/null || exit 2
# shellcheck disable=SC2086
cmake --build "$build" -j"$(nproc)" --target $targets || exit 2

status=0
for target in $targets; do
  work=$build/corpus/$target
  artifacts=$build/artifacts/$target
  mkdir -p "$work" "$artifacts" "$build/tmp"
  echo "== $target: $seconds s"
  # shellcheck disable=SC2086
  # The targets write their scratch files below TMPDIR; libFuzzer ends the
  # process without running exit handlers, so they stay in the build folder.
  TMPDIR=$build/tmp "$build/tests/fuzz/$target" "$work" "$top/tests/fuzz/corpus/$target" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -artifact_prefix="$artifacts/" -print_final_stats=1 ${FUZZ_ARGS:-} \
    2>"$build/$target.log"
  rc=$?
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$build/$target.log"
  if [ $rc -ne 0 ]; then
    echo "$target FAILED (exit $rc); see $build/$target.log and $artifacts/" >&2
    grep -E 'ERROR|SUMMARY|broken promise|runtime error' "$build/$target.log" | head -5 >&2
    status=1
  fi
done
exit $status
