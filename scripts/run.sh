#!/usr/bin/env bash
# Builds the program and runs it on the bundled picture.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "run.sh: the Linux layer is not there yet; only the unit tests run (scripts/test.sh)." >&2
exit 1
