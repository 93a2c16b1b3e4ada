#!/usr/bin/env bash
# CI: Linux on arm64, cross-built and run under qemu-user on this x86 machine
# (a fresh Debian 12: .ci/run gives the .deb to .ci/package.sh install):
#
#   .ci/arm64.sh OUT    scripts/setup.sh arm64 (with build, run, test and
#                       wayland for the tests' own tools), the linux-arm64
#                       preset built, every test it registers run under
#                       qemu-aarch64-static (ctest's emulator): the unit tests,
#                       the render and mipmap tests against arm64 Mesa's GLU on
#                       llvmpipe, the decode tests, the install check, then the
#                       end-to-end scenarios and the layer's tests (an arm64
#                       program on this machine's Xvfb and sway); then the
#                       arm64 .deb, lintian without errors or warnings, copied
#                       to OUT
#
# What the cross build does not register, and the 16-bit screen's scenario
# left out here, each with its reason: docs/testing.md#linux-on-arm64.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# = 1 ] || { sed -n '2,17p' "$0"; exit 2; }
out=$1
mkdir -p "$out"
say() { echo "arm64.sh: $*"; }
start=$SECONDS
bash scripts/setup.sh build run test wayland arm64 package
say "set-up: $((SECONDS - start)) s"
cmake --preset linux-arm64 >/dev/null
t=$SECONDS
cmake --build --preset linux-arm64 -j "$(nproc)" >build/arm64.log 2>&1 || { tail -n 60 build/arm64.log; exit 1; }
say "built in $((SECONDS - t)) s"
t=$SECONDS
# The program's own tests first, then the real program on the X server (a
# first start compiles Mesa's shaders under qemu, which the render tests have
# done by then), fewer at once: a scenario takes its screenshot a fixed while
# after the window shows.
# What cannot run under qemu-user, by kind, in whichever suite has it: the
# ThreadSanitizer builds (TSan runs the program again for its memory layout,
# which needs binfmt_misc), the death tests that run their test program again
# by its file (the same), and the cases that limit the address space (qemu
# takes setrlimit(RLIMIT_AS) as done and limits nothing).
export GTEST_FILTER='-GluTest.AFailedAllocationIsGlusOutOfMemoryAndLeavesNoThread:Refused/SystemMemory.*:Release.TheEndOfTheProcessWaitsForTheLast'
: >build/arm64-ctest.log
ctest --preset linux-arm64 -j 4 -LE e2e -E 'tsan' | tee -a build/arm64-ctest.log
# The message box's own cases start their probe by its file; the program's
# box is seen under qemu in the scenarios (a missing and an undecodable picture).
ctest --preset linux-arm64 -j 2 -L e2e -E '^e2e\.16-bit-screen$|^e2e\.message-box$|tsan' | tee -a build/arm64-ctest.log
# None may skip (those left out under qemu are disabled, by name, and listed
# as such at the end of ctest's output).
if grep -q '(Skipped)' build/arm64-ctest.log; then
  echo "arm64.sh: a test skipped" >&2
  exit 1
fi
say "tests under qemu-user: $((SECONDS - t)) s"
cmake --build build/linux-arm64 --target package >>build/arm64.log 2>&1 || { tail -n 60 build/arm64.log; exit 1; }
deb=$(ls build/linux-arm64/opengl-gdiplus_*_arm64.deb)
dpkg-deb --info "$deb" | grep -E "Architecture|Depends"
lintian --display-info --fail-on error,warning "$deb" || { echo "arm64.sh: lintian found errors or warnings in $deb" >&2; exit 1; }
say "lintian: no errors or warnings in $deb"
cp "$deb" "$out/"
say "done in $((SECONDS - start)) s"
