#!/usr/bin/env bash
# Runs a Windows program under Wine with a prefix of its own inside the build
# folder, no debug chatter and no add-on installers. Used as the emulator when
# cross-compiling. Usage: wine-run.sh [--win64] PREFIX PROGRAM [ARGS...]
# The prefix is a 32-bit one unless --win64 asks for a 64-bit one.
set -eu
arch=win32
if [ "$1" = --win64 ]; then
  arch=win64
  shift
fi
prefix=$(realpath -m "$1")
shift
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=$arch
mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    wineboot -i </dev/null >/dev/null 2>&1 9>&- || true
    wineserver -w 9>&- || true
  fi
  # Start the session's server and background services with none of our file
  # descriptors (the lock's included), and keep them up between programs.
  # Otherwise the services are started by whichever program comes first and
  # hold its output pipe open until the server exits, so whoever waits for
  # that output (ctest, a shell pipeline) waits for the whole session.
  wineserver -p30 </dev/null >/dev/null 2>&1 9>&- || true
  wine cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
) 9>"$prefix.lock"
exec wine "$@"
