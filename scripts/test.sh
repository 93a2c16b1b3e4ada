#!/usr/bin/env bash
# Installs what is needed, builds every configuration and runs every test.
# Here every part is required: a missing package fails the configure, and a
# test that skips (its .exe or wine missing) fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
# Everything the run starts carries this in its environment: at the end no
# process of the run may still be there (a bus, an X server, a compositor or
# window manager, wineserver), and the run fails, naming them, otherwise.
export OPENGL_GDIPLUS_TEST_RUN="test.sh-$$-$(date +%s%N)"
# Every group: the bench's short run and the fuzzer are among the Linux tests.
bash scripts/setup.sh build run test fuzz windows wine bench wayland
echo "test.sh: set-up done at ${SECONDS} s"

# Windows builds first: tests of the Linux build run the .exe under Wine.
for preset in mingw-i686 mingw-x64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
echo "test.sh: Windows builds done at ${SECONDS} s"

log=$(mktemp)
finish() {
  local status=$?
  rm -f "$log"
  python3 scripts/leftovers.py --marker "OPENGL_GDIPLUS_TEST_RUN=$OPENGL_GDIPLUS_TEST_RUN" --wait 15 --end \
    --label "scripts/test.sh" || status=1
  exit "$status"
}
trap finish EXIT
for preset in linux linux-asan; do
  options=()
  [ "$preset" = linux ] && options=(-DBENCH=ON -DFUZZING=ON)
  cmake --preset "$preset" "${options[@]}" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j "$(nproc)" | tee "$log"
  if grep -q '(Skipped)' "$log"; then
    echo "test.sh: tests of the $preset preset were skipped (above); every test must run here" >&2
    exit 1
  fi
  echo "test.sh: $preset preset done at ${SECONDS} s"
done
echo "test.sh: all tests passed in ${SECONDS} s"
