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
exec bash "$root/scripts/virtual-display.sh" run.sh "$folder/screenshot.png" "$root/build/linux/opengl_gdiplus"
