#!/usr/bin/env bash
# Builds the plug-ins and plugin-host, nothing else, for each preset named
# (native, win32, win64): no test suite, no benchmarks, no third-party test
# library. Each goes into build/ship/<preset>, with debug information, which
# the release archive keeps beside it in files of their own.
# Usage: scripts/build-plugins.sh PRESET...
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in "$@"; do
  cmake --preset "$preset" -B "build/ship/$preset" -DTC_BUILD_TESTS=OFF -DTC_BUILD_BENCH=OFF \
    -DTC_DEBUG_INFO=ON >/dev/null
  cmake --build "build/ship/$preset"
done
