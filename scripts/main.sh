#!/usr/bin/env bash
# Builds both plug-ins (the native module and the 32-bit Windows DLL) and runs
# the main job: lists the registered methods and converts a sample through
# each, natively and through the DLL under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

cmake --preset native >/dev/null
cmake --build --preset native
cmake --preset win32 >/dev/null
cmake --build --preset win32

sample=$(mktemp)
trap 'rm -f "$sample"' EXIT
printf 'Grüße aus Köln: 100%% = café & crème.\r\n' >"$sample"

run() {
  local label=$1
  shift
  echo "== $label: registered methods"
  "$@" --list
  echo "== $label: sample through every method"
  for m in EncodeBase64 EncodeQuotedPrintable EncodeURLComponent; do
    printf '%-22s ' "$m"
    "$@" "$m" "$sample"
    echo
  done
  printf '%-22s ' "DecodeBase64"
  "$@" EncodeBase64 --line-wrap 0 "$sample" | "$@" DecodeBase64 --encoding UTF-8
}

run "native module" build/native/plugin-host build/native/TransferCodecs.so
run "DLL under Wine" cmake/wine-run.sh build/win32/wineprefix build/win32/plugin-host.exe \
  build/win32/TransferCodecs.dll
