#!/usr/bin/env python3
"""End-to-end scenarios: the real program, started as a user would start it,
on its own X server in one environment (environments.py: Xvfb with openbox by
default, with no window manager at all, or under another desktop with
--environment), driven by real key presses and checked by screenshots and
window geometry.

Each scenario runs the program in a temporary folder of its own holding its
own picture, on a fresh X server (a free display number chosen by Xvfb
itself), with LANG=C and LP_NUM_THREADS=1, and stops everything it started.

Run it with any launcher; the program is found by its window title:

    tests/e2e/e2e.py --launch build/linux/opengl_gdiplus            # all scenarios
    tests/e2e/e2e.py --launch build/linux/opengl_gdiplus full-screen missing-picture
    tests/e2e/e2e.py --launch build/mingw-i686/opengl_gdiplus.exe --environment wine \\
        --start-timeout 60                                         # the Windows build under Wine
    tests/e2e/e2e.py --list
    tests/e2e/e2e.py --launch build/linux/opengl_gdiplus --environment i3     # those that mean something there

--launch is split like a shell command line and run with the scenario's
folder as working directory; arguments that name existing files are made
absolute first. --program-env NAME=VALUE (repeatable) sets environment for the
program alone, e.g. the sanitizer build's LD_PRELOAD. --no-stderr-copy skips
the check of the failure text on standard error (only the Linux build writes
that copy; elsewhere only the box is observable; the wine environment knows
it runs the Windows build). The no-display scenario is for the Linux build
only. A failing scenario keeps its folder (screenshots,
the program's stdout and stderr) and prints where it is.

Needs: Xvfb, openbox, xdotool, xwininfo, xprop, xmessage, xev, ImageMagick
(import, convert-im6.q16); the other desktops' own programs, from
scripts/setup.sh desktops (without them e2e.py ends with 77, skipped).
"""
import argparse
import ctypes
import ctypes.util
import os
import re
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import environments  # noqa: E402

TITLE = "OpenGL and GDI+"
TITLE_PATTERN = "^OpenGL and GDI\\+$"
FAILURE_TEXT = "Application initialization failed!\n\nFailed to load texture."
START_UP_FAILED = 1
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
# A program that draws frame after frame uses a good part of a core even on a
# loaded machine; an idle one uses none.
DRAWING_TICKS_PER_SECOND = 0.1 * CLOCK_TICKS

# A screen of two monitors: Xorg itself (not its wrapper, which asks for a
# console of one's own) with the dummy driver, which has 16 outputs to turn on
# (xserver-xorg-core, xserver-xorg-video-dummy; root only).
XORG = "/usr/lib/xorg/Xorg"
XORG_DUMMY_DRIVER = "/usr/lib/xorg/modules/drivers/dummy_drv.so"


def modeline(name, width, height):
    """An X mode of that size at 60 Hz, with small blanks: any timing will do
    for the dummy."""
    h, v = width + 160, height + 30
    return [name, f"{h * v * 60 / 1e6:.2f}", str(width), str(width + 40), str(width + 120), str(h), str(height),
            str(height + 5), str(height + 10), str(v)]


def xorg_dummy_config(primary):
    """The dummy's first output with the primary screen's size as its preferred
    mode: desktops that lay out the monitors themselves (mutter) keep it."""
    mode = " ".join(f'"{field}"' if i == 0 else field
                    for i, field in enumerate(modeline(f"{primary[0]}x{primary[1]}", *primary)))
    return f"""\
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
  Option "Monitor-DUMMY0" "primary"
EndSection
Section "Monitor"
  Identifier "primary"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline {mode}
  Option "PreferredMode" "{primary[0]}x{primary[1]}"
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "primary"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 4096 2048
  EndSubSection
EndSection
"""


# Seconds a picture may take to show on the two-monitor server: under a full
# parallel run, mutter's compositing there made each screenshot take 3 s.
SLOW_SCREENSHOTS = 20


def two_monitors_missing():
    """Why a screen of two monitors cannot be made here, or None."""
    if not (os.access(XORG, os.X_OK) and os.path.exists(XORG_DUMMY_DRIVER)):
        return "Xorg and its dummy driver are not installed"
    if os.geteuid() != 0:
        return "Xorg with the dummy driver runs as root only"
    return None


Failure = environments.Failure
wait_until = environments.wait_until


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_stable(value, quiet=1.0, timeout=15):
    """Waits until value() has stayed the same for `quiet` seconds; returns it."""
    end = time.monotonic() + timeout
    last, since = value(), time.monotonic()
    while time.monotonic() < end and time.monotonic() - since < quiet:
        time.sleep(0.05)
        now = value()
        if now != last:
            last, since = now, time.monotonic()
    return last


# ---- Pictures -------------------------------------------------------------


def write_png(path, width, height, pixel):
    """Writes an 8-bit RGBA PNG; pixel(x, y) gives (r, g, b, a), y from the top."""
    rows = b"".join(b"\x00" + bytes(c for x in range(width) for c in pixel(x, y)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows, 9)))
        f.write(chunk(b"IEND", b""))


def quadrant_picture(x, y, width=128, height=64):
    """A picture whose orientation shows: red top-left, green top-right, blue
    bottom-left, black bottom-right, with a yellow mark in the top-left corner
    and a transparent strip that keeps a colour of its own (cyan)."""
    if x < 4 and y < 4:
        return (255, 255, 0, 255)
    if 60 <= x < 68:
        return (0, 255, 255, 0)
    left, top = x < width // 2, y < height // 2
    if top:
        return (255, 0, 0, 255) if left else (0, 200, 0, 255)
    return (0, 0, 255, 255) if left else (0, 0, 0, 255)


def opaque_picture(x, y):
    """300 x 200, opaque, dark with a lighter border: its bounds show exactly."""
    if x in (0, 299) or y in (0, 199):
        return (200, 30, 30, 255)
    return (30, 30, 120, 255)


# ---- X server and tools ---------------------------------------------------

_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)


def _die_with_harness():
    """In the child: end when the harness ends, even if it is killed (a test
    timeout), so that no X server outlives its test."""
    _libc.prctl(1, 15)  # PR_SET_PDEATHSIG, SIGTERM


class Session:
    """An X server of its own in one environment (environments.py: openbox by
    default, none for window_manager=False), and the processes started on it."""

    def __init__(self, folder, screen, window_manager=True, environment=None, second_monitor=None,
                 second_monitor_left=False):
        self.folder = folder
        self.processes = []
        self.cleanups = []
        self.xvfb = None
        self.screen = screen
        # Another monitor's size, to the right of the primary screen (`screen`),
        # or to its left.
        self.second_monitor = second_monitor
        self.second_monitor_left = second_monitor_left
        self.environment = environments.make(environment or ("openbox" if window_manager else "none"),
                                             bare=not window_manager)
        self.window_manager = self.environment.window_manager
        self.env = dict(os.environ, LANG="C", LC_ALL="C", LP_NUM_THREADS="1")
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("SDL_VIDEO_X11_WMCLASS", None)  # SDL's own class name, which the program's would give way to
        try:
            self.environment.start(self)
        except BaseException:
            self.close()
            raise

    def start_xvfb(self):
        """The X server: an Xvfb of the screen's size, or, with a second monitor,
        Xorg with its dummy driver, whose two RandR outputs are the primary
        screen and the other monitor to its right (as SDL and the window
        managers see a computer's two monitors)."""
        if not self.second_monitor:
            self.xvfb, number = self.start_x_server(
                ["Xvfb", "-screen", "0", f"{self.screen[0]}x{self.screen[1]}x24"])
        else:
            config = os.path.join(self.folder, "xorg.conf")
            with open(config, "w") as f:
                f.write(xorg_dummy_config(self.screen))
            self.xvfb, number = self.start_x_server(
                [XORG, "-config", config, "-logfile", os.path.join(self.folder, "xorg.log"), "-novtswitch",
                 "-sharevts"])
            # The second output, connected once it has a mode, beside the first.
            self.env["DISPLAY"] = ":" + number
            mode = "second-%dx%d" % self.second_monitor
            for step in (["--newmode"] + modeline(mode, *self.second_monitor), ["--addmode", "DUMMY1", mode],
                         ["--output", "DUMMY1", "--mode", mode,
                          "--left-of" if self.second_monitor_left else "--right-of", "DUMMY0", "--output", "DUMMY0",
                          "--primary"]):
                done = subprocess.run(["xrandr"] + step, env=self.env, capture_output=True, text=True, timeout=20)
                check(done.returncode == 0, f"xrandr {' '.join(step)}: {done.stderr.strip()}")
            # Asked for once before any desktop starts: until a client has asked
            # for the list of monitors, xfwm4 saw only the first (and kept
            # windows from moving off it).
            monitors = self.run(["xrandr", "--listmonitors"])
            check(monitors.startswith("Monitors: 2"), f"not two monitors: {monitors}")
        self.display = ":" + number
        self.env["DISPLAY"] = self.display
        # Seen under a full parallel run: a display number given that clients
        # then could not open; the window manager failed to start on it.
        if not wait_until(lambda: subprocess.run(["xprop", "-root", "-display", self.display, "_NET_NONE"],
                                                 capture_output=True).returncode == 0, 5):
            sockets = subprocess.run(["ss", "-xlp"], capture_output=True, text=True).stdout
            listeners = [line for line in sockets.splitlines() if f"X11-unix/X{number} " in line]
            raise Failure(f"Xvfb said it listens on {self.display}, but X clients cannot open it (listening there: "
                          f"{listeners}; lock: {environments.read(f'/tmp/.X{number}-lock').strip()!r}, "
                          f"Xvfb {self.xvfb.pid})")

    def start_x_server(self, command):
        """Starts an X server on a free display; returns it and its number."""
        read_fd, write_fd = os.pipe()
        # -noreset: by default the server resets whenever its last client leaves,
        # and a client that connects during the reset is dropped in its
        # handshake. Without a window manager the harness's short-lived xdotool
        # and xprop are often the only clients, and the program, starting then,
        # failed to open the display (5 runs in 240 under a parallel load).
        server = subprocess.Popen(command + ["-displayfd", str(write_fd), "-nolisten", "tcp", "-noreset"],
                                  pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  preexec_fn=_die_with_harness)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        check(number.isdigit(), f"{command[0]} did not start")
        return server, number

    def start(self, command, **kwargs):
        # In a process group of its own, ended whole at close: what it starts
        # in turn goes with it (dbus-run-session's bus, and the accessibility
        # bus a desktop has it start, outlived their session by the thousand).
        process = subprocess.Popen(command, env=kwargs.pop("env", self.env), stdin=subprocess.DEVNULL,
                                   stdout=kwargs.pop("stdout", subprocess.DEVNULL),
                                   stderr=kwargs.pop("stderr", subprocess.DEVNULL), preexec_fn=_die_with_harness,
                                   start_new_session=True, **kwargs)
        self.processes.append(process)
        return process

    def run(self, command, timeout=20):
        result = subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=timeout)
        return result.stdout

    def close(self):
        for cleanup in reversed(self.cleanups):
            cleanup()
        for process in reversed(self.processes):
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()
        if self.xvfb:
            # Asked to end, so that it takes its lock file and socket with it
            # (weston's Xwayland crashes on a socket left behind).
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()

    # -- windows

    def find_windows(self, pattern, visible=True):
        command = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", pattern]
        return [int(w) for w in self.run(command).split()]

    def geometry(self, window):
        """The X window itself, as xwininfo gives it (-1 where it is gone)."""
        text = self.run(["xwininfo", "-id", str(window)])
        fields = dict(re.findall(r"^\s*([A-Za-z -]+):\s+(.*)$", text, re.M))
        return {
            "x": int(fields.get("Absolute upper-left X", "-1")),
            "y": int(fields.get("Absolute upper-left Y", "-1")),
            "width": int(fields.get("Width", "-1")),
            "height": int(fields.get("Height", "-1")),
            "viewable": fields.get("Map State") == "IsViewable",
        }

    def info(self, window):
        """The window's drawing area: the X window, less the client edge that
        the environment keeps inside it while the window has its frame (under
        Wine); and whether it is shown."""
        i = self.geometry(window)
        edge = self.environment.client_edge
        if edge and i["width"] > 0 and not self.borderless(window):
            i.update(x=i["x"] + edge, y=i["y"] + edge, width=i["width"] - 2 * edge, height=i["height"] - 2 * edge)
        return i

    def prop(self, window, name):
        return self.run(["xprop", "-id", str(window), name])

    def frame(self, window):
        """(left, right, top, bottom) that the window manager puts around it."""
        numbers = re.findall(r"\d+", self.prop(window, "_NET_FRAME_EXTENTS").partition("=")[2])
        return tuple(int(n) for n in numbers) if len(numbers) == 4 else (0, 0, 0, 0)

    def outer(self, window):
        i = self.geometry(window)
        left, right, top, bottom = self.frame(window)
        return (i["x"] - left, i["y"] - top, i["x"] + i["width"] + right, i["y"] + i["height"] + bottom)

    def borderless(self, window):
        """Whether the window asks for no frame (Motif's hints, decorations 0)."""
        values = re.findall(r"0x[0-9a-f]+|\d+", self.prop(window, "_MOTIF_WM_HINTS").partition("=")[2])
        return len(values) >= 3 and int(values[0], 0) & 2 != 0 and int(values[2], 0) == 0

    def iconic(self, window):
        """Minimised, as ICCCM's WM_STATE says (mutter keeps such a window mapped)."""
        return "window state: Iconic" in self.prop(window, "WM_STATE")

    def states(self, window):
        return set(re.findall(r"_NET_WM_STATE_\w+", self.prop(window, "_NET_WM_STATE")))

    def has_focus(self, window):
        """Whether the window has the keyboard focus, as the X server says."""
        return self.run(["xdotool", "getwindowfocus"]).strip() == str(window)

    def monitors(self):
        """The monitors as the server has them now (a desktop may lay them out
        anew): (x, y, width, height, primary) for each."""
        found = re.findall(r"^\s*\d+: \+(\*?)\S+ (\d+)/\d+x(\d+)/\d+\+(\d+)\+(\d+)",
                           self.run(["xrandr", "--listmonitors"]), re.M)
        return [(int(x), int(y), int(w), int(h), star == "*") for star, w, h, x, y in found]

    def keys(self, *steps, delay=0.03):
        """Presses and releases keys in the given order: ("down", "alt"), ..."""
        for action, key in steps:
            self.run(["xdotool", "key" + action, key])
            time.sleep(delay)

    def alt_enter(self):
        self.keys(("down", "alt"), ("down", "Return"), ("up", "Return"), ("up", "alt"))

    def escape(self):
        self.keys(("down", "Escape"), ("up", "Escape"))

    def activate(self, window):
        if self.environment.activate(self, window):
            return
        try:
            self.run(["xdotool", "windowactivate", "--sync", str(window)], timeout=10)
        except subprocess.TimeoutExpired:
            raise Failure(f"{self.environment.name} did not make window {window:#x} active within 10 s "
                          "(xdotool windowactivate)")

    def other_window(self, geometry="300x120+40+40", above=False):
        """Another application's window, focused (and, if asked, kept above others)."""
        self.start(["xmessage", "-geometry", geometry, "-name", "other", "another window"])
        windows = wait_until(lambda: self.find_windows("^other$") or self.find_windows("^xmessage$"), 10)
        check(windows, "the other window did not appear")
        window = windows[0]
        if above:
            set_above(self.display, window)
        self.activate(window)
        return window

    # -- screenshots

    def screenshot(self, name):
        path = os.path.join(self.folder, name + ".png")
        self.environment.screenshot(self, path)
        raw = subprocess.run(["convert-im6.q16", path, "-depth", "8", "rgb:-"], capture_output=True, check=True,
                             timeout=20).stdout
        # A desktop may lay out the monitors anew (mutter gives the second
        # one a mode of its choice): the root is as large as the picture.
        width, height = png_size(path)
        return Image(width, height, raw, path)


class Image:
    def __init__(self, width, height, raw, path):
        self.width, self.height, self.raw, self.path = width, height, raw, path

    def at(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.raw[i:i + 3])

    def bounds_of_non_white(self, left, top, right, bottom):
        xs, ys = [], []
        for y in range(top, bottom):
            row = self.raw[3 * (y * self.width + left):3 * (y * self.width + right)]
            for x in range(right - left):
                if row[3 * x:3 * x + 3] != b"\xff\xff\xff":
                    xs.append(left + x)
                    ys.append(y)
        if not xs:
            return None
        return (min(xs), min(ys), max(xs) + 1, max(ys) + 1)


def set_above(display, window):
    """Asks the window manager to keep a window above normal ones (EWMH)."""
    send_to_root(display, window, "_NET_WM_STATE", [1, "_NET_WM_STATE_ABOVE", 0, 1])  # add, from an application


send_to_root = environments.send_to_root


# ---- The program ----------------------------------------------------------


class Program:
    def __init__(self, session, launch, folder, start_timeout, extra_env=None):
        self.session = session
        self.stdout_path = os.path.join(folder, "stdout.txt")
        self.stderr_path = os.path.join(folder, "stderr.txt")
        # Paths in the command stay valid from the scenario's own folder.
        command = [os.path.abspath(t) if os.path.exists(t) else t for t in shlex.split(launch)]
        command = session.environment.program_command(command)
        env = dict(session.env, **(extra_env or {}))
        self.process = session.start(command, cwd=folder, env=env, stdout=open(self.stdout_path, "w"),
                                     stderr=open(self.stderr_path, "w"))
        self.start_timeout = start_timeout
        self.window = None

    def wait_window(self):
        windows = wait_until(lambda: self.session.find_windows(TITLE_PATTERN), self.start_timeout)
        if not windows:
            state = "still running" if self.process.poll() is None else f"exit code {self.process.returncode}"
            raise Failure(f"no visible window '{TITLE}' within {self.start_timeout} s (the program: {state}; "
                          f"its standard error:\n{self.stderr()})")
        self.window = windows[0]
        # Let the window manager's own late moves settle.
        time.sleep(0.4)
        if self.session.environment.composited:
            # Compositors show a new window's first frames late: until the
            # drawing area's corner is the program's white.
            def drawn():
                i = self.session.info(self.window)
                x, y = max(i["x"], 0) + 2, max(i["y"], 0) + 2
                return self.session.screenshot("first-frame").at(x, y) == (255, 255, 255)

            wait_until(drawn, 5, interval=0.1)
        return self.window

    def pid(self):
        text = self.session.run(["xdotool", "getwindowpid", str(self.window)]).strip()
        return int(text) if text.isdigit() else self.process.pid

    def cpu_ticks(self):
        with open(f"/proc/{self.pid()}/stat") as f:
            fields = f.read().rpartition(")")[2].split()
        return int(fields[11]) + int(fields[12])  # utime + stime

    def ticks_over(self, seconds):
        before = self.cpu_ticks()
        time.sleep(seconds)
        return self.cpu_ticks() - before

    def wait_exit(self, timeout=10):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not exit within {timeout} s")

    def stderr(self):
        with open(self.stderr_path) as f:
            return f.read()


# ---- Scenarios --------------------------------------------------------------

SCENARIOS = {}


# Environment for the program alone in some scenarios.
SCENARIO_PROGRAM_ENV = {}


def scenario(name, screen=(1366, 768), window_manager=True, picture="logo", display=True, needs=(),
             second_monitor=None, second_monitor_left=False, program_env=None):
    """A scenario that runs in the environment chosen on the command line
    (openbox by default), or, with window_manager=False, always on a bare X
    server (the environment's own variant without a window manager, where it
    has one: the Windows build under Wine). `needs` names what an environment
    must have for the scenario to mean something there (Environment's
    attributes: window_manager, focus, linux_build); only those that need
    "wayland" run on a Wayland compositor without X (wayland_scenarios.py),
    and only there. `second_monitor` puts a monitor of that size to the right
    of the primary screen (`screen`), or to its left. `program_env` is
    environment for the program alone."""

    def register(function):
        SCENARIOS[name] = (function, screen, window_manager, picture, display,
                           tuple(needs) + (("second_monitor",) if second_monitor else ()),
                           (second_monitor, second_monitor_left))
        if program_env:
            SCENARIO_PROGRAM_ENV[name] = program_env
        return function

    return register


def applies(name, environment):
    """Whether a scenario means something in an environment."""
    _, _, window_manager, _, _, needs, _ = SCENARIOS[name]
    kind = environments.ENVIRONMENTS[environment]
    if kind.wayland != ("wayland" in needs):
        return False
    if not window_manager:
        # On bare Xvfb: "none", or the environment's own variant without a
        # window manager (the Windows build under Wine).
        if environment != "none":
            kind = kind.bare
            if kind is None:
                return False
    return all(getattr(kind, need) for need in needs)


def expected_client(screen):
    w, h = screen[0] // 2, screen[1] // 2
    return ((screen[0] - w) // 2, (screen[1] - h) // 2, w, h)


def check_client(session, window, screen, label):
    """The drawing area is where the program puts it (its size only, where
    the window manager places windows itself); returns it."""
    i = session.info(window)
    x, y, w, h = expected_client(screen)
    if not session.environment.places:
        x, y = i["x"], i["y"]
    check((i["x"], i["y"], i["width"], i["height"]) == (x, y, w, h),
          f"{label}: drawing area {i['width']}x{i['height']} at {i['x']},{i['y']}, expected {w}x{h} at {x},{y}")
    return (x, y, w, h)


def check_picture_centred(image, area, size, label):
    """The only non-white pixels of the area form the picture's rectangle, centred."""
    left, top, width, height = area
    bounds = image.bounds_of_non_white(left, top, left + width, top + height)
    pw, ph = size
    # The centre may fall on half a pixel: allow one pixel of rounding.
    ex, ey = left + width / 2 - pw / 2, top + height / 2 - ph / 2
    check(bounds is not None, f"{label}: nothing drawn ({image.path})")
    bx, by, br, bb = bounds
    check(abs(bx - ex) <= 1 and abs(by - ey) <= 1 and abs((br - bx) - pw) <= 1 and abs((bb - by) - ph) <= 1,
          f"{label}: picture drawn over {bounds}, expected {pw}x{ph} centred at {ex + pw / 2},{ey + ph / 2} "
          f"({image.path})")


def wait_for_picture(session, area, size, label, timeout=5):
    """Screenshots until the picture shows centred in the area; returns how long
    that took, or fails with the last screenshot's difference."""
    started = time.monotonic()
    while True:
        try:
            check_picture_centred(session.screenshot(label), area, size, label)
            return time.monotonic() - started
        except Failure:
            if time.monotonic() - started > timeout:
                raise
            time.sleep(0.1)


def area_of(info):
    """A drawing area (xwininfo's) as left, top, width, height."""
    return (info["x"], info["y"], info["width"], info["height"])


def png_size(path):
    with open(path, "rb") as f:
        return struct.unpack(">II", f.read(24)[16:24])


def differing_pixels(image, area, size, want, tolerance=0):
    """The pixels of the drawing area that differ from a picture of the given
    size centred in it, want(u, v) giving its colour (None: not checked), or
    from white around it, as (x, y, seen, wanted)."""
    ax, ay, aw, ah = area
    pw, ph = size
    px, py = ax + (aw - pw) // 2, ay + (ah - ph) // 2
    wrong = []
    for y in range(ay, ay + ah):
        for x in range(ax, ax + aw):
            inside = px <= x < px + pw and py <= y < py + ph
            wanted = want(x - px, y - py) if inside else (255, 255, 255)
            if wanted is None:
                continue
            seen = image.at(x, y)
            if max(abs(a - b) for a, b in zip(seen, wanted)) > tolerance:
                wrong.append((x, y, seen, wanted))
    return wrong


def check_wine_client_window(session, window):
    """Under Wine the drawing area is a child X window of the program's own,
    which OpenGL draws in: it lies inside the client edge, as wide as it on
    every side, with the drawing area's size. This is what tells the client
    edge's width (environments.Wine.client_edge)."""
    edge = session.environment.client_edge
    tree = session.run(["xwininfo", "-id", str(window), "-children"])
    children = re.findall(r"^\s+0x[0-9a-f]+ .*?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+-?\d+\+-?\d+$", tree, re.M)
    i = session.info(window)
    want = (str(i["width"]), str(i["height"]), str(edge), str(edge))
    check(want in children, f"Wine's drawing window is not {want[0]}x{want[1]}+{edge}+{edge} inside the program's "
                            f"X window: its children are {children}")


@scenario("placement", screen=(1366, 768), needs=("window_manager",))
def placement(session, program, args):
    window = program.wait_window()
    environment = session.environment
    if environment.places:
        check_client(session, window, session.screen, f"with {environment.name}")
    else:
        # The compositor places new windows itself; the size is the program's.
        i = session.info(window)
        w, h = expected_client(session.screen)[2:]
        check((i["width"], i["height"]) == (w, h),
              f"drawing area {i['width']}x{i['height']} at {i['x']},{i['y']}, expected {w}x{h}")
    if environment.frame_extents:
        left, right, top, bottom = session.frame(window)
        check(top > 0, f"no caption: frame extents {left, right, top, bottom}")
    check(TITLE in session.prop(window, "WM_NAME"), "the caption does not read " + TITLE)
    wm_class = session.prop(window, "WM_CLASS").strip()
    if environment.linux_build:
        # Desktop rules name the window by the class the program registered.
        check(wm_class == 'WM_CLASS(STRING) = "GLWindowClass", "GLWindowClass"', "the window's class: " + wm_class)
    else:
        # Wine names every window of a program after its executable.
        check(wm_class == 'WM_CLASS(STRING) = "opengl_gdiplus.exe", "opengl_gdiplus.exe"',
              "the window's class under Wine: " + wm_class)
        check_wine_client_window(session, window)
    # The fixed size is the X window's: the drawing area and the client edge.
    w, h = (n + 2 * environment.client_edge for n in expected_client(session.screen)[2:])
    hints = session.prop(window, "WM_NORMAL_HINTS")
    check(f"minimum size: {w} by {h}" in hints and f"maximum size: {w} by {h}" in hints,
          "the window manager is not told that the size is fixed:\n" + hints)
    allowed = session.prop(window, "_NET_WM_ALLOWED_ACTIONS")
    check("_NET_WM_ACTION_RESIZE" not in allowed, "the window manager offers to resize the window")
    check("_NET_WM_ACTION_MAXIMIZE" not in allowed, "the window manager offers to maximise the window")
    if session.environment.minimises:
        check("_NET_WM_ACTION_MINIMIZE" in allowed, "the window cannot be minimised")
    # A resize request from outside is refused as well, where the window
    # manager keeps to the fixed size the program asks for.
    before = session.info(window)
    size = png_size(os.path.join(session.folder, "opengl_logo.png"))
    # Xwayland's compositors show a new window's first frames late (sway
    # after about a second).
    shown = wait_for_picture(session, area_of(before), size, "placed")
    if shown > 0.5:
        print(f"     {session.environment.name} showed the first frame {shown:.1f} s after the window appeared")
    # A size that still fits on the screen from the window's place, so that
    # the whole drawing area can be seen where the request is obeyed.
    session.run(["xdotool", "windowsize", str(window), "800", "500"])
    time.sleep(0.4)
    if environment.refuses_outside_resize:
        if environment.places:
            check_client(session, window, session.screen, "after a resize request")
        else:
            check(session.info(window) == before, f"after a resize request: {session.info(window)}, was {before}")
    else:
        # Obeyed (i3 floats the window but resizes it when asked): the program
        # draws the picture centred at its natural size in the new area.
        i = wait_stable(lambda: session.info(window))
        check((i["width"], i["height"]) == (800, 500), f"after a resize request to 800x500: {i}")
        time.sleep(0.3)
        wait_for_picture(session, area_of(i), size, "after a resize request")
    session.escape()
    code = program.wait_exit()
    check(code == 0, f"exit code after Escape: {code}")


@scenario("placement-no-wm", screen=(1366, 768), window_manager=False)
def placement_no_wm(session, program, args):
    window = program.wait_window()
    check_client(session, window, session.screen, "without a window manager")
    session.escape()
    code = program.wait_exit()
    check(code == 0, f"exit code after Escape: {code}")


@scenario("picture", screen=(1280, 720), picture="quadrants", needs=("window_manager",))
def picture(session, program, args):
    """Pixel for pixel: a 128 x 64 picture on a 640 x 360 drawing area."""
    window = program.wait_window()
    area = check_client(session, window, session.screen, "drawing area")
    image = session.screenshot("picture")
    wrong = differing_pixels(image, area, (128, 64), lambda u, v: quadrant_picture(u, v)[:3])
    check(not wrong, f"{len(wrong)} pixels differ, first {wrong[:3]} ({image.path})")
    session.escape()
    check(program.wait_exit() == 0, "exit code after Escape is not 0")


def jpeg_quadrant(x, y):
    """The quadrant picture without its marks, for a lossy format: four solid
    quadrants of whole 8 x 8 blocks."""
    left, top = x < 64, y < 32
    if top:
        return (255, 0, 0) if left else (0, 200, 0)
    return (0, 0, 255) if left else (0, 0, 0)


@scenario("jpeg-named-png", screen=(1280, 720), picture="jpeg", needs=("window_manager",))
def jpeg_named_png(session, program, args):
    """A JPEG under the name opengl_logo.png is decoded by its content and shown
    upright at 128 x 64, centred on white."""
    with open(os.path.join(session.folder, "opengl_logo.png"), "rb") as f:
        check(f.read(3) == b"\xff\xd8\xff", "the picture is not a JPEG")
    window = program.wait_window()
    area = check_client(session, window, session.screen, "drawing area")
    image = session.screenshot("jpeg-named-png")

    def want(u, v):
        # Lossy: each quadrant's colour within a few steps, away from its edges.
        return None if min(abs(u - 64), abs(v - 32)) < 2 else jpeg_quadrant(u, v)

    wrong = differing_pixels(image, area, (128, 64), want, tolerance=8)
    check(not wrong, f"{len(wrong)} pixels differ, first {wrong[:3]} ({image.path})")
    session.escape()
    check(program.wait_exit() == 0, "exit code after Escape is not 0")


@scenario("natural-size", screen=(1366, 768), picture="opaque", needs=("window_manager",))
def natural_size(session, program, args):
    """A 300 x 200 picture stays 300 x 200, centred on an odd-width drawing area."""
    window = program.wait_window()
    # Where the window manager places windows itself, wherever it put it.
    area = check_client(session, window, session.screen, "windowed")
    image = session.screenshot("natural-size")
    check_picture_centred(image, area, (300, 200), "windowed")
    # Upright: the picture's border colour is all around, its inside dark blue.
    cx, cy = area[0] + area[2] // 2, area[1] + area[3] // 2
    check(image.at(cx, cy) == (30, 30, 120), f"centre pixel {image.at(cx, cy)}")
    session.escape()
    check(program.wait_exit() == 0, "exit code after Escape is not 0")


@scenario("unfocused", screen=(1366, 768), needs=("window_manager", "focus"))
def unfocused(session, program, args):
    window = program.wait_window()
    drawing = program.ticks_over(1.0)
    check(drawing >= DRAWING_TICKS_PER_SECOND, f"only {drawing} ticks in 1 s while focused: is it drawing?")
    session.other_window()
    time.sleep(0.3)
    idle = program.ticks_over(3.0)
    check(idle <= 3, f"{idle} ticks of CPU in 3 s without focus (no frame should be drawn)")
    check(session.info(window)["viewable"], "the window was minimised although it is not full screen")
    session.activate(window)
    time.sleep(0.3)
    again = program.ticks_over(1.0)
    check(again >= DRAWING_TICKS_PER_SECOND, f"only {again} ticks in 1 s after the focus came back")
    session.escape()
    check(program.wait_exit() == 0, "exit code after Escape is not 0")


@scenario("close-button", screen=(1366, 768), needs=("window_manager", "closes"))
def close_button(session, program, args):
    """The close button, or where the window manager has none (i3, sway,
    weston), its own way to close a window (_NET_CLOSE_WINDOW, as i3's kill)."""
    window = program.wait_window()
    button = session.environment.close_button
    if button and session.environment.pointer:
        left, top, right, bottom = session.outer(window)
        frame_top = session.frame(window)[2]
        x, y = button
        session.run(["xdotool", "mousemove", str(right - x), str(top + (frame_top // 2 if y is None else y)),
                     "click", "1"])
    else:
        session.environment.close(session, window)
    code = program.wait_exit()
    check(code == 0, f"exit code after the close button: {code}")


def failure_scenario(session, program, args, dismiss):
    boxes = wait_until(lambda: session.find_windows("^Error$"), program.start_timeout)
    if not boxes:
        state = "still running" if program.process.poll() is None else f"exit code {program.process.returncode}"
        raise Failure(f"no 'Error' box appeared (the program: {state}; its standard error:\n{program.stderr()})")
    # The main window stays hidden the whole time.
    check(not session.find_windows(TITLE_PATTERN), "the main window appeared")
    if session.window_manager:
        session.activate(boxes[0])
    session.screenshot("box")
    if dismiss == "return":
        session.keys(("down", "Return"), ("up", "Return"))
    elif session.environment.alt_f4_closes:
        session.keys(("down", "alt"), ("down", "F4"), ("up", "F4"), ("up", "alt"))
    else:
        # The window manager's own close, as its key binding would send it.
        session.environment.close(session, boxes[0])
    code = program.wait_exit()
    check(not session.find_windows(TITLE_PATTERN), "the main window appeared")
    check(code == START_UP_FAILED, f"exit code {code}, expected {START_UP_FAILED}")
    if session.environment.linux_build and not args.no_stderr_copy:
        check(FAILURE_TEXT in program.stderr(), "standard error lacks the failure text:\n" + program.stderr())


@scenario("missing-picture", picture=None, needs=("focus",))
def missing_picture(session, program, args):
    failure_scenario(session, program, args, "return")


@scenario("not-a-picture", picture="text", needs=("focus",))
def not_a_picture(session, program, args):
    failure_scenario(session, program, args, "close")


@scenario("missing-picture-no-wm", picture=None, window_manager=False)
def missing_picture_no_wm(session, program, args):
    """The box needs no window manager; the keyboard follows the pointer, which
    Xvfb starts at the middle of the screen, where the box is."""
    failure_scenario(session, program, args, "return")


@scenario("no-display", window_manager=False, display=False, needs=("linux_build",))
def no_display(session, program, args):
    """Linux build only: with no display to open, window creation fails."""
    code = program.wait_exit()
    check(code == START_UP_FAILED, f"exit code {code}, expected {START_UP_FAILED}")
    check("cannot open the display" in program.stderr(), "standard error does not say why:\n" + program.stderr())


@scenario("full-screen", screen=(1366, 768), picture="opaque", needs=("window_manager", "activates"))
def full_screen(session, program, args):
    window = program.wait_window()
    before = session.outer(window)
    frame = session.frame(window)
    # Another window kept above normal ones, over the middle of the screen.
    session.other_window(geometry="400x300+480+230", above=True)
    session.activate(window)
    time.sleep(0.3)
    session.alt_enter()
    wait_until(lambda: session.outer(window) == (0, 0) + session.screen, 5)
    time.sleep(0.3)  # the window manager's late notifications
    i = session.info(window)
    check((i["x"], i["y"], i["width"], i["height"]) == (0, 0) + session.screen,
          f"full screen: {i['width']}x{i['height']} at {i['x']},{i['y']}")
    check(session.frame(window) == (0, 0, 0, 0), f"full screen still has a frame {session.frame(window)}")
    check("_NET_WM_STATE_FULLSCREEN" in session.states(window), "not in the window manager's full-screen state")
    image = session.screenshot("full-screen")
    if session.environment.full_screen_above_others:
        check_picture_centred(image, (0, 0) + session.screen, (300, 200), "full screen (nothing else on screen)")
    else:
        # xfwm4 keeps a full-screen window below windows kept above others,
        # whatever the program asks: the other window covers the middle of the
        # full-screen frame, whose white shows all around it.
        w, h = session.screen
        shown = [(x, y) for y in range(h // 2 - 100, h // 2 + 100, 4) for x in range(w // 2 - 150, w // 2 + 150, 4)
                 if image.at(x, y) == (30, 30, 120)]
        check(not shown, f"{session.environment.name}: the picture shows over the window kept above, at "
                         f"{shown[:3]} ({image.path})")
        corners = [image.at(x, y) for x in (2, session.screen[0] - 3) for y in (2, session.screen[1] - 3)]
        check(all(c == (255, 255, 255) for c in corners), f"full screen frame not drawn: corners {corners} "
                                                          f"({image.path})")

    session.alt_enter()
    wait_until(lambda: session.outer(window) == before, 5)
    time.sleep(0.3)
    check(session.outer(window) == before, f"back from full screen at {session.outer(window)}, was {before}")
    check(session.frame(window) == frame, f"frame {session.frame(window)}, was {frame}")
    check(not session.states(window) & {"_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_ABOVE"},
          f"still {session.states(window)}")
    check_client(session, window, session.screen, "back from full screen")
    image = session.screenshot("windowed-again")
    centre = image.at(session.screen[0] // 2, session.screen[1] // 2)
    if session.environment.above_band:
        # Back in the normal band: the window kept above others covers it again.
        check(centre != (30, 30, 120), f"the picture shows over the window kept above ({image.path})")
    else:
        # No such band: the program's window, which has the focus, is on top.
        check(centre == (30, 30, 120), f"the picture does not show, with the focus ({image.path})")
    session.escape()
    check(program.wait_exit() == 0, "exit code after Escape is not 0")


def full_screen_on_primary_and_back(session, program, args, window, corner, label):
    """Alt+Enter: the drawing area covers the primary monitor (its corner at
    `corner`, 0 on the server) with the picture centred; Alt+Enter: the window
    is back where it stood; Escape ends the program."""
    before = session.outer(window)
    primary = (corner, 0) + session.screen
    session.activate(window)
    session.alt_enter()
    wait_until(lambda: area_of(session.info(window)) == primary, 5)
    time.sleep(0.3)  # the window manager's late notifications
    area = area_of(session.info(window))
    check(area == primary, f"full screen, {label}: drawing area {area}, expected the primary monitor {primary}")
    check("_NET_WM_STATE_FULLSCREEN" in session.states(window), "not in the window manager's full-screen state")
    wait_for_picture(session, primary, png_size(args.picture), f"full screen, {label}", timeout=SLOW_SCREENSHOTS)
    session.alt_enter()
    wait_until(lambda: session.outer(window) == before, 5)
    time.sleep(0.3)
    check(session.outer(window) == before, f"back from full screen at {session.outer(window)}, was {before}")
    check("_NET_WM_STATE_FULLSCREEN" not in session.states(window), "still full screen after Alt+Enter")
    session.escape()
    check(program.wait_exit() == 0, "exit code after Escape is not 0")


@scenario("full-screen-from-second-monitor", screen=(1366, 768), second_monitor=(1024, 768),
          needs=("window_manager", "activates"))
def full_screen_from_second_monitor(session, program, args):
    """Full screen covers the primary screen, wherever the window stands; the
    window goes back to its place on the other monitor after."""
    window = program.wait_window()
    check_client(session, window, session.screen, "first shown")
    others = [m for m in session.monitors() if not m[4]]
    check(len(others) == 1, f"monitors: {session.monitors()}")
    session.run(["xdotool", "windowmove", "--sync", str(window), str(others[0][0] + 100), "150"])
    wait_stable(lambda: session.outer(window), quiet=0.3, timeout=5)
    elsewhere = session.outer(window)
    check(elsewhere[0] >= others[0][0], f"the window did not move to the second monitor: {elsewhere}")
    full_screen_on_primary_and_back(session, program, args, window, 0, "from the second monitor")


@scenario("primary-screen-on-the-right", screen=(1366, 768), second_monitor=(1024, 768), second_monitor_left=True,
          needs=("window_manager", "activates"))
def primary_screen_on_the_right(session, program, args):
    """With the primary monitor right of another one, the window is centred on
    the primary monitor, and full screen covers it: Windows' screen
    coordinates start at the primary screen's corner, X's at the left
    monitor's."""
    window = program.wait_window()
    primary = [m for m in session.monitors() if m[4]]
    check(len(primary) == 1 and primary[0][2:4] == session.screen, f"monitors: {session.monitors()}")
    corner = primary[0][0]
    if corner == 0:
        # mutter lays the monitors out itself, the primary one first.
        print(f"     {session.environment.name} put the primary monitor on the left")
    x, y, w, h = expected_client(session.screen)
    placed = area_of(session.info(window))
    if not session.environment.places:
        x, y = placed[0] - corner, placed[1]
    check(placed == (corner + x, y, w, h), f"first shown: drawing area {placed}, expected {(corner + x, y, w, h)} "
                                           "(centred on the primary monitor)")
    full_screen_on_primary_and_back(session, program, args, window, corner, "primary on the right")


@scenario("twenty-toggles", screen=(1366, 768), needs=("window_manager", "activates"))
def twenty_toggles(session, program, args):
    window = program.wait_window()
    before = session.outer(window)
    for _ in range(20):
        session.alt_enter()
        time.sleep(0.1)
    # Until the last toggle is done: nothing changes for a second.
    wait_stable(lambda: (session.outer(window), session.states(window)))
    check(session.outer(window) == before, f"after 20 toggles at {session.outer(window)}, was {before}")
    check("_NET_WM_STATE_FULLSCREEN" not in session.states(window), "full screen after 20 toggles")
    area = check_client(session, window, session.screen, "after 20 toggles")
    # And the screen shows the window as it now is: the picture at its own
    # size in the middle of the drawing area (a compositor that went on
    # showing the window at the full screen's size, as mutter did when the
    # frame came back, stretches it over the screen).
    wait_for_picture(session, area, (300, 200), "after 20 toggles")
    session.escape()
    check(program.wait_exit() == 0, "exit code after Escape is not 0")


@scenario("deactivate-full-screen", screen=(1366, 768), needs=("window_manager", "focus"))
def deactivate_full_screen(session, program, args):
    window = program.wait_window()
    windowed = session.outer(window)
    other = session.other_window(geometry="200x100+10+10")
    session.activate(window)
    time.sleep(0.3)
    session.alt_enter()
    wait_until(lambda: session.outer(window) == (0, 0) + session.screen, 5)
    time.sleep(0.3)
    check("_NET_WM_STATE_FULLSCREEN" in session.states(window), "Alt+Enter did not enter full screen")
    session.activate(other)
    if session.environment.minimises:
        minimised = wait_until(lambda: session.iconic(window), 3)
        check(minimised, "the full-screen window was not minimised when another window took the focus")
        check("_NET_WM_STATE_HIDDEN" in session.states(window), f"states {session.states(window)}")
    elif session.environment.marks_minimised_shown:
        # sway marks it minimised, as asked, and goes on showing it: the
        # program and the window manager agree that it is minimised (what
        # sway shows of it is its last frame).
        hidden = wait_until(lambda: "_NET_WM_STATE_HIDDEN" in session.states(window), 3)
        check(hidden, f"{session.environment.name} did not mark the window minimised: {session.states(window)}")
    else:
        # This window manager has no minimising (i3, sway): the request is
        # not carried out. The window then stays in one state the program and
        # the screen agree on: still full screen, as the program left it, or
        # back at its windowed place with its frame; shown either way.
        i, states = wait_stable(lambda: (session.info(window), session.states(window)))
        full = area_of(i) == (0, 0) + session.screen and "_NET_WM_STATE_FULLSCREEN" in states
        borderless = session.borderless(window)
        placed = (area_of(i) == expected_client(session.screen) and "_NET_WM_STATE_FULLSCREEN" not in states
                  and not borderless)
        check(i["viewable"] and (full or placed) and "_NET_WM_STATE_HIDDEN" not in states,
              f"{session.environment.name} does not minimise, and once another window had the focus the window "
              f"was {'shown' if i['viewable'] else 'not shown'}, {i['width']}x{i['height']} at {i['x']},{i['y']}, "
              f"{'borderless' if borderless else 'with its frame'}, states {sorted(states)}: neither full screen "
              "nor windowed")
    time.sleep(0.3)
    if not session.environment.minimises and session.has_focus(window):
        # The window manager gave the window the focus back with its full
        # screen (i3 focuses a full-screen window): it draws, as it should.
        check("_NET_WM_STATE_FULLSCREEN" in session.states(window), "focused again, but not full screen")
        drawing = program.ticks_over(1.0)
        check(drawing >= DRAWING_TICKS_PER_SECOND, f"only {drawing} ticks in 1 s with the focus: no frames?")
    else:
        idle = program.ticks_over(2.0)
        check(idle <= 2, f"{idle} ticks of CPU in 2 s without the focus (no frame should be drawn)")
    session.activate(window)
    wait_until(lambda: session.info(window)["viewable"], 5)
    time.sleep(0.5)
    i = session.info(window)
    check(i["viewable"] and (i["x"], i["y"], i["width"], i["height"]) == (0, 0) + session.screen,
          f"restored to {i}, expected full screen")
    drawing = program.ticks_over(1.0)
    check(drawing >= DRAWING_TICKS_PER_SECOND, f"only {drawing} ticks in 1 s once active again: no frames?")
    image = session.screenshot("restored")
    check_picture_centred(image, (0, 0) + session.screen, (300, 200), "restored full screen")
    # Still usable: one Alt+Enter is back to the windowed place.
    session.alt_enter()
    wait_until(lambda: session.outer(window) == windowed, 5)
    time.sleep(0.3)
    check(session.outer(window) == windowed,
          f"Alt+Enter after the focus came back: at {session.outer(window)}, was {windowed}")
    check("_NET_WM_STATE_FULLSCREEN" not in session.states(window), "still full screen after Alt+Enter")
    session.escape()
    check(program.wait_exit() == 0, "exit code after Escape is not 0")


@scenario("held-alt-enter", screen=(1366, 768), needs=("window_manager", "activates"))
def held_alt_enter(session, program, args):
    window = program.wait_window()
    # Line-buffered: xev's output to a file would otherwise be lost at its end.
    keys_path = os.path.join(session.folder, "keys.txt")
    keys = session.start(["stdbuf", "-oL", "xev", "-id", str(window), "-event", "keyboard"],
                         stdout=open(keys_path, "w"))
    requests = environments.FullScreenRequests(session.display, window)
    time.sleep(0.5)
    session.keys(("down", "alt"), ("down", "Return"), delay=0)
    time.sleep(1.2)  # long enough for the keyboard to repeat
    session.keys(("up", "Return"), ("up", "alt"), delay=0)

    # Wait until the requests stop: for longer than one toggle takes (mutter's
    # first takes over a second).
    last, stable_since = -1, time.monotonic()
    while time.monotonic() - stable_since < 3.0:
        now = requests.changes()
        if now != last:
            last, stable_since = now, time.monotonic()
        time.sleep(0.1)
    requests.close()
    keys.kill()
    with open(keys_path) as f:
        presses = len(re.findall(r"KeyPress event.*\n.*\n.*keysym 0xff0d, Return", f.read()))
    check(presses >= 3, f"the keyboard did not repeat: {presses} presses of Return seen")
    full = "_NET_WM_STATE_FULLSCREEN" in session.states(window)
    check(last == presses, f"{presses} presses of Return (with repeats) but {last} changes of full screen asked for")
    check(full == (presses % 2 == 1), f"after {presses} presses full screen is {full}")
    session.escape()
    check(program.wait_exit() == 0, "exit code after Escape is not 0")


import wayland_scenarios  # noqa: E402

wayland_scenarios.register(sys.modules[__name__])

# ---- Running ----------------------------------------------------------------


def prepare_folder(folder, picture, bundled):
    path = os.path.join(folder, "opengl_logo.png")
    if picture == "logo":
        shutil.copy(bundled, path)
    elif picture == "quadrants":
        write_png(path, 128, 64, quadrant_picture)
    elif picture == "opaque":
        write_png(path, 300, 200, opaque_picture)
    elif picture == "jpeg":
        # Written as a PNG first, then turned into a JPEG that keeps the name.
        source = os.path.join(folder, "source.png")
        write_png(source, 128, 64, lambda x, y: jpeg_quadrant(x, y) + (255,))
        subprocess.run(["convert-im6.q16", source, "-quality", "100", "-sampling-factor", "1x1", "JPEG:" + path],
                       check=True, timeout=20)
    elif picture == "text":
        with open(path, "w") as f:
            f.write("This is a text file with a picture's name.\n")


def run_scenario(name, args):
    function, screen, window_manager, picture, display, _, (second_monitor, left) = SCENARIOS[name]
    bare = environments.ENVIRONMENTS[args.environment].bare
    environment = args.environment if window_manager or bare else "none"
    label = name if environment in ("openbox", "none") else f"{name} in {environment}"
    folder = tempfile.mkdtemp(prefix=f"e2e-{name}-")
    os.chmod(folder, 0o755)
    prepare_folder(folder, picture, args.picture)
    started = time.monotonic()
    try:
        session = Session(folder, screen, window_manager=window_manager, environment=environment,
                          second_monitor=second_monitor, second_monitor_left=left)
    except Failure as failure:
        print(f"FAIL {label}: {failure}\n     (files kept in {folder})")
        return False
    if not display:
        session.env.pop("DISPLAY")
    try:
        extra_env = dict(item.split("=", 1) for item in args.program_env)
        extra_env.update(SCENARIO_PROGRAM_ENV.get(name, {}))
        program = Program(session, args.launch, folder, args.start_timeout, extra_env)
        function(session, program, args)
    except Failure as failure:
        print(f"FAIL {label}: {failure}\n     (files kept in {folder})")
        return False
    finally:
        session.close()
    print(f"ok   {label} ({time.monotonic() - started:.1f} s)")
    shutil.rmtree(folder, ignore_errors=True)
    return True


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--launch", help="command that starts the program (split like a shell would)")
    parser.add_argument("--picture", default=os.path.join(here, "..", "..", "assets", "opengl_logo.png"),
                        help="the bundled picture used by scenarios that need no special one")
    parser.add_argument("--start-timeout", type=float, default=15, help="seconds to wait for a window")
    parser.add_argument("--no-stderr-copy", action="store_true", help="do not expect the failure text on stderr")
    parser.add_argument("--program-env", action="append", default=[], metavar="NAME=VALUE",
                        help="extra environment for the program only (not for the X server or tools)")
    parser.add_argument("--environment", default="openbox", choices=sorted(environments.ENVIRONMENTS),
                        help="the desktop for the scenarios that need a window manager (default: openbox)")
    parser.add_argument("--list", action="store_true", help="list the scenarios (those that mean something in "
                        "the --environment given, if one is)")
    parser.add_argument("scenarios", nargs="*", help="scenarios to run (default: all)")
    args = parser.parse_args()
    chosen = "--environment" in sys.argv or any(a.startswith("--environment=") for a in sys.argv)
    if args.list:
        print("\n".join(s for s in SCENARIOS if not chosen or applies(s, args.environment)))
        return 0
    if not args.launch:
        parser.error("--launch is required")
    unknown = [s for s in args.scenarios if s not in SCENARIOS]
    if unknown:
        parser.error("unknown scenarios: " + ", ".join(unknown))
    names = args.scenarios or [s for s in SCENARIOS
                               if (applies(s, args.environment) if chosen else "wayland" not in SCENARIOS[s][5])]
    try:
        environments.make(args.environment)
    except environments.Unavailable as missing:
        print(f"e2e.py: {missing}", file=sys.stderr)
        return 77
    cannot = two_monitors_missing()
    if cannot:
        nested = [name for name in names if SCENARIOS[name][6][0]]
        if nested:
            print(f"e2e.py: skipped ({cannot}; the scenario needs a second monitor): {', '.join(nested)}",
                  file=sys.stderr)
            names = [name for name in names if name not in nested]
            if not names:
                return 77
    results = [run_scenario(name, args) for name in names]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
