#!/usr/bin/env python3
"""Runs the bench and writes its tables.

On a screen of its own (Xvfb with a window manager, openbox unless --wm
says otherwise), for each picture the bench generates, it times the program's
first frame from outside (bench_watch reads the screen back), next to the
bench's minimal OpenGL programs and other viewers at 100 %, interleaved and
repeated; then Alt+Enter to the full-screen frame and back; then the program's
frame loop with and without the focus; then the stages of the load
(bench_load_stages); then the peak memory of the load against what the design
needs. It prints the tables and writes them to OUT/results.md (and the raw
figures to OUT/results.json).

--quick is the short version for CI: a few runs, the small picture only. It
fails when something does not run or a picture never shows, never on speed.
--toggle-only times Alt+Enter alone, e.g. under another window manager:
  run.py --tools T --out O --toggle-only --wm "dbus-run-session -- mutter --x11 --replace"

What each part measures, and its tables, is in measure/: first_frames (time to first frame, the timeline runs, perf),
toggle (Alt+Enter), loop (the frame loop), stages (the load's stages), mipmaps (the mipmaps stage alone), memory (peak
memory against the design's sum), tables (the page of tables and the targets); screens and common are shared.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from measure.common import ENVIRONMENTS, PICTURES, log
from measure.first_frames import FirstFrames
from measure.loop import Loop
from measure.memory import Memory
from measure.mipmaps import Mipmaps
from measure.screens import Screen
from measure.stages import Stages
from measure.tables import Tables
from measure.toggle import Toggle


class Bench(FirstFrames, Toggle, Loop, Stages, Mipmaps, Memory, Tables):
    def __init__(self, args):
        with open(args.tools) as f:
            self.tools = json.load(f)
        for needed in ("watch", "make_picture", "min_gl", "program"):
            if needed not in self.tools:
                raise RuntimeError("the build has no %s (tools.json)" % needed)
        self.args = args
        self.out = os.path.abspath(args.out)
        os.makedirs(self.out, exist_ok=True)
        self.pictures = PICTURES[:1] if args.quick or args.toggle_only or args.share_only else PICTURES
        if args.pictures:
            self.pictures = [p for p in self.pictures if p[0] in args.pictures.split(",")]
        self.work = tempfile.mkdtemp(prefix="bench.")
        self.home = os.path.join(self.work, "home")
        os.makedirs(self.home)
        self.results = {"pictures": {}, "loop": {}, "stages": {}, "toggle": {}, "mipmaps": {}}

    def make_pictures(self):
        folder = os.path.join(self.out, "pictures")
        os.makedirs(folder, exist_ok=True)
        for name, kind, width, height in self.pictures:
            path = os.path.join(folder, name)
            stamp = path + ".made"
            if not (os.path.exists(path) and os.path.exists(stamp)):
                log("making", name)
                subprocess.run([self.tools["make_picture"], kind, str(width), str(height), path], check=True)
                open(stamp, "w").close()
            # The program reads "opengl_logo.png" from its current directory.
            folder_for_program = os.path.join(self.work, "program-" + name)
            os.makedirs(folder_for_program, exist_ok=True)
            os.symlink(path, os.path.join(folder_for_program, "opengl_logo.png"))

    def picture_path(self, name):
        return os.path.join(self.out, "pictures", name)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tools", required=True, help="tools.json from the build's bench folder")
    parser.add_argument("--out", required=True, help="folder for the pictures and the results")
    parser.add_argument("--quick", action="store_true", help="the short version for CI")
    parser.add_argument("--reps", type=int, help="timed runs per command and picture")
    parser.add_argument("--loop-seconds", type=float, help="seconds of each loop measurement")
    parser.add_argument("--pictures", help="only these pictures (names, comma-separated: small.png,large.png,photo.jpg)")
    parser.add_argument("--timeline-runs", type=int, default=5, help="runs of each command with the timeline")
    parser.add_argument("--wm", default="openbox", help="the window manager's command line (default: openbox)")
    parser.add_argument("--environment", action="append",
                        help="with --toggle-only: an environment of tests/e2e/environments.py to time Alt+Enter in "
                             "instead of the bench's own screen (repeatable, or comma-separated; 'all': openbox, "
                             "mutter, kwin_x11, xfwm4, i3, sway, weston)")
    parser.add_argument("--share-only", action="store_true",
                        help="the layer's share of the small picture's first frame alone (OUT/share.md): the "
                             "program, min_gl and min_gl_sdl timed, and their timelines")
    parser.add_argument("--perf", action="store_true",
                        help="with --share-only: the small picture's start-up under perf record as well, the "
                             "processor's time by library")
    parser.add_argument("--toggle-only", action="store_true",
                        help="time Alt+Enter alone (OUT/toggle-WM.md), e.g. under another window manager")
    parser.add_argument("--toggle-runs", type=int, default=3, help="runs of the program for Alt+Enter")
    parser.add_argument("--toggle-rounds", type=int, default=10, help="Alt+Enter there and back per run")
    args = parser.parse_args()
    if args.reps is None:
        args.reps = 3 if args.quick else 10
    if args.environment:
        names = [n for value in args.environment for n in value.split(",") if n]
        args.environment = ENVIRONMENTS if names == ["all"] else names
        if not args.toggle_only:
            parser.error("--environment goes with --toggle-only")
    if args.loop_seconds is None:
        args.loop_seconds = 1.0 if args.quick else 5.0

    started = time.time()
    load_before = os.getloadavg()
    bench = Bench(args)
    # With --environment each run starts its environment itself.
    bench.screen = None if args.environment else Screen(bench.work, args.wm)
    try:
        bench.make_pictures()
        if args.toggle_only:
            bench.toggle()
            bench.write_toggle_only()
            return 0
        if args.share_only:
            bench.first_frames()
            bench.timelines()
            bench.perf()
            bench.write(started, load_before)
            return 0
        bench.first_frames()
        bench.timelines()
        bench.toggle()
        bench.loop()
        bench.stages()
        bench.mipmaps()
        bench.write(started, load_before)
    finally:
        if bench.screen:
            bench.screen.close()
        shutil.rmtree(bench.work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (RuntimeError, subprocess.CalledProcessError, subprocess.TimeoutExpired) as error:
        detail = getattr(error, "stderr", None)
        log("failed:", error, detail or "")
        sys.exit(1)
