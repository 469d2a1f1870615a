#!/usr/bin/env bash
# Runs every test: native, AddressSanitizer and UndefinedBehaviorSanitizer,
# ThreadSanitizer, and the Windows build under Wine; then each fuzz target for
# a bounded number of runs (FUZZ_RUNS, 200000 by default).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

status=0
for preset in native asan tsan win32; do
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j "$(nproc)" || status=1
done

echo "=== fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
scripts/fuzz.sh "${FUZZ_RUNS:-200000}" || status=1
exit $status
