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

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sample=$work/sample.txt
printf 'Grüße aus Köln: 100%% = café & crème.\r\n' >"$sample"

# run LABEL COMMAND...: COMMAND runs plugin-host with the plug-in as its first argument.
run() {
  local label=$1
  shift
  echo "== $label: registered methods"
  "$@" --list
  echo "== $label: the sample through each encoder and back through its decoder"
  for codec in Base64 QuotedPrintable URLComponent; do
    "$@" "Encode$codec" "$sample" >"$work/encoded"
    "$@" "Decode$codec" --encoding UTF-8 "$work/encoded" >"$work/decoded"
    printf '%-22s %s\n' "Encode$codec" "$(tr -d '\r' <"$work/encoded" | tr '\n' ' ')"
    if cmp -s "$sample" "$work/decoded"; then
      printf '%-22s gives back the sample exactly\n' "Decode$codec"
    else
      printf '%-22s does NOT give back the sample\n' "Decode$codec"
      return 1
    fi
  done
}

run "native module" build/native/plugin-host build/native/TransferCodecs.so
run "DLL under Wine" cmake/wine-run.sh build/win32/wineprefix build/win32/plugin-host.exe \
  build/win32/TransferCodecs.dll
