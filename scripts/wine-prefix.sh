#!/usr/bin/env bash
# Makes a Wine prefix ready for running the Windows program, once.
#
#   [WINEARCH=win32|win64] scripts/wine-prefix.sh [prefix-dir]
#
# WINEARCH defaults to win32 (the 32-bit program); the prefix-dir defaults to
# build/wine-prefix-$WINEARCH.
# A program started in a prefix that is not ready makes Wine set the prefix up
# first, with an update window of its own; so the prefix is made here, before
# any test, and reused afterwards. The Mono and Gecko installers are skipped:
# the program needs neither .NET nor HTML. Prints the prefix path on success.
set -euo pipefail
cd "$(dirname "$0")/.."

arch="${WINEARCH:-win32}"
case "$arch" in win32 | win64) ;; *) echo "wine-prefix.sh: WINEARCH must be win32 or win64" >&2; exit 2 ;; esac
prefix="${1:-$PWD/build/wine-prefix-$arch}"
mkdir -p "$(dirname "$prefix")"
prefix="$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")"
stamp="$prefix/.ready"

command -v wine >/dev/null || { echo "wine-prefix.sh: wine is not installed (scripts/setup.sh wine)" >&2; exit 1; }
export WINEPREFIX="$prefix" WINEARCH="$arch" WINEDEBUG=-all
version="$(wine --version) $arch"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ]; then
  echo "$prefix"
  exit 0
fi

# Only one caller makes the prefix; the others wait for it and reuse it.
exec 9>"$prefix.lock"
flock 9
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$version" ]; then
  start=$(date +%s%N)
  rm -rf "$prefix"
  # No display is needed to make the prefix, and none must be used.
  env -u DISPLAY -u WAYLAND_DISPLAY WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1
  wineserver -w
  echo "$version" >"$stamp"
  echo "wine-prefix.sh: made $prefix in $(( ($(date +%s%N) - start) / 1000000 )) ms" >&2
fi
echo "$prefix"
