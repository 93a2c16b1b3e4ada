#!/usr/bin/env bash
# Builds the program and runs it on the bundled picture, in a temporary folder
# that holds a copy of assets/opengl_logo.png.
#
# With a display (DISPLAY set, or WAYLAND_DISPLAY on a Wayland desktop without
# X) the program simply runs until you close it (Escape, the close button;
# Alt+Enter switches to full screen and back). Without one it runs on a
# virtual display (Xvfb with openbox), saves a screenshot, closes the program
# with Escape and prints where the screenshot is.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

setup=(build)
if [ -z "${DISPLAY:-}" ] && [ -n "${WAYLAND_DISPLAY:-}" ]; then
  setup+=(box)  # on Wayland SDL's "Error" box is zenity's
elif [ -z "${DISPLAY:-}" ]; then
  setup+=(run)
fi
bash scripts/setup.sh "${setup[@]}"
cmake --preset linux >/dev/null
cmake --build --preset linux --target opengl_gdiplus

folder=$(mktemp -d "${TMPDIR:-/tmp}/opengl_gdiplus.XXXXXX")
cp assets/opengl_logo.png "$folder/"
cd "$folder"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$root/build/linux/opengl_gdiplus"
fi

echo "run.sh: no display; running on a virtual one (Xvfb with openbox)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to the pipe once it is ready.
mkfifo "$folder/display"
Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp -noreset 3>"$folder/display" >/dev/null 2>&1 &
pids+=($!)
read -r -t 10 number <"$folder/display" || { echo "run.sh: Xvfb did not start" >&2; exit 1; }
rm -f "$folder/display"
export DISPLAY=":$number" LANG=C LP_NUM_THREADS=1

openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 300); do  # up to 30 s: the first start on a fresh machine is slow
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.1
done

"$root/build/linux/opengl_gdiplus" &
program=$!
pids+=("$program")
for _ in $(seq 100); do
  xdotool search --onlyvisible --name '^OpenGL and GDI\+$' >/dev/null 2>&1 && break
  kill -0 "$program" 2>/dev/null || break
  sleep 0.1
done
sleep 0.5

screenshot="$folder/screenshot.png"
import -window root "$screenshot"
xdotool keydown Escape keyup Escape
status=0
wait "$program" || status=$?
pids=("${pids[@]:0:2}")
echo "run.sh: the program exited with code $status"
echo "run.sh: screenshot saved to $screenshot"
exit "$status"
