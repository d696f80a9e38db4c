#!/usr/bin/env bash
# Installs the Debian packages it needs (tools/install-deps.sh), then
# configures, builds and runs every test.  BUILD_DIR chooses the build
# folder (default build-test); SANITIZE=1 builds with AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build-test}

bash "$top/tools/install-deps.sh" build run test bench package

flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${SANITIZE:-0}" = 1 ]; then
  flags+=(-DCRUSTDENS_SANITIZE=ON -DCRUSTDENS_BUILD_BENCH=OFF)
fi
cmake -S "$top" -B "$build" "${flags[@]}"
cmake --build "$build" -j"$(nproc)"
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)"
