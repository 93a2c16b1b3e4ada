#!/usr/bin/env python3
"""Two builds of the program against each other on the bench's screen, run in turn (A B A B ...): time to first
frame (bench_watch first-frame, on an Xvfb screen with openbox; the picture's size read by ImageMagick's identify)
and peak memory at it, for each picture; A's and B's medians and the median of the
pairs' ratios B / A. What a change to the layer gains in the program as a whole.

  bench/pair_programs.py --tools build/linux/bench/tools.json [--pairs N] A_PROGRAM B_PROGRAM PICTURE...
"""

import argparse
import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from measure.common import SCREEN, fields, pair_line  # noqa: E402
from measure.screens import Screen  # noqa: E402

import subprocess  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tools", required=True)
    parser.add_argument("--pairs", type=int, default=15)
    parser.add_argument("a")
    parser.add_argument("b")
    parser.add_argument("pictures", nargs="+")
    args = parser.parse_args()
    args.a, args.b = os.path.abspath(args.a), os.path.abspath(args.b)
    watch = json.load(open(args.tools))["watch"]
    work = tempfile.mkdtemp(prefix="pair.")
    screen = Screen(work)
    home = os.path.join(work, "home")
    os.makedirs(home)
    env = dict(os.environ, DISPLAY=screen.display, LP_NUM_THREADS="1", HOME=home, LANG="C",
               XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_CONFIG_HOME=os.path.join(home, ".config"))

    def run(mode, threshold, program, folder):
        done = subprocess.run([watch, mode, str(int(threshold)), "60", "--", program], cwd=folder, env=env,
                              check=True, capture_output=True, text=True, timeout=120)
        return fields(done.stdout.strip().splitlines()[-1])

    try:
        print("load average %.2f %.2f %.2f; %d pairs" % (*os.getloadavg(), args.pairs))
        for picture in args.pictures:
            folder = os.path.join(work, os.path.basename(picture))
            os.makedirs(folder)
            os.symlink(os.path.abspath(picture), os.path.join(folder, "opengl_logo.png"))
            size = subprocess.run(["identify", "-format", "%w %h", picture], check=True, capture_output=True,
                                  text=True).stdout.split()
            visible = min(int(size[0]), SCREEN[0] // 2) * min(int(size[1]), SCREEN[1] // 2)
            threshold = {}
            for side in ("a", "b"):
                got = run("calibrate", visible * 0.5, getattr(args, side), folder)
                threshold[side] = max(1, int(got["seen_final"] * 0.95))
            runs = {"a": [], "b": []}
            for _ in range(args.pairs):
                for side in ("a", "b"):
                    runs[side].append(run("first-frame", threshold[side], getattr(args, side), folder))
            print("%s:" % os.path.basename(picture))
            for key in ("first_frame_ms", "hwm_kib"):
                print(pair_line(key, [r[key] for r in runs["a"]], [r[key] for r in runs["b"]]))
            print("  load average %.2f %.2f %.2f" % os.getloadavg(), flush=True)
    finally:
        screen.close()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
