#!/usr/bin/env bash
# Runs a test command when wine is installed; otherwise says so and exits 77,
# which the test registration takes as "skipped".
#   with-wine.sh COMMAND [ARGS...]
if ! command -v wine >/dev/null; then
  echo "wine is not installed (bash scripts/setup.sh wine): skipped"
  exit 77
fi
exec "$@"
