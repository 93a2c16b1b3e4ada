#!/usr/bin/env python3
"""End-to-end runs of the Windows program under Wine, as a person would use it: the
checks that the shared scenarios (tests/e2e/e2e.py) cannot make under Wine. Under Wine
the program's X window holds its drawing area and the 2-pixel client edge around it,
so the drawing area is found on screenshots here; and the failure box's exact text is
read through Windows itself (wine_probe.exe), since only the Linux build copies it to
standard error.

    scenarios.py --launch "tests/wine/wine-run.sh build/mingw-i686/opengl_gdiplus.exe" \\
                 --probe build/mingw-i686/wine_probe.exe SCENARIO

Each run starts its own Xvfb (1280 x 720 unless said otherwise, on a free display
number) with openbox, puts the program in a fresh folder of its own (with or without
a picture), starts it with the launch command in that folder, drives it with real
key presses and mouse clicks (xdotool) and checks screenshots, X windows and the
exit code. The launcher must
honour WINE_RUN_PREFIX_FILE (tests/wine/wine-run.sh does): the probe, a Windows tool,
runs in the same Wine prefix to read the message box's text.

Scenarios:
    picture        title, centred half-screen drawing area, picture pixel-exact, Escape -> 0
    bundled        the bundled picture (--bundled, default assets/opengl_logo.png) is drawn
    odd-screen     the same on 1366 x 768: drawing area 683 x 384 at 341, 192
    full-screen    Alt+Enter: the whole screen, top-most, picture centred; Alt+Enter: back
    missing        no picture: the "Error" box with the exact text, no main window, exit 1
    undecodable    a file that is no picture: the same

Exit code 0 when every check held, 1 with the failed checks printed, 77 when wine is
not installed (the test is then skipped).
"""
import argparse
import os
import pathlib
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

EVEN_SCREEN = (1280, 720)  # halves to 640 x 360: the picture's corners fall on whole pixels
ODD_SCREEN = (1366, 768)  # halves to 683 x 384: 341 px left of the drawing area, 342 right of it
TITLE = "OpenGL and GDI+"
BOX_TEXT = "Application initialization failed!\\n\\nFailed to load texture."  # as the probe writes it
START_UP_FAILED = 1
PICTURE_SIZE = 256  # a power of two: drawn 1:1 it must match exactly on an even-halved screen
WHITE = (255, 255, 255)


class Failed(Exception):
    pass


def picture_pixel(x, y):
    """The test picture, y = 0 at the top: a red top band, a blue bottom band and a
    green left band (so a flip or a mirror shows), a gradient, and a fully transparent
    square that stores a colour (which must show, not the white behind it)."""
    if y < 8:
        return (255, 0, 0, 255)
    if y >= PICTURE_SIZE - 8:
        return (0, 0, 255, 255)
    if x < 8:
        return (0, 255, 0, 255)
    if 96 <= x < 160 and 96 <= y < 160:
        return (200, 100, 50, 0)
    return (x, y, (x * 7 + y * 3) & 255, 255)


def png(width, height, rows):
    """An 8-bit RGBA PNG file of these filtered rows."""

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


class Desktop:
    """Xvfb with openbox on a display number of its own."""

    def __init__(self, workdir, screen):
        self.screen = screen
        self.processes = []
        try:
            self._start(workdir)
        except BaseException:
            self.close()
            raise

    def _start(self, workdir):
        read, write = os.pipe()
        self.processes.append(subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{self.screen[0]}x{self.screen[1]}x24", "-nolisten",
             "tcp", "-noreset"], pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        os.close(write)
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise Failed("Xvfb did not start")
        self.env = dict(os.environ, DISPLAY=f":{number}", LANG="C", LC_ALL="C", LP_NUM_THREADS="1")
        self.env.pop("WAYLAND_DISPLAY", None)
        log = pathlib.Path(workdir) / "openbox.log"
        with open(log, "w") as out:
            self.processes.append(subprocess.Popen(["openbox", "--sm-disable"], env=self.env, cwd=workdir,
                                                   stdout=out, stderr=subprocess.STDOUT))
        try:
            wait_until(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.run("xprop", "-root"), 20,
                       "openbox started")
        except Failed as failure:
            raise Failed(f"{failure} (display {self.env['DISPLAY']}, openbox "
                         f"{'ended ' + str(self.processes[-1].poll()) if self.processes[-1].poll() is not None else 'running'}"
                         f", said: {log.read_text().strip()!r})") from None

    def run(self, *command):
        return subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=20).stdout

    def windows(self, name):
        """Ids of the X windows with this exact name, viewable or not."""
        found = []
        for line in self.run("xwininfo", "-root", "-tree").splitlines():
            parts = line.split('"')
            if len(parts) >= 3 and parts[1] == name:
                found.append(parts[0].split()[0])
        return found

    def viewable(self, name):
        return [w for w in self.windows(name) if "IsViewable" in self.run("xwininfo", "-id", w)]

    def active_name(self):
        return self.run("xdotool", "getactivewindow", "getwindowname").strip()

    def geometry(self, window):
        info = self.run("xwininfo", "-id", window)
        value = {k.strip(): v.strip() for k, _, v in (line.partition(":") for line in info.splitlines())}
        return (int(value["Absolute upper-left X"]), int(value["Absolute upper-left Y"]), int(value["Width"]),
                int(value["Height"]))

    def screenshot(self):
        data = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], env=self.env,
                              capture_output=True, timeout=20, check=True).stdout
        width, height = self.screen
        if len(data) != width * height * 3:
            raise Failed(f"screenshot of {len(data)} bytes")
        return lambda x, y: tuple(data[(y * width + x) * 3:(y * width + x) * 3 + 3])

    def close(self):
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


class Program:
    """The program, started with the launch command in its own folder."""

    def __init__(self, launch, desktop, folder):
        self.prefix_file = folder.parent / "prefix"
        env = dict(desktop.env, WINE_RUN_PREFIX_FILE=str(self.prefix_file))
        self.started = time.monotonic()
        self.process = subprocess.Popen(shlex.split(launch), cwd=folder, env=env, start_new_session=True)

    def prefix(self):
        wait_until(lambda: self.prefix_file.is_file() and self.prefix_file.read_text().endswith("\n"), 60,
                   "the launcher made its Wine prefix")
        return self.prefix_file.read_text().strip()

    def exit_code(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failed(f"the program did not end within {timeout} s") from None

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()  # the launcher ends everything of its run
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise Failed(f"timed out after {timeout} s waiting until {what}")
        time.sleep(0.05)


def client_rect(screen):
    """Where the drawing area must be: half the screen, centred."""
    width, height = screen[0] // 2, screen[1] // 2
    left, top = (screen[0] - width) // 2, (screen[1] - height) // 2
    return left, top, left + width, top + height


def check_area(pixel, screen, area, problems):
    """The drawing area `area` (left, top, right, bottom) is white, with the test picture
    at its own size in the middle, upright. On an even-sized area the picture's corners
    lie on whole pixels and every pixel must match; on an odd-sized one they lie on
    half pixels, so the picture's edge pixels blend and only its bands are checked.
    Around the area, as far as the screen goes, lies the frame, which is not white."""
    left, top, right, bottom = area
    exact = (right - left) % 2 == 0 and (bottom - top) % 2 == 0
    px, py = (left + right - PICTURE_SIZE) // 2, (top + bottom - PICTURE_SIZE) // 2
    edge = 0 if exact else 1  # pixels around the picture left unchecked
    wrong = []
    for y in range(top, bottom):
        for x in range(left, right):
            if px - edge <= x < px + PICTURE_SIZE + edge and py - edge <= y < py + PICTURE_SIZE + edge:
                if not exact:
                    continue
                expected = picture_pixel(x - px, y - py)[:3]
            else:
                expected = WHITE
            if pixel(x, y) != expected:
                wrong.append((x, y, pixel(x, y), expected))
    if not exact:
        middle_x, middle_y = px + PICTURE_SIZE // 2, py + PICTURE_SIZE // 2
        for (x, y), colour in {(middle_x, py + 3): (255, 0, 0), (middle_x, py + PICTURE_SIZE - 4): (0, 0, 255),
                               (px + 3, middle_y): (0, 255, 0)}.items():
            if pixel(x, y) != colour:
                wrong.append((x, y, pixel(x, y), colour))
    if wrong:
        problems.append(f"{len(wrong)} pixels of the drawing area {left},{top}-{right},{bottom} differ from the "
                        f"picture centred on white; first (x, y, seen, expected): {wrong[:3]}")
    ring = [(x, top - 1) for x in range(left - 1, right + 1)] + [(x, bottom) for x in range(left - 1, right + 1)]
    ring += [(left - 1, y) for y in range(top, bottom)] + [(right, y) for y in range(top, bottom)]
    white = [(x, y) for x, y in ring if 0 <= x < screen[0] and 0 <= y < screen[1] and pixel(x, y) == WHITE]
    if white:
        problems.append(f"{len(white)} pixels just outside the drawing area are white, e.g. {white[:3]}: "
                        "the drawing area is larger or elsewhere")


def check_screen(desktop, area, problems, settle=5.0):
    """check_area on screenshots until one holds, for at most `settle` seconds: a
    loaded machine may show the first frame, or the one after a switch, late. The
    problems of the last screenshot are reported."""
    deadline = time.monotonic() + settle
    while True:
        found = []
        check_area(desktop.screenshot(), desktop.screen, area, found)
        if not found or time.monotonic() > deadline:
            problems.extend(found)
            return
        time.sleep(0.3)


def check_picture(desktop, program, problems):
    """The window is shown with its drawing area the centred half of the screen."""
    wait_until(lambda: desktop.viewable(TITLE), 30, f'a window "{TITLE}" is viewable')
    shown = time.monotonic() - program.started
    time.sleep(0.5)  # the window manager's own moves settle
    check_screen(desktop, client_rect(desktop.screen), problems)
    print(f"window shown {shown:.2f} s after the launch")


def scenario_picture(desktop, program, problems, args):
    check_picture(desktop, program, problems)
    wait_until(lambda: desktop.active_name() == TITLE, 10, f'the window "{TITLE}" has the focus')
    pressed = time.monotonic()
    desktop.run("xdotool", "key", "Escape")
    code = program.exit_code(15)
    print(f"ended {time.monotonic() - pressed:.2f} s after Escape")
    if code != 0:
        problems.append(f"exit code {code} after Escape, expected 0")


def alt_enter(desktop):
    # In a person's order: a release out of order can open the window menu.
    desktop.run("xdotool", "keydown", "alt", "keydown", "Return", "keyup", "Return", "keyup", "alt")


def scenario_full_screen(desktop, program, problems, args):
    """Alt+Enter covers the whole screen, top-most, with the picture centred at its own
    size; Alt+Enter again puts the window back exactly where it was."""
    check_picture(desktop, program, problems)
    window = desktop.viewable(TITLE)[0]
    windowed = desktop.geometry(window)
    wait_until(lambda: desktop.active_name() == TITLE, 10, f'the window "{TITLE}" has the focus')
    alt_enter(desktop)
    whole = (0, 0) + desktop.screen
    wait_until(lambda: desktop.geometry(window) == whole, 10, "the window covers the screen")
    time.sleep(0.5)
    check_screen(desktop, whole, problems)
    if "_NET_WM_STATE_ABOVE" not in desktop.run("xprop", "-id", window, "_NET_WM_STATE"):
        problems.append("the full-screen window is not above the others")
    alt_enter(desktop)
    try:
        wait_until(lambda: desktop.geometry(window) == windowed, 10, "the window is back where it was")
    except Failed as failure:
        problems.append(f"{failure}: {desktop.geometry(window)}, expected {windowed}")
    time.sleep(0.5)
    check_screen(desktop, client_rect(desktop.screen), problems)
    desktop.run("xdotool", "key", "Escape")
    code = program.exit_code(15)
    if code != 0:
        problems.append(f"exit code {code} after Escape, expected 0")


def scenario_failure(desktop, program, problems, args):
    prefix = program.prefix()
    env = dict(desktop.env, WINEPREFIX=prefix, WINEDEBUG="-all")
    seen_main = []

    def box_or_end():
        if desktop.viewable(TITLE):
            seen_main.append(True)
        return desktop.viewable("Error") or program.process.poll() is not None

    wait_until(box_or_end, 30, 'a window "Error" is viewable')
    box = subprocess.run(["wine", args.probe, "box", "Error", "10000"], env=env, capture_output=True, text=True,
                         timeout=30).stdout.splitlines()
    expected = ["caption: Error", "owner: none", "icon: yes", "button: OK", f"text: {BOX_TEXT}",
                "main window: hidden"]
    if sorted(box) != sorted(expected):
        problems.append(f"the box as Windows sees it: {box}, expected {expected}")
    wait_until(lambda: desktop.active_name() == "Error", 10, 'the box has the focus')
    desktop.run("xdotool", "key", "Return")  # dismisses the box
    wait_until(lambda: box_or_end() and program.process.poll() is not None, 15, "the program ended")
    if seen_main:
        problems.append(f'the window "{TITLE}" appeared')
    code = program.exit_code(1)
    if code != START_UP_FAILED:
        problems.append(f"exit code {code} after a failed start-up, expected {START_UP_FAILED}")


def read_picture(path):
    """Width, height and an RGBA pixel reader (y = 0 at the top) of any picture file."""
    size = subprocess.run(["identify-im6.q16", "-format", "%w %h", str(path)], capture_output=True, text=True,
                          check=True, timeout=20).stdout
    width, height = map(int, size.split())
    data = subprocess.run(["convert-im6.q16", str(path), "-depth", "8", "rgba:-"], capture_output=True, check=True,
                          timeout=20).stdout
    return width, height, lambda x, y: tuple(data[(y * width + x) * 4:(y * width + x) * 4 + 4])


def scenario_bundled(desktop, program, problems, args):
    """The bundled picture, whatever its size: drawn centred at its own size, upright.
    GLU resamples a picture whose sides are not powers of two, so only its bounding box
    and the colours inside flat, opaque patches of it are compared."""
    width, height, source = read_picture(args.bundled)
    wait_until(lambda: desktop.viewable(TITLE) or desktop.viewable("Error"), 30, f'a window "{TITLE}" is viewable')
    if not desktop.viewable(TITLE):
        raise Failed("the bundled picture did not load: an \"Error\" box is shown")
    time.sleep(0.5)
    pixel = desktop.screenshot()
    left, top, right, bottom = client_rect(desktop.screen)
    px, py = (left + right - width) // 2, (top + bottom - height) // 2
    marked = [(x, y) for y in range(top, bottom) for x in range(left, right) if pixel(x, y) != WHITE]
    if not marked:
        raise Failed("the drawing area is plain white")
    box = (min(x for x, _ in marked), min(y for _, y in marked), max(x for x, _ in marked) + 1,
           max(y for _, y in marked) + 1)
    if box != (px, py, px + width, py + height):
        problems.append(f"the picture covers {box}, expected {(px, py, px + width, py + height)}")
    flat = []
    for y in range(3, height - 3, 5):
        for x in range(3, width - 3, 5):
            colour = source(x, y)
            if colour[3] == 255 and all(source(x + i, y + j) == colour for i in range(-3, 4) for j in range(-3, 4)):
                flat.append((x, y, colour[:3]))
    if len(flat) < 10:
        raise Failed(f"{args.bundled} has too few flat patches to compare ({len(flat)})")
    off = [(x, y, pixel(px + x, py + y), colour) for x, y, colour in flat
           if max(abs(a - b) for a, b in zip(pixel(px + x, py + y), colour)) > 8]
    if off:
        problems.append(f"{len(off)} of {len(flat)} flat patches show another colour; first (x, y in the picture, "
                        f"seen, expected): {off[:3]}")


def test_picture(args):
    rows = [b"\0" + bytes(c for x in range(PICTURE_SIZE) for c in picture_pixel(x, y)) for y in range(PICTURE_SIZE)]
    return png(PICTURE_SIZE, PICTURE_SIZE, b"".join(rows))


# Each scenario: the screen, what lies in the program's folder as "opengl_logo.png"
# (None: nothing), and its checks.
SCENARIOS = {
    "picture": (EVEN_SCREEN, test_picture, scenario_picture),
    "bundled": (EVEN_SCREEN, lambda args: args.bundled.read_bytes(), scenario_bundled),
    "odd-screen": (ODD_SCREEN, test_picture, scenario_picture),
    "full-screen": (EVEN_SCREEN, test_picture, scenario_full_screen),
    "missing": (EVEN_SCREEN, lambda args: None, scenario_failure),
    "undecodable": (EVEN_SCREEN, lambda args: b"This file is text, not a picture.\n" * 40, scenario_failure),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--launch", required=True, help="command that starts the program in the current folder")
    parser.add_argument("--probe", required=True, help="wine_probe.exe")
    parser.add_argument("--bundled", type=pathlib.Path, help="the bundled picture (scenario bundled)",
                        default=pathlib.Path(__file__).resolve().parents[2] / "assets" / "opengl_logo.png")
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    if shutil.which("wine") is None:
        print("wine is not installed (bash scripts/setup.sh wine): skipped")
        return 77
    for tool in ("Xvfb", "openbox", "xdotool", "xwininfo", "xprop", "import", "convert-im6.q16", "identify-im6.q16"):
        if shutil.which(tool) is None:
            print(f"{tool} is missing: bash scripts/setup.sh test")
            return 1
    problems = []
    with tempfile.TemporaryDirectory() as work:
        folder = pathlib.Path(work) / "program"
        folder.mkdir()
        screen, content, scenario = SCENARIOS[args.scenario]
        picture = content(args)
        if picture is not None:
            (folder / "opengl_logo.png").write_bytes(picture)
        desktop = program = None
        try:
            desktop = Desktop(work, screen)
            program = Program(args.launch, desktop, folder)
            scenario(desktop, program, problems, args)
        except Failed as failure:
            problems.append(str(failure))
        finally:
            if problems and desktop:  # what the screen showed, for whoever reads the failure
                shot = pathlib.Path.cwd() / f"{args.scenario}-failed.png"
                subprocess.run(["import", "-window", "root", str(shot)], env=desktop.env, timeout=20, check=False)
                problems.append(f"the screen at the failure: {shot}")
            if program:
                program.stop()
            if desktop:
                desktop.close()
    for problem in problems:
        print("FAILED:", problem)
    print(f"{args.scenario}: {'failed' if problems else 'passed'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
