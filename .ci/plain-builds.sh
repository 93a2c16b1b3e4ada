#!/usr/bin/env bash
# The plain CMake build, as the README gives it, without presets: Release and
# Debug with GCC and with Clang must build (warnings on, not errors), and ctest
# must pass in the GCC Release folder, where no Windows build sits beside it:
# the Windows tests (and the differential test, which runs the Windows probe)
# skip and say why (the Wayland tests run: their compositor
# is installed too).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh build test fuzz wayland
for compiler in g++ clang++; do
  for type in Release Debug; do
    folder=/tmp/plain-$compiler-$type
    echo "plain-builds.sh: $compiler $type in $folder"
    cmake -S . -B "$folder" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE="$type" >"$folder.log"
    cmake --build "$folder" -j "$(nproc)" >>"$folder.log" 2>&1 || { tail -n 40 "$folder.log"; exit 1; }
    if grep -q "warning:" "$folder.log"; then
      grep -B2 -A6 "warning:" "$folder.log" | head -n 60
      echo "plain-builds.sh: $compiler $type built with warnings" >&2
      exit 1
    fi
  done
done
log=/tmp/plain-ctest.log
ctest --test-dir /tmp/plain-g++-Release -j "$(nproc)" --output-on-failure | tee "$log"
skipped=$(grep -c '(Skipped)' "$log" || true)
others=$(grep '(Skipped)' "$log" | grep -cvE ' - (windows|wine|differential)\.' || true)
[ "$skipped" -gt 0 ] && [ "$others" = 0 ] || { echo "plain-builds.sh: expected only the Windows tests to skip" >&2; exit 1; }
echo "plain-builds.sh: $skipped Windows tests skipped, as they should without the Windows builds:"
ctest --test-dir /tmp/plain-g++-Release -R '^windows\.exe\.i686$' -V | grep 'skipped:'
