#!/usr/bin/env bash
# Builds the plug-ins (the native module and the 32-bit and 64-bit Windows
# DLLs) with plugin-host, and nothing else, then runs the main job: lists the
# registered methods and converts a sample through each, natively and through
# each DLL under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build-plugins.sh native win32 win64

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sample=$work/sample.txt
printf 'Grüße aus Köln: 100%% = café & crème.\r\nZweite Zeile, mit\tTabulator und Leerzeichen am Ende \r\n' >"$sample"

# Shows encoded text with its line breaks visible: CR LF as \r\n at the end of
# its line, the next line indented under the first.
visible() {
  sed -e 's/\r$/\\r\\n/' -e '2,$s/^/                       /' "$1"
  [ -z "$(tail -c 1 "$1")" ] || echo
}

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
    printf '%-22s %s\n' "Encode$codec" "$(visible "$work/encoded")"
    if cmp -s "$sample" "$work/decoded"; then
      printf '%-22s gives back the sample exactly\n' "Decode$codec"
    else
      printf '%-22s does NOT give back the sample\n' "Decode$codec"
      return 1
    fi
  done
}

echo "== the sample, $(wc -c <"$sample") bytes:"
printf '%-22s %s\n' "" "$(visible "$sample")"
ship=build/ship
run "native module" $ship/native/plugin-host $ship/native/TransferCodecs.so
run "32-bit DLL under Wine" cmake/wine-run.sh $ship/win32/wineprefix $ship/win32/plugin-host.exe \
  $ship/win32/TransferCodecs.dll
run "64-bit DLL under 64-bit Wine" cmake/wine-run.sh --win64 $ship/win64/wineprefix \
  $ship/win64/plugin-host.exe $ship/win64/TransferCodecs.dll
