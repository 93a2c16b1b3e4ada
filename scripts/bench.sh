#!/usr/bin/env bash
# Builds the program and the bench and runs the bench: time to first frame next
# to a minimal OpenGL program and other viewers, the frame loop, the stages of
# the load and its peak memory. Prints the tables and writes them to
# build/linux/bench/results/results.md.
#
#   scripts/bench.sh [--quick] [--reps N] [--loop-seconds S]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh build bench
cmake --preset linux -DBENCH=ON >/dev/null
cmake --build --preset linux
exec python3 bench/run.py --tools build/linux/bench/tools.json --out build/linux/bench/results "$@"
