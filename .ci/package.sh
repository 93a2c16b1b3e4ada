#!/usr/bin/env bash
# CI: the packages, made and used as a user would, each step on its own fresh
# Debian 12 (.ci/run gives the .deb from the first to the second):
#
#   .ci/package.sh build OUT      make the .deb (linux preset) and the Windows
#                                 .zip files and installers (mingw presets) with
#                                 the package target; lintian without errors,
#                                 warnings or hardening tags; the .deb's AppStream
#                                 entry clean for appstreamcli; each .zip holds
#                                 the stripped .exe, the picture and README.txt;
#                                 each installer checked under Wine (below); the
#                                 packages are copied to OUT
#   .ci/package.sh installer EXE...  each Windows installer installed silently
#                                 under Wine, its Start-menu shortcut's target run
#                                 in its working folder on Xvfb (the picture on
#                                 screen, Escape giving 0), uninstalled silently
#                                 leaving no file, shortcut or key
#                                 (packaging/windows/check_installer.py)
#   .ci/package.sh install DEB    apt-get install ./DEB, every library the program
#                                 links or SDL loads is then there; hardening-check
#                                 finds every protection in the installed program;
#                                 the desktop entry's Exec, run in its Path on Xvfb
#                                 with openbox, draws the picture
#                                 (tests/e2e/check_screenshot.py); apt-get purge
#                                 then leaves none of the files dpkg listed
set -euo pipefail
cd "$(dirname "$0")/.."
say() { echo "package.sh: $*"; }
fail() { echo "package.sh: $*" >&2; exit 1; }

build_packages() {
  local out=$1
  mkdir -p "$out"
  bash scripts/setup.sh build package windows
  cmake --preset linux >/dev/null
  cmake --build build/linux --target package -j "$(nproc)" >build/package.log 2>&1 || { tail -n 60 build/package.log; exit 1; }
  local deb
  deb=$(ls build/linux/opengl-gdiplus_*.deb)
  dpkg-deb --info "$deb"
  # lintian refuses nothing here: not one error or warning (informational
  # tags are printed, not failed on), and no hardening tag, informational or
  # not (the build's flags: cmake/hardening.cmake).
  lintian --display-info --fail-on error,warning "$deb" | tee build/lintian.log ||
    fail "lintian found errors or warnings in $deb"
  ! grep -q "hardening-" build/lintian.log || fail "lintian: the program lacks a hardening flag (above)"
  say "lintian: no errors, warnings or hardening tags in $deb"
  # The AppStream entry as the package installs it: valid, and its desktop
  # entry there (no error or warning).
  local tree
  tree=$(mktemp -d)
  dpkg-deb -x "$deb" "$tree"
  appstreamcli validate-tree --no-net "$tree/usr" | tee build/appstream.log || fail "appstreamcli: the AppStream entry is not valid"
  ! grep -qE "^ *[EW]: " build/appstream.log || fail "appstreamcli: errors or warnings in the AppStream entry (above)"
  say "appstreamcli: no errors or warnings in $(cd "$tree" && ls usr/share/metainfo/*)"
  rm -rf "$tree"
  cp "$deb" "$out/"

  local installers=()
  for preset in mingw-i686 mingw-x64; do
    cmake --preset "$preset" >/dev/null
    cmake --build "build/$preset" --target package >>build/package.log 2>&1 || { tail -n 60 build/package.log; exit 1; }
    local zip tool
    zip=$(ls "build/$preset"/opengl_gdiplus-*-windows-*.zip)
    tool=$(sed -n 's/^CMAKE_OBJDUMP:FILEPATH=//p' "build/$preset/CMakeCache.txt")
    python3 - "$zip" "$tool" "build/$preset/opengl_gdiplus.exe" <<'EOF'
import os, subprocess, sys, tempfile, zipfile
path, objdump, built = sys.argv[1:]
with zipfile.ZipFile(path) as archive:
    names = sorted(archive.namelist())
    top = os.path.basename(path)[:-len(".zip")]
    expected = sorted(f"{top}/{name}" for name in ("README.txt", "opengl_gdiplus.exe", "opengl_logo.png"))
    if names != expected:
        sys.exit(f"package.sh: {path} holds {names}, expected {expected}")
    with tempfile.TemporaryDirectory() as folder:
        exe = archive.extract(f"{top}/opengl_gdiplus.exe", folder)
        headers = subprocess.run([objdump, "-h", "-t", exe], capture_output=True, text=True, check=True).stdout
        if ".debug" in headers or "SYMBOL TABLE:\nno symbols" not in headers:
            sys.exit(f"package.sh: {path}: the .exe keeps debug sections or symbols")
        print(f"package.sh: {path}: README.txt, opengl_gdiplus.exe (stripped: {os.path.getsize(exe)} bytes, "
              f"{os.path.getsize(built)} as built), opengl_logo.png")
EOF
    cp "$zip" "$out/"
    local installer
    installer=$(ls "build/$preset"/opengl_gdiplus-*-windows-*.exe)
    say "$installer: the installer, $(stat -c %s "$installer") bytes"
    installers+=("$installer")
    cp "$installer" "$out/"
  done
  check_installers "${installers[@]}"
}

check_installers() {
  bash scripts/setup.sh wine run
  local installer
  for installer in "$@"; do
    say "$installer: installed, run from its shortcut and uninstalled under Wine"
    python3 packaging/windows/check_installer.py "$installer" || fail "$installer: the installer's check failed"
  done
}

install_deb() {
  local deb=$1
  [[ "$deb" == /* ]] || deb=./$deb  # apt-get takes a file for a path, not a bare name
  export DEBIAN_FRONTEND=noninteractive
  # Another processor's package (arm64, from .ci/arm64.sh): its architecture
  # enabled, as a user of such a machine's Debian has it, and the program run
  # under qemu-user.
  local arch triplet emulator=()
  arch=$(dpkg-deb --field "$deb" Architecture)
  case $arch in
    amd64) triplet=x86_64-linux-gnu ;;
    arm64) triplet=aarch64-linux-gnu ;;
    *) fail "$deb: no run for architecture $arch here" ;;
  esac
  if [ "$arch" != "$(dpkg --print-architecture)" ]; then
    dpkg --add-architecture "$arch"
    emulator=(qemu-aarch64-static -cpu max,pauth-impdef=on)  # as cmake/aarch64-linux-gnu.cmake
  fi
  apt-get update -qq
  apt-get install -y -qq "$deb" >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; fail "apt-get install ./$deb failed"; }
  local package
  package=$(dpkg-deb --field "$deb" Package)
  say "installed $package $(dpkg-query -W -f='${Version}' "$package")"
  # Before anything else is installed: what the program links, and what SDL
  # loads by name at run time (GLX and EGL with Mesa's driver), comes with the
  # package's dependencies.
  local missing
  if [ ${#emulator[@]} = 0 ]; then
    missing=$(ldd /usr/bin/opengl_gdiplus | grep "not found" || true)
  else
    # The program's own loader lists them, under qemu (installed after this check).
    apt-get install -y -qq --no-install-recommends qemu-user-static >/dev/null
    missing=$("${emulator[@]}" /lib/ld-linux-aarch64.so.1 --list /usr/bin/opengl_gdiplus | grep "not found" || true)
  fi
  [ -z "$missing" ] || fail "libraries the program links are not installed: $missing"
  for library in libGL.so.1 libEGL.so.1; do
    [ -e "/usr/lib/$triplet/$library" ] || fail "$library (loaded by SDL) is not installed for $arch"
  done
  [ -e "/usr/lib/$triplet/dri/swrast_dri.so" ] || fail "Mesa's software driver is not installed for $arch"
  say "every library the program links or SDL loads is installed"

  # Debian's hardening, as the package installs the program: every protection
  # hardening-check knows, but control-flow marking, which Debian 12's C
  # library start files do not carry (packaging/CMakeLists.txt).
  apt-get install -y -qq --no-install-recommends devscripts >/dev/null
  hardening-check --nocfprotection /usr/bin/opengl_gdiplus || fail "hardening-check: /usr/bin/opengl_gdiplus lacks a protection"
  say "hardening-check: every protection in /usr/bin/opengl_gdiplus (control-flow marking not looked for)"

  # The virtual display, and python3 for the screenshot's check.
  bash scripts/setup.sh run
  apt-get install -y -qq --no-install-recommends python3 >/dev/null
  local entry=/usr/share/applications/opengl_gdiplus.desktop exec path
  exec=$(sed -n 's/^Exec=//p' "$entry")
  path=$(sed -n 's/^Path=//p' "$entry")
  say "the desktop entry: Exec=$exec Path=$path"
  [ -d "$path" ] && [ -x "$exec" ] || fail "$entry: Exec or Path is not there"
  mkdir -p /work/out
  (cd "$path" && bash /work/opengl_gdiplus/scripts/virtual-display.sh package.sh /work/out/installed.png "${emulator[@]}" "$exec")
  python3 tests/e2e/check_screenshot.py /work/out/installed.png

  dpkg -L "$package" >/tmp/files
  apt-get purge -y -qq "$package" >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; fail "apt-get purge $package failed"; }
  if dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -qv "not-installed"; then
    fail "$package is still known to dpkg after the purge: $(dpkg-query -W -f='${Status}' "$package")"
  fi
  # Every path dpkg listed is gone, but folders other packages hold too.
  local left=() kept=0
  while read -r file; do
    [ "$file" != /. ] || continue
    [ -e "$file" ] || [ -L "$file" ] || continue
    if [ -d "$file" ] && [ ! -L "$file" ] && dpkg -S "$file" >/dev/null 2>&1; then
      kept=$((kept + 1))
      continue
    fi
    left+=("$file")
  done </tmp/files
  [ ${#left[@]} = 0 ] || fail "left behind by the purge: ${left[*]}"
  say "purged: none of the $(wc -l </tmp/files) paths dpkg listed is left ($kept shared folders stay)"
}

case "${1:-}" in
  build) [ $# = 2 ] || fail "usage: .ci/package.sh build OUT"; build_packages "$2" ;;
  installer) [ $# -ge 2 ] || fail "usage: .ci/package.sh installer EXE..."; shift; check_installers "$@" ;;
  install) [ $# = 2 ] || fail "usage: .ci/package.sh install DEB"; install_deb "$2" ;;
  *) sed -n '2,25p' "$0"; exit 2 ;;
esac
