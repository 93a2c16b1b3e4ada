#!/usr/bin/env python3
"""Runs one command natively on a headless sway of its own (no X server; the
seat has a virtual keyboard) and returns its exit code, or 77 where sway,
grim or wtype are not installed (bash scripts/setup.sh desktops); stops sway
afterwards. The command sees WAYLAND_DISPLAY, XDG_RUNTIME_DIR and SWAYSOCK.

    tests/e2e/on_sway.py [--screen 1366x768] [--program-env NAME=VALUE] command [argument ...]
"""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
import environments  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--screen", default="1366x768")
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--program-env", action="append", default=[], metavar="NAME=VALUE",
                        help="extra environment for the command only")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    width, height = (int(n) for n in args.screen.split("x"))
    try:
        environments.make("sway-wayland")
    except environments.Unavailable as missing:
        print(f"on_sway.py: {missing}", file=sys.stderr)
        return 77
    with tempfile.TemporaryDirectory(prefix="on-sway-") as folder:
        session = e2e.Session(folder, (width, height), environment="sway-wayland")
        try:
            env = dict(session.env, **dict(item.split("=", 1) for item in args.program_env))
            return subprocess.run(args.command, env=env, stdin=subprocess.DEVNULL, timeout=args.timeout).returncode
        finally:
            session.close()


if __name__ == "__main__":
    sys.exit(main())
