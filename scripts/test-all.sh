#!/usr/bin/env bash
# Runs every test: native (and clang-tidy over our sources), AddressSanitizer
# and UndefinedBehaviorSanitizer, ThreadSanitizer, the 32-bit and the 64-bit
# Windows builds under Wine, and the release archive; then each fuzz target for
# a bounded number of runs (FUZZ_RUNS, 200000 by default).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

status=0
for preset in native asan tsan win32 win64; do
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  # Start the Wine session once (a new prefix takes a while to set up), so
  # that no test's time limit pays for it.
  if [ "$preset" = win32 ]; then
    cmake/wine-run.sh build/win32/wineprefix cmd /c exit >/dev/null 2>&1 || true
  elif [ "$preset" = win64 ]; then
    cmake/wine-run.sh --win64 build/win64/wineprefix cmd /c exit >/dev/null 2>&1 || true
  fi
  ctest --preset "$preset" -j "$(nproc)" || status=1
  if [ "$preset" = native ]; then
    echo "=== clang-tidy"
    scripts/tidy.sh build/native || status=1
  fi
done

echo "=== release archive"
archive=$(scripts/release.sh | tail -n 1)
python3 tests/release_archive_test.py "$archive" "${archive%.zip}-debug" build/ship || status=1

echo "=== fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
scripts/fuzz.sh "${FUZZ_RUNS:-200000}" || status=1
exit $status
