"""The end-to-end scenarios on an X server: each a function of the session,
the program (started already, in a folder of its own holding its picture) and
the command line's arguments, registered with what it needs (Scenario).
wayland_scenarios.py holds those for a Wayland compositor without X.

A scenario is one function; e2e.py --list, and so ctest, finds it:

    @scenario("natural-size", picture="opaque", needs=("window_manager",))
    def natural_size(session, program, args):
        window = program.wait_window()
        ...
        check(program.wait_exit() == 0, "exit code after Escape is not 0")
"""
import ctypes
import dataclasses
import os
import re
import shutil
import subprocess
import sys
import time
from typing import Callable

import environments

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pictures"))
from pictures import jpeg_quadrant, opaque_picture, quadrant_picture, write_png  # noqa: E402
from session import (DRAWING_TICKS_PER_SECOND, FAILURE_TEXT, START_UP_FAILED, TITLE, TITLE_PATTERN, Failure,  # noqa: E402
                     check, png_size, wait_stable, wait_until)



# Seconds a picture may take to show on the two-monitor server: under a full
# parallel run, mutter's compositing there made each screenshot take 3 s.
SLOW_SCREENSHOTS = 20


@dataclasses.dataclass
class Scenario:
    """One scenario: its function, run(session, program, args), and the
    session it runs in."""
    name: str
    run: Callable
    # The screen (the primary monitor) of its X server or compositor.
    screen: tuple = (1366, 768)
    # False: always on a bare X server, whatever the environment chosen on the
    # command line (the environment's own variant without a window manager
    # where it has one: the Windows build under Wine; else "none").
    window_manager: bool = True
    # What lies in the program's folder as opengl_logo.png: a kind of
    # prepare_folder's, or None for nothing.
    picture: str = "logo"
    # False: the program starts with no DISPLAY.
    display: bool = True
    # What an environment must have for the scenario to mean something there:
    # Environment's attributes (window_manager, focus, linux_build, ...). Only
    # those that need "wayland" run on a Wayland compositor without X
    # (wayland_scenarios.py), and only there.
    needs: tuple = ()
    # Another monitor of that size to the right of the primary screen, or,
    # with second_monitor_left, to its left.
    second_monitor: tuple = None
    second_monitor_left: bool = False
    # Environment for the program alone.
    program_env: dict = dataclasses.field(default_factory=dict)
    # The X server's colour depth, and further arguments for it (Xvfb's).
    depth: int = 24
    server_arguments: tuple = ()
    # Called with the session before the program starts, if given.
    before_start: Callable = None

    @property
    def requires(self):
        """What an environment must have: `needs`, a second monitor if one is
        asked for, and Xvfb for a depth or arguments of the X server's own."""
        own_server = self.depth != 24 or self.server_arguments
        return (tuple(self.needs) + (("second_monitor",) if self.second_monitor else ())
                + (("xvfb",) if own_server else ()))

    def applies(self, environment):
        """Whether the scenario means something in an environment (its name)."""
        kind = environments.ENVIRONMENTS[environment]
        if kind.wayland != ("wayland" in self.needs):
            return False
        if not self.window_manager:
            # On bare Xvfb: "none", or the environment's own variant without a
            # window manager (the Windows build under Wine).
            if environment != "none":
                kind = kind.bare
                if kind is None:
                    return False
        return all(getattr(kind, need) for need in self.requires) and (self.depth in kind.depths or not kind.xvfb)


# Every scenario by name, in the order they are defined: this module's first,
# then wayland_scenarios.py's.
SCENARIOS = {}


def scenario(name, **fields):
    """Registers the function below as the scenario of that name, with
    Scenario's fields."""

    def register(function):
        if name in SCENARIOS:
            raise ValueError(f"two scenarios named {name}")
        SCENARIOS[name] = Scenario(name, function, **fields)
        return function

    return register


def prepare_folder(folder, picture, bundled):
    """Puts the scenario's picture in its folder as opengl_logo.png: the
    bundled one ("logo"), "quadrants" (128 x 64, quadrant_picture), "opaque"
    (300 x 200, opaque_picture), "jpeg" (a JPEG of jpeg_quadrant under that
    name), "text" (a text file), or None (nothing)."""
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


# The decoder libraries the Linux build opens only for a picture of their
# kind (a PNG needs none of them), and SDL, which it opens only on Wayland.
LOADED_ON_DEMAND = {"jpeg": "/libjpeg.so.", "gif": "/libgif.so.", "tiff": "/libtiff.so.", "sdl": "/libSDL2-"}


def mapped_libraries(session, window):
    """Which of LOADED_ON_DEMAND the Linux build showing `window` has mapped
    (its process by the window's _NET_WM_PID)."""
    pid = re.search(r"= (\d+)", session.prop(window, "_NET_WM_PID"))
    check(pid, "the window has no _NET_WM_PID")
    with open(f"/proc/{pid.group(1)}/maps") as maps:
        files = {line.split()[-1] for line in maps if "/" in line}
    return {kind for kind, name in LOADED_ON_DEMAND.items() if any(name in f for f in files)}


@scenario("picture", screen=(1280, 720), picture="quadrants", needs=("window_manager",))
def picture(session, program, args):
    """Pixel for pixel: a 128 x 64 picture on a 640 x 360 drawing area. The
    Linux build, showing a PNG on X11, has no other decoder library and no SDL
    mapped."""
    window = program.wait_window()
    area = check_client(session, window, session.screen, "drawing area")
    image = session.screenshot("picture")
    wrong = differing_pixels(image, area, (128, 64), lambda u, v: quadrant_picture(u, v)[:3])
    check(not wrong, f"{len(wrong)} pixels differ, first {wrong[:3]} ({image.path})")
    if session.environment.linux_build:
        loaded = mapped_libraries(session, window)
        check(not loaded, f"libraries mapped that a PNG on X11 does not need: {sorted(loaded)}")
    session.escape()
    check(program.wait_exit() == 0, "exit code after Escape is not 0")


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
    if session.environment.linux_build:
        loaded = mapped_libraries(session, window)
        check(loaded == {"jpeg"}, f"libraries mapped for a JPEG: {sorted(loaded)}, expected libjpeg alone")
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


# ---- The failure box -----------------------------------------------------------
#
# What the Linux build's box is on X11, as Windows' MessageBox with MB_OK
# shows it: a dialog titled "Error" of a fixed size, centred on the primary
# monitor, with the text in lines and one OK button drawn as the default
# button; it takes the keyboard focus itself, and Return, Escape, a click on
# OK and the window manager's close (WM_DELETE_WINDOW) each end it. Under Wine
# the box is Wine's (tests/wine reads it as Windows sees it).

# The default button's edge, as Windows draws it (RGB).
DEFAULT_BUTTON_EDGE = (0x00, 0x78, 0xD7)


def primary_monitor(session):
    """(x, y, width, height) of RandR's primary monitor, or the whole screen."""
    primary = [m[:4] for m in session.monitors() if m[4]]
    return primary[0] if primary else (0, 0) + tuple(session.screen)


def dark_row_bands(image, left, top, right, bottom):
    """The runs of rows (first, last) in that part of the screenshot holding a
    dark pixel (text)."""
    bands = []
    for y in range(max(top, 0), min(bottom, image.height)):
        if any(max(image.at(x, y)) < 96 for x in range(max(left, 0), min(right, image.width))):
            if bands and bands[-1][1] == y - 1:
                bands[-1][1] = y
            else:
                bands.append([y, y])
    return bands


def find_button(image, left, top, right, bottom):
    """The bounding box (left, top, right, bottom) of the default button's
    edge in that part of the screenshot, or None."""
    found = [(x, y) for y in range(max(top, 0), min(bottom, image.height))
             for x in range(max(left, 0), min(right, image.width))
             if all(abs(a - b) <= 8 for a, b in zip(image.at(x, y), DEFAULT_BUTTON_EDGE))]
    if not found:
        return None
    return (min(x for x, _ in found), min(y for _, y in found), max(x for x, _ in found) + 1,
            max(y for _, y in found) + 1)


def check_box(session, box, program_text=True):
    """The Linux build's box as MB_OK's: its properties, place, focus and what
    it shows (with `program_text`, the failure text's two lines and the empty
    one between them). Returns its OK button (left, top, right, bottom) on
    screen."""
    names = {name: session.prop(box, name).partition("=")[2].strip() for name in ("WM_NAME", "_NET_WM_NAME")}
    check(names == {"WM_NAME": '"Error"', "_NET_WM_NAME": '"Error"'}, f"the box's title: {names}")
    kind = session.prop(box, "_NET_WM_WINDOW_TYPE")
    check("_NET_WM_WINDOW_TYPE_DIALOG" in kind, f"the box is no dialog: {kind.strip()}")
    info = session.geometry(box)
    hints = session.prop(box, "WM_NORMAL_HINTS")
    sizes = {kind: tuple(int(n) for n in found) for kind, *found in
             re.findall(r"program specified (minimum|maximum) size: (\d+) by (\d+)", hints)}
    size = (info["width"], info["height"])
    check(sizes.get("minimum") == size and sizes.get("maximum") == size,
          f"the box ({size[0]} x {size[1]}) is not of a fixed size: {hints.strip()}")
    # Motif's functions: no resizing (2), minimising (8) or maximising (16);
    # and where the window manager lists what it allows (once it has framed
    # the box), no maximising.
    motif = [int(v, 0) for v in re.findall(r"0x[0-9a-f]+|\d+", session.prop(box, "_MOTIF_WM_HINTS").partition("=")[2])]
    check(len(motif) >= 2 and motif[0] & 1 and not motif[1] & (2 | 8 | 16),
          f"the box's Motif functions allow resizing, minimising or maximising: {motif}")
    check(wait_until(lambda: session.has_focus(box), 5),
          f"the box {box:#x} did not take the keyboard focus (it is on {session.run(['xdotool', 'getwindowfocus'])})")
    # Its frame (as the window manager reports it, where it does) centred on
    # the primary monitor, within a pixel, once the window manager has framed
    # it.
    mx, my, mw, mh = primary_monitor(session)

    def centred():
        left, top, right, bottom = session.outer(box)
        return abs((left + right) - (2 * mx + mw)) <= 2 and abs((top + bottom) - (2 * my + mh)) <= 2

    check(wait_until(centred, 5), f"the box at {session.outer(box)} (left, top, right, bottom) is not centred on the"
          f" primary monitor {mx},{my} {mw}x{mh}")
    allowed = session.prop(box, "_NET_WM_ALLOWED_ACTIONS")
    check(not re.search(r"_NET_WM_ACTION_(MAXIMIZE|RESIZE)", allowed),
          f"the window manager lets the box be maximised or resized: {allowed.strip()}")
    info = session.geometry(box)
    # The text: two lines, the empty one between them kept, at the left of
    # the drawing area (the button is at the right, under the text).
    x, y, w, h = info["x"], info["y"], info["width"], info["height"]

    def shown():
        image = session.screenshot("box")
        bands = dark_row_bands(image, x, y, x + w // 2, y + h)
        return (image, bands) if len(bands) >= 2 else None

    seen = wait_until(shown, SLOW_SCREENSHOTS if session.environment.composited else 5)
    check(seen, f"no two lines of text in the box's left half ({os.path.join(session.folder, 'box.png')})")
    image, bands = seen
    check(not program_text or (len(bands) == 2 and bands[1][0] - bands[0][1] > bands[0][1] - bands[0][0] + 1),
          f"the box's text is not a line, an empty line and a line: rows {bands} ({image.path})")
    button = find_button(image, x, y, x + w, y + h)
    check(button and button[2] - button[0] >= 75 and button[3] - button[1] >= 23 and button[0] > x + w // 2
          and button[1] > bands[-1][1], f"no default button of at least 75 x 23 at the bottom right of the box"
          f" (its edge: {button}; {image.path})")
    # Drawn with the focus: a dotted rectangle 3 pixels inside the edge.
    bl, bt, br, bb = button
    dots = [max(image.at(px, bt + 3)) < 96 for px in range(bl + 4, br - 4)]
    check(dots and 0.3 < sum(dots) / len(dots) < 0.7,
          f"the OK button is not drawn with the focus (no dotted rectangle inside it; {image.path})")
    return button


def send_to_window(display, window, message, data):
    """A client message to the window itself (data's names are atoms), as a
    window manager sends WM_PROTOCOLS."""
    xlib = environments.load_xlib()
    dpy = xlib.XOpenDisplay(display.encode())
    check(dpy, "cannot open " + display)
    event = environments.ClientMessage()
    event.type = 33  # ClientMessage
    event.window = window
    event.message_type = xlib.XInternAtom(dpy, message.encode(), 0)
    event.format = 32
    for i, value in enumerate(data):
        event.data[i] = xlib.XInternAtom(dpy, value.encode(), 0) if isinstance(value, str) else value
    xlib.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
    xlib.XFlush(dpy)
    xlib.XCloseDisplay(dpy)


def answers_ping(display, window, timeout=5):
    """Whether the window answers a window manager's _NET_WM_PING (EWMH: the
    message sent back to the root, its timestamp kept) within `timeout` s."""
    xlib = environments.load_xlib()
    dpy = xlib.XOpenDisplay(display.encode())
    check(dpy, "cannot open " + display)
    try:
        root = xlib.XDefaultRootWindow(dpy)
        xlib.XSelectInput(dpy, root, 1 << 19)  # SubstructureNotify
        protocols = xlib.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        ping = xlib.XInternAtom(dpy, b"_NET_WM_PING", 0)
        xlib.XSync(dpy, 0)
        send_to_window(display, window, "WM_PROTOCOLS", ["_NET_WM_PING", 4242, window])
        event = environments.ClientMessage()
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            while xlib.XPending(dpy):
                xlib.XNextEvent(dpy, ctypes.byref(event))
                if (event.type == 33 and event.message_type == protocols and event.window == root
                        and event.data[0] == ping and event.data[1] == 4242 and event.data[2] == window):
                    return True
            time.sleep(0.02)
        return False
    finally:
        xlib.XCloseDisplay(dpy)


def failure_scenario(session, program, args, dismiss):
    boxes = wait_until(lambda: session.find_windows("^Error$"), program.start_timeout)
    if not boxes:
        state = "still running" if program.process.poll() is None else f"exit code {program.process.returncode}"
        raise Failure(f"no 'Error' box appeared (the program: {state}; its standard error:\n{program.stderr()})")
    box = boxes[0]
    # The main window stays hidden the whole time.
    check(not session.find_windows(TITLE_PATTERN), "the main window appeared")
    button = None
    if session.environment.linux_build:
        if not session.window_manager and session.environment.pointer:
            # Away from the box: without a window manager the keyboard would
            # follow the pointer, had the box not taken the focus.
            session.run(["xdotool", "mousemove", "0", "0"])
        button = check_box(session, box)
        check(answers_ping(session.display, box), "the box does not answer _NET_WM_PING")
    else:
        if session.window_manager:
            session.activate(box)
        session.screenshot("box")
    if dismiss == "return":
        session.keys(("down", "Return"), ("up", "Return"))
    elif dismiss == "escape":
        session.keys(("down", "Escape"), ("up", "Escape"))
    elif dismiss == "click":
        x, y = (button[0] + button[2]) // 2, (button[1] + button[3]) // 2
        session.run(["xdotool", "mousemove", str(x), str(y), "click", "1"])
    elif dismiss == "delete-window":
        # What a window manager's close button sends.
        send_to_window(session.display, box, "WM_PROTOCOLS", ["WM_DELETE_WINDOW", 0])
    elif dismiss == "close-button" and session.environment.close_button and session.environment.pointer:
        left, top, right, bottom = session.outer(box)
        x, y = session.environment.close_button
        frame_top = session.frame(box)[2]
        session.run(["xdotool", "mousemove", str(right - x), str(top + (frame_top // 2 if y is None else y)),
                     "click", "1"])
    elif dismiss == "close" and session.environment.alt_f4_closes:
        session.keys(("down", "alt"), ("down", "F4"), ("up", "F4"), ("up", "alt"))
    else:
        # The window manager's own close, as its key binding would send it.
        session.environment.close(session, box)
    code = program.wait_exit()
    check(not session.find_windows(TITLE_PATTERN), "the main window appeared")
    check(code == START_UP_FAILED, f"exit code {code} after {dismiss}, expected {START_UP_FAILED}")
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
    """The box needs no window manager: it takes the keyboard focus itself."""
    failure_scenario(session, program, args, "return")


# The other ways to dismiss the Linux build's box, with and without a window
# manager, and its place on a screen whose primary monitor is not at 0,0.
for name, dismiss, fields in (
        ("failure-box-escape", "escape", dict(needs=("focus", "linux_build"))),
        ("failure-box-click", "click", dict(needs=("focus", "pointer", "linux_build"))),
        ("failure-box-close-button", "close-button", dict(needs=("focus", "closes", "linux_build"))),
        ("failure-box-escape-no-wm", "escape", dict(window_manager=False, needs=("linux_build",))),
        ("failure-box-close-no-wm", "delete-window", dict(window_manager=False, needs=("linux_build",))),
        ("failure-box-primary-on-the-right", "return",
         dict(screen=(1366, 768), second_monitor=(1024, 768), second_monitor_left=True,
              needs=("focus", "linux_build")))):
    scenario(name, picture=None, **fields)(
        lambda session, program, args, dismiss=dismiss: failure_scenario(session, program, args, dismiss))


@scenario("failure-box-display-gone", picture=None, window_manager=False, needs=("linux_build", "xvfb"))
def failure_box_display_gone(session, program, args):
    """The X server ends while the box is shown: the box ends (standard error
    says so after the failure text) and so does the program, at once."""
    check(wait_until(lambda: session.find_windows("^Error$"), program.start_timeout), "no 'Error' box appeared")
    session.xvfb.terminate()
    session.xvfb.wait(timeout=10)
    try:
        code = program.process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        raise Failure("the program still runs 10 s after its display went away")
    check(code >= 0, f"the program ended by signal {-code} once its display went away")
    said = program.stderr()
    check(FAILURE_TEXT in said and "message box could not be shown" in said.split(FAILURE_TEXT, 1)[1],
          f"standard error does not say the box could not be shown:\n{said}")


@scenario("no-display", window_manager=False, display=False, needs=("linux_build",))
def no_display(session, program, args):
    """Linux build only: with no display to open, window creation fails."""
    code = program.wait_exit()
    check(code == START_UP_FAILED, f"exit code {code}, expected {START_UP_FAILED}")
    check("cannot open the display" in program.stderr(), "standard error does not say why:\n" + program.stderr())


def stale_display_socket(session):
    """The socket of display :65000 left by a server that has gone: there,
    but nothing answers it."""
    import socket
    path = "/tmp/.X11-unix/X65000"
    check(not os.path.exists(path), f"{path} is there already")
    left = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    left.bind(path)
    left.close()
    session.cleanups.append(lambda: os.unlink(path))


@scenario("display-unreachable", window_manager=False, program_env={"DISPLAY": ":65000"},
          before_start=stale_display_socket, needs=("linux_build",))
def display_unreachable(session, program, args):
    """Linux build only: a display of this machine whose socket is there but
    no server answers it. The driver's libraries were being opened beside the
    connection: the failed start still ends at once, with the display's name."""
    code = program.wait_exit()
    check(code == START_UP_FAILED, f"exit code {code}, expected {START_UP_FAILED}")
    check('cannot open X display ":65000"' in program.stderr(),
          "standard error does not say why:\n" + program.stderr())


# ---- Without a working OpenGL ------------------------------------------------
#
# The window needs no OpenGL: it is created all the same, and stays hidden;
# start-up fails at the step that needs what is missing, with the box naming
# it, the cause on standard error on the line after the box's text, exit code
# 1 once the box is dismissed, and nothing left running.


def watch_mapped(session):
    session.mapped = environments.MappedWindows(session.display)
    session.cleanups.append(session.mapped.close)


def left_in_session(session_id):
    """The processes, other than zombies, in a session (the program starts one
    of its own)."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rpartition(")")[2].split()
        except (OSError, ValueError):
            continue
        if entry.isdigit() and int(fields[3]) == session_id and fields[0] != "Z":
            found.append(int(entry))
    return found


def failed_step(session, program, step, reason):
    """The box "Application initialization failed!", an empty line and
    "`step`() failed."; the line after the box's text on standard error
    matching `reason`; the main window created but never shown."""
    boxes = wait_until(lambda: session.find_windows("^Error$") or program.process.poll() is not None,
                       program.start_timeout)
    if not boxes or program.process.poll() is not None:
        state = "still running" if program.process.poll() is None else f"exit code {program.process.returncode}"
        raise Failure(f"no 'Error' box appeared (the program: {state}; its standard error:\n{program.stderr()})")
    created = session.find_windows(TITLE_PATTERN, visible=False)
    check(created, "the program made no main window")
    session.activate(boxes[0])
    session.screenshot("box")
    session.keys(("down", "Return"), ("up", "Return"))
    code = program.wait_exit()
    check(code == START_UP_FAILED, f"exit code {code}, expected {START_UP_FAILED}")
    shown = session.mapped.seen() & set(created)
    check(not shown, f"the main window ({', '.join(hex(w) for w in shown)}) was shown")
    said = program.stderr()
    box = f"Error: Application initialization failed!\n\n{step}() failed.\n"
    check(box in said, f"standard error lacks the box's text {box!r}:\n{said}")
    after = said[said.index(box) + len(box):]
    check(re.match(reason + "\n", after), f"the line after the box's text does not match {reason!r}: {after!r}")
    remaining = left_in_session(program.process.pid)
    check(not remaining, f"processes left running in the program's session: {remaining}")


@scenario("without-glx", screen=(1280, 720), server_arguments=("-extension", "GLX"), before_start=watch_mapped,
          needs=("linux_build", "focus"))
def without_glx(session, program, args):
    """An X server without GLX offers no pixel format."""
    failed_step(session, program, "SetPixelFormat", "OpenGL: no pixel format on this display: GLX is not supported")


@scenario("8-bit-screen", screen=(1280, 720), depth=8, before_start=watch_mapped, needs=("linux_build", "focus"))
def eight_bit_screen(session, program, args):
    """An 8-bit PseudoColor screen has no visual for an RGBA format (and the
    server no GLX on it)."""
    failed_step(session, program, "SetPixelFormat", "OpenGL: no pixel format on this display: .+")


@scenario("without-gl-driver", screen=(1280, 720), program_env={"LIBGL_DRIVERS_PATH": "/nonexistent"},
          before_start=watch_mapped, needs=("linux_build", "focus"))
def without_gl_driver(session, program, args):
    """No driver to load: Mesa falls back to indirect rendering, which the
    server refuses (an X error in the driver's context creation, caught)."""
    failed_step(session, program, "wglCreateContext", "OpenGL: Could not create GL context: .+")


@scenario("16-bit-screen", screen=(1280, 720), depth=16, picture="quadrants", before_start=watch_mapped,
          needs=("linux_build", "window_manager"))
def sixteen_bit_screen(session, program, args):
    """A 16-bit screen still draws the picture, each colour within one step
    of its 5 bits (8 in 255)."""
    window = program.wait_window()
    area = check_client(session, window, session.screen, "drawing area")
    image = session.screenshot("picture")

    def want(u, v):
        # Not the transparent strip: a compositor shows a 16-bit window's
        # transparent pixels its own way (mutter tints them).
        colour = quadrant_picture(u, v)
        return colour[:3] if colour[3] == 255 else None

    wrong = differing_pixels(image, area, (128, 64), want, tolerance=8)
    check(not wrong, f"{len(wrong)} pixels differ, first {wrong[:3]} ({image.path})")
    # What tells the other scenarios a window was never shown sees this one.
    check(window in session.mapped.seen(), f"the window {window:#x} was shown but not seen mapped")
    session.escape()
    check(program.wait_exit() == 0, "exit code after Escape is not 0")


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
