#!/usr/bin/env bash
# Builds and runs codec_bench natively and for the DLL under Wine, then sets
# the two side by side: each row's ratio to memcpy natively, under Wine, and
# Wine's as a fraction of native (the DLL should keep at least 0.8 of it).
#
#   scripts/bench.sh [--baseline TREE | --today TREE] [codec_bench options...]
#
# --baseline TREE measures the modules built in another checkout instead
# (TREE/build/native/TransferCodecs.so and TREE/build/win32/TransferCodecs.dll);
# --today TREE measures them beside this tree's, in the same passes, as the
# "today" figures. The other options go to both runs, e.g. --filter Base64.
set -euo pipefail
cd "$(dirname "$0")/.."

native_module=()
wine_module=()
if [ "${1:-}" = --baseline ] || [ "${1:-}" = --today ]; then
  option=--module
  [ "$1" = --today ] && option=--today
  tree=$(realpath "$2")
  shift 2
  native_module=("$option" "$tree/build/native/TransferCodecs.so")
  # Wine's drive Z: is the Linux root.
  wine_module=("$option" "Z:$tree/build/win32/TransferCodecs.dll")
fi

for preset in native win32; do
  [ -f "build/$preset/build.ninja" ] || cmake --preset "$preset" >/dev/null
  nice cmake --build --preset "$preset" -j4 --target codec_bench >/dev/null
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run NAME COMMAND...: the report on standard output, the machine-readable
# rows kept in $work/NAME; anything else on standard error is shown.
run() {
  local name=$1 status=0
  shift
  echo "=== $name"
  "$@" --tsv 2>"$work/$name.err" || status=$?
  grep -v $'^tsv\t' "$work/$name.err" >&2 || true
  grep $'^tsv\t' "$work/$name.err" >"$work/$name" || true
  return $status
}

run native build/native/codec_bench "${native_module[@]}" "$@"
echo
run wine cmake/wine-run.sh build/win32/wineprefix build/win32/codec_bench.exe \
  "${wine_module[@]}" "$@"

echo
echo "=== Wine beside native: ratio to memcpy at 1 MiB (goal: Wine at least 0.8 of native)"
awk -F'\t' '
  FNR == NR { ratio[$2 FS $3] = $4; kib[$2 FS $3] = $5; short[$2 FS $3] = $6; next }
  !(($2 FS $3) in ratio) { next }
  $2 == "method" && !header {
    printf "%-34s %8s %8s %7s %-6s %9s %9s %8s %8s\n", "method", "native", "Wine", "Wine/n",
           "", "1KiB nat", "1KiB Wine", "16B nat", "16B Wine"
    header = 1
  }
  $2 == "path" && !path_header {
    printf "\n%-45s %8s %8s %7s\n", "codec path", "native", "Wine", "Wine/n"
    path_header = 1
  }
  {
    key = $2 FS $3
    share = ratio[key] > 0 ? $4 / ratio[key] : 0
    if ($2 == "method") {
      printf "%-34s %8.4f %8.4f %7.2f %-6s %9.0f %9.0f %8.1f %8.1f\n", $3, ratio[key], $4, share,
             (share >= 0.8 ? "PASS" : "SHORT"), kib[key], $5, short[key], $6
    } else {
      printf "%-45s %8.4f %8.4f %7.2f %s\n", $3, ratio[key], $4, share,
             (share >= 0.8 ? "PASS" : "SHORT")
    }
  }
' "$work/native" "$work/wine"
