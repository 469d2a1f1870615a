#!/usr/bin/env bash
# Runs every test: native (and clang-tidy over our sources), AddressSanitizer
# and UndefinedBehaviorSanitizer, ThreadSanitizer, and the Windows build under
# Wine; then each fuzz target for a bounded number of runs (FUZZ_RUNS, 200000
# by default).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

status=0
for preset in native asan tsan win32; do
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  if [ "$preset" = win32 ]; then
    # Start the Wine session once (a new prefix takes a while to set up), so
    # that no test's time limit pays for it.
    cmake/wine-run.sh build/win32/wineprefix cmd /c exit >/dev/null 2>&1 || true
  fi
  ctest --preset "$preset" -j "$(nproc)" || status=1
  if [ "$preset" = native ]; then
    echo "=== clang-tidy"
    scripts/tidy.sh build/native || status=1
  fi
done

echo "=== fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
scripts/fuzz.sh "${FUZZ_RUNS:-200000}" || status=1
exit $status
