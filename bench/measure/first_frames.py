"""Time to first frame: the commands timed on the screen, the timeline runs (where the start-up goes), perf's
profile of the start-up, and their tables."""

import itertools
import os
import random
import shutil
import statistics
import subprocess

from .common import HUGE_PAGES, SCREEN, VIEWERS, fields, log, median_marks, quartiles, span, spread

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


class FirstFrames:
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

    def first_frame_lines(self):
        """The table of the first frames."""
        lines = []
        add = lines.append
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
        return lines

    def share_lines(self):
        """Where the program's first frame goes: the floor, SDL's and GLFW's share, the load, the rest."""
        lines = []
        add = lines.append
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
            header = len(lines)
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
            if len(lines) == header:
                # The timeline saw no gluBuild2DMipmaps (the layer's own is linked in, not libGLU's): no load to
                # take off, so no rows.
                return []
            add("")
        return lines

    def timeline_lines(self):
        """The timeline runs' marks, per picture and command."""
        lines = []
        add = lines.append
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
        return lines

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
