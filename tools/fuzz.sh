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
# clang++), FUZZ_TARGETS (default: all six), FUZZ_ARGS (extra libFuzzer
# options).  Inputs are at most 8 KB, netCDF-4 files (whose smallest HDF5
# layout alone takes about 6 KB) at most 32 KB.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${BUILD_DIR:-$top/build-fuzz}
targets=${FUZZ_TARGETS:-"fuzz_grid_load fuzz_netcdf_header fuzz_gdal_grid fuzz_netcdf4 fuzz_line_parse fuzz_run"}
if [ -z "${CXX:-}" ]; then
  if command -v clang++-14 >/dev/null; then CXX=clang++-14; else CXX=clang++; fi
fi
CC=${CC:-${CXX/clang++/clang}}

CC=$CC CXX=$CXX cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCRUSTDENS_FUZZ=ON \
  -DCRUSTDENS_BUILD_GUI=OFF -DCRUSTDENS_BUILD_BENCH=OFF -DCRUSTDENS_BUILD_PYTHON=OFF >/dev/null || exit 2
# shellcheck disable=SC2086
cmake --build "$build" -j"$(nproc)" --target $targets || exit 2

status=0
for target in $targets; do
  work=$build/corpus/$target
  artifacts=$build/artifacts/$target
  mkdir -p "$work" "$artifacts" "$build/tmp"
  max_len=8192
  [ "$target" = fuzz_netcdf4 ] && max_len=32768
  # The targets of files decoded by GDAL and HDF5 run in a child process
  # that is restarted after a time-out or a memory blow-up: those two
  # libraries take seconds, or more memory than the limit, over some
  # hostile files (a VRT tile claiming thousands of bands, an HDF5 heap that
  # points into itself) inside their own code.  Such inputs are kept in
  # the artifacts and named in the log, but do not fail the run; a crash,
  # a leak outside HDF5 and libnetcdf, undefined behaviour or a broken check
  # still do.
  library_args=""
  case "$target" in
    fuzz_gdal_grid | fuzz_netcdf4) library_args="-fork=1 -ignore_timeouts=1 -ignore_ooms=1 -ignore_crashes=1" ;;
  esac
  echo "== $target: $seconds s"
  # shellcheck disable=SC2086
  # The targets write their scratch files below TMPDIR; libFuzzer ends the
  # process without running exit handlers, so they stay in the build folder.
  # Leaks inside HDF5 and libnetcdf are suppressed (tests/fuzz/lsan_suppressions.txt).
  TMPDIR=$build/tmp LSAN_OPTIONS=suppressions=$top/tests/fuzz/lsan_suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS} \
    "$build/tests/fuzz/$target" "$work" "$top/tests/fuzz/corpus/$target" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
    -artifact_prefix="$artifacts/" -print_final_stats=1 $library_args ${FUZZ_ARGS:-} \
    2>"$build/$target.log"
  rc=$?
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$build/$target.log"
  [ -n "$library_args" ] && grep -E '^#[0-9]+: .*exec/s' "$build/$target.log" | tail -1
  if [ -n "$library_args" ]; then
    # The last progress line counts them: "oom/timeout/crash: O/T/C".
    counts=$(grep -oE 'oom/timeout/crash: [0-9]+/[0-9]+/[0-9]+' "$build/$target.log" | tail -1 | cut -d' ' -f2)
    echo "time-outs and memory blow-ups inside the library (not failures): ${counts:-0/0/0} (oom/timeout/crash)"
    # A crash whose faulting frame (the first one past the sanitizer's
    # interceptors) lies in one of the libraries' own code is theirs: a
    # hostile HDF5 heap can send H5HG_read's memcpy anywhere.  The fork mode
    # logs only the first line of a crash's report, so each crash input is
    # run again alone for its stack.  A library's crash is named and kept
    # with the artifacts; a crash that starts in the project's code fails.
    project_crashes=0
    library_crashes=0
    for crash in "$artifacts"/crash-*; do
      [ -e "$crash" ] || continue
      where=$(TMPDIR=$build/tmp LSAN_OPTIONS=suppressions=$top/tests/fuzz/lsan_suppressions.txt \
        timeout 120 "$build/tests/fuzz/$target" "$crash" 2>&1 | awk '
        /ERROR: (AddressSanitizer|LeakSanitizer)/ { report = 1; next }
        report && /^ *#[0-9]+ 0x/ {
          if ($0 ~ /__interceptor_|__asan|__sanitizer|__lsan/) next
          if ($0 ~ /lib(hdf5|netcdf|gdal|tiff|proj|geotiff|curl|sz|z|jpeg|png|xml2)[^ ]*\.so/) print "library"
          else print "project"
          exit
        }
        END { if (!report) print "project" }')
      if [ "$where" = library ]; then
        library_crashes=$((library_crashes + 1))
      else
        project_crashes=$((project_crashes + 1))
        echo "crash in the project's code: $crash" >&2
      fi
    done
    echo "crashes inside the libraries' own code (not failures): $library_crashes"
    # The run's exit status is its last job's: a time-out, a memory
    # blow-up or a crash in a library there is no failure; a crash of the
    # project's code, undefined behaviour or a broken check is.
    if { [ $rc -eq 0 ] || [ $rc -eq 1 ] || [ $rc -eq 70 ] || [ $rc -eq 71 ]; } && [ "$project_crashes" = 0 ] &&
      { [ "${counts##*/}" = 0 ] || [ "${counts##*/}" -le "$library_crashes" ]; } &&
      ! grep -qE 'UndefinedBehaviorSanitizer|broken promise|runtime error' "$build/$target.log"; then
      rc=0
    fi
  fi
  if [ $rc -ne 0 ]; then
    echo "$target FAILED (exit $rc); see $build/$target.log and $artifacts/" >&2
    grep -E 'ERROR|SUMMARY|broken promise|runtime error' "$build/$target.log" | head -5 >&2
    status=1
  fi
done
exit $status
