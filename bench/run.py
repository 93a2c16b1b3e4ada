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
"""

import argparse
import datetime
import itertools
import json
import os
import random
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SCREEN = (1280, 720)  # even sizes: the program's picture lands on whole pixels
PICTURES = [
    # name, kind, width, height
    ("small.png", "png", 300, 200),
    ("large.png", "png", 4096, 4096),
    ("photo.jpg", "jpeg", 6000, 4000),
]
# The environments Alt+Enter is timed in by --environment all.
ENVIRONMENTS = ["openbox", "mutter", "kwin_x11", "xfwm4", "i3", "sway", "weston"]
PERF_FREQUENCY = 4000
# perf's libraries, in the parts of a start-up they stand for.
PERF_GROUPS = [
    ("[kernel", "the kernel (exec, page faults, mapping files, the X socket)"),
    ("ld-linux", "the dynamic linker (opening libraries, binding symbols)"),
    ("swrast_dri", "the DRI driver (Mesa's gallium, llvmpipe)"),
    ("libLLVM", "LLVM (the driver's shader compiler: its start, the first draw's shaders)"),
    ("[JIT]", "llvmpipe's compiled shaders"),
    ("libGLX_mesa", "Mesa's GLX (the visuals and configurations)"),
    ("libGLU", "GLU (mipmaps)"),
    ("libSDL2", "SDL"),
    ("libX", "Xlib and its extensions, xcb"),
    ("libxcb", "Xlib and its extensions, xcb"),
    ("libdbus", "libdbus"),
    ("libc.so", "the C library"),
    ("libstdc++", "the C++ library"),
    ("libpng", "the picture's decoders (libpng, zlib)"),
    ("libz.so", "the picture's decoders (libpng, zlib)"),
    ("libexpat", "the driver's configuration files (expat)"),
    ("opengl_gdiplus", "the program and its layer"),
    ("bench_min_gl", "the minimal program"),
]


def perf_group(dso):
    for prefix, group in PERF_GROUPS:
        if dso.startswith(prefix):
            return group
    return "other"


HUGE_PAGES = {"GLIBC_TUNABLES": "glibc.malloc.hugetlb=1"}
VIEWERS = {
    # other viewers from Debian, each at 100 % zoom
    "feh": ["feh", "--zoom", "100"],
    "nsxiv": ["nsxiv", "-z", "100"],
    "imv": ["imv-x11", "-s", "none"],
}


def log(*parts):
    print("bench:", *parts, file=sys.stderr, flush=True)


def fields(line):
    return {k: float(v) for k, v in (p.split("=", 1) for p in line.split())}


class Screen:
    """Xvfb on a free display number, with a window manager on it (a command line)."""

    def __init__(self, workdir, wm="openbox"):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % SCREEN, "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=open(os.path.join(workdir, "xvfb.log"), "w"))
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        env = dict(os.environ, DISPLAY=self.display)
        self.wm_name = wm_name(wm)
        # A session of its own: the window manager's children end with it.
        self.wm = subprocess.Popen(shlex.split(wm), env=env, stdout=subprocess.DEVNULL, start_new_session=True,
                                   stderr=open(os.path.join(workdir, "wm.log"), "w"))
        for _ in range(100):
            probe = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                   capture_output=True, text=True)
            if "window id" in probe.stdout:
                break
            time.sleep(0.05)
        else:
            raise RuntimeError("the window manager (%s) did not start" % wm)

    def close(self):
        for process in (self.wm, self.xvfb):
            if process is self.wm:
                try:
                    os.killpg(process.pid, 15)
                except ProcessLookupError:
                    pass
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


class Bench:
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

    # --- pictures -------------------------------------------------------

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

    # --- subjects -------------------------------------------------------

    def subjects(self, name, width, height):
        """What is timed: name -> (command, working folder, extra environment)."""
        path = self.picture_path(name)
        program = os.path.join(self.work, "program-" + name)
        found = {
            "program": ([self.tools["program"]], program, {}),
            "min_gl": ([self.tools["min_gl"], str(width), str(height)], self.work, {}),
        }
        if self.args.share_only:
            return {k: v for k, v in found.items() if k in ("program", "min_gl")} | {
                k: ([self.tools[k], str(width), str(height)], self.work, {}) for k in ("min_gl_sdl",) if k in self.tools}
        if not self.args.quick:
            # The same program with glibc's large blocks on transparent huge
            # pages: what fewer page faults would give the load.
            found["program_hugepages"] = ([self.tools["program"]], program, HUGE_PAGES)
        for minimal in ("min_gl_sdl", "min_gl_glfw"):
            if minimal in self.tools:
                found[minimal] = ([self.tools[minimal], str(width), str(height)], self.work, {})
        for viewer, command in VIEWERS.items():
            if shutil.which(command[0]) is None:
                raise RuntimeError("%s is not installed (scripts/setup.sh bench)" % command[0])
            found[viewer] = (command + [path], self.work, {})
        return found

    def env(self):
        # Every command runs the same way: one llvmpipe thread, a home of the
        # bench's own (no user configuration; Mesa's shader cache kept warm by
        # the first, untimed run), the C locale.
        display = self.screen.display if self.screen else os.environ.get("DISPLAY", "")
        return dict(os.environ, DISPLAY=display, LP_NUM_THREADS="1", HOME=self.home, LANG="C",
                    XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
                    XDG_CONFIG_HOME=os.path.join(self.home, ".config"))

    def watch(self, mode, threshold, limit, command, cwd, extra_env=None, timeline=None):
        env = self.env()
        env.update(extra_env or {})
        done = subprocess.run([self.tools["watch"], mode, str(int(threshold)), str(limit), "--"] + command,
                              cwd=cwd, env=env, check=True, capture_output=True, text=True, timeout=120)
        if timeline is not None:
            for line in done.stderr.splitlines():
                if line.startswith("timeline "):
                    _, ms, what = line.split(" ", 2)
                    timeline.append((float(ms), what))
                elif line.startswith("timeline-waits "):
                    _, kind, count, ms = line.split()
                    timeline.append((None, (kind, int(count), float(ms))))
                elif line.startswith("timeline-span "):
                    _, what, count, total, _ = line.split()
                    timeline.append((None, ("span", what, int(count), float(total))))
        return fields(done.stdout.strip().splitlines()[-1])

    # --- time to first frame and memory -----------------------------------

    def first_frames(self):
        reps = self.args.reps
        plans = {}
        first_runs = {}
        for name, _, width, height in self.pictures:
            # Enough picture pixels to tell that something of it shows; the
            # first, untimed run then says how much of it each command shows
            # once complete, and the timed runs wait for 95 % of that.
            visible = min(width, SCREEN[0] // 2) * min(height, SCREEN[1] // 2)
            plans[name] = {}
            for subject, (command, cwd, extra) in self.subjects(name, width, height).items():
                got = self.watch("calibrate", visible * 0.5, 60, command, cwd, extra)
                plans[name][subject] = (command, cwd, extra, max(1, int(got["seen_final"] * 0.95)))
                first_runs[(name, subject)] = got["first_frame_ms"]
                log("%s %s: first run %.0f ms, shows %d pixels" % (name, subject, got["first_frame_ms"],
                                                                   got["seen_final"]))
        for name, _, _, _ in self.pictures:
            self.results["pictures"][name] = {s: {"ms": [], "hwm_kib": [], "first_run_ms": first_runs[(name, s)]}
                                              for s in plans[name]}
        for rep in range(reps):
            for name, _, _, _ in self.pictures:
                order = list(plans[name])
                random.shuffle(order)
                for subject in order:
                    command, cwd, extra, threshold = plans[name][subject]
                    got = self.watch("first-frame", threshold, 60, command, cwd, extra)
                    record = self.results["pictures"][name][subject]
                    record["ms"].append(got["first_frame_ms"])
                    record["hwm_kib"].append(got["hwm_kib"])
            log("round %d of %d done" % (rep + 1, reps))
        self.plans = plans

    # --- where the start-up goes --------------------------------------------

    def timelines(self):
        """One more run of the program and the minimal programs, with the timeline library preloaded."""
        if "timeline" not in self.tools:
            return
        self.results["timelines"] = {}
        for name, _, _, _ in self.pictures:
            found = self.results["timelines"][name] = {}
            for subject in ("program", "min_gl_sdl", "min_gl_glfw", "min_gl"):
                if subject not in self.plans[name]:
                    continue
                command, cwd, extra, threshold = self.plans[name][subject]
                runs = []
                waits = []
                spans = []
                for _ in range(1 if self.args.quick else self.args.timeline_runs):
                    marks = []
                    got = self.watch("first-frame", threshold, 60, command, cwd,
                                     dict(extra, LD_PRELOAD=self.tools["timeline"]), marks)
                    marks.append((got["first_frame_ms"], "the picture is on the screen"))
                    waits.extend(what for ms, what in marks if ms is None and what[0] != "span")
                    spans.append({what[1]: what[3] for ms, what in marks if ms is None and what[0] == "span"})
                    runs.append([(ms, what) for ms, what in marks if ms is not None])
                found[subject] = {"marks": median_marks(runs), "runs": runs, "spans": spans}
                spans = [span(marks, "the picture is opened", "gluBuild2DMipmaps begins") for marks in runs]
                if all(x is not None for x in spans):
                    found[subject]["read"] = spans
                    found[subject]["load"] = [span(m, "the picture is opened", "gluBuild2DMipmaps ends")
                                              for m in runs]
                    found[subject]["mipmaps"] = [span(m, "gluBuild2DMipmaps begins", "gluBuild2DMipmaps ends")
                                                 for m in runs]
                if waits:
                    found[subject]["waits"] = {kind: (statistics.median(w[1] for w in waits if w[0] == kind),
                                                      statistics.median(w[2] for w in waits if w[0] == kind))
                                               for kind in dict.fromkeys(w[0] for w in waits)}

    # --- Alt+Enter ----------------------------------------------------------

    def toggle(self):
        """Alt+Enter to the full-screen frame on the screen and back, several rounds in a few runs, on the
        bench's screen; with --environment, in each environment named, the runs interleaved across them."""
        if not self.args.environment:
            found = self.results["toggle"] = {"wm": self.screen.wm_name}
            runs, rounds = (1, 2) if self.args.quick else (self.args.toggle_runs, self.args.toggle_rounds)
            for _ in range(runs):
                self.toggle_run(self.screen, found, rounds)
            found["runs"], found["rounds"] = runs, rounds
            log_toggle(found)
            return
        environments = self.args.environment
        self.results["toggles"] = {name: {"wm": name, "failures": []} for name in environments}
        for run in range(self.args.toggle_runs):
            for name in environments:
                found = self.results["toggles"][name]
                screen = EnvironmentScreen(self.work, name)
                try:
                    self.toggle_run(screen, found, self.args.toggle_rounds)
                except (RuntimeError, subprocess.CalledProcessError, subprocess.TimeoutExpired) as error:
                    detail = getattr(error, "stderr", None) or ""
                    found["failures"].append("%s %s" % (error, detail.strip()))
                    log("%s, run %d: %s" % (name, run + 1, found["failures"][-1]))
                finally:
                    screen.close()
        for name in environments:
            found = self.results["toggles"][name]
            found["runs"], found["rounds"] = self.args.toggle_runs, self.args.toggle_rounds
            if found.get("to_full_ms"):
                log_toggle(found)

    def toggle_run(self, screen, found, rounds):
        """One run of the program on `screen`, `rounds` times there and back; adds its figures to `found`."""
        name, _, width, height = self.pictures[0]
        cwd = os.path.join(self.work, "program-" + name)
        env = dict(self.env(), DISPLAY=screen.display)
        done = subprocess.run([self.tools["watch"], "toggle", str(int(width * height * 0.9)), str(rounds), "--",
                               self.tools["program"]], cwd=cwd, env=env, capture_output=True, text=True,
                              timeout=120 + 25 * rounds)
        # The rounds done count, the way there of a round that failed on the way back too (-1: not seen).
        for line in done.stdout.splitlines():
            if line.startswith("round="):
                for key, value in fields(line).items():
                    if key.endswith("_ms") and not (key.startswith("to_") and value < 0):
                        found.setdefault(key, []).append(value)
        if done.returncode != 0:
            raise subprocess.CalledProcessError(done.returncode, done.args, done.stdout, done.stderr)

    # --- the loop ---------------------------------------------------------

    def loop(self):
        name, _, width, height = self.pictures[0]
        seconds = self.args.loop_seconds
        threshold = width * height * 0.9
        cwd = os.path.join(self.work, "program-" + name)
        floor = [self.tools["min_gl"], str(width), str(height), "0", "mipmapped"]
        runs = {"program": [], "min_gl": []}
        for _ in range(1 if self.args.quick else 3):
            runs["program"].append(self.watch("loop", threshold, seconds, [self.tools["program"]], cwd))
            runs["min_gl"].append(self.watch("loop", threshold, seconds, floor, self.work))
        for subject, found in runs.items():
            # The median run by frame rate; unfocused ticks as the most of any run.
            found.sort(key=lambda got: got["focused_fps"])
            middle = dict(found[len(found) // 2])
            middle["unfocused_ticks"] = max(got["unfocused_ticks"] for got in found)
            middle["unfocused_frames"] = max(got["unfocused_frames"] for got in found)
            middle["unfocused_seconds"] = sum(got["unfocused_seconds"] for got in found)
            middle["runs"] = len(found)
            self.results["loop"][subject] = middle

    # --- stages of the load -----------------------------------------------

    def stages(self):
        if "load_stages" not in self.tools:
            log("no bench_load_stages in this build (no Linux GDI+ layer): stages skipped")
            return
        report = os.path.join(self.work, "stages.json")
        command = [self.tools["load_stages"], "--benchmark_out=" + report, "--benchmark_out_format=json",
                   "--benchmark_min_time=%g" % (0.05 if self.args.quick else 1.0),
                   "--benchmark_repetitions=%d" % (2 if self.args.quick else 5),
                   "--benchmark_report_aggregates_only=true"]
        command += [self.picture_path(name) for name, _, _, _ in self.pictures]
        subprocess.run(command, env=dict(os.environ, LP_NUM_THREADS="1"), check=True, capture_output=True,
                       timeout=3600)
        benchmarks = []
        with open(report) as f:
            benchmarks += json.load(f)["benchmarks"]
        if not self.args.quick:
            subprocess.run(command + ["--benchmark_filter=^load_texture/"], check=True, capture_output=True,
                           timeout=3600, env=dict(os.environ, LP_NUM_THREADS="1", **HUGE_PAGES))
            with open(report) as f:
                for b in json.load(f)["benchmarks"]:
                    b["run_name"] = b["run_name"].replace("load_texture/", "load_texture_hugepages/")
                    benchmarks.append(b)
        for b in benchmarks:
            if b.get("aggregate_name") != "median":
                continue
            stage, picture = b["run_name"].split("/", 1)
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
            entry = self.results["stages"].setdefault(picture, {})
            entry[stage] = b["real_time"] * scale
            for counter in ("texture_width", "texture_height"):
                if counter in b:
                    entry[counter] = b[counter]
            for counter in STEPS:
                if counter in b:
                    entry[counter] = b[counter]

    def mipmaps(self):
        """The mipmaps stage alone (bench_mipmaps): the layer's gluBuild2DMipmaps, Mesa's and the driver's upload
        of the same levels, timed in turn round by round; on every processor, then on two (taskset)."""
        if "mipmaps" not in self.tools:
            log("no bench_mipmaps in this build: the mipmaps stage skipped")
            return
        sizes = ["%dx%d" % (width, height) for _, _, width, height in self.pictures]
        rounds = "--rounds=%d" % (3 if self.args.quick else 15)
        two = sorted(os.sched_getaffinity(0))[:2]
        for processors, prefix in (("all", []), ("two", ["taskset", "-c", ",".join(str(c) for c in two)])):
            if processors == "two" and (len(two) < 2 or not shutil.which("taskset")):
                continue
            done = subprocess.run(prefix + [self.tools["mipmaps"], rounds] + sizes, check=True,
                                  capture_output=True, text=True, timeout=3600,
                                  env=dict(os.environ, LP_NUM_THREADS="1"))
            for line, (name, _, _, _) in zip(done.stdout.splitlines(), self.pictures):
                values = dict(part.split("=", 1) for part in line.split()[1:])
                self.results["mipmaps"].setdefault(name, {})[processors] = {
                    key: float(value) for key, value in values.items()}

    # --- tables -----------------------------------------------------------

    def write(self, started, load_before):
        lines = []
        add = lines.append
        now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
        load_after = os.getloadavg()
        add("# Bench of the program%s" % (" (short version)" if self.args.quick else ""))
        add("")
        add("Taken %s on %d processors (nproc); load average %.2f %.2f %.2f before and %.2f %.2f %.2f after; "
            "%d timed runs per command and picture (after one untimed run); screen Xvfb %dx%d with %s; "
            "every command with LP_NUM_THREADS=1 (llvmpipe); %.0f s in all."
            % (now, os.cpu_count(), *load_before, *load_after, self.args.reps, SCREEN[0], SCREEN[1],
               self.screen.wm_name, time.time() - started))
        add("")
        add("Versions: %s." % versions())
        add("")
        add("## Time to first frame")
        add("")
        add("From just before the command starts to the picture complete on the X screen, as the screen "
            "shows it (read back through the DAMAGE extension). Median, p25-p75 and min-max in ms over the "
            "timed runs; ratio is the median over the program's median; the untimed first run of each "
            "command and picture in this bench run (shader cache and libraries not yet warm) is shown apart.")
        add("")
        add("| picture | command | median ms | p25-p75 | min-max | ratio to program | peak RSS MiB | "
            "untimed first run ms |")
        add("|---|---|---:|---:|---:|---:|---:|---:|")
        for name, _, _, _ in self.pictures:
            runs = self.results["pictures"][name]
            base = statistics.median(runs["program"]["ms"])
            for subject, record in runs.items():
                ms = sorted(record["ms"])
                q = quartiles(ms)
                add("| %s | %s | %.0f | %.0f-%.0f | %.0f-%.0f | %.2f | %.0f | %.0f |"
                    % (name, subject, statistics.median(ms), q[0], q[2], ms[0], ms[-1],
                       statistics.median(ms) / base, statistics.median(record["hwm_kib"]) / 1024,
                       record["first_run_ms"]))
        add("")

        stages = self.results["stages"]
        timelines = self.results.get("timelines", {})
        if "min_gl_sdl" in self.results["pictures"][self.pictures[0][0]] and timelines:
            add("## Where the program's time to first frame goes")
            add("")
            add("Medians in ms: the minimal OpenGL program (Xlib and GLX); what SDL and GLFW add to it "
                "(min_gl_sdl - min_gl, min_gl_glfw - min_gl); the load inside the program, from the timeline runs "
                "below (from opening the picture to the end of gluBuild2DMipmaps: decode, flip, lock and copy, "
                "mipmaps) and its mipmaps part; and the rest (program - min_gl_sdl - load): the layer's own "
                "start-up beyond SDL's, such as placing the window before and after showing it. The rest is "
                "taken round by round (the program's and min_gl_sdl's runs of the same round, less the median "
                "load): its median, p25-p75 and min-max.")
            add("")
            add("| picture | program | min_gl | SDL adds | GLFW adds | load in the program | of it gluBuild2DMipmaps "
                "| rest | rest p25-p75 | rest min-max |")
            add("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
            for name, _, _, _ in self.pictures:
                runs = self.results["pictures"][name]
                timeline = timelines.get(name, {}).get("program", {})
                if "load" not in timeline:
                    continue
                program = statistics.median(runs["program"]["ms"])
                floor = statistics.median(runs["min_gl"]["ms"])
                sdl = statistics.median(runs["min_gl_sdl"]["ms"])
                glfw = ("%.0f" % (statistics.median(runs["min_gl_glfw"]["ms"]) - floor)
                        if "min_gl_glfw" in runs else "-")
                load = statistics.median(timeline["load"])
                rest = [p - m - load for p, m in zip(runs["program"]["ms"], runs["min_gl_sdl"]["ms"])]
                self.results.setdefault("rest", {})[name] = rest
                add("| %s | %.0f | %.0f | %.0f | %s | %.0f | %.0f | %s |"
                    % (name, program, floor, sdl - floor, glfw, load, statistics.median(timeline["mipmaps"]),
                       spread(rest)))
            add("")

        if timelines:
            lines.extend(self.rest_lines(timelines))
            lines.extend(self.parts_lines(timelines))
        lines.extend(self.perf_lines())
        lines.extend(self.toggle_lines())

        loop = self.results["loop"]
        if loop:
            add("## The loop (small picture)")
            add("")
            add("Frames counted as screen updates; processor time from /proc (all threads), in %% of one core. "
                "Focused: the run with the median frame rate of %d runs; unfocused: the most ticks and frames of any "
                "run, over all their seconds." % loop["program"]["runs"])
            add("")
            add("| command | focused fps | focused CPU % | unfocused ticks | unfocused frames | over s |")
            add("|---|---:|---:|---:|---:|---:|")
            for subject, got in loop.items():
                unfocused = "%d | %d | %.1f" % (got["unfocused_ticks"], got["unfocused_frames"],
                                                 got["unfocused_seconds"])
                if subject == "min_gl":
                    subject = "min_gl (same texture and filters)"
                    unfocused = "- | - | -"  # it draws whatever the focus
                add("| %s | %.0f | %.0f | %s |" % (subject, got["focused_fps"], got["focused_cpu_pct"], unfocused))
            add("")

        for name, found in self.results.get("timelines", {}).items():
            add("## Where the start-up goes: %s" % name)
            add("")
            add("Further runs with a library preloaded that notes when the big steps begin and end: the "
                "median time of each mark, in ms from the start (the last mark is the watcher's own). Not "
                "among the timed runs: it shows the order and the rough size of the steps.")
            add("")
            for subject, timeline in found.items():
                text = "; ".join("%.0f %s" % (ms, what) for ms, what in timeline["marks"])
                if "read" in timeline:
                    text += ". From opening the picture to gluBuild2DMipmaps (decode, flip, lock and copy), run " \
                        "by run: %s ms" % ", ".join("%.0f" % x for x in timeline["read"])
                if "waits" in timeline:
                    text += ". Before the first frame it waited (median times and ms): " + ", ".join(
                        "%s %.0f times %.1f ms" % (kind, count, ms) for kind, (count, ms) in timeline["waits"].items())
                add("- %s: %s." % (subject, text))
            add("")

        if stages:
            names = list(stages)
            add("## Stages of the load")
            add("")
            add("Median wall time in ms (Google Benchmark, %s)." % ", ".join(names))
            add("")
            add("| stage | %s |" % " | ".join(names))
            add("|---|" + "---:|" * len(names))
            rows = [
                ("plain_decode", "the decoder library alone, straight into a bottom-up buffer"),
                ("decode", "the GDI+ layer's bitmap from the file"),
                ("flip", "the layer's vertical mirror (RotateFlip)"),
                ("flip_memcpy", "(the same mirror by whole rows with memcpy, for comparison)"),
                ("buffer", "the loader's zero-filled buffer alone"),
                ("lock_and_copy", "the loader's buffer, lock, copy and unlock"),
                ("copy_reversed", "(the same from an unflipped bitmap locked bottom-up, as with a lazy flip)"),
                ("mipmaps", "texture object and gluBuild2DMipmaps"),
                ("load_texture", "the program's LoadTexture, all of it"),
                ("load_texture_hugepages", "(the same with GLIBC_TUNABLES=glibc.malloc.hugetlb=1)"),
            ] + [(key, text) for key, text in STEPS.items()]
            for key, text in rows:
                if any(key in stages[n] for n in names):
                    add("| %s: %s | %s |" % (key, text, " | ".join(
                        ms_text(stages[n][key]) if key in stages[n] else "-" for n in names)))
            add("| project's share: load_texture - plain_decode - mipmaps | %s |" % " | ".join(
                "%s (%.0f %%)" % (ms_text(share(stages[n])), 100 * share(stages[n]) / stages[n]["load_texture"])
                for n in names))
            add("")

        if self.results["mipmaps"]:
            add("## The mipmaps stage")
            add("")
            add("bench_mipmaps, for pictures of the bench's sizes: the layer's gluBuild2DMipmaps (texture object, "
                "parameters, the call, glFinish), Mesa's GLU the same way, and the driver's own upload of the same "
                "levels made beforehand (glTexImage2D level by level, glFinish); the three timed in turn, round by "
                "round, LP_NUM_THREADS=1. Medians in ms, and the medians of the rounds' ratios; on every "
                "processor, then on two (taskset).")
            add("")
            add("| picture | processors | layer's threads at most | rounds | gluBuild2DMipmaps | Mesa's GLU | driver's upload "
                "| layer / upload | Mesa's / layer |")
            add("|---|---|---:|---:|---:|---:|---:|---:|---:|")
            for name, _, _, _ in self.pictures:
                for processors, label in (("all", "all %d" % len(os.sched_getaffinity(0))), ("two", "2")):
                    m = self.results["mipmaps"].get(name, {}).get(processors)
                    if m:
                        add("| %s | %s | %d | %d | %.1f | %.1f | %.1f | %.2f | %.2f |"
                            % (name, label, m["threads"], m["rounds"], m["glu_mipmaps"], m["glu_mipmaps_mesa"],
                               m["upload_levels"], m["glu_mipmaps/upload_levels"],
                               m["glu_mipmaps_mesa/glu_mipmaps"]))
            add("")

        if self.args.share_only:
            return self.write_text(lines, "share")
        add("## Peak memory of the load")
        add("")
        add("The program's peak resident memory at its first frame, next to the design's sum (the bitmap, the "
            "buffer, and the texture with its mipmaps at the size GLU makes it) and the minimal OpenGL "
            "program's own peak. MiB, medians.")
        add("")
        add("| picture | texture | design's sum | min_gl | allowed (factor x sum + min_gl) | program | over min_gl |")
        add("|---|---|---:|---:|---:|---:|---:|")
        for name, _, width, height in self.pictures:
            runs = self.results["pictures"][name]
            tw, th = self.texture_size(name, width, height)
            design = design_sum(width, height, tw, th) / 2**20
            floor = statistics.median(runs["min_gl"]["hwm_kib"]) / 1024
            program = statistics.median(runs["program"]["hwm_kib"]) / 1024
            add("| %s | %dx%d | %.0f | %.0f | %.1f x: %.0f | %.0f | %.0f |"
                % (name, tw, th, design, floor, memory_factor(name), memory_factor(name) * design + floor, program,
                   program - floor))
        add("")

        add("## Targets")
        add("")
        if self.args.quick:
            add("(short version: shown, not judged)")
            add("")
        for verdict, text in self.targets():
            add("- %s: %s" % ("met" if verdict else "NOT met" if verdict is not None else "not measured", text))
        add("")

        self.write_text(lines, "results")

    def write_text(self, lines, name):
        text = "\n".join(lines)
        with open(os.path.join(self.out, name + ".md"), "w") as f:
            f.write(text)
        with open(os.path.join(self.out, name + ".json"), "w") as f:
            json.dump(self.results, f, indent=1)
        print(text)
        log("written to", os.path.join(self.out, name + ".md"))

    def rest_lines(self, timelines):
        """The layer's rest by steps, from the timeline runs: the program less its own load, against min_gl_sdl."""
        steps = [("start to the window made (SDL_CreateWindow ends)", None, "SDL_CreateWindow ends"),
                 ("the window made to the first swap, less the load", "SDL_CreateWindow ends",
                  "first SDL_GL_SwapWindow begins"),
                 ("the first swap to the picture on the screen", "first SDL_GL_SwapWindow begins",
                  "the picture is on the screen")]
        rows = []
        for name, _, _, _ in self.pictures:
            found = timelines.get(name, {})
            if "load" not in found.get("program", {}) or "min_gl_sdl" not in found:
                continue
            cells = []
            for _, first, second in steps:
                medians = []
                for subject in ("program", "min_gl_sdl"):
                    spans = []
                    for marks, load in zip(found[subject]["runs"], found[subject].get("load", itertools.repeat(0))):
                        got = span(marks, first, second) if first else dict(
                            (what, ms) for ms, what in reversed(marks)).get(second)
                        if got is not None:
                            spans.append(got - (load if first == "SDL_CreateWindow ends" else 0))
                    medians.append(statistics.median(spans) if spans else None)
                cells.append(medians)
            if any(m is None for c in cells for m in c):
                continue  # a program without SDL's steps (its X11 back end): see the parts instead
            total = [sum(c[0] for c in cells), sum(c[1] for c in cells)]
            rows.append("| %s | %s | %.0f | %.0f | %.0f |" % (name, " | ".join(
                "%.0f - %.0f = %.0f" % (p, m, p - m) for p, m in cells), total[0], total[1], total[0] - total[1]))
        if not rows:
            return []
        return [
            "## The layer's rest, step by step",
            "",
            "From the timeline runs (%d of each command): for each step, the program's median less "
            "min_gl_sdl's, in ms; the program's load (opening the picture to the end of gluBuild2DMipmaps) is taken "
            "off its own run. The sum is the program less its load less min_gl_sdl, without the timed runs' "
            "round-to-round noise." % len(timelines[self.pictures[0][0]]["program"]["runs"]),
            "",
            "| picture | %s | program less load | min_gl_sdl | rest |" % " | ".join(s[0] for s in steps),
            "|---|" + "---:|" * (len(steps) + 3),
        ] + rows + [""]

    def parts_lines(self, timelines):
        """The parts of the small picture's start-up, from the timeline runs' marks and spans."""
        name = self.pictures[0][0]
        found = timelines.get(name, {})
        subjects = [s for s in ("program", "min_gl_sdl", "min_gl") if s in found]
        if not subjects or not found[subjects[0]].get("spans"):
            return []

        def cell(subject, part):
            values = []
            for marks, spans in zip(found[subject]["runs"], found[subject]["spans"]):
                got = part(dict((what, ms) for ms, what in marks), spans)
                if got is not None:
                    values.append(got)
            return "%.1f" % statistics.median(values) if values else "-"

        def between(first, second):
            return lambda marks, spans: marks[second] - marks[first] if first in marks and second in marks else None

        def mark(what):
            return lambda marks, spans: marks.get(what)

        def total(*names, suffix=None):
            def part(marks, spans):
                got = [ms for what, ms in spans.items() if what in names or (suffix and what.endswith(suffix))]
                return sum(got) if got else None
            return part

        def swap(marks, spans):
            for kind in ("SDL_GL_SwapWindow", "glXSwapBuffers", "glfwSwapBuffers"):
                got = between("first %s begins" % kind, "first %s ends" % kind)(marks, spans)
                if got is not None:
                    return got
            return None

        def shown(marks, spans):
            for kind in ("SDL_GL_SwapWindow", "glXSwapBuffers"):
                got = between("first %s ends" % kind, "the picture is on the screen")(marks, spans)
                if got is not None:
                    return got
            return None

        parts = [
            ("the process's start, to the timeline library's constructor (exec, the dynamic linker, "
             "the libraries' own start)", mark("loaded")),
            ("SDL_Init(SDL_INIT_VIDEO), all of it (in the program, until the driver's thread is done)",
             between("SDL_Init begins", "SDL_Init ends")),
            ("- D-Bus: libdbus opened, the session bus asked for (dlopen, dbus_bus_get_private)",
             total("dlopen:libdbus-1.so.3", "dbus_bus_get_private")),
            ("- the X connection (XOpenDisplay)", total("XOpenDisplay")),
            ("- the X atoms (SDL: XInternAtom, one round trip each; the program: XInternAtoms, one for all)",
             total("XInternAtom", "XInternAtoms")),
            ("- XRandR: version, screen resources, outputs, CRTCs",
             total("XRRQueryVersion", "XRRGetScreenResourcesCurrent", "XRRGetScreenResources", "XRRGetOutputInfo",
                   "XRRGetCrtcInfo")),
            ("- XInput2 (XIQueryVersion)", total("XIQueryVersion")),
            ("- the keyboard (XkbGetMap, XkbGetUpdatedMap; the program: XkbSetDetectableAutoRepeat)",
             total("XkbGetMap", "XkbGetUpdatedMap", "XkbSetDetectableAutoRepeat")),
            ("- the input method (XOpenIM)", total("XOpenIM")),
            ("SDL_CreateWindow(OPENGL | HIDDEN), all of it", between("SDL_CreateWindow begins", "SDL_CreateWindow ends")),
            ("- the GL library: libGL and Mesa's GLX opened", total("dlopen:libGL.so.1", "dlopen:libGLX_mesa.so.0")),
            ("- the DRI driver opened (swrast_dri.so and LLVM; in the program on a thread of its own "
             "during SDL_Init)", total(suffix="_dri.so")),
            ("- the visual choice, the driver's screen set-up in it (glXChooseVisual, glXChooseFBConfig, "
             "glXGetVisualFromFBConfig)", total("glXChooseVisual", "glXChooseFBConfig", "glXGetVisualFromFBConfig")),
            ("- GL contexts made (SDL: a probe in SDL_CreateWindow, then the window's)",
             total("glXCreateContext", "glXCreateContextAttribsARB")),
            ("- contexts made current (glXMakeCurrent)", total("glXMakeCurrent")),
            ("- windows made (XCreateWindow)", total("XCreateWindow")),
            ("SDL_GL_CreateContext", between("SDL_GL_CreateContext begins", "SDL_GL_CreateContext ends")),
            ("the load: the picture opened to the end of gluBuild2DMipmaps",
             between("the picture is opened", "gluBuild2DMipmaps ends")),
            ("SDL_ShowWindow", between("SDL_ShowWindow begins", "SDL_ShowWindow ends")),
            ("- waiting for the window manager to map the window (XIfEvent)", total("XIfEvent")),
            ("the window mapped (XMapRaised, XMapWindow; the program waits for the map in poll)",
             total("XMapRaised", "XMapWindow")),
            ("the first swap", swap),
            ("the first swap to the picture on the screen", shown),
            ("to the picture on the screen", mark("the picture is on the screen")),
        ]
        lines = [
            "## The parts of the start-up: %s" % name,
            "",
            "From the timeline runs (%d of each command; the library counts each call's own time before the first "
            "frame, whether SDL calls it by name, finds it by dlsym or through glXGetProcAddressARB): the median "
            "in ms of each part. Parts marked - lie inside the one above; a call made inside another (the driver "
            "opened inside glXChooseVisual) is in both, and one on another thread (the program's driver, "
            "opened beside SDL_Init) in its own line only, so the parts do not add up." % len(
                found[subjects[0]]["runs"]),
            "",
            "| part | %s |" % " | ".join(subjects),
            "|---|" + "---:|" * len(subjects),
        ]
        for text, part in parts:
            lines.append("| %s | %s |" % (text, " | ".join(cell(s, part) for s in subjects)))
        return lines + [""]

    def perf(self):
        """The small picture's start-up under perf record (call graphs), the processor's samples by library."""
        if not self.args.perf:
            return
        if shutil.which("perf") is None:
            raise RuntimeError("perf is not installed (scripts/setup.sh bench)")
        name = self.pictures[0][0]
        found = self.results["perf"] = {"frequency": PERF_FREQUENCY, "subjects": {}}
        for subject in ("program", "min_gl_sdl", "min_gl"):
            if subject not in self.plans[name]:
                continue
            command, cwd, extra, threshold = self.plans[name][subject]
            runs = []
            for run in range(self.args.timeline_runs):
                data = os.path.join(self.out, "perf-%s-%d.data" % (subject, run))
                self.watch("first-frame", threshold, 120,
                           ["perf", "record", "-q", "-F", str(PERF_FREQUENCY), "--call-graph", "dwarf,16384",
                            "-o", data, "--"] + command, cwd, extra)
                report = subprocess.run(["perf", "report", "-i", data, "--stdio", "--no-children", "--sort", "dso",
                                         "-g", "none", "--show-nr-samples"], capture_output=True, text=True,
                                        check=True).stdout
                samples = {}
                for line in report.splitlines():
                    words = line.split()
                    if len(words) >= 3 and words[0].endswith("%") and words[1].isdigit():
                        group = perf_group(" ".join(words[2:]))
                        samples[group] = samples.get(group, 0) + int(words[1])
                runs.append(samples)
            found["subjects"][subject] = runs

    def perf_lines(self):
        found = self.results.get("perf")
        if not found:
            return []
        subjects = list(found["subjects"])
        groups = list(dict.fromkeys(g for _, g in PERF_GROUPS)) + ["other"]
        to_ms = 1000.0 / found["frequency"]
        lines = [
            "## The processor's time in the start-up, by library: %s" % self.pictures[0][0],
            "",
            "perf record (%d Hz, call graphs through DWARF) of each command to its first frame, %d runs each; the "
            "median processor time in ms of the samples in each library (all threads; perf's own overhead slows "
            "the runs, so these are proportions more than times). The data stays in the bench's output folder "
            "(perf-COMMAND-RUN.data) for perf report's call graphs." % (found["frequency"],
                                                                       len(found["subjects"][subjects[0]])),
            "",
            "| library | %s |" % " | ".join(subjects),
            "|---|" + "---:|" * len(subjects),
        ]
        for group in groups + ["all"]:
            cells = []
            for subject in subjects:
                values = [sum(r.values()) if group == "all" else r.get(group, 0) for r in found["subjects"][subject]]
                cells.append("%.1f" % (statistics.median(values) * to_ms))
            lines.append("| %s | %s |" % (group, " | ".join(cells)))
        return lines + [""]

    def toggle_lines(self):
        toggle = self.results["toggle"]
        if not toggle:
            return []
        return [
            "## Alt+Enter (small picture)",
            "",
            "Under %s: Alt down, Return down, Return up, Alt up (XTEST, at once), from just before the press to "
            "the first screen update after which the program's white and picture cover the screen (full screen), "
            "and back to the window's drawing area (the window frame); each frame must still be on the screen "
            "700 ms later. %d rounds in each of %d runs of the program; ms." % (toggle["wm"], toggle["rounds"],
                                                                                 toggle["runs"]),
            "",
        ] + toggle_table([toggle]) + [""]

    def write_toggle_only(self):
        if self.args.environment:
            toggles = [self.results["toggles"][name] for name in self.args.environment]
            title = "environments"
            where = "Xvfb %dx%d (Xwayland's own screen for sway and weston) in each environment of " \
                    "tests/e2e/environments.py" % SCREEN
        else:
            toggles = [self.results["toggle"]]
            title = self.screen.wm_name
            where = "Xvfb %dx%d with %s" % (SCREEN[0], SCREEN[1], self.screen.wm_name)
        lines = ["# Alt+Enter of the program", "",
                 "Taken %s on %d processors (nproc); load average %.2f %.2f %.2f; screen %s; "
                 "LP_NUM_THREADS=1 (llvmpipe); %d rounds in each of %d runs of the program per environment, "
                 "the runs interleaved." % (datetime.datetime.now(datetime.timezone.utc).strftime(
                     "%Y-%m-%d %H:%M UTC"), os.cpu_count(), *os.getloadavg(), where, toggles[0]["rounds"],
                     toggles[0]["runs"]), ""]
        lines += toggle_table(toggles)
        lines += [""]
        for toggle in toggles:
            for failure in toggle.get("failures", []):
                lines.append("- %s: a run failed: %s" % (toggle["wm"], failure.replace("\n", " ")))
        text = "\n".join(lines) + "\n"
        with open(os.path.join(self.out, "toggle-%s.md" % title), "w") as f:
            f.write(text)
        with open(os.path.join(self.out, "toggle-%s.json" % title), "w") as f:
            json.dump(toggles, f, indent=1)
        print(text)

    def texture_size(self, name, width, height):
        entry = self.results["stages"].get(name, {})
        if "texture_width" in entry:
            return int(entry["texture_width"]), int(entry["texture_height"])
        return glu_size(width), glu_size(height)

    def targets(self):
        pictures = self.results["pictures"]

        def median(name, subject):
            return statistics.median(pictures[name][subject]["ms"])

        found = []
        small = self.pictures[0][0]
        program = median(small, "program")
        floor = median(small, "min_gl")
        found.append((program <= 1.15 * floor,
                      "%s: program %.0f ms within 1.15 x the minimal OpenGL program's %.0f ms (%.0f ms allowed)"
                      % (small, program, floor, 1.15 * floor)))
        imv = median(small, "imv")
        found.append((program <= 0.5 * imv, "%s: program %.0f ms at most half of imv's %.0f ms (%.0f ms allowed)"
                      % (small, program, imv, 0.5 * imv)))
        for name, _, _, _ in self.pictures:
            entry = self.results["stages"].get(name)
            program = median(name, "program")
            if not entry:
                found.append((None, "%s: needs the stages of the load" % name))
                continue
            bound = 1.1 * (entry["plain_decode"] + entry["mipmaps"] + median(name, "min_gl"))
            found.append((program <= bound,
                          "%s: program %.0f ms at most 1.1 x (plain decode %.0f + mipmaps %.0f + minimal OpenGL "
                          "program %.0f) = %.0f ms" % (name, program, entry["plain_decode"], entry["mipmaps"],
                                                       median(name, "min_gl"), bound)))
        if "large.png" in pictures:
            program = median("large.png", "program")
            feh = median("large.png", "feh")
            found.append((program <= 1.15 * feh, "large.png: program %.0f ms within 1.15 x feh's %.0f ms (%.0f ms "
                          "allowed; the mark beyond: 1.0 x)" % (program, feh, 1.15 * feh)))
        if "photo.jpg" in pictures:
            program = median("photo.jpg", "program")
            feh = median("photo.jpg", "feh")
            imv = median("photo.jpg", "imv")
            found.append((program < imv, "photo.jpg: program %.0f ms ahead of imv's %.0f ms" % (program, imv)))
            found.append((program <= 1.6 * feh, "photo.jpg: program %.0f ms within 1.6 x feh's %.0f ms (%.0f ms "
                          "allowed; the mark beyond: 1.0 x)" % (program, feh, 1.6 * feh)))
        for name in ("large.png", "photo.jpg"):
            m = self.results["mipmaps"].get(name, {}).get("all")
            if m:
                found.append((m["glu_mipmaps/upload_levels"] <= 1.3,
                              "%s: gluBuild2DMipmaps %.1f ms within 1.3 x the driver's upload of the same levels "
                              "%.1f ms (rounds' ratio %.2f)" % (name, m["glu_mipmaps"], m["upload_levels"],
                                                                m["glu_mipmaps/upload_levels"])))
        m = self.results["mipmaps"].get("photo.jpg", {}).get("two")
        if m:
            found.append((m["glu_mipmaps_mesa/glu_mipmaps"] >= 1.8,
                          "photo.jpg on 2 processors: gluBuild2DMipmaps %.1f ms at least 1.8 x faster than Mesa's "
                          "GLU %.1f ms (rounds' ratio %.2f)" % (m["glu_mipmaps"], m["glu_mipmaps_mesa"],
                                                                m["glu_mipmaps_mesa/glu_mipmaps"])))
        loop = self.results["loop"].get("program")
        if loop:
            found.append((loop["unfocused_ticks"] == 0,
                          "unfocused: %d ticks and %d frames over %.1f s" % (loop["unfocused_ticks"],
                                                                           loop["unfocused_frames"],
                                                                           loop["unfocused_seconds"])))
        for name, _, width, height in self.pictures:
            tw, th = self.texture_size(name, width, height)
            design = design_sum(width, height, tw, th) / 2**20
            floor = statistics.median(pictures[name]["min_gl"]["hwm_kib"]) / 1024
            program = statistics.median(pictures[name]["program"]["hwm_kib"]) / 1024
            factor = memory_factor(name)
            found.append((program <= factor * design + floor,
                          "%s: peak memory %.0f MiB at most %.1f x %.0f + %.0f = %.0f MiB"
                          % (name, program, factor, design, floor, factor * design + floor)))
        return found


class EnvironmentScreen:
    """The bench's screen in one of the end-to-end harness's environments (tests/e2e/environments.py), started
    the way the harness starts it: its X display, its window manager or compositor, and the processes it
    started, ended at close."""

    def __init__(self, workdir, name):
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
        import environments
        import session
        folder = tempfile.mkdtemp(prefix="environment-", dir=workdir)
        os.chmod(folder, 0o755)
        try:
            self.session = session.Session(folder, SCREEN, environment=name)
        except (environments.Failure, environments.Unavailable) as error:
            raise RuntimeError("%s did not start: %s" % (name, error))
        self.display = self.session.display
        self.wm_name = name

    def close(self):
        self.session.close()


def log_toggle(found):
    def median_text(key):
        return "%.0f ms" % statistics.median(found[key]) if found.get(key) else "not seen"

    log("Alt+Enter under %s: to full screen %s, back %s (medians of %d)"
        % (found["wm"], median_text("to_full_ms"), median_text("to_window_ms"), len(found["to_full_ms"])))


TARGET_MS = 100


def toggle_table(toggles):
    """Per environment and way: the time to the frame on the screen, against the target, and what passed
    between the program and the window manager on the way (medians)."""
    lines = ["| environment | to | median ms | p25-p75 | min-max | rounds | within %d ms | request | "
             "window manager's answer | first configure | last configure | program drew |" % TARGET_MS,
             "|---|---|---:|---:|---:|---:|---|---:|---:|---:|---:|---:|"]
    for toggle in toggles:
        for way, key in (("full screen", "full"), ("window", "window")):
            shown = toggle.get("to_%s_ms" % key, [])
            if not shown:
                lines.append("| %s | %s | - | - | - | 0 | not measured | - | - | - | - | - |" % (toggle["wm"], way))
                continue

            def median_of(step):
                seen = [v for v in toggle.get("%s_%s_ms" % (key, step), []) if v >= 0]
                return "%.0f" % statistics.median(seen) if seen else "-"

            lines.append("| %s | %s | %s | %d | %s | %s | %s | %s | %s | %s |" % (
                toggle["wm"], way, spread(shown), len(shown),
                "yes" if statistics.median(shown) <= TARGET_MS else "no", median_of("request"),
                median_of("answer"), median_of("first_configure"), median_of("last_configure"),
                median_of("drawn")))
    return lines


def wm_name(command):
    """The window manager's own name in its command line, past wrappers such as dbus-run-session and env."""
    for word in shlex.split(command):
        if "=" not in word and not word.startswith("-") and word not in ("env", "dbus-run-session"):
            return os.path.basename(word)
    return command


def spread(values):
    """Median, p25-p75 and min-max of some figures, as table cells."""
    values = sorted(values)
    q = quartiles(values)
    return "%.0f | %.0f-%.0f | %.0f-%.0f" % (statistics.median(values), q[0], q[2], values[0], values[-1])


def ms_text(ms):
    return "%.2f" % ms if abs(ms) < 10 else "%.1f" % ms


def share(entry):
    """What the layer and the loader add to the least any loader must do."""
    return entry["load_texture"] - entry["plain_decode"] - entry["mipmaps"]


def span(marks, first, second):
    times = dict((what, ms) for ms, what in reversed(marks))  # the first of each mark
    return times[second] - times[first] if first in times and second in times else None


def median_marks(runs):
    """The marks of several runs, each mark (by its text and how often it came before) at its median time."""
    times = {}
    order = []
    for marks in runs:
        seen = {}
        for ms, what in marks:
            key = (what, seen.get(what, 0))
            seen[what] = key[1] + 1
            if key not in times:
                times[key] = []
                order.append(key)
            times[key].append(ms)
    found = [(statistics.median(times[key]), key[0]) for key in order]
    return sorted(found, key=lambda mark: mark[0])


def versions():
    packages = ["feh", "nsxiv", "imv", "libsdl2-2.0-0", "libglfw3", "libgl1-mesa-dri", "libglu1-mesa", "libpng16-16",
                "libjpeg62-turbo", "xvfb", "openbox"]
    found = subprocess.run(["dpkg-query", "-W", "-f", "${Package} ${Version}\\n"] + packages,
                           capture_output=True, text=True).stdout.split("\n")
    return ", ".join(dict.fromkeys(line for line in found if line))  # one line per package, once


def quartiles(values):
    if len(values) < 2:
        return [values[0]] * 3
    return statistics.quantiles(values, n=4, method="inclusive")


def glu_size(value):
    """The power of two GLU rescales a side to (its two top bits decide)."""
    power = 1
    while value > 1:
        if value == 3:
            return power * 4
        value >>= 1
        power *= 2
    return power


def memory_factor(name):
    """The peak memory allowed over the minimal OpenGL program, in design's sums: the large pictures' load keeps
    to the design's own buffers."""
    return 1.1 if name == "small.png" else 1.0


# The loader's steps in one run (bench_load_stages' load_steps counters, ms a run).
STEPS = {
    "step_decode": "load_steps, one run: the bitmap from the file",
    "step_flip": "load_steps: the flip and the size queries",
    "step_buffer": "load_steps: the zero-filled buffer",
    "step_lock_and_copy": "load_steps: lock, copy, unlock",
    "step_mipmaps": "load_steps: texture object and gluBuild2DMipmaps",
    "step_release": "load_steps: the buffer and the bitmap released",
}


def design_sum(width, height, texture_width, texture_height):
    """Bitmap and buffer (4 bytes a pixel each), and the texture with every mipmap level."""
    texture = 0
    w, h = texture_width, texture_height
    while True:
        texture += w * h * 4
        if w == 1 and h == 1:
            break
        w, h = max(1, w // 2), max(1, h // 2)
    return 2 * 4 * width * height + texture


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
