#!/usr/bin/env bash
# Runs every test: native, AddressSanitizer and UndefinedBehaviorSanitizer,
# ThreadSanitizer, the 32-bit and the 64-bit Windows builds under Wine, and the
# release archive.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

status=0
for preset in native asan tsan win32 win64; do
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j "$(nproc)" || status=1
done

echo "=== release archive"
archive=$(scripts/release.sh | tail -n 1)
python3 tests/release_archive_test.py "$archive" "${archive%.zip}-debug" build/ship || status=1
exit $status
