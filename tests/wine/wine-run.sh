#!/usr/bin/env bash
# Runs a Windows program under Wine, as the tests need it:
#
#   tests/wine/wine-run.sh PROGRAM.exe [ARGS...]
#
# - in a prefix of the program's kind (32 or 64-bit, read from its header) that is ready before the program starts (scripts/wine-prefix.sh
#   makes it once; each run gets a private copy of it, hard-linked, with its own
#   registry, so runs on different X displays never share a wineserver);
# - quietly (WINEDEBUG=-all), on whatever DISPLAY the caller set;
# - the current directory is the caller's, so the program finds its picture there;
# - the exit code is the program's; 77 means wine is not installed (a test skips);
# - with WINE_RUN_PREFIX_FILE set, the private prefix's path is written to that
#   file before the program starts, so that a tool can be run beside the program
#   in the same prefix (WINEPREFIX=that path wine tool.exe).
# When this script is told to stop (TERM, INT, HUP), or is killed outright (alone
# or with its process group), every process of the run is ended with it, and the
# private prefix is removed.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"

if ! command -v wine >/dev/null; then
  echo "wine-run.sh: wine is not installed (bash scripts/setup.sh wine); skipped" >&2
  exit 77
fi
[ $# -ge 1 ] || { echo "usage: wine-run.sh PROGRAM.exe [ARGS...]" >&2; exit 2; }

# IMAGE_FILE_HEADER.Machine: 0x8664 is x86-64; anything else runs in a 32-bit prefix.
arch=win32
if [ -f "$1" ]; then
  pe=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  [ "$(od -An -tx2 -j$((pe + 4)) -N2 "$1" | tr -d ' ')" = 8664 ] && arch=win64
fi
base="$(WINEARCH=$arch "$root/scripts/wine-prefix.sh")" || exit 1
run="$(mktemp -d "$base-run.XXXXXX")"

finish() {
  WINEPREFIX="$run" wineserver -k 2>/dev/null
  rm -rf "$run"
}
stop() {
  [ -n "${child:-}" ] && kill "$child" 2>/dev/null
  kill "$guard" 2>/dev/null
  finish
  exit 143
}
trap stop TERM INT HUP

# A guard that cleans up should this script be killed (KILL cannot be trapped).
# It runs in a session of its own, so that killing this script's whole process
# group (as the end-to-end harness ends what it started) leaves it to clean up;
# it holds none of this script's output streams, so a caller reading them is not
# kept waiting.
setsid bash -c 'while kill -0 "$1" 2>/dev/null; do sleep 0.2; done
                WINEPREFIX="$2" wineserver -k 2>/dev/null
                rm -rf "$2"' guard $$ "$run" </dev/null >/dev/null 2>&1 &
guard=$!

# Everything but the registry is only read: hard links cost nothing. The
# registry is written on every run, so each run has its own copy, and the
# wineserver's lock file is never shared.
if ! cp -al "$base/." "$run/" 2>/dev/null; then
  rm -rf "$run" && mkdir -p "$run" && cp -a "$base/." "$run/"
fi
for f in system.reg user.reg userdef.reg; do cp --remove-destination "$base/$f" "$run/$f"; done
rm -f "$run/wineserver"
[ -z "${WINE_RUN_PREFIX_FILE:-}" ] || echo "$run" >"$WINE_RUN_PREFIX_FILE"

export WINEPREFIX="$run" WINEARCH="$arch" WINEDEBUG=-all
wine "$@" &
child=$!
wait "$child"
status=$?
child=""
kill "$guard" 2>/dev/null
finish
exit "$status"
