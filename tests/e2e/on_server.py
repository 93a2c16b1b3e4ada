#!/usr/bin/env python3
"""Runs one command on a display server of its own, in one environment of
environments.py (openbox on Xvfb by default; none: Xvfb alone; sway-wayland:
a headless sway with no X server, its seat with a virtual keyboard), and
returns its exit code, or 77 where the environment's programs are not
installed (bash scripts/setup.sh desktops); stops the server afterwards. The
command sees the session's DISPLAY, or its WAYLAND_DISPLAY, XDG_RUNTIME_DIR
and SWAYSOCK.

    tests/e2e/on_server.py [--environment openbox] [--screen 1366x768] [--program-env NAME=VALUE] command [argument ...]
"""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import environments  # noqa: E402
from session import Session  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--environment", default="openbox", choices=sorted(environments.ENVIRONMENTS))
    parser.add_argument("--screen", default="1366x768")
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--program-env", action="append", default=[], metavar="NAME=VALUE",
                        help="extra environment for the command only")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    width, height = (int(n) for n in args.screen.split("x"))
    try:
        environments.make(args.environment)
    except environments.Unavailable as missing:
        print(f"on_server.py: {missing}", file=sys.stderr)
        return 77
    with tempfile.TemporaryDirectory(prefix=f"on-{args.environment}-") as folder:
        session = Session(folder, (width, height), environment=args.environment)
        try:
            env = dict(session.env, **dict(item.split("=", 1) for item in args.program_env))
            return subprocess.run(args.command, env=env, stdin=subprocess.DEVNULL, timeout=args.timeout).returncode
        finally:
            session.close()


if __name__ == "__main__":
    sys.exit(main())
