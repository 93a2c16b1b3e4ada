#!/usr/bin/env bash
# Runs a program on a virtual display as scripts/run.sh does without one:
# Xvfb (1366 x 768) with openbox, the program started in the current folder,
# a screenshot once its window shows, then Escape; exits with the program's
# exit code. Lines it prints start with NAME.
#
#   scripts/virtual-display.sh NAME SCREENSHOT.png PROGRAM [ARGUMENT...]
#
# Needs setup.sh's run group.
set -euo pipefail
[ $# -ge 3 ] || { sed -n '2,9p' "$0"; exit 2; }
name=$1 screenshot=$2
shift 2

pids=()
work=$(mktemp -d "${TMPDIR:-/tmp}/virtual-display.XXXXXX")
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to the pipe once it is ready.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
read -r -t 10 number <"$work/display" || { echo "$name: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number" LANG=C LP_NUM_THREADS=1

openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 300); do  # up to 30 s: the first start on a fresh machine is slow
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.1
done

"$@" &
program=$!
pids+=("$program")
window=""
for _ in $(seq 300); do  # up to 30 s: a first start under qemu-user (arm64) is slow
  window=$(xdotool search --onlyvisible --name '^OpenGL and GDI\+$' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
  kill -0 "$program" 2>/dev/null || break
  sleep 0.1
done
# Then its first frame: the white of the drawing area's corner. Mesa compiles
# its shaders on a first start, which under qemu-user takes seconds.
for _ in $(seq 300); do
  [ -n "$window" ] || break
  import -window "$window" -crop 1x1+1+1 txt:- 2>/dev/null | grep -qi '#FFFFFF' && break
  kill -0 "$program" 2>/dev/null || break
  sleep 0.1
done
sleep 0.5

import -window root "$screenshot"
xdotool keydown Escape keyup Escape
status=0
wait "$program" || status=$?
pids=("${pids[@]:0:2}")
echo "$name: the program exited with code $status"
echo "$name: screenshot saved to $screenshot"
exit "$status"
