#!/usr/bin/env bash
# The end-to-end scenarios under the desktops people use (tests/e2e/environments.py):
# GNOME's, KDE's and Xfce's window managers, i3, and mutter, sway and weston
# through Xwayland, and natively (Wayland without X), each
# started headless on a screen of its own. Installs what they need, builds the
# program alone and runs every scenario that means something in each
# environment (the ctest label desktops), five at a time.
set -euo pipefail
cd "$(dirname "$0")/.."
environments="mutter;kwin_x11;xfwm4;i3;sway;weston;mutter-xwayland;sway-wayland;weston-wayland;mutter-wayland"
bash scripts/setup.sh build run desktops
folder=/tmp/desktops
cmake --preset linux -B "$folder" -DE2E_ENVIRONMENTS="$environments" -DBENCH=OFF -DFUZZING=OFF >"$folder.log"
cmake --build "$folder" --target opengl_gdiplus >>"$folder.log" 2>&1 || { tail -n 40 "$folder.log"; exit 1; }
log=/tmp/desktops-ctest.log
ctest --test-dir "$folder" -L desktops -j 5 --output-on-failure | tee "$log"
# Every environment is installed here: none of its scenarios may skip.
if grep -q '(Skipped)' "$log"; then
  echo "desktops.sh: scenarios skipped, an environment is missing" >&2
  exit 1
fi
