#!/usr/bin/env python3
"""Lists the processes a run left behind, and fails when there are any.

A run's processes are told from the machine's others (the machine may be
shared, with other users' X servers and buses) in one of two ways:

  --marker NAME=VALUE   the process's environment holds NAME=VALUE (as it was
                        when the process started: a variable the run exported
                        at its start, which everything it starts inherits)
  --root DIR            the process's root is DIR (a chroot the run ran in)

Processes that end within --wait seconds (wineserver lingers a few seconds
after its last client, a bus as its session winds down) are not counted. With
--end, what is left is then ended (SIGTERM, then SIGKILL), after it has been
listed. Exit code 1 when something was left, naming each process: its pid,
what it is (a session bus, an X server, a compositor or window manager,
wineserver, or another process) and its command line.

    scripts/leftovers.py --marker OPENGL_GDIPLUS_RUN=1234 --wait 10 --end
"""
import argparse
import os
import signal
import sys
import time

# What the tests start that must end with them, by the program's name.
KINDS = {
    "dbus-daemon": "a D-Bus bus",
    "dbus-launch": "a D-Bus bus launcher",
    "dbus-run-session": "a D-Bus session",
    "at-spi-bus-launcher": "the accessibility bus",
    "Xvfb": "an X server",
    "Xorg": "an X server",
    "Xwayland": "an X server",
    "sway": "a Wayland compositor",
    "weston": "a Wayland compositor",
    "mutter": "a window manager",
    "kwin_x11": "a window manager",
    "xfwm4": "a window manager",
    "i3": "a window manager",
    "openbox": "a window manager",
    "wineserver": "wineserver",
}


def read(path, mode="rb"):
    try:
        with open(path, mode) as f:
            return f.read()
    except OSError:
        return None


def name_of(pid):
    """The program's file name (argv[0]'s, as comm is cut at 15 characters)."""
    cmdline = read(f"/proc/{pid}/cmdline") or b""
    first = cmdline.split(b"\0")[0].decode(errors="replace")
    return os.path.basename(first) or (read(f"/proc/{pid}/comm", "r") or "").strip()


def describe(pid):
    cmdline = (read(f"/proc/{pid}/cmdline") or b"").replace(b"\0", b" ").decode(errors="replace").strip()
    name = name_of(pid)
    kind = KINDS.get(name) or KINDS.get(name.removesuffix(".bin")) or "a process"
    return f"{pid} ({kind}): {cmdline or '[' + name + ']'}"


def mine(pid, marker, root):
    # A zombie (ended, not reaped yet) has neither an environment nor a root
    # to read: it is never counted.
    if marker is not None:
        environ = read(f"/proc/{pid}/environ")
        return environ is not None and marker in environ.split(b"\0")
    try:
        return os.path.realpath(f"/proc/{pid}/root") == root
    except OSError:
        return False


def ancestors():
    """This process and those above it: the run that asks is not its own leftover."""
    found = set()
    pid = os.getpid()
    while pid > 1 and pid not in found:
        found.add(pid)
        stat = read(f"/proc/{pid}/stat", "r")
        if stat is None:
            break
        pid = int(stat.rsplit(")", 1)[1].split()[1])
    return found


def left(marker, root, skip):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) not in skip and mine(int(entry), marker, root):
            found.append(int(entry))
    return sorted(found)


def end(pids):
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline and any(os.path.exists(f"/proc/{pid}") for pid in pids):
            time.sleep(0.1)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    which = parser.add_mutually_exclusive_group(required=True)
    which.add_argument("--marker", help="NAME=VALUE in the environment of the run's processes")
    which.add_argument("--root", help="the root folder of the run's processes (its chroot)")
    parser.add_argument("--wait", type=float, default=10, help="seconds to let processes end first")
    parser.add_argument("--end", action="store_true", help="end what is left, once listed")
    parser.add_argument("--label", default="the run", help="who left them, for the message")
    args = parser.parse_args()
    marker = args.marker.encode() if args.marker else None
    root = os.path.realpath(args.root) if args.root else None
    skip = ancestors()
    deadline = time.monotonic() + args.wait
    pids = left(marker, root, skip)
    while pids and time.monotonic() < deadline:
        time.sleep(0.25)
        pids = left(marker, root, skip)
    if not pids:
        return 0
    lines = [describe(pid) for pid in pids]
    print(f"leftovers.py: {args.label} left {len(pids)} process(es) running:", file=sys.stderr)
    for line in lines:
        print(f"  {line}", file=sys.stderr)
    if args.end:
        end(pids)
    return 1


if __name__ == "__main__":
    sys.exit(main())
