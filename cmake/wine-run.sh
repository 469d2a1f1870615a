#!/usr/bin/env bash
# Runs a Windows program under Wine with a prefix of its own inside the build
# folder, no debug chatter and no add-on installers. Used as the emulator when
# cross-compiling. Usage: wine-run.sh PREFIX PROGRAM [ARGS...]
set -eu
prefix=$(realpath -m "$1")
shift
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win32
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    [ -f "$prefix/system.reg" ] || { wineboot -i >/dev/null 2>&1 || true; wineserver -w || true; }
  ) 9>"$prefix.lock"
fi
exec wine "$@"
