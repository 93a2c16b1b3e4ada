#!/usr/bin/env bash
# Runs a Windows test once what it needs is there; otherwise prints why and
# exits 77, which the test registration takes as "skipped".
#
#   requires.sh [--wine] [--file PATH]... -- COMMAND [ARGS...]
#
# --wine: wine must be installed; --file: a file of a Windows build must exist
# (the mingw builds are separate CMake builds, made before the Linux one).
set -uo pipefail
while [ $# -gt 0 ]; do
  case "$1" in
    --wine)
      if ! command -v wine >/dev/null; then
        echo "skipped: wine is not installed (bash scripts/setup.sh wine)"
        exit 77
      fi
      shift ;;
    --file)
      if [ ! -e "$2" ]; then
        echo "skipped: $2 is not built (cmake --preset mingw-i686 && cmake --build --preset mingw-i686," \
             "the same for mingw-x64; or point WINDOWS_BUILD_I686 and WINDOWS_BUILD_X64 at your builds)"
        exit 77
      fi
      shift 2 ;;
    --) shift; break ;;
    *) echo "requires.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
exec "$@"
