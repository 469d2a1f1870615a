#!/usr/bin/env bash
# Runs every test: native, AddressSanitizer and UndefinedBehaviorSanitizer,
# ThreadSanitizer, and the Windows build under Wine.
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
exit $status
