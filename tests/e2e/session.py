"""An end-to-end session: an X server of its own (Xvfb, or Xorg's dummy
driver for two monitors) or a Wayland compositor in one environment
(environments.py), the processes started on it, and the program under test
(Program), with what the scenarios ask of them: windows' places, states and
properties, keys, focus and screenshots.
"""
import ctypes
import ctypes.util
import os
import re
import shlex
import shutil
import signal
import struct
import subprocess
import time

import environments
from environments import Failure, wait_until  # noqa: F401 (the scenarios' own)

TITLE = "OpenGL and GDI+"
TITLE_PATTERN = "^OpenGL and GDI\\+$"
FAILURE_TEXT = "Application initialization failed!\n\nFailed to load texture."
START_UP_FAILED = 1
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
# A Wayland client's messages of every frame, as WAYLAND_DEBUG writes them.
FRAME_MESSAGES = (r"^\[[ 0-9.]+\] +(-> )?(wl_surface@[0-9]+\.(attach|damage|damage_buffer|frame|commit)|"
                  r"wl_display@[0-9]+\.(sync|delete_id)|wl_callback@[0-9]+\.done|wl_buffer@[0-9]+\.release)\(")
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

def two_monitors_missing():
    """Why a screen of two monitors cannot be made here, or None."""
    if not (os.access(XORG, os.X_OK) and os.path.exists(XORG_DUMMY_DRIVER)):
        return "Xorg and its dummy driver are not installed"
    if os.geteuid() != 0:
        return "Xorg with the dummy driver runs as root only"
    return None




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
                 second_monitor_left=False, depth=24, server_arguments=()):
        self.folder = folder
        self.processes = []
        self.cleanups = []
        self.xvfb = None
        self.screen = screen
        # Another monitor's size, to the right of the primary screen (`screen`),
        # or to its left.
        self.second_monitor = second_monitor
        self.second_monitor_left = second_monitor_left
        # Xvfb's colour depth and further arguments.
        self.depth = depth
        self.server_arguments = tuple(server_arguments)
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
                ["Xvfb", "-screen", "0", f"{self.screen[0]}x{self.screen[1]}x{self.depth}"]
                + list(self.server_arguments))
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
        process = subprocess.Popen(command, env=kwargs.pop("env", self.env),
                                   stdin=kwargs.pop("stdin", subprocess.DEVNULL),
                                   stdout=kwargs.pop("stdout", subprocess.DEVNULL),
                                   stderr=kwargs.pop("stderr", subprocess.DEVNULL), preexec_fn=_die_with_harness,
                                   start_new_session=True, **kwargs)
        self.processes.append(process)
        return process

    def run(self, command, timeout=20):
        result = subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=timeout)
        return result.stdout

    def close(self):
        """Ends everything; then fails if an environment did not end
        cleanly (as its cleanup says)."""
        unclean = []
        for cleanup in reversed(self.cleanups):
            try:
                cleanup()
            except Failure as failure:
                unclean.append(failure)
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
        if unclean:
            raise unclean[0]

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
        self.log_filter = None
        if session.environment.program_log:
            # Its Wayland log, on standard error with what it says itself,
            # less the requests and events of each frame (thousands a second).
            env["WAYLAND_DEBUG"] = "client"
            self.process = session.start(command, cwd=folder, env=env, stdout=open(self.stdout_path, "w"),
                                         stderr=subprocess.PIPE)
            self.log_filter = session.start([shutil.which("grep"), "--line-buffered", "-v", "-E", FRAME_MESSAGES],
                                            stdin=self.process.stderr, stdout=open(self.stderr_path, "w"))
            self.process.stderr.close()
        else:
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
            code = self.process.wait(timeout=timeout)
            if self.log_filter:
                # Its standard error whole: the filter ends once the program
                # and what it started (zenity) have closed it.
                self.log_filter.wait(timeout=timeout)
            return code
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not exit within {timeout} s")

    def log(self):
        """The program's Wayland log (where the environment has it read,
        program_log), one message a line: "-> " before its requests."""
        return re.findall(r"^\[[ 0-9.]+\] +(.*)$", self.stderr(), re.M)

    def stderr(self):
        with open(self.stderr_path) as f:
            return f.read()


def png_size(path):
    with open(path, "rb") as f:
        return struct.unpack(">II", f.read(24)[16:24])

