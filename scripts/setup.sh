#!/usr/bin/env bash
# Installs, through apt-get, what building, running and testing the program needs
# on Debian 12. Safe to run again: packages already present are not fetched twice.
#
#   scripts/setup.sh [group ...]    groups: build linux windows wine (default: all)
set -euo pipefail

declare -A groups=(
  # The bench: other viewers to compare with, and the screen watcher's X libraries.
  [bench]="feh nsxiv imv libxdamage-dev libxfixes-dev libx11-dev libjpeg62-turbo-dev libpng-dev
           libbenchmark-dev xvfb openbox xdotool x11-utils python3"
  [build]="cmake ninja-build g++ clang clang-format llvm libclang-rt-14-dev pkg-config
           googletest libgtest-dev libgmock-dev libbenchmark-dev
           libgl1-mesa-dev libglu1-mesa-dev libegl-dev libgl1-mesa-dri
           libpng-dev libjpeg-dev libgif-dev libtiff-dev zlib1g-dev"
  [linux]="libsdl2-dev libpng-dev xvfb openbox xdotool x11-utils imagemagick
           fonts-urw-base35 valgrind python3"
  [windows]="g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64"
  # Wine for the Windows program (wine64 runs the 64-bit build); without the i386
  # GL libraries the 32-bit program finds no pixel format.
  [wine]="wine wine32:i386 wine64 libgl1:i386 libglx-mesa0:i386 libgl1-mesa-dri:i386
          libxrender1:i386 libxrandr2:i386 libxi6:i386 libxcursor1:i386 libxinerama1:i386
          libxcomposite1:i386 libxfixes3:i386 libxxf86vm1:i386"
)

wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=(build linux windows wine)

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
echo "setup.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
