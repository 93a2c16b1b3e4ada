#!/usr/bin/env python3
"""Nothing the program starts outlives it.

The program runs on a display with no session bus (no DBUS_SESSION_BUS_ADDRESS,
no bus socket in XDG_RUNTIME_DIR: an X server started from a bare session, or
ssh -X), under a process of its own that is the subreaper of everything it
starts: whatever the program forks and leaves (a bus that libdbus autolaunches,
a message box's helper) is re-parented there and found once the program has
exited. On each path out (a normal exit, the failure box, standard error
alone) the exit code is the one expected and no process of the program's
making is left. And dbus-launch is never started: libdbus, where no bus is
set and DISPLAY is, runs /usr/bin/dbus-launch --autolaunch (a bus that
outlives the program), or the first dbus-launch in PATH where that is not
installed. A small library of the test's own, preloaded into the program
(--trap, tests/processes/dbus_launch_trap.cpp), notes and refuses any start
of it, by any path; the test first checks that it does. On Wayland that
matters where DISPLAY is set beside WAYLAND_DISPLAY (Xwayland's) and the
program is sent to Wayland (SDL_VIDEODRIVER=wayland): libdbus does not
autolaunch without DISPLAY.

What runs beside the program: on X11 nothing but, for the box, a fork of its
own that SDL waits for; natively on Wayland nothing but, for the box, zenity,
which SDL waits for too. Where a session bus is there (not here), zenity has
it start the accessibility bus (at-spi-bus-launcher, its dbus-daemon,
at-spi2-registryd): the session's, not below the program, and ending with it.

    tests/processes/no_process_left.py --launch build/linux/opengl_gdiplus \
        [--trap build/linux/tests/processes/dbus_launch_trap.so] [--cases PATTERN]
"""
import argparse
import ctypes
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import environments  # noqa: E402
from session import START_UP_FAILED, TITLE_PATTERN, Failure, Session, check, wait_until  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import leftovers  # noqa: E402

PR_SET_CHILD_SUBREAPER = 36
# Processes that end this soon after the program (a child on its way out) are
# not left behind.
GRACE = 2.0

# ---- The subreaper ------------------------------------------------------------


def descendants(pid):
    """The living processes below `pid`."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        text = leftovers.read(f"/proc/{entry}/stat", "r")
        if text is None:
            continue
        fields = text.rsplit(")", 1)[1].split()
        if fields[0] != "Z":
            children.setdefault(int(fields[1]), []).append(int(entry))
    found, todo = [], list(children.get(pid, []))
    while todo:
        child = todo.pop()
        found.append(child)
        todo.extend(children.get(child, []))
    return sorted(found)


def reap(report, command):
    """Runs `command` as a child of a subreaper (this process); once it has
    exited, writes what is still running below here to `report`, ends it, and
    exits with the command's exit code."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit(f"prctl(PR_SET_CHILD_SUBREAPER): {os.strerror(ctypes.get_errno())}")
    child = subprocess.Popen(command)
    code = child.wait()
    left = descendants(os.getpid())
    deadline = time.monotonic() + GRACE
    while left and time.monotonic() < deadline:
        time.sleep(0.1)
        left = descendants(os.getpid())
    with open(report, "w") as f:
        f.writelines(leftovers.describe(pid) + "\n" for pid in left)
    leftovers.end(left)
    while True:
        try:
            if os.waitpid(-1, os.WNOHANG) == (0, 0):
                break
        except ChildProcessError:
            break
    sys.exit(code if code >= 0 else 128 - code)


# ---- The cases -----------------------------------------------------------------


class Run:
    """The program started in `folder` under the subreaper, in `session`."""

    def __init__(self, session, args, folder, env):
        self.report = os.path.join(folder, "left.txt")
        self.stderr_path = os.path.join(folder, "stderr.txt")
        self.dbus_log = os.path.join(folder, "dbus-launch.log")
        self.loaded = os.path.join(folder, "trap-loaded.log")
        self.program = os.path.basename(args.launch)
        env = trapped(env, args.trap, self.dbus_log, self.loaded)
        command = [sys.executable, os.path.abspath(__file__), "--reap", self.report, "--",
                   os.path.abspath(args.launch)]
        self.process = session.start(command, cwd=folder, env=env, stderr=open(self.stderr_path, "w"))

    def finish(self, label, code, expected):
        check(code == expected, f"{label}: exit code {code}, expected {expected}:\n{self.stderr()}")
        left = leftovers.read(self.report, "r")
        check(left is not None, f"{label}: the subreaper wrote no report")
        check(not left, f"{label}: left running after the program exited:\n{left}")
        loaded = (leftovers.read(self.loaded, "r") or "").split()
        check(self.program in loaded, f"{label}: the trap was not loaded into the program (only {loaded})")
        launched = leftovers.read(self.dbus_log, "r")
        check(not launched, f"{label}: dbus-launch was started (the trap refused it): {launched}")

    def stderr(self):
        return leftovers.read(self.stderr_path, "r") or ""


def trapped(env, trap, log, loaded):
    """`env` with the trap preloaded, noting starts of dbus-launch in `log`
    and the programs it is loaded into in `loaded`."""
    preload = " ".join(filter(None, [os.path.abspath(trap), env.get("LD_PRELOAD")]))
    return dict(env, LD_PRELOAD=preload, DBUS_LAUNCH_TRAP_LOG=log, DBUS_LAUNCH_TRAP_LOADED=loaded)


# Each way of starting a program, dbus-launch by its full path or by PATH;
# should one get through, the real dbus-launch (where installed) fails on
# its argument, the call's name.
TRY_EVERY_START = r"""
import ctypes, os
libc = ctypes.CDLL(None, use_errno=True)
def argv(word):
    return (ctypes.c_char_p * 3)(b"dbus-launch", word, None)
none = (ctypes.c_char_p * 1)(None)
libc.execv(b"/usr/bin/dbus-launch", argv(b"execv"))
libc.execvp(b"dbus-launch", argv(b"execvp"))
libc.execve(b"/usr/bin/dbus-launch", argv(b"execve"), none)
libc.execvpe(b"dbus-launch", argv(b"execvpe"), none)
for spawn, path in ((os.posix_spawn, "/usr/bin/dbus-launch"), (os.posix_spawnp, "dbus-launch")):
    try:
        os.waitpid(spawn(path, ["dbus-launch", spawn.__name__], {}), 0)
    except OSError:
        pass
"""


def check_the_trap(trap, folder):
    """The trap notes and refuses dbus-launch however it is started, and lets
    anything else start."""
    log, loaded = os.path.join(folder, "trap-check.log"), os.path.join(folder, "trap-loaded.log")
    env = trapped(os.environ, trap, log, loaded)
    got = subprocess.run([sys.executable, "-c", TRY_EVERY_START], env=env, capture_output=True, text=True,
                         timeout=30)
    check(got.returncode == 0, f"the starts, tried: exit code {got.returncode}: {got.stderr}")
    got = subprocess.run(["sh", "-c", "exec true"], env=env, capture_output=True, text=True, timeout=30)
    check(got.returncode == 0 and "preload" not in got.stderr, f"the trap stops other programs: {got.stderr}")
    noted = (leftovers.read(log, "r") or "").splitlines()
    check(noted == ["/usr/bin/dbus-launch execv", "dbus-launch execvp", "/usr/bin/dbus-launch execve",
                    "dbus-launch execvpe", "/usr/bin/dbus-launch posix_spawn", "dbus-launch posix_spawnp"],
          f"the trap noted {noted}")
    check("true" in (leftovers.read(loaded, "r") or "").split(), "the trap did not note where it was loaded")


def environment_without_bus(env, folder):
    """`env` with no session bus to find: no address, a runtime folder with no
    bus socket (the Wayland compositor's, or an empty one)."""
    env = dict(env)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    runtime = env.get("XDG_RUNTIME_DIR")
    if not runtime or not env.get("WAYLAND_DISPLAY"):
        runtime = tempfile.mkdtemp(prefix="runtime-", dir=folder)
        os.chmod(runtime, 0o700)
        env["XDG_RUNTIME_DIR"] = runtime
    check(not os.path.exists(os.path.join(runtime, "bus")), f"{runtime} holds a session bus")
    return env


def picture_folder(args, parent, label, picture):
    folder = tempfile.mkdtemp(prefix=f"{label}-", dir=parent)
    os.chmod(folder, 0o755)
    if picture is True:
        shutil.copy(args.picture, os.path.join(folder, "opengl_logo.png"))
    elif picture:
        with open(os.path.join(folder, "opengl_logo.png"), "wb") as f:
            f.write(picture)
    return folder


def x11_box_dismissed(session, process, timeout):
    """The 'Error' box, dismissed with Return; False when the program ended
    with no box."""
    boxes = wait_until(lambda: session.find_windows("^Error$") or process.poll() is not None, timeout)
    if not boxes or process.poll() is not None:
        return False
    session.activate(boxes[0])
    session.keys(("down", "Return"), ("up", "Return"))
    return True


def x11_case(label, picture, ending, expected, display=True):
    def run(args, parent):
        session = Session(tempfile.mkdtemp(prefix=f"{label}-", dir=parent), (1366, 768), window_manager=True)
        try:
            folder = picture_folder(args, session.folder, label, picture)
            env = environment_without_bus(session.env, folder)
            if not display:
                env.pop("DISPLAY", None)
            program = Run(session, args, folder, env)
            program.finish(label, ending(session, program.process, args.start_timeout), expected)
        finally:
            session.close()
    return run


def by_escape(session, process, timeout):
    window = wait_until(lambda: session.find_windows(TITLE_PATTERN) or process.poll() is not None, timeout)
    check(window and process.poll() is None, f"no main window (exit code {process.poll()})")
    time.sleep(0.5)
    session.activate(window[0])
    session.escape()
    return process.wait(timeout=timeout)


def by_box(session, process, timeout):
    check(x11_box_dismissed(session, process, timeout), f"no 'Error' box (exit code {process.poll()})")
    return process.wait(timeout=timeout)


def by_itself(session, process, timeout):
    return process.wait(timeout=timeout)


def without_glx(args, parent):
    """An X server without GLX: the failure shows in a box or on standard
    error alone; either way exit code 1 and nothing left."""
    label = "no-glx"
    session = Session(tempfile.mkdtemp(prefix=f"{label}-", dir=parent), (1366, 768), window_manager=False)
    try:
        server, number = session.start_x_server(["Xvfb", "-screen", "0", "1366x768x24", "-extension", "GLX"])
        session.cleanups.append(lambda: (server.terminate(), server.wait()))
        session.env["DISPLAY"] = ":" + number
        folder = picture_folder(args, session.folder, label, True)
        program = Run(session, args, folder, environment_without_bus(session.env, folder))
        x11_box_dismissed(session, program.process, args.start_timeout)
        program.finish(label, program.process.wait(timeout=args.start_timeout), START_UP_FAILED)
    finally:
        session.close()


def free_display():
    """An X display number no server has."""
    number = 200
    while os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
        number += 1
    return f":{number}"


def wayland_case(label, environment, picture, ending, expected, display=False):
    """Natively on Wayland; with `display`, DISPLAY set too (an X display the
    program is not to use) and the program sent to Wayland by
    SDL_VIDEODRIVER, as in a desktop's Wayland session with Xwayland."""
    def run(args, parent):
        folder = tempfile.mkdtemp(prefix=f"{label}-", dir=parent)
        session = Session(folder, (1366, 768), environment=environment)
        try:
            program_folder = picture_folder(args, folder, label, picture)
            os.chmod(folder, 0o755)
            env = environment_without_bus(session.env, folder)
            if display:
                env.update(DISPLAY=free_display(), SDL_VIDEODRIVER="wayland")
            program = Run(session, args, program_folder, env)
            program.finish(label, ending(session, program.process, args.start_timeout), expected)
        finally:
            session.close()
    return run


def wayland_windows(session, **wanted):
    return [n for n in session.environment.windows(session)
            if all(n.get(key) == value for key, value in wanted.items())]


def wayland_by_escape(session, process, timeout):
    found = wait_until(lambda: wayland_windows(session, app_id="GLWindowClass") or process.poll() is not None,
                       timeout)
    check(found and process.poll() is None, f"no main window (exit code {process.poll()})")
    time.sleep(0.5)
    session.environment.type_keys(session, "-k", "Escape")
    return process.wait(timeout=timeout)


def wayland_by_box(session, process, timeout):
    boxes = wait_until(lambda: wayland_windows(session, name="Error") or process.poll() is not None, timeout)
    check(boxes and process.poll() is None, f"no 'Error' box (exit code {process.poll()})")
    session.environment.close(session, boxes[0]["id"])
    return process.wait(timeout=timeout)


# A PNG cut off inside its header.
TRUNCATED_PNG = b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10"

CASES = {
    "escape": x11_case("escape", True, by_escape, 0),
    "missing-picture": x11_case("missing-picture", False, by_box, START_UP_FAILED),
    "bad-picture": x11_case("bad-picture", TRUNCATED_PNG, by_box, START_UP_FAILED),
    "no-display": x11_case("no-display", True, by_itself, START_UP_FAILED, display=False),
    "no-glx": without_glx,
    "wayland-escape": wayland_case("wayland-escape", "sway-wayland", True, wayland_by_escape, 0),
    "wayland-escape-with-display": wayland_case("wayland-escape-with-display", "sway-wayland", True,
                                                wayland_by_escape, 0, display=True),
    "wayland-missing-picture": wayland_case("wayland-missing-picture", "sway-wayland", False, wayland_by_box,
                                            START_UP_FAILED),
    "wayland-no-seat": wayland_case("wayland-no-seat", "weston-wayland", True, by_itself, START_UP_FAILED),
}


def main():
    if len(sys.argv) > 3 and sys.argv[1] == "--reap" and sys.argv[3] == "--":
        reap(sys.argv[2], sys.argv[4:])
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--launch", required=True, help="the program")
    parser.add_argument("--picture", default=os.path.join(HERE, "..", "..", "assets", "opengl_logo.png"))
    parser.add_argument("--start-timeout", type=float, default=20)
    parser.add_argument("--cases", default="", metavar="PATTERN", help="only the cases whose name matches")
    parser.add_argument("--trap", help="dbus_launch_trap.so (default: the one of --launch's build)")
    args = parser.parse_args()
    if args.trap is None:
        args.trap = os.path.join(os.path.dirname(os.path.abspath(args.launch)), "tests", "processes",
                                 "dbus_launch_trap.so")
    parent = tempfile.mkdtemp(prefix="no-process-left-")
    os.chmod(parent, 0o755)
    failures, skipped = [], []
    try:
        check(os.path.isfile(args.trap), f"no trap at {args.trap} (build the dbus_launch_trap target)")
        check_the_trap(args.trap, parent)
        print("ok   the trap notes and refuses dbus-launch", flush=True)
    except (Failure, subprocess.TimeoutExpired) as failure:
        print(f"FAIL the trap: {failure}", flush=True)
        shutil.rmtree(parent, ignore_errors=True)
        return 1
    for name, case in CASES.items():
        if not re.search(args.cases, name):
            continue
        started = time.monotonic()
        try:
            case(args, parent)
            print(f"ok   {name} ({time.monotonic() - started:.1f} s)", flush=True)
        except environments.Unavailable as missing:
            skipped.append(f"{name}: {missing}")
            print(f"skip {name}: {missing}", flush=True)
        except (Failure, subprocess.TimeoutExpired) as failure:
            failures.append(f"{name}: {failure}")
            print(f"FAIL {name}: {failure}", flush=True)
    shutil.rmtree(parent, ignore_errors=True)
    if failures:
        return 1
    return 77 if skipped else 0


if __name__ == "__main__":
    sys.exit(main())
