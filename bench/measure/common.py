"""What every part of the bench shares: the screen's size, the pictures, the viewers, and small helpers for
figures and tables."""

import os
import shlex
import statistics
import subprocess
import sys

SCREEN = (1280, 720)  # even sizes: the program's picture lands on whole pixels


PICTURES = [
    # name, kind, width, height
    ("small.png", "png", 300, 200),
    ("large.png", "png", 4096, 4096),
    ("photo.jpg", "jpeg", 6000, 4000),
    # Pictures as people have them: a painting as an image editor saves it (RGB, adaptive filters, several image
    # data chunks, about 25 MB) and a camera's photograph; the noise ones above are the worst case.
    ("artwork.png", "artwork", 4096, 4096),
    ("camera.jpg", "camera", 6000, 4000),
]


# The environments Alt+Enter is timed in by --environment all.
ENVIRONMENTS = ["openbox", "mutter", "kwin_x11", "xfwm4", "i3", "sway", "weston"]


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


def pair_line(key, a, b, digits=1):
    """A's and B's medians of one figure and the median and range of the pairs' ratios B / A."""
    ratios = sorted(y / x for x, y in zip(a, b) if x > 0)
    number = "%8." + str(digits) + "f"
    return ("  %-20s A " + number + "  B " + number + "  B/A %.3f (pairs %.3f-%.3f)") % (
        key, statistics.median(a), statistics.median(b), statistics.median(ratios), ratios[0], ratios[-1])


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


def quartiles(values):
    if len(values) < 2:
        return [values[0]] * 3
    return statistics.quantiles(values, n=4, method="inclusive")


def ms_text(ms):
    return "%.2f" % ms if abs(ms) < 10 else "%.1f" % ms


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
