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
# Now and then, with many programs starting at once, Wine fails to load a
# program that is there and falls back to the shell, which prints its
# complaint on standard output and exits with 1; the program never ran. Its
# output is passed through byte for byte, and a start that failed that way is
# tried again, the last time as is.
complaint='Application could not be started, or no application associated with the specified file.'
head_file=$(mktemp)
failed_file=$head_file.failed
trap 'rm -f "$head_file" "$failed_file"' EXIT
set +e
attempts=4
for attempt in $(seq "$attempts"); do
  if [ "$attempt" -eq "$attempts" ]; then
    rm -f "$head_file"
    exec wine "$@"
  fi
  wine "$@" | {
    head -c $((${#complaint} + 1)) >"$head_file"
    if [ "$(cat "$head_file")" = "$complaint" ]; then
      : >"$failed_file"
      cat >/dev/null
    else
      cat "$head_file"
      cat
    fi
  }
  status=${PIPESTATUS[0]}
  if [ ! -e "$failed_file" ]; then
    exit "$status"
  fi
  rm -f "$failed_file"
  echo "wine-run.sh: Wine could not start $1 (attempt $attempt), trying again" >&2
  sleep "$attempt"
done
