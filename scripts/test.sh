#!/usr/bin/env bash
# Installs what is needed, builds every configuration and runs every test.
# Here every part is required: a missing package fails the configure, and a
# test that skips (its .exe or wine missing) fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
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
trap 'rm -f "$log"' EXIT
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
