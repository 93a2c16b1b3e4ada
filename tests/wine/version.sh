#!/usr/bin/env bash
# Under Wine, GetVersionExA must report Windows 6 or later, so that the program
# takes its Vista-and-later path and asks for a pixel format with composition.
#   version.sh wine_probe.exe
set -uo pipefail
out="$("$(dirname "$0")/wine-run.sh" "$1" version)"
status=$?
[ "$status" = 0 ] || { echo "$out"; exit "$status"; }
echo "GetVersionExA under $(wine --version): $out"
[[ "$out" =~ ^version\ ([0-9]+)\.[0-9]+\.[0-9]+\ platform\ 2\  ]] || { echo "unexpected answer"; exit 1; }
(( BASH_REMATCH[1] >= 6 )) || { echo "major version below 6"; exit 1; }
