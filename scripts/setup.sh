#!/usr/bin/env bash
# Installs, through apt-get, what building, running and testing the program needs
# on Debian 12. Safe to run again: packages already present are not fetched twice.
#
#   scripts/setup.sh [group ...]    (default: every group but box and desktops)
#
# Groups: build (configure and build the linux presets), run (the program on a
# virtual display: scripts/run.sh without a display), test (the Linux tests
# beyond run's tools), fuzz (clang's libFuzzer), windows (the MinGW-w64 cross
# compilers), wine (the Windows program under Wine), bench (scripts/bench.sh),
# wayland (a Wayland compositor without X for the layer's Wayland tests, and
# zenity, the "Error" box SDL shows there), box (zenity alone: scripts/run.sh on
# a Wayland desktop without X), package (the .deb's tools and checks:
# cmake --build build/linux --target package), desktops (other window managers for the
# end-to-end scenarios; not part of the default set yet), arm64 (the linux-arm64
# preset: arm64's cross compilers, the build group's libraries for arm64, and
# qemu-user to run what it builds; not part of the default set).
set -euo pipefail

declare -A groups=(
  [build]="cmake ninja-build make g++ pkg-config python3 libgl1-mesa-dev libglu1-mesa-dev libegl-dev libgl1-mesa-dri
           libsdl2-dev libx11-dev libxrandr-dev libglx-dev libwayland-dev libxkbcommon-dev libpng-dev libjpeg-dev libgif-dev libtiff-dev zlib1g-dev
           libdeflate-dev googletest libgtest-dev libgmock-dev"
  # Xvfb and openbox for the screen, xdotool for the keys, xprop and xwininfo,
  # ImageMagick's import for screenshots, an X core font for the message box;
  # for the tests Xorg with its dummy driver and xrandr too (a screen of two
  # monitors).
  [run]="xvfb openbox xdotool x11-utils imagemagick fonts-urw-base35"
  # Real pictures for the differential test of the two GDI+ builds: two icon
  # themes (PNG), ImageMagick's and libtiff's manuals (JPEG, GIF, PNG).
  # hardening-check (devscripts) and appstreamcli (appstream) for the
  # packaging tests.
  [test]="xvfb openbox xdotool x11-utils imagemagick fonts-urw-base35 valgrind clang-format desktop-file-utils
          devscripts appstream xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils
          adwaita-icon-theme tango-icon-theme imagemagick-6-doc libtiff-doc"
  [fuzz]="clang llvm libclang-rt-14-dev"
  [windows]="g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64"
  # Wine for the Windows program (wine64 runs the 64-bit build); without the i386
  # GL libraries the 32-bit program finds no pixel format.
  [wine]="wine wine32:i386 wine64 libgl1:i386 libglx-mesa0:i386 libgl1-mesa-dri:i386
          libxrender1:i386 libxrandr2:i386 libxi6:i386 libxcursor1:i386 libxinerama1:i386
          libxcomposite1:i386 libxfixes3:i386 libxxf86vm1:i386"
  # The bench: other viewers to compare with, the screen watcher's X libraries
  # (XTEST for its key presses), GLFW for a further minimal program, Google
  # Benchmark for the load's stages, perf for the start-up's profile (run.py
  # --share-only --perf).
  [bench]="linux-perf feh nsxiv imv libxdamage-dev libxfixes-dev libxtst-dev libx11-dev libjpeg62-turbo-dev libpng-dev
           libglfw3-dev libbenchmark-dev xvfb openbox xdotool x11-utils python3"
  # The layer on Wayland without X: headless sway, its screenshots (grim) and
  # keys (wtype, through the virtual-keyboard protocol), weston (its headless
  # output offers no seat; its clients are other applications' windows);
  # zenity, which SDL runs for a message box on Wayland; libdecor's plugin,
  # which draws the window's title bar where the compositor does not (GNOME).
  [wayland]="sway grim wtype weston zenity libdecor-0-plugin-1-cairo"
  # Making the .deb and checking it: dpkg-shlibdeps for its dependencies,
  # file (which CPack runs on each file), lintian, desktop-file-validate,
  # hardening-check (devscripts), appstreamcli (appstream); and the Windows
  # installer's makensis (nsis: the mingw builds' package target). Not in the
  # windows group, which scripts/test.sh installs: the differential test reads
  # every picture under /usr/share, and NSIS's icons are among the files where
  # the two GDI+ builds differ.
  [package]="dpkg-dev file lintian desktop-file-utils devscripts appstream nsis"
  # What the program itself needs on a Wayland desktop without X: zenity, which
  # SDL runs for the "Error" box there (scripts/run.sh installs it), and
  # libdecor's plugin for the title bar under GNOME.
  [box]="zenity libdecor-0-plugin-1-cairo"
  # The end-to-end scenarios under the window managers people use: GNOME's, KDE's
  # (without Breeze its windows get no frame), Xfce's, a tiling one, and two
  # Wayland compositors with Xwayland (grim for sway's screenshots; xhost and
  # setxkbmap for the X display that sway runs for its X clients). dbus-run-session
  # gives each desktop a session bus of its own. mutter runs on Wayland too,
  # the program natively there with libdecor's plugin for its title bar.
  [desktops]="mutter kwin-x11 kwin-style-breeze xfwm4 i3-wm sway weston xwayland grim wtype zenity dbus-bin
              libdecor-0-plugin-1-cairo
              x11-xserver-utils x11-xkb-utils xvfb xdotool x11-utils imagemagick
              xserver-xorg-core xserver-xorg-video-dummy"
)

# arm64: the cross compilers, qemu-user, and the build group's libraries (its
# lib* and *-dev packages) for arm64 beside this machine's own.
arm64=(crossbuild-essential-arm64 qemu-user-static)
for p in ${groups[build]}; do
  case $p in lib* | *-dev) arm64+=("$p:arm64") ;; esac
done
groups[arm64]="${arm64[*]}"

wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=(build run test fuzz windows wine bench wayland)

packages=()
for g in "${wanted[@]}"; do
  [ -n "${groups[$g]+x}" ] || { echo "setup.sh: unknown group '$g'" >&2; exit 2; }
  # shellcheck disable=SC2206
  packages+=(${groups[$g]})
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0

sudo=""
[ "$(id -u)" = 0 ] || sudo="sudo"
if [[ " ${wanted[*]} " == *" wine "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
if [[ " ${wanted[*]} " == *" arm64 "* ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $sudo dpkg --add-architecture arm64
fi
echo "setup.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
