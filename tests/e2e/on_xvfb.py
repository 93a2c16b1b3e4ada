#!/usr/bin/env python3
"""Runs one command on an Xvfb of its own (with openbox unless --no-wm) and
returns its exit code; stops the X server afterwards.

    tests/e2e/on_xvfb.py [--no-wm] [--screen 1366x768] [--program-env NAME=VALUE] command [argument ...]
"""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--no-wm", action="store_true")
    parser.add_argument("--screen", default="1366x768")
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--program-env", action="append", default=[], metavar="NAME=VALUE",
                        help="extra environment for the command only")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    width, height = (int(n) for n in args.screen.split("x"))
    with tempfile.TemporaryDirectory(prefix="on-xvfb-") as folder:
        session = e2e.Session(folder, (width, height), window_manager=not args.no_wm)
        try:
            env = dict(session.env, **dict(item.split("=", 1) for item in args.program_env))
            return subprocess.run(args.command, env=env, stdin=subprocess.DEVNULL, timeout=args.timeout).returncode
        finally:
            session.close()


if __name__ == "__main__":
    sys.exit(main())
