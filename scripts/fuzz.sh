#!/usr/bin/env bash
# Runs every fuzz target of the fuzz preset (cmake --preset fuzz && cmake
# --build --preset fuzz) from its checked-in corpus.
#   scripts/fuzz.sh RUNS [TARGET...]   RUNS inputs per target; -1 runs until stopped
# New inputs go to build/fuzz/corpus/<target>, crashes to build/fuzz/crashes/.
# Extra libFuzzer options can come in FUZZ_OPTIONS (e.g. "-jobs=4 -max_len=65536").
set -uo pipefail
cd "$(dirname "$0")/.."
runs=${1:?usage: scripts/fuzz.sh RUNS [TARGET...]}
shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(base64_encode base64_decode quoted_printable_encode
  quoted_printable_decode url_component_encode url_component_decode module)
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

status=0
mkdir -p build/fuzz/crashes
for t in "${targets[@]}"; do
  mkdir -p "build/fuzz/corpus/$t"
  start=$(date +%s)
  # shellcheck disable=SC2086
  if build/fuzz/fuzz_"$t" -runs="$runs" -artifact_prefix="build/fuzz/crashes/$t-" \
      ${FUZZ_OPTIONS:-} "build/fuzz/corpus/$t" "fuzz/corpus/$t" >"build/fuzz/$t.log" 2>&1; then
    echo "fuzz $t: $(grep -o 'Done [0-9]* runs' "build/fuzz/$t.log" | tail -1) in $(($(date +%s) - start)) s"
  else
    echo "fuzz $t: FAILED, see build/fuzz/$t.log" >&2
    tail -n 30 "build/fuzz/$t.log" >&2
    status=1
  fi
done
exit $status
