#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and
# this machine lacks. As root it installs; otherwise it prints the command.
set -euo pipefail

packages=(cmake ninja-build g++ clang-tidy googletest libgtest-dev
          g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32
          g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64
          clang libclang-rt-14-dev python3)

missing=()
for p in "${packages[@]}"; do
  arch_p=$p
  [ "$p" = wine32 ] && arch_p=wine32:i386
  dpkg-query -W -f='${Status}' "$arch_p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
need_i386=0
dpkg --print-foreign-architectures | grep -qx i386 || need_i386=1

[ ${#missing[@]} -eq 0 ] && [ $need_i386 -eq 0 ] && exit 0

cmd="dpkg --add-architecture i386 && apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]//wine32/wine32:i386}"
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Run as root:  $cmd" >&2
  exit 1
fi
echo "Installing: ${missing[*]}" >&2
dpkg --add-architecture i386
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]//wine32/wine32:i386}"
