#!/usr/bin/env python3
"""Measures the program as a user meets it, on Xvfb with openbox: the time from
starting the process to the first frame on screen, and the processor time it
uses while another window has the focus. Prints figures; asserts nothing (the
scenarios in e2e.py check the behaviour).

    tests/e2e/measure.py --launch build/linux/opengl_gdiplus [--runs 5]
    tests/e2e/measure.py --launch build/linux/opengl_gdiplus --toggles 5 --environment mutter

The first frame is seen by reading the pixel at the centre of the screen
straight from the X server every millisecond until it shows the bundled
picture's colours (neither the black of the empty screen nor white).

With --toggles, in any environment of environments.py: the time from pressing
Alt+Enter (Alt down) to the full-screen frame on screen (the screen's corners
white, the picture at its centre), and from pressing it again to the windowed
frame back (the corners no longer white, the window where it was). On Xvfb
pixels are read from the X server every millisecond; on Xwayland, which
composites elsewhere, from the compositor's screenshots (a few tens of
milliseconds each, which the figures include).
"""
import argparse
import ctypes
import ctypes.util
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from session import CLOCK_TICKS, Failure, Program, Session, wait_until  # noqa: E402
import environments  # noqa: E402


class PixelReader:
    def __init__(self, display):
        self.xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
        x = self.xlib
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = x.XOpenDisplay(display.encode())
        self.root = x.XDefaultRootWindow(self.display)

    def pixel(self, px, py):
        image = self.xlib.XGetImage(self.display, self.root, px, py, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return None
        # XImage starts with: int width, height, xoffset, format; char *data.
        data = ctypes.cast(image + 16, ctypes.POINTER(ctypes.c_void_p))[0]
        b, g, r = ctypes.string_at(data, 3)
        self.xlib.XFree(data)
        self.xlib.XFree(image)
        return (r, g, b)

    def close(self):
        self.xlib.XCloseDisplay(self.display)


def measure_once(args, screen=(1366, 768)):
    folder = tempfile.mkdtemp(prefix="measure-")
    shutil.copy(args.picture, os.path.join(folder, "opengl_logo.png"))
    session = Session(folder, screen, window_manager=True)
    reader = PixelReader(session.display)
    try:
        started = time.monotonic()
        program = Program(session, args.launch, folder, 30, {})
        first_frame = None
        while time.monotonic() - started < 30:
            colour = reader.pixel(screen[0] // 2, screen[1] // 2)
            if colour not in (None, (0, 0, 0), (255, 255, 255)):
                first_frame = time.monotonic() - started
                break
            time.sleep(0.001)
        program.wait_window()
        focused = program.ticks_over(2.0)
        session.other_window()
        time.sleep(0.5)
        unfocused = program.ticks_over(args.idle_seconds)
        session.activate(program.window)
        session.escape()
        program.wait_exit()
        return first_frame, focused / 2.0, unfocused
    finally:
        reader.close()
        session.close()
        shutil.rmtree(folder, ignore_errors=True)


def measure_toggles(args, screen=(1366, 768)):
    folder = tempfile.mkdtemp(prefix="measure-")
    os.chmod(folder, 0o755)
    shutil.copy(args.picture, os.path.join(folder, "opengl_logo.png"))
    session = Session(folder, screen, environment=args.environment)
    composited = isinstance(session.environment, environments.WaylandCompositor)
    reader = None if composited else PixelReader(session.display)
    corners = [(4, 4), (screen[0] - 5, 4), (4, screen[1] - 5), (screen[0] - 5, screen[1] - 5)]
    centre = (screen[0] // 2, screen[1] // 2)

    def pixels():
        if reader:
            return [reader.pixel(x, y) for x, y in corners + [centre]]
        image = session.screenshot("toggle")
        return [image.at(x, y) for x, y in corners + [centre]]

    def full_screen_shown():
        seen = pixels()
        return all(c == (255, 255, 255) for c in seen[:4]) and seen[4] not in ((255, 255, 255), (0, 0, 0))

    def timed(predicate):
        """Presses Alt+Enter; the time from then to what predicate() sees, and
        the time the key presses themselves took."""
        started = time.monotonic()
        session.alt_enter()
        pressed = time.monotonic() - started
        shown = wait_until(predicate, 10, interval=0.001)
        return (time.monotonic() - started if shown else None), pressed

    results = []
    try:
        program = Program(session, args.launch, folder, 30, {})
        window = program.wait_window()
        wait_until(lambda: pixels()[4] not in ((255, 255, 255), (0, 0, 0)), 10)
        time.sleep(0.5)
        before = session.info(window)
        for _ in range(args.toggles):
            into, pressed = timed(full_screen_shown)
            time.sleep(0.5)
            full = session.info(window)
            back, _ = timed(lambda: not full_screen_shown() and session.info(window) == before)
            time.sleep(0.5)
            results.append((into, pressed, full, back, session.info(window)))
        session.escape()
        try:
            program.wait_exit()
        except Failure as failure:
            print(f"{args.environment}: after the toggles, Escape: {failure}")
        return before, results
    finally:
        if reader:
            reader.close()
        session.close()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--launch", required=True)
    parser.add_argument("--picture", default=os.path.join(here, "..", "..", "assets", "opengl_logo.png"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle-seconds", type=float, default=5.0)
    parser.add_argument("--toggles", type=int, default=0, help="measure this many round trips of Alt+Enter instead")
    parser.add_argument("--environment", default="openbox", choices=sorted(environments.ENVIRONMENTS))
    args = parser.parse_args()
    if args.toggles:
        before, results = measure_toggles(args)

        def seconds(value):
            return "not seen" if value is None else f"{value:.2f} s"

        def where(info):
            return f"{info['width']}x{info['height']} at {info['x']},{info['y']}"

        print(f"{args.environment}: windowed {where(before)}; Alt+Enter {args.toggles} times and back")
        for into, pressed, full, back, after in results:
            print(f"  to full screen {seconds(into)} ({where(full)}), back {seconds(back)} ({where(after)}); "
                  f"the key presses took {pressed:.2f} s of each")
        return 0
    results = [measure_once(args) for _ in range(args.runs)]
    firsts = [r[0] * 1000 for r in results if r[0] is not None]
    hz = CLOCK_TICKS
    print(f"runs: {args.runs} (1366 x 768, openbox, LP_NUM_THREADS=1)")
    if firsts:
        print(f"start to first frame: median {statistics.median(firsts):.0f} ms, "
              f"min {min(firsts):.0f} ms, max {max(firsts):.0f} ms")
    print("CPU while focused (drawing): " + ", ".join(f"{100 * r[1] / hz:.0f} %" for r in results))
    print(f"CPU while unfocused over {args.idle_seconds:.0f} s: " +
          ", ".join(f"{r[2]} ticks ({1000 * r[2] / hz:.0f} ms)" for r in results))
    return 0


if __name__ == "__main__":
    sys.exit(main())
