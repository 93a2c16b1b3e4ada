"""The desktops the end-to-end scenarios run in. Each environment starts
headless on a screen of the session's size, gives the X display the program
is started on, takes screenshots of what is on screen, and says what it does
differently from Windows, so that each scenario can check what that desktop
does instead:

    none        bare Xvfb: no window manager, no frames, no minimising
    openbox     Xvfb with openbox (the default for every scenario that needs one)
    mutter      GNOME's window manager, as an X11 window manager, on Xvfb
    kwin_x11    KDE's window manager with Breeze's frames, on Xvfb
    xfwm4       Xfce's window manager, compositing, on Xvfb
    i3          a tiling window manager, on Xvfb (floats fixed-size windows)
    sway        sway's headless output, the program on its Xwayland
    weston      weston's headless output, the program on its Xwayland
    wine        the Windows build (.exe) under Wine, on Xvfb with openbox
                (on bare Xvfb for the scenarios that need no window manager)
    mutter-xwayland GNOME's compositor, mutter, on Wayland, headless; the
                    program on its Xwayland, as GNOME runs X11 programs
    sway-wayland    sway's headless output with no X server: the program
                    natively on Wayland (the scenarios of wayland_scenarios.py)
    weston-wayland  the same on weston, which offers no seat
    mutter-wayland  the same on mutter, which tells nothing of its windows:
                    the scenarios read the program's own Wayland log

sway and weston refuse to run as root: when the harness is root they run as
the user `nobody`, in a runtime folder of their own, and let root's X clients
in (xhost +si:localuser:root). mutter runs as the harness's own user, root
included.

An environment is a subclass that names itself (it is then one for
--environment and E2E_ENVIRONMENTS), with the attributes of Environment
where the desktop differs from Windows:

    class MyWm(XvfbWindowManager):
        name = "mywm"
        needs = ("Xvfb", "mywm")           # skipped (77) where they are missing
        command = ("mywm", "--replace")
        minimises = False                 # where it does otherwise than Windows
"""
import ctypes
import ctypes.util
import glob
import json
import os
import pwd
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time

UNPRIVILEGED = 65534  # nobody


class Unavailable(Exception):
    """The environment's programs are not installed here."""


class Failure(Exception):
    pass


def wait_until(predicate, timeout, interval=0.05):
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            return value
        time.sleep(interval)


# Every environment by name: a subclass that names itself is one.
ENVIRONMENTS = {}


class Environment:
    # Its name on the command line (--environment); a class without a name of
    # its own is a base or a variant (bare), not an environment.
    name = ""
    # The programs it needs (scripts/setup.sh desktops installs them).
    needs = ()
    # What Windows does that this desktop does not (each scenario asks):
    # a window manager at all (frames, focus, minimising, full-screen state);
    window_manager = True
    # the window is iconified on request (ShowWindow SW_MINIMIZE);
    minimises = True
    # or, where it is not, the window manager still marks it minimised;
    marks_minimised_shown = False
    # a full-screen window set top-most is above windows kept above others;
    full_screen_above_others = True
    # a window kept above others (_NET_WM_STATE_ABOVE) stays above a normal
    # window that has the focus;
    above_band = True
    # the window lands where the program put it;
    places = True
    # an outside request to resize a window of fixed size is refused;
    refuses_outside_resize = True
    # the window manager announces its frame in _NET_FRAME_EXTENTS;
    frame_extents = True
    # keyboard focus moves between windows (xdotool windowactivate);
    focus = True
    # the program's window gets the keyboard focus, so that it is active
    # (draws, and stays full screen) once shown;
    activates = True
    # where the close button is, from the frame's top-right corner (x to the
    # left, y down), or None where there is none: the window manager's own
    # close request (_NET_CLOSE_WINDOW) is sent instead;
    close_button = None
    # pointer motion through XTEST is safe;
    pointer = True
    # Alt+F4 closes the focused window (the window manager's own key);
    alt_f4_closes = True
    # what is on screen is composited (a window's first frames show late);
    composited = False
    # a close button, or the window manager's own close request, can be used;
    closes = True
    # a second monitor can stand beside the primary screen (Session's
    # second_monitor: the X server nested in another, with two heads).
    second_monitor = True
    # the X server is Xvfb, which takes a scenario's colour depth and further
    # arguments (Session's depth and server_arguments);
    xvfb = True
    # and the desktop starts on a screen of each of these colour depths;
    depths = (8, 16, 24)
    # The program is the Linux build, which copies the failure box's text to
    # standard error and names its X window's class after the window class
    # it registers.
    linux_build = True
    # Pixels on each side of the drawing area that the program's X window
    # holds besides it while the window has its frame.
    client_edge = 0
    # The same program with no window manager, for the scenarios that need
    # none; None: those run on bare Xvfb ("none").
    bare = None

    # the program runs on a Wayland compositor natively, with no X server;
    wayland = False
    # and that compositor offers no seat (no keyboard or pointer at all);
    no_seat = False
    # it tells where its windows are and in what state (sway's tree);
    window_tree = False
    # or it tells nothing of them, and what the compositor does is read from
    # what the program and the compositor say to each other (the program's
    # Wayland log, WAYLAND_DEBUG: Program.log).
    program_log = False

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        if "name" in cls.__dict__ and cls.name:
            ENVIRONMENTS[cls.name] = cls

    def program_command(self, command):
        """The command line that starts the program given as `command`."""
        return command

    def start(self, session):
        """Starts the X server and the desktop; sets session.display."""
        session.start_xvfb()

    def screenshot(self, session, path):
        subprocess.run(["import", "-window", "root", path], env=session.env, check=True, timeout=20)

    def activate(self, session, window):
        """Gives a window the focus its own way; False: the harness asks, as an
        application would (xdotool windowactivate)."""
        return False

    def close(self, session, window):
        """Closes a window as the window manager's own key would."""
        send_to_root(session.display, window, "_NET_CLOSE_WINDOW", [0, 2])

    def missing(self):
        return [program for program in self.needs if not shutil.which(program)]


def wait_for_window_manager(session, process, name, log, timeout=30):
    """Waits until the root names the window manager's check window, which the
    check window names itself (EWMH)."""

    def ready():
        root = session.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"])
        found = re.search(r"window id # (0x[0-9a-f]+)", root)
        return found and found.group(1) in session.run(["xprop", "-id", found.group(1), "_NET_SUPPORTING_WM_CHECK"])

    # A deadline, not a wait: on a fresh machine under a full parallel test
    # run, the first start (caches still empty) once took over 10 s.
    if not wait_until(ready, timeout):
        state = "running" if process.poll() is None else f"ended with {process.returncode}"
        with open(log, errors="replace") as said:
            raise Failure(f"{name} did not start within {timeout} s on {session.display} ({state}; it said: "
                          f"{said.read().strip()[-2000:]!r})")


class XvfbWindowManager(Environment):
    command = ()

    def start(self, session):
        session.start_xvfb()
        log = os.path.join(session.folder, self.name + ".txt")
        process = session.start(list(self.command), stdout=open(log, "w"), stderr=subprocess.STDOUT)
        wait_for_window_manager(session, process, self.name, log)
        self.after_start(session)

    def after_start(self, session):
        pass


class NoWindowManager(Environment):
    name = "none"
    needs = ("Xvfb",)
    window_manager = False
    minimises = False
    full_screen_above_others = True
    frame_extents = False
    focus = False


class Openbox(XvfbWindowManager):
    name = "openbox"
    needs = ("Xvfb", "openbox")
    command = ("openbox", "--sm-disable")
    close_button = (11, None)  # at the right end of the caption, halfway down


class Mutter(XvfbWindowManager):
    name = "mutter"
    composited = True
    # It composites through OpenGL, which an 8-bit screen does not offer.
    depths = (16, 24)
    needs = ("Xvfb", "mutter", "dbus-run-session")
    command = ("dbus-run-session", "--", "mutter", "--x11", "--replace", "--sm-disable")
    close_button = (20, None)


class KWin(XvfbWindowManager):
    name = "kwin_x11"
    composited = True
    needs = ("Xvfb", "kwin_x11", "dbus-run-session")
    command = ("dbus-run-session", "--", "env", "QT_QPA_PLATFORM=xcb", "kwin_x11", "--replace")
    close_button = (20, None)


class Xfwm4(XvfbWindowManager):
    name = "xfwm4"
    needs = ("Xvfb", "xfwm4", "dbus-run-session")
    command = ("dbus-run-session", "--", "xfwm4", "--replace", "--compositor=on", "--vblank=off")
    full_screen_above_others = False
    close_button = (14, None)
    composited = True

    def after_start(self, session):
        # Compositing once it owns the compositing manager's selection.
        if not wait_until(lambda: selection_owner(session.display, "_NET_WM_CM_S0"), 10):
            raise Failure("xfwm4 did not start compositing")


class I3(XvfbWindowManager):
    name = "i3"
    needs = ("Xvfb", "i3")
    minimises = False
    refuses_outside_resize = False
    # Its border and title bar are in no _NET_FRAME_EXTENTS.
    frame_extents = False
    # No band above normal windows: of floating windows, the one with the
    # focus is on top.
    above_band = False
    close_button = None
    # Its keys are those of its configuration: none here.
    alt_f4_closes = False

    def start(self, session):
        config = os.path.join(session.folder, "i3.config")
        with open(config, "w") as f:
            # Without the first line i3 takes the file for an old one and adds a bar.
            f.write("# i3 config file (v4)\nfont pango:monospace 8\n")
        self.command = ("i3", "-c", config)
        super().start(session)


class WaylandCompositor(Environment):
    """A compositor on a headless output; the program runs on its Xwayland."""
    # Its X server, if any, is its own Xwayland.
    xvfb = False
    frame_extents = False
    second_monitor = False  # its outputs are its own
    composited = True

    def make_runtime(self):
        """The compositor's own runtime folder and environment, for the
        unprivileged user it runs as when the harness is root."""
        self.runtime = tempfile.mkdtemp(prefix=f"{self.name}-runtime-")
        self.as_user = {}
        if os.geteuid() == 0:
            os.chown(self.runtime, UNPRIVILEGED, UNPRIVILEGED)
            self.as_user = dict(user=UNPRIVILEGED, group=UNPRIVILEGED, extra_groups=[])
        os.chmod(self.runtime, 0o700)
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.runtime,
                    "XDG_RUNTIME_DIR": self.runtime, "LANG": "C"}

    def start(self, session):
        self.make_runtime()
        session.xvfb = None
        self.launch(session)
        session.env["DISPLAY"] = session.display
        self.env["DISPLAY"] = session.display
        if self.as_user:
            self.run(session, ["xhost", "+si:localuser:root"])
        wait_for_window_manager(session, self.process, self.name, self.log)
        # Xwayland starts with a keyboard map of its own, in which xdotool's
        # Alt is not recognised as one.
        session.run(["setxkbmap", "us"])

    def start_compositor(self, session, command, extra_env):
        self.log = os.path.join(self.runtime, "log.txt")
        self.process = session.start(command, env=dict(self.env, **extra_env), cwd=self.runtime,
                                     stdout=open(self.log, "w"), stderr=subprocess.STDOUT, **self.as_user)
        session.cleanups.append(self.stop)

    def wait_socket(self):
        """Waits for the compositor's socket, the first one in its runtime folder."""
        def socket():
            names = [os.path.basename(p) for p in glob.glob(os.path.join(self.runtime, "wayland-*[0-9]"))]
            return sorted(names)[0] if names else self.process.poll() is not None

        name = wait_until(socket, 30)
        if not isinstance(name, str):
            raise Failure(f"{self.name} did not start within 30 s: {read(self.log)[-2000:]}")
        self.env["WAYLAND_DISPLAY"] = name

    def run(self, session, command, timeout=20):
        return subprocess.run(command, env=self.env, cwd=self.runtime, capture_output=True, text=True,
                              timeout=timeout, **self.as_user).stdout

    def stop(self):
        # Asked to end first, so that the compositor and its Xwayland take
        # their sockets and lock files with them.
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
        shutil.rmtree(self.runtime, ignore_errors=True)


def launch_sway(compositor, session, config):
    """Starts sway on a headless output of the session's screen size, with
    these lines of configuration besides; waits for its Wayland socket and its
    IPC socket (compositor.env's WAYLAND_DISPLAY and SWAYSOCK)."""
    path = os.path.join(compositor.runtime, "config")
    width, height = session.screen
    with open(path, "w") as f:
        f.write(f"output HEADLESS-1 mode {width}x{height} position 0 0\n{config}")
    if compositor.as_user:
        os.chown(path, UNPRIVILEGED, UNPRIVILEGED)
    compositor.start_compositor(session, ["sway", "-c", path], {"WLR_BACKENDS": "headless",
                                                                "WLR_LIBINPUT_NO_DEVICES": "1",
                                                                "WLR_RENDERER": "pixman"})
    compositor.wait_socket()
    ipc = wait_until(lambda: glob.glob(os.path.join(compositor.runtime, "sway-ipc.*.sock")), 10)
    if not ipc:
        raise Failure(f"sway gave no IPC socket: {read(compositor.log)[-2000:]}")
    compositor.env["SWAYSOCK"] = ipc[0]


class Sway(WaylandCompositor):
    name = "sway"
    needs = ("sway", "Xwayland", "grim", "xhost", "setxkbmap")
    minimises = False
    # It marks a window that lacks the focus minimised when asked
    # (_NET_WM_STATE_HIDDEN) but has nowhere to put it: it goes on showing it.
    marks_minimised_shown = True
    # No band above normal windows: floating windows are above tiled ones.
    above_band = False
    refuses_outside_resize = False
    close_button = None
    # Xwayland takes XTEST's keys to its X clients itself: sway never sees them.
    alt_f4_closes = False

    def launch(self, session):
        display_file = os.path.join(self.runtime, "display")
        launch_sway(self, session, "xwayland force\n"
                    # An X client's activation request (xdotool windowactivate)
                    # moves the focus, as X11 window managers do.
                    "focus_on_window_activation focus\n"
                    f"exec echo $DISPLAY > {display_file}\n")
        display = wait_until(lambda: os.path.exists(display_file) and open(display_file).read().strip(), 30)
        if not display:
            raise Failure(f"sway gave no X display within 30 s: {read(self.log)[-2000:]}")
        session.display = display

    def activate(self, session, window):
        # sway keeps the focus on a full-screen window when another asks for
        # it: its own command moves it, as its keys would.
        self.run(session, ["swaymsg", f"[id={window}] focus"])
        if not wait_until(lambda: f"{window:#x}" in session.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"]), 5):
            raise Failure(f"sway did not make window {window:#x} active within 5 s (swaymsg focus)")
        return True

    def close(self, session, window):
        # Its X window manager leaves _NET_CLOSE_WINDOW alone; its own kill
        # command asks the window to close (WM_DELETE_WINDOW).
        self.run(session, ["swaymsg", f"[id={window}] kill"])

    def screenshot(self, session, path):
        self.run(session, ["grim", "shot.png"])
        shutil.move(os.path.join(self.runtime, "shot.png"), path)


class Weston(WaylandCompositor):
    name = "weston"
    needs = ("weston", "Xwayland", "weston-screenshooter", "xhost", "setxkbmap")
    # Headless weston has no seat: no keyboard focus, so nothing is ever
    # active or inactive, and no window manager's minimising or closing. The
    # program's window is never active: it draws its first frames, and then,
    # told a second after it was shown that it is not active, stops drawing
    # and minimises itself when full screen, as on Windows.
    minimises = False
    focus = False
    activates = False
    places = False
    refuses_outside_resize = False
    # Its frame's close button is out of reach (pointer motion through XTEST
    # made its Xwayland crash), and its window manager leaves
    # _NET_CLOSE_WINDOW alone.
    close_button = None
    pointer = False
    closes = False

    def launch(self, session):
        width, height = session.screen
        self.env["WAYLAND_DISPLAY"] = "wayland-e2e"

        def pids():
            # weston's own, under unshare and setpriv (which exec it) or not.
            return {str(self.process.pid)} | {p for p in os.listdir("/proc") if p.isdigit()
                                               and read(f"/proc/{p}/stat").split(" ")[3:4] == [str(self.process.pid)]}

        def listening():
            # The display it listens on is the one whose lock file names it.
            for lock in glob.glob("/tmp/.X*-lock"):
                try:
                    with open(lock) as f:
                        if f.read().strip() in pids():
                            return ":" + re.search(r"\.X(\d+)-lock", lock).group(1)
                except OSError:
                    pass
            return None

        # weston 10 crashes when the socket file of the X display number it
        # picks is there already (left by an X server that ended without
        # removing it, as happens under a parallel test run), as it does not
        # remove it the way X servers do. So, when the harness may, it runs
        # with a /tmp/.X11-unix of its own: X clients reach its Xwayland
        # through the abstract socket of the same name, and the lock files in
        # /tmp still keep display numbers apart.
        command = ["weston", "--backend=headless-backend.so", f"--width={width}", f"--height={height}",
                   "--use-pixman", "--xwayland", "--socket=wayland-e2e", "--debug", "--idle-time=0"]
        as_user = self.as_user
        # A mount namespace needs / to be a mount point: not so in a chroot,
        # where weston then runs with the shared /tmp/.X11-unix (the harness's
        # own X servers remove their sockets as they end).
        private_mounts = (shutil.which("unshare") and shutil.which("setpriv") and subprocess.run(
            ["unshare", "--mount", "--propagation", "private", "true"], capture_output=True).returncode == 0)
        if self.as_user and private_mounts:
            sockets = os.path.join(self.runtime, "x11-unix")
            os.mkdir(sockets)
            os.chmod(sockets, 0o1777)
            command = ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                       f'mount --bind "{sockets}" /tmp/.X11-unix && exec setpriv --reuid={UNPRIVILEGED} '
                       f'--regid={UNPRIVILEGED} --clear-groups --pdeathsig TERM "$@"', "weston"] + command
            self.as_user = {}
        self.start_compositor(session, command, {})
        self.as_user = as_user
        display = wait_until(lambda: listening() or self.process.poll() is not None, 30)
        if not isinstance(display, str):
            raise Failure(f"weston gave no X display within 30 s: {open(self.log, errors='replace').read()[-2000:]}")
        session.display = display
        # Its Xwayland starts with the first X client and ends with the last
        # one: one stays connected for the whole session.
        self.keeper = session.start(["xprop", "-root", "-spy", "_NET_ACTIVE_WINDOW"],
                                    env=dict(self.env, DISPLAY=display), cwd=self.runtime, **self.as_user)

    def screenshot(self, session, path):
        before = set(glob.glob(os.path.join(self.runtime, "wayland-screenshot*.png")))
        self.run(session, ["weston-screenshooter"])
        made = wait_until(lambda: set(glob.glob(os.path.join(self.runtime, "wayland-screenshot*.png"))) - before, 10)
        if not made:
            raise Failure("weston-screenshooter made no screenshot")
        time.sleep(0.1)
        shutil.move(made.pop(), path)

def processes_under(pid):
    """The processes started, directly or not, by this one (pids)."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = read(f"/proc/{entry}/stat").rpartition(")")[2].split()
            if len(stat) > 1:
                parents.setdefault(int(stat[1]), []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in parents.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def x11_unix_for_mutter():
    """mutter with Xwayland ends at its start ("Failed to start X Wayland")
    when /tmp/.X11-unix is not writable by all with the sticky bit, as X
    servers make it; and mutter itself, making it when it is missing, leaves
    it without (its mode as the umask cuts it). So it is made here as X
    servers make it, before mutter starts."""
    folder = "/tmp/.X11-unix"
    try:
        os.mkdir(folder)
    except FileExistsError:
        pass
    info = os.stat(folder)
    if info.st_mode & 0o1022 != 0o1022 and info.st_uid == os.geteuid():
        os.chmod(folder, 0o1777)


class MutterCompositor(WaylandCompositor):
    """GNOME's compositor, mutter, headless with one virtual monitor of the
    session's screen size, on a session bus of its own (dbus-run-session).
    It runs as the harness's own user, root included (unlike sway and
    weston), and with the harness's environment (the leftover check's
    marker among it)."""
    needs = ("mutter", "dbus-run-session", "setpriv")

    def make_runtime(self):
        self.runtime = tempfile.mkdtemp(prefix=f"{self.name}-runtime-")
        os.chmod(self.runtime, 0o700)
        self.as_user = {}
        self.env = {name: value for name, value in os.environ.items()
                    if name not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS")}
        self.env.update(HOME=self.runtime, XDG_RUNTIME_DIR=self.runtime, LANG="C")

    arguments = ()

    def launch(self, session):
        x11_unix_for_mutter()
        width, height = session.screen
        # mutter ends with dbus-run-session, should the harness be killed.
        self.start_compositor(session, ["dbus-run-session", "--", "setpriv", "--pdeathsig", "TERM", "mutter",
                                        "--wayland", "--headless", "--virtual-monitor", f"{width}x{height}"]
                              + list(self.arguments), {})
        self.wait_socket()

    def mutter(self):
        """mutter's own process, under dbus-run-session, or None."""
        return next((pid for pid in processes_under(self.process.pid)
                     if read(f"/proc/{pid}/comm").strip() == "mutter"), None)

    def stop(self):
        # mutter is asked to end itself: it then removes its Xwayland's lock
        # files and sockets, and dbus-run-session, its child gone, ends its
        # bus. Ending dbus-run-session first ends mutter with its bus, the
        # lock files left behind. What the bus started besides (an
        # accessibility bus) goes with the process group at the session's end.
        mutter = self.mutter()
        if mutter and self.process.poll() is None:
            os.kill(mutter, signal.SIGTERM)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
        super().stop()
        # What mutter leaves behind would hold its display numbers for good.
        left = [lock for lock in glob.glob("/tmp/.X*-lock") if mutter and read(lock).strip() == str(mutter)]
        for lock in left:
            os.remove(lock)
            number = re.search(r"\.X(\d+)-lock", lock).group(1)
            if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                os.remove(f"/tmp/.X11-unix/X{number}")
        if left:
            raise Failure(f"mutter left its Xwayland's lock files behind: {', '.join(left)}")


class MutterXwayland(MutterCompositor):
    """mutter on Wayland, the program on its Xwayland, as GNOME runs X11
    programs."""
    name = "mutter-xwayland"
    needs = MutterCompositor.needs + ("Xwayland", "xhost", "import", "convert-im6.q16")
    frame_extents = True
    close_button = None
    # Keys typed through XTEST go from Xwayland to its X clients: mutter
    # never sees them.
    alt_f4_closes = False
    # Pointer motion through XTEST moves Xwayland's pointer only: mutter's
    # frames (its close button) are out of its reach.
    pointer = False

    def launch(self, session):
        super().launch(session)
        said = wait_until(lambda: re.search(r"Using public X11 display (:\d+)", read(self.log)) or
                          self.process.poll() is not None, 30)
        if not isinstance(said, re.Match):
            raise Failure(f"mutter gave no X display within 30 s: {read(self.log)[-2000:]}")
        session.display = said.group(1)
        auth = wait_until(lambda: glob.glob(os.path.join(self.runtime, ".mutter-Xwaylandauth.*")), 10)
        if not auth:
            raise Failure(f"mutter wrote no Xwayland authority: {read(self.log)[-2000:]}")
        session.env["XAUTHORITY"] = self.env["XAUTHORITY"] = auth[0]

    def start(self, session):
        self.make_runtime()
        session.xvfb = None
        self.launch(session)
        session.env["DISPLAY"] = self.env["DISPLAY"] = session.display
        wait_for_window_manager(session, self.process, self.name, self.log)
        # The harness's own connections (through Xlib, in this process) have
        # no authority file: the harness's user may connect without.
        session.run(["xhost", f"+si:localuser:{pwd.getpwuid(os.geteuid()).pw_name}"])

    def activate(self, session, window):
        # Asked as an application asks (xdotool windowactivate), then until
        # mutter has given the window the keyboard focus: keys typed before
        # that go to the window that had it.
        session.run(["xdotool", "windowactivate", str(window)])
        if not wait_until(lambda: session.has_focus(window), 5):
            raise Failure(f"mutter did not give window {window:#x} the focus within 5 s (xdotool windowactivate)")
        return True

    def screenshot(self, session, path):
        # Xwayland without a root window of its own (rootless) cannot read
        # the root: what is on screen is made of the application windows, each
        # read on its own (without mutter's frame), laid bottom first on black.
        stacking = session.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"]).partition("#")[2]
        layers = []
        for window in re.findall(r"0x[0-9a-f]+", stacking):
            i = session.geometry(int(window, 16))
            if i["viewable"]:
                part = os.path.join(session.folder, f"window-{window}.png")
                if subprocess.run(["import", "-window", window, part], env=session.env, capture_output=True,
                                  timeout=20).returncode == 0:
                    layers += [part, "-geometry", f"+{i['x']}+{i['y']}", "-composite"]
        width, height = session.screen
        subprocess.run(["convert-im6.q16", "-size", f"{width}x{height}", "xc:black"] + layers + [path],
                       check=True, timeout=20)
        for part in layers[::4]:
            os.remove(part)


class Wine(Openbox):
    """The Windows build under Wine (tests/wine/wine-run.sh: a private copy of
    the prefix of the program's kind for each run), on Xvfb with openbox."""
    name = "wine"
    needs = ("Xvfb", "openbox", "wine")
    linux_build = False
    # Wine's X window of the main window holds the window's client edge
    # (WS_EX_CLIENTEDGE, a sunken 2-pixel edge) around the drawing area, as
    # the window is on Windows; openbox frames that X window. Measured under
    # Wine 8.0 with openbox: the X window 687 x 388 at 339,190 on 1366 x 768,
    # Wine's own child X window that OpenGL draws in 683 x 384 at +2+2. The
    # full-screen pop-up has no extended style, so no edge (the child then
    # covers the whole X window).
    client_edge = 2
    launcher = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine", "wine-run.sh")

    def program_command(self, command):
        # An .exe is run through the launcher; a command that already names
        # one (the launcher itself, or wine) is left alone.
        if not any(word.lower().endswith(".exe") for word in command):
            raise Failure(f"the wine environment runs a Windows program (an .exe), not {command}")
        return [os.path.abspath(self.launcher)] + command if command[0].lower().endswith(".exe") else command


class BareWine(Wine):
    """The Windows build under Wine on bare Xvfb."""
    needs = ("Xvfb", "wine")
    window_manager = False
    minimises = False
    frame_extents = False
    focus = False

    def start(self, session):
        session.start_xvfb()


Wine.bare = BareWine
class NativeWayland(WaylandCompositor):
    """A compositor on a headless output with no X server: the program runs
    on it natively (SDL's Wayland driver). Windows are found, measured, given
    the focus and closed through the compositor's own tools, keys are typed
    through the virtual-keyboard protocol (wtype), screenshots come from the
    compositor."""
    wayland = True
    # A Wayland client cannot place its windows: the compositor does.
    places = False
    # xdg-shell's minimise is a request the compositor may ignore, and that it
    # never confirms.
    minimises = False

    def start(self, session):
        self.make_runtime()
        session.xvfb = None
        session.display = None
        session.env.pop("DISPLAY", None)
        self.launch(session)
        session.env.update(XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.env["WAYLAND_DISPLAY"])


class SwayWayland(NativeWayland):
    name = "sway-wayland"
    window_tree = True
    needs = ("sway", "swaymsg", "grim", "wtype", "weston-flower")
    # sway has no minimising; it keeps a full-screen window full screen when
    # another workspace takes the focus, and the focus on a full-screen window
    # when another window of its workspace asks for it.
    above_band = False
    refuses_outside_resize = False
    close_button = None
    alt_f4_closes = False
    pointer = False

    def launch(self, session):
        launch_sway(self, session, "xwayland disable\n")
        session.env["SWAYSOCK"] = self.env["SWAYSOCK"]
        # A keyboard for the seat, which headless sway starts without: a
        # virtual one that stays for the session, so that windows get the
        # keyboard focus (and keep it while keys are typed through others).
        session.start(["wtype", "-s", "86400000"], env=dict(session.env, XDG_RUNTIME_DIR=self.runtime,
                                                             WAYLAND_DISPLAY=self.env["WAYLAND_DISPLAY"]))
        if not wait_until(lambda: '"type": "keyboard"' in self.run(session, ["swaymsg", "-r", "-t", "get_inputs"]), 10):
            raise Failure("sway's seat got no keyboard (wtype)")

    def tree(self, session):
        return json.loads(self.run(session, ["swaymsg", "-r", "-t", "get_tree"]))

    def windows(self, session):
        """Every application window: (app_id, name, node) of sway's tree."""
        found = []

        def walk(node):
            if node.get("type") in ("con", "floating_con") and node.get("pid"):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)

        walk(self.tree(session))
        return found

    def type_keys(self, session, *arguments):
        subprocess.run(["wtype"] + list(arguments), env=session.env, check=True, timeout=20)

    def activate(self, session, window):
        self.run(session, ["swaymsg", f"[con_id={window}] focus"])
        return True

    def close(self, session, window):
        self.run(session, ["swaymsg", f"[con_id={window}] kill"])

    screenshot = Sway.screenshot


class WestonWayland(NativeWayland):
    name = "weston-wayland"
    needs = ("weston",)
    # Headless weston offers no seat, on which SDL 2.26 cannot start: the
    # program refuses it (wayland-no-seat), and nothing else runs there.
    no_seat = True
    activates = False
    focus = False
    closes = False
    pointer = False

    def launch(self, session):
        width, height = session.screen
        self.start_compositor(session, ["weston", "--backend=headless-backend.so", f"--width={width}",
                                        f"--height={height}", "--use-pixman", "--socket=wayland-1", "--debug",
                                        "--idle-time=0"], {})
        self.wait_socket()

    screenshot = Weston.screenshot


class MutterWayland(NativeWayland, MutterCompositor):
    """mutter on Wayland with no X server, the program natively on it.
    mutter tells nothing of its windows without GNOME Shell (no window list,
    no screenshots but through a PipeWire screen cast): what it does is read
    from the program's Wayland log, and keys are typed through its remote
    desktop interface, whose keyboard stays for the session."""
    name = "mutter-wayland"
    needs = MutterCompositor.needs + ("weston-flower",)
    arguments = ("--no-x11",)
    program_log = True
    # mutter's own key closes the focused window (Alt+F4): no pointer, and
    # no other way to close a chosen window.
    alt_f4_closes = True
    pointer = False

    def launch(self, session):
        super().launch(session)
        address = wait_until(lambda: self.bus_address() or self.process.poll() is not None, 10)
        if not isinstance(address, str):
            raise Failure(f"mutter has no session bus: {read(self.log)[-2000:]}")
        self.keyboard = RemoteKeyboard(address)
        session.cleanups.append(self.keyboard.close)

    def bus_address(self):
        mutter = self.mutter()
        environ = read(f"/proc/{mutter}/environ").split("\0") if mutter else []
        return next((v.partition("=")[2] for v in environ if v.startswith("DBUS_SESSION_BUS_ADDRESS=")), None)

    def type_keys(self, session, *arguments):
        """Keys as wtype takes them: -M/-m a modifier down/up, -P/-p a key
        down/up, -k a key pressed and released, -s milliseconds of pause."""
        words = list(arguments)
        while words:
            option, value = words.pop(0), words.pop(0)
            if option == "-s":
                time.sleep(int(value) / 1000)
            else:
                keysym = KEYSYMS[value]
                for down in {"-M": (True,), "-P": (True,), "-m": (False,), "-p": (False,),
                             "-k": (True, False)}[option]:
                    self.keyboard.key(keysym, down)
                    time.sleep(0.02)

    def close(self, session, window):
        # The focused window, through mutter's own key.
        self.type_keys(session, "-M", "alt", "-k", "F4", "-m", "alt")

    def screenshot(self, session, path):
        raise Failure("mutter offers no screenshot without GNOME Shell (its screen cast needs PipeWire)")


# X keysyms of the keys the scenarios type.
KEYSYMS = {"alt": 0xFFE9, "Return": 0xFF0D, "Escape": 0xFF1B, "F4": 0xFFC1, "Tab": 0xFF09, "super": 0xFFEB,
           "shift": 0xFFE1}


class Bus:
    """A connection to a D-Bus bus (a unix: address), enough to call methods
    that take numbers and booleans and answer with a string, an object path
    or nothing: the D-Bus wire protocol, little-endian, authenticated as the
    process's own user."""

    def __init__(self, address):
        where = dict(part.split("=", 1) for part in address.partition(":")[2].split(","))
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.settimeout(10)
        self.socket.connect(where["path"] if "path" in where else "\0" + where["abstract"])
        self.buffer = b""
        self.serial = 0
        self.socket.sendall(b"\0AUTH EXTERNAL " + str(os.geteuid()).encode().hex().encode() + b"\r\n")
        while b"\r\n" not in self.buffer:
            self.buffer += self.receive()
        answer, _, self.buffer = self.buffer.partition(b"\r\n")
        if not answer.startswith(b"OK "):
            raise Failure(f"the bus refused the connection: {answer!r}")
        self.socket.sendall(b"BEGIN\r\n")
        self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello")

    def receive(self):
        chunk = self.socket.recv(65536)
        if not chunk:
            raise Failure("the bus closed the connection")
        return chunk

    def take(self, count):
        while len(self.buffer) < count:
            self.buffer += self.receive()
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    @staticmethod
    def pad(data, size):
        return data + b"\0" * (-len(data) % size)

    @staticmethod
    def text(data, value, kind):
        raw = value.encode()
        if kind == "g":
            return data + bytes([len(raw)]) + raw + b"\0"
        return Bus.pad(data, 4) + struct.pack("<I", len(raw)) + raw + b"\0"

    @staticmethod
    def read_text(data, at, kind):
        """A string, object path or signature at `at` (an offset from the
        message's start, modulo 8); and where the next value may start."""
        if kind == "g":
            return data[at + 1:at + 1 + data[at]].decode(), at + 2 + data[at]
        at += -at % 4
        length = struct.unpack_from("<I", data, at)[0]
        return data[at + 4:at + 4 + length].decode(), at + 5 + length

    def call(self, destination, path, interface, member, signature="", *arguments):
        """Calls a method and waits for its answer: its first value, if any."""
        body = b""
        for kind, value in zip(signature, arguments):
            assert kind in "ub", kind
            body = self.pad(body, 4) + struct.pack("<I", int(value))
        self.serial += 1
        message = b"l\1\0\1" + struct.pack("<III", len(body), self.serial, 0)
        fields = [(1, "o", path), (2, "s", interface), (3, "s", member), (6, "s", destination)]
        for code, kind, value in fields + ([(8, "g", signature)] if signature else []):
            message = self.text(self.pad(message, 8) + bytes([code]), kind, "g")
            message = self.text(message, value, kind)
        message = message[:12] + struct.pack("<I", len(message) - 16) + message[16:]
        self.socket.sendall(self.pad(message, 8) + body)
        while True:
            kind, fields, body = self.message()
            if kind in (2, 3) and fields.get(5) == self.serial:
                break
        values = []
        if fields.get(8, "")[:1] in ("s", "o"):
            values.append(self.read_text(body, 0, "s")[0])
        if kind == 3:
            raise Failure(f"{interface}.{member}: {fields.get(4)}: {values[0] if values else ''}")
        return values[0] if values else None

    def message(self):
        """The next message: its type, its header fields by code, its body."""
        fixed = self.take(16)
        if fixed[:1] != b"l":
            raise Failure("the bus answered big-endian")
        body_length, _, fields_length = struct.unpack_from("<III", fixed, 4)
        header = fixed + self.take(fields_length + -(16 + fields_length) % 8)
        body = self.take(body_length)
        fields, at = {}, 16
        while at < 16 + fields_length:
            at += -at % 8
            code = header[at]
            kind, at = self.read_text(header, at + 1, "g")
            if kind == "u":
                at += -at % 4
                fields[code] = struct.unpack_from("<I", header, at)[0]
                at += 4
            else:
                fields[code], at = self.read_text(header, at, kind)
        return fixed[1], fields, body

    def close(self):
        self.socket.close()


class RemoteKeyboard:
    """A keyboard on mutter's seat, as its remote desktop interface gives one
    to a remote desktop's session (org.gnome.Mutter.RemoteDesktop): there as
    long as the session, which ends with the connection."""
    SERVICE = "org.gnome.Mutter.RemoteDesktop"

    def __init__(self, address):
        self.bus = Bus(address)

        def session():
            try:
                return self.bus.call(self.SERVICE, "/org/gnome/Mutter/RemoteDesktop", self.SERVICE, "CreateSession")
            except Failure as refused:
                # Until mutter has its name on the bus.
                if "ServiceUnknown" not in str(refused):
                    raise
                return None

        self.session = wait_until(session, 10, interval=0.1)
        if not self.session:
            raise Failure("mutter's remote desktop interface did not appear on its bus within 10 s")
        self.bus.call(self.SERVICE, self.session, self.SERVICE + ".Session", "Start")
        # The seat has the keyboard from its first key on: one that does
        # nothing alone (Shift).
        for down in (True, False):
            self.key(KEYSYMS["shift"], down)

    def key(self, keysym, down):
        self.bus.call(self.SERVICE, self.session, self.SERVICE + ".Session", "NotifyKeyboardKeysym", "ub", keysym,
                      down)

    def close(self):
        self.bus.close()



def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def make(name, bare=False):
    """The environment of this name; with `bare`, its variant without a window
    manager, where it has one."""
    kind = ENVIRONMENTS[name]
    environment = (kind.bare if bare and kind.bare else kind)()
    missing = environment.missing()
    if missing:
        raise Unavailable(f"{name} needs {', '.join(missing)} (bash scripts/setup.sh desktops)")
    return environment


def load_xlib():
    """libX11 through ctypes, with the signatures of the calls made here."""
    xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    xlib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    xlib.XPending.argtypes = [ctypes.c_void_p]
    xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    xlib.XGetSelectionOwner.restype = ctypes.c_ulong
    xlib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return xlib


class ClientMessage(ctypes.Structure):
    """XClientMessageEvent, padded to the size of an XEvent."""
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


def send_to_root(display, window, message, data):
    """Sends a window manager's client message about a window (EWMH); names in
    data are atoms."""
    xlib = load_xlib()
    dpy = xlib.XOpenDisplay(display.encode())
    if not dpy:
        raise Failure("cannot open " + display)
    event = ClientMessage()
    event.type = 33  # ClientMessage
    event.window = window
    event.message_type = xlib.XInternAtom(dpy, message.encode(), 0)
    event.format = 32
    for i, value in enumerate(data):
        event.data[i] = xlib.XInternAtom(dpy, value.encode(), 0) if isinstance(value, str) else value
    mask = (1 << 19) | (1 << 20)  # SubstructureNotify | SubstructureRedirect
    xlib.XSendEvent(dpy, xlib.XDefaultRootWindow(dpy), 0, mask, ctypes.byref(event))
    xlib.XFlush(dpy)
    xlib.XCloseDisplay(dpy)


class MappedWindows:
    """Every top-level window that the server maps (MapNotify from the root)
    or that a window manager takes into a frame of its own (ReparentNotify
    from the root: openbox does so when a window asks to be mapped), read
    from the root window's substructure events on a connection of its own,
    from its creation on: a window shown for a moment only is among them."""

    class Event(ctypes.Structure):
        """The fields XMapEvent and XReparentEvent share, padded to the size of an XEvent."""
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                    ("pad", ctypes.c_long * 18)]

    MAP_NOTIFY, REPARENT_NOTIFY = 19, 21

    def __init__(self, display):
        self.xlib = xlib = load_xlib()
        self.dpy = xlib.XOpenDisplay(display.encode())
        if not self.dpy:
            raise Failure("cannot open " + display)
        xlib.XSelectInput(self.dpy, xlib.XDefaultRootWindow(self.dpy), 1 << 19)  # SubstructureNotify
        xlib.XSync(self.dpy, 0)
        self.windows = set()
        self.running = True
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _take(self):
        event = self.Event()
        while self.xlib.XPending(self.dpy) > 0:
            self.xlib.XNextEvent(self.dpy, ctypes.byref(event))
            if event.type in (self.MAP_NOTIFY, self.REPARENT_NOTIFY):
                self.windows.add(event.window)

    def _read(self):
        while self.running:
            self._take()
            time.sleep(0.005)

    def seen(self):
        """Every window mapped so far, up to what the server has done by now;
        the reading ends here."""
        if self.running:
            self.running = False
            self.thread.join()
            self.xlib.XSync(self.dpy, 0)
            self._take()
        return set(self.windows)

    def close(self):
        self.seen()
        self.xlib.XCloseDisplay(self.dpy)


class FullScreenRequests:
    """Every full-screen request a window's client sends the window manager
    (an EWMH _NET_WM_STATE client message naming _NET_WM_STATE_FULLSCREEN),
    as a list of actions (0 remove, 1 add, 2 toggle), read from the root
    window's substructure events on a connection of its own. Each request is
    an event of its own, so none is missed however fast they come, and none
    is added by what the window manager does on its way (re-framing, late
    sizes)."""

    def __init__(self, display, window):
        self.xlib = xlib = load_xlib()
        self.dpy = xlib.XOpenDisplay(display.encode())
        if not self.dpy:
            raise Failure("cannot open " + display)
        self.window = window
        self.state = xlib.XInternAtom(self.dpy, b"_NET_WM_STATE", 0)
        self.full = xlib.XInternAtom(self.dpy, b"_NET_WM_STATE_FULLSCREEN", 0)
        xlib.XSelectInput(self.dpy, xlib.XDefaultRootWindow(self.dpy), 1 << 19)  # SubstructureNotify
        xlib.XSync(self.dpy, 0)
        self.actions = []
        self.running = True
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        event = ClientMessage()
        while self.running:
            while self.xlib.XPending(self.dpy) > 0:
                self.xlib.XNextEvent(self.dpy, ctypes.byref(event))
                if (event.type == 33 and event.window == self.window and event.message_type == self.state
                        and self.full in (event.data[1] & 0xFFFFFFFF, event.data[2] & 0xFFFFFFFF)):
                    self.actions.append(event.data[0])
            time.sleep(0.005)

    def changes(self, full=False):
        """How many of the requests change the state asked for, from `full`
        (a client may repeat one: Wine sends each several times)."""
        count = 0
        for action in list(self.actions):
            wanted = not full if action == 2 else action == 1
            count += wanted != full
            full = wanted
        return count

    def close(self):
        self.running = False
        self.thread.join()
        self.xlib.XCloseDisplay(self.dpy)


def selection_owner(display, selection):
    xlib = load_xlib()
    dpy = xlib.XOpenDisplay(display.encode())
    if not dpy:
        return 0
    owner = xlib.XGetSelectionOwner(dpy, xlib.XInternAtom(dpy, selection.encode(), 0))
    xlib.XCloseDisplay(dpy)
    return owner
