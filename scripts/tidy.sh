#!/usr/bin/env bash
# clang-tidy over our own sources, with the repository's .clang-tidy, using the
# compile commands of the native build (configure it first). Prints the
# findings and exits non-zero when there are any.
# Usage: scripts/tidy.sh [BUILD_DIR]   (default build/native)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "tidy: no $build/compile_commands.json (run cmake --preset native first)" >&2
  exit 1
fi
# Every source of ours that the native build compiles; not third-party code.
# The biggest first, so that the slowest are not left to run alone at the end.
mapfile -t files < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$build/compile_commands.json" |
  grep -E "^$PWD/(codecs|frame|simulator|tools|tests|bench|fuzz)/" | sort -u | xargs ls -S)
[ ${#files[@]} -gt 0 ] || { echo "tidy: no sources found in $build" >&2; exit 1; }
# GCC's -Wno-restrict means nothing to clang.
printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "${TIDY_JOBS:-4}" clang-tidy -p "$build" --quiet \
    --extra-arg=-Wno-unknown-warning-option \
    >"$build/tidy.log" 2>&1 || status=$?
# Each finding once (a header's findings repeat for every file that includes it).
findings=$(grep -E '^[^ ].*:[0-9]+:[0-9]+: (warning|error): ' "$build/tidy.log" | sort -u || true)
if [ -n "$findings" ] || [ "${status:-0}" -ne 0 ]; then
  if [ -n "$findings" ]; then echo "$findings"; else cat "$build/tidy.log"; fi
  echo "tidy: $(printf '%s' "$findings" | grep -c . || true) findings (full log: $build/tidy.log)" >&2
  exit 1
fi
echo "tidy: clean (${#files[@]} files)"
