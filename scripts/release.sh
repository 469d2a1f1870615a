#!/usr/bin/env bash
# Makes the release archive build/release/TransferCodecs-<version>-windows.zip:
# x86/TransferCodecs.dll and x64/TransferCodecs.dll, stripped, the method
# reference methods.md and SHA256SUMS. The DLLs' debug information goes
# beside the archive, into TransferCodecs-<version>-windows-debug/x86 and /x64,
# and each stripped DLL names its debug file (.gnu_debuglink).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build-plugins.sh win32 win64 >&2

cache() { sed -n "s/^$2:[A-Z]*=//p" "build/ship/$1/CMakeCache.txt"; }
name=TransferCodecs-$(cache win32 CMAKE_PROJECT_VERSION)-windows
out=build/release
stage=$out/$name
debug=$out/$name-debug
rm -rf "$stage" "$debug" "$out/$name.zip"

for pair in win32:x86 win64:x64; do
  preset=${pair%:*} arch=${pair#*:}
  cmake --install "build/ship/$preset" --component plugin --prefix "$stage/$arch" >/dev/null
  objcopy=$(cache "$preset" CMAKE_OBJCOPY)
  mkdir -p "$debug/$arch"
  "$objcopy" --only-keep-debug "$stage/$arch/TransferCodecs.dll" "$debug/$arch/TransferCodecs.dll.debug"
  "$objcopy" --strip-all --add-gnu-debuglink="$debug/$arch/TransferCodecs.dll.debug" \
    "$stage/$arch/TransferCodecs.dll"
done
cp docs/methods.md "$stage/methods.md"
(
  cd "$stage"
  files=(x86/TransferCodecs.dll x64/TransferCodecs.dll methods.md)
  sha256sum "${files[@]}" >SHA256SUMS
  cmake -E tar cf "../$name.zip" --format=zip "${files[@]}" SHA256SUMS
)
echo "$out/$name.zip"
