"""The end-to-end scenarios on a Wayland compositor with no X server
(environments.py: sway-wayland, weston-wayland), where the program runs on
SDL's Wayland driver. They are those of e2e.py that mean something there,
measured through the compositor instead of the X server: its tree of windows
(swaymsg) for what is shown where, its screenshots (grim), its keyboard (the
virtual-keyboard protocol, wtype) for the keys. They need "wayland": e2e.py
runs them only in those environments.

What Wayland does differently from Windows, and the scenarios check instead:
a client cannot place its window (sway centres a floating one, which is where
the program asks for it); minimising is a request that sway ignores; a box is
zenity's, which keys typed through the virtual keyboard do not reach (it is
closed through the compositor).
"""
import os
import re
import time

from scenarios import differing_pixels, expected_client, quadrant_picture, scenario, wait_for_picture
from session import (DRAWING_TICKS_PER_SECOND, FAILURE_TEXT, START_UP_FAILED, TITLE, Failure, check, png_size,
                     wait_stable, wait_until)

CLASS = "GLWindowClass"


def windows(session, app_id):
    return [n for n in session.environment.windows(session) if n.get("app_id") == app_id]


def area(node):
    """The drawing area on the output: left, top, width, height."""
    rect, inner = node["rect"], node["window_rect"]
    return (rect["x"] + inner["x"], rect["y"] + inner["y"], inner["width"], inner["height"])


def main_window(session, program):
    found = wait_until(lambda: windows(session, CLASS), program.start_timeout)
    if not found:
        state = "still running" if program.process.poll() is None else f"exit code {program.process.returncode}"
        raise Failure(f"no window of class {CLASS} within {program.start_timeout} s (the program: {state}; its "
                      f"standard error:\n{program.stderr()})")
    window = found[0]["id"]
    # sway puts its decorations on once the window has asked for them,
    # which moves the drawing area down by its title.
    wait_until(lambda: node(session, window)["border"] == "normal", 5)
    return window


def node(session, window):
    found = [n for n in session.environment.windows(session) if n["id"] == window]
    check(found, f"window {window} is gone")
    return found[0]


def keys(session, *arguments):
    session.environment.type_keys(session, *arguments)
    time.sleep(0.05)


def alt_enter(session):
    keys(session, "-M", "alt", "-k", "Return", "-m", "alt")


def escape(session):
    keys(session, "-k", "Escape")


def windowed(session, window):
    """Waits until the window is back at its fixed size, floating, with
    the compositor's decorations; returns its node."""
    w, h = expected_client(session.screen)[2:]

    def back():
        n = node(session, window)
        return n if (n["fullscreen_mode"] == 0 and n["type"] == "floating_con" and area(n)[2:] == (w, h)
                     and n["border"] == "normal") else None

    found = wait_until(back, 5)
    n = node(session, window)
    check(found, f"not windowed again: {n['type']}, full screen {n['fullscreen_mode']}, area {area(n)}, "
                 f"border {n['border']}")
    return n


def full_screen(session, window):
    found = wait_until(lambda: node(session, window)["fullscreen_mode"] == 1 and
                       area(node(session, window)) == (0, 0) + session.screen, 5)
    n = node(session, window)
    check(found, f"not full screen: full screen {n['fullscreen_mode']}, area {area(n)}")
    return n


def drawing(program, label):
    ticks = program.ticks_over(1.0)
    check(ticks >= DRAWING_TICKS_PER_SECOND, f"{label}: only {ticks} ticks in 1 s: no frames?")


@scenario("wayland-placement", needs=("wayland", "window_tree", "activates"))
def placement(session, program, args):
    window = main_window(session, program)
    w, h = expected_client(session.screen)[2:]
    n = node(session, window)
    check(n["name"] == TITLE, f"the title reads {n['name']!r}")
    # Fixed size: the compositor floats it at the size asked.
    check(n["type"] == "floating_con", f"the window is {n['type']}, not floating: its size is not fixed")
    check(area(n)[2:] == (w, h), f"drawing area {area(n)}, expected {w}x{h}")
    check(n["border"] == "normal", f"decorations: {n['border']}")
    size = png_size(os.path.join(session.folder, "opengl_logo.png"))
    wait_for_picture(session, area(n), size, "placed")
    # The compositor resizes it from outside; the drawing follows.
    session.environment.run(session, ["swaymsg", f"[con_id={window}] resize set 800 500"])
    resized = wait_until(lambda: area(node(session, window))[2:] != (w, h), 5)
    check(resized, "the compositor did not resize the window")
    wait_for_picture(session, area(node(session, window)), size, "after an outside resize")
    escape(session)
    check(program.wait_exit() == 0, "exit code after Escape is not 0")


@scenario("wayland-picture", screen=(1280, 720), picture="quadrants", needs=("wayland", "window_tree", "activates"))
def picture(session, program, args):
    """Pixel for pixel: a 128 x 64 picture on a 640 x 360 drawing area."""
    window = main_window(session, program)
    n = node(session, window)
    check(area(n)[2:] == (640, 360), f"drawing area {area(n)}")
    want = lambda u, v: quadrant_picture(u, v)[:3]  # noqa: E731
    image, wrong = None, ["not yet"]
    end = time.monotonic() + 5
    while wrong and time.monotonic() < end:
        image = session.screenshot("picture")
        wrong = differing_pixels(image, area(n), (128, 64), want)
    check(not wrong, f"{len(wrong)} pixels differ, first {wrong[:3]} ({image.path})")
    escape(session)
    check(program.wait_exit() == 0, "exit code after Escape is not 0")


@scenario("wayland-natural-size", picture="opaque", needs=("wayland", "window_tree", "activates"))
def natural_size(session, program, args):
    """A 300 x 200 picture stays 300 x 200, centred on an odd-width drawing area."""
    window = main_window(session, program)
    wait_for_picture(session, area(node(session, window)), (300, 200), "windowed")
    escape(session)
    check(program.wait_exit() == 0, "exit code after Escape is not 0")


@scenario("wayland-unfocused", needs=("wayland", "window_tree", "activates"))
def unfocused(session, program, args):
    window = main_window(session, program)
    drawing(program, "focused")
    # Another workspace takes the focus.
    session.environment.run(session, ["swaymsg", "workspace 2"])
    time.sleep(0.3)
    idle = program.ticks_over(3.0)
    check(idle <= 3, f"{idle} ticks of CPU in 3 s without focus (no frame should be drawn)")
    session.environment.run(session, ["swaymsg", "workspace 1"])
    check(wait_until(lambda: node(session, window)["focused"], 5), "the window did not get the focus back")
    time.sleep(0.3)
    drawing(program, "focused again")
    check(node(session, window)["type"] == "floating_con", "the window changed while unfocused")
    escape(session)
    check(program.wait_exit() == 0, "exit code after Escape is not 0")


@scenario("wayland-full-screen", picture="opaque", needs=("wayland", "window_tree", "activates"))
def full_screen_scenario(session, program, args):
    window = main_window(session, program)
    wait_for_picture(session, area(node(session, window)), (300, 200), "windowed")
    alt_enter(session)
    full_screen(session, window)
    wait_for_picture(session, (0, 0) + session.screen, (300, 200), "full screen")
    drawing(program, "full screen")
    alt_enter(session)
    n = windowed(session, window)
    wait_for_picture(session, area(n), (300, 200), "windowed again")
    escape(session)
    check(program.wait_exit() == 0, "exit code after Escape is not 0")


@scenario("wayland-twenty-toggles", needs=("wayland", "window_tree", "activates"))
def twenty_toggles(session, program, args):
    window = main_window(session, program)
    for _ in range(20):
        alt_enter(session)
        time.sleep(0.1)
    n = windowed(session, window)
    wait_stable(lambda: (area(node(session, window)), node(session, window)["fullscreen_mode"]))
    n = windowed(session, window)
    size = png_size(os.path.join(session.folder, "opengl_logo.png"))
    wait_for_picture(session, area(n), size, "after 20 toggles")
    escape(session)
    check(program.wait_exit() == 0, "exit code after Escape is not 0")


def other_window(session):
    """Another application's window on the same workspace, floating
    (weston's flower, of fixed size), not focused yet."""
    session.start(["weston-flower"], env=session.env)
    found = wait_until(lambda: windows(session, "org.freedesktop.weston.flower"), 10)
    check(found, "the other window did not appear")
    return found[0]["id"]


@scenario("wayland-deactivate-full-screen", picture="opaque", needs=("wayland", "window_tree", "activates"))
def deactivate_full_screen(session, program, args):
    window = main_window(session, program)
    other = other_window(session)
    session.environment.activate(session, window)
    check(wait_until(lambda: node(session, window)["focused"], 5), "the window did not get the focus")
    for loss in ("another workspace", "another window of the workspace"):
        alt_enter(session)
        full_screen(session, window)
        drawing(program, f"full screen, before {loss} takes the focus")
        if loss == "another workspace":
            # sway keeps the window full screen on its own workspace.
            session.environment.run(session, ["swaymsg", "workspace 2"])
        else:
            # sway takes the window out of full screen (where Windows
            # would minimise it), and shows it at its windowed size.
            session.environment.activate(session, other)
            left = wait_until(lambda: node(session, window)["fullscreen_mode"] == 0, 5)
            check(left, "sway kept the window full screen as another window of its workspace took the focus")
        time.sleep(0.5)
        # The program asks to be minimised, which sway ignores; without
        # the focus it draws nothing.
        idle = program.ticks_over(2.0)
        check(idle <= 2, f"{loss}: {idle} ticks of CPU in 2 s without the focus (no frame should be drawn)")
        if loss == "another workspace":
            session.environment.run(session, ["swaymsg", "workspace 1"])
        else:
            session.environment.activate(session, window)
        check(wait_until(lambda: node(session, window)["focused"], 5), f"{loss}: no focus back")
        # Full screen again, as a minimised full-screen window comes back
        # on Windows.
        full_screen(session, window)
        time.sleep(0.3)
        drawing(program, f"active again after {loss}")
        wait_for_picture(session, (0, 0) + session.screen, (300, 200), "full screen again")
        # Still usable: one Alt+Enter is back to the window.
        alt_enter(session)
        windowed(session, window)
    escape(session)
    check(program.wait_exit() == 0, "exit code after Escape is not 0")


@scenario("wayland-held-alt-enter", needs=("wayland", "window_tree", "activates"))
def held_alt_enter(session, program, args):
    """Alt+Return held: on Wayland the program's own SDL repeats the key
    (the compositor only says how fast), so the presses cannot be counted
    from outside; the compositor's changes of full screen are, and each
    repeat must have made one, and left the program and the compositor
    agreeing on the state."""
    window = main_window(session, program)
    log = os.path.join(session.folder, "window-events.txt")
    session.start(["swaymsg", "-t", "subscribe", "-m", '["window"]'], env=session.environment.env,
                  stdout=open(log, "w"))
    time.sleep(0.3)
    keys(session, "-M", "alt", "-P", "Return", "-s", "1200", "-p", "Return", "-m", "alt")

    def changes():
        with open(log) as f:
            return f.read().count('"change": "fullscreen_mode"')

    count = wait_stable(changes, quiet=1.5)
    print(f"     {count} changes of full screen while Alt+Return was held for 1.2 s")
    check(count >= 3, f"only {count} changes of full screen while Alt+Return was held: no repeats?")
    full = node(session, window)["fullscreen_mode"] == 1
    check(full == (count % 2 == 1), f"{count} changes of full screen, yet full screen is {full}")
    # The program agrees: one more Alt+Enter flips the state.
    alt_enter(session)
    if full:
        windowed(session, window)
    else:
        full_screen(session, window)
    escape(session)
    check(program.wait_exit() == 0, "exit code after Escape is not 0")


@scenario("wayland-close-button", needs=("wayland", "window_tree", "closes"))
def close_button(session, program, args):
    """The compositor's own close (sway's kill: xdg_toplevel close)."""
    window = main_window(session, program)
    session.environment.close(session, window)
    code = program.wait_exit()
    check(code == 0, f"exit code after the close request: {code}")


def failure(session, program, args):
    boxes = wait_until(lambda: [n for n in session.environment.windows(session) if n.get("name") == "Error"],
                       program.start_timeout)
    if not boxes:
        state = "still running" if program.process.poll() is None else f"exit code {program.process.returncode}"
        raise Failure(f"no 'Error' box appeared (the program: {state}; its standard error:\n{program.stderr()})")
    check(not windows(session, CLASS), "the main window appeared")
    session.screenshot("box")
    session.environment.close(session, boxes[0]["id"])
    code = program.wait_exit()
    check(not windows(session, CLASS), "the main window appeared")
    check(code == START_UP_FAILED, f"exit code {code}, expected {START_UP_FAILED}")
    check(FAILURE_TEXT in program.stderr(), "standard error lacks the failure text:\n" + program.stderr())


@scenario("wayland-missing-picture", picture=None, needs=("wayland", "window_tree", "activates"))
def missing_picture(session, program, args):
    failure(session, program, args)


@scenario("wayland-not-a-picture", picture="text", needs=("wayland", "window_tree", "activates"))
def not_a_picture(session, program, args):
    failure(session, program, args)


@scenario("wayland-missing-picture-no-zenity", picture=None, needs=("wayland", "activates"),
          program_env={"PATH": "/nowhere"})
def missing_picture_no_zenity(session, program, args):
    """Without zenity SDL shows no box on Wayland: the failure is on
    standard error alone, and the program ends at once."""
    code = program.wait_exit()
    check(code == START_UP_FAILED, f"exit code {code}, expected {START_UP_FAILED}")
    said = program.stderr()
    check(FAILURE_TEXT in said, "standard error lacks the failure text:\n" + said)
    check("the message box could not be shown" in said, "standard error does not say that no box was shown:\n"
          + said)


@scenario("wayland-no-seat", needs=("wayland", "no_seat"))
def no_seat(session, program, args):
    """A compositor without a seat (headless weston), on which SDL 2.26's
    video start-up crashes: the program refuses it and says why."""
    code = program.wait_exit()
    said = program.stderr()
    check(code == START_UP_FAILED, f"exit code {code}, expected {START_UP_FAILED} (139: a crash):\n"
          + said)
    check("cannot open the display" in said and "no seat" in said, "standard error does not say why:\n" + said)


# ---- Where the compositor tells nothing of its windows (mutter without
# GNOME Shell): what the program asks of it and hears from it, in the
# program's own Wayland log (Program.log). A window's place and what it shows
# cannot be seen there; its title, its size, its decorations, its full-screen
# state, its focus and its requests can. Keys are typed through the
# environment (type_keys, as wtype takes them); another window is weston's
# flower, which takes the focus as it appears, and Alt+Tab (the compositor's
# own key) gives it back.

class Client:
    """The program's main window as its Wayland log shows it, read at once."""

    def __init__(self, program):
        self.log = program.log()
        self.toplevel = self.surface = None
        xdg_surfaces, toplevel, surface = {}, None, None
        for line in self.log:
            made = re.match(r"-> xdg_wm_base@\d+\.get_xdg_surface\(new id xdg_surface@(\d+), wl_surface@(\d+)\)", line)
            if made:
                xdg_surfaces[made.group(1)] = made.group(2)
            made = re.match(r"-> xdg_surface@(\d+)\.get_toplevel\(new id xdg_toplevel@(\d+)\)", line)
            if made:
                toplevel, surface = made.group(2), xdg_surfaces.get(made.group(1))
            named = re.match(r"-> xdg_toplevel@(\d+)\.set_title\(\"(.*)\"\)$", line)
            if named and named.group(2) == TITLE and named.group(1) == toplevel:
                self.toplevel, self.surface = toplevel, surface

    def messages(self, pattern):
        """The toplevel's messages of this pattern (its object as "@T"), as matches."""
        pattern = re.compile(pattern.replace("@T", f"@{self.toplevel}").replace("@S", f"@{self.surface}"))
        return [m for m in map(pattern.match, self.log) if m] if self.toplevel else []

    def configures(self):
        """The sizes the compositor gave the window: (width, height, how many states)."""
        return [(int(w), int(h), int(n) // 4) for w, h, n in
                (m.groups() for m in self.messages(r"xdg_toplevel@T\.configure\((\d+), (\d+), array\[(\d+)\]\)"))]

    def size(self):
        """The last size given, (0, 0) where none was."""
        sizes = self.configures()
        return sizes[-1][:2] if sizes else (0, 0)

    def requests(self, name):
        return len(self.messages(rf"-> xdg_toplevel@T\.{name}\("))

    def focused(self):
        """Whether the window has the keyboard focus, as the last enter or leave said."""
        said = self.messages(r"wl_keyboard@\d+\.(enter|leave)\(\d+, wl_surface@S\b")
        return bool(said) and said[-1].group(1) == "enter"

    def title_bar(self):
        """The height of the title bar the program draws above its drawing
        area (libdecor's, through its plugin): its window geometry starts
        that far above the drawing area; 0 where it has none."""
        geometry = self.messages(r"-> xdg_surface@\d+\.set_window_geometry\(0, (-?\d+), (\d+), (\d+)\)")
        return -int(geometry[-1].group(1)) if geometry else 0


def client_window(session, program):
    """Waits until the main window is configured and has the keyboard focus."""
    client = wait_until(lambda: (lambda c: c if c.toplevel and c.size() != (0, 0) and c.focused() else None)(
        Client(program)), program.start_timeout)
    if not client:
        state = "still running" if program.process.poll() is None else f"exit code {program.process.returncode}"
        c = Client(program)
        raise Failure(f"no focused window '{TITLE}' within {program.start_timeout} s (toplevel {c.toplevel}, sizes "
                      f"{c.configures()}, focused {c.focused()}; the program: {state})")
    return client


def client_until(program, what, label, timeout=5):
    """Waits until what(Client) holds; returns that Client or fails."""
    found = wait_until(lambda: (lambda c: c if what(c) else None)(Client(program)), timeout)
    if not found:
        c = Client(program)
        raise Failure(f"{label}: sizes {c.configures()[-4:]}, focused {c.focused()}, full-screen requests "
                      f"{c.requests('set_fullscreen')}/{c.requests('unset_fullscreen')}")
    return found


def windowed_size(session, client):
    """The size the window is given windowed: its drawing area and the title bar above it."""
    w, h = expected_client(session.screen)[2:]
    return (w, h + client.title_bar())


@scenario("wayland-client-placement", needs=("wayland", "program_log"))
def client_placement(session, program, args):
    client = client_window(session, program)
    w, h = expected_client(session.screen)[2:]
    class_names = client.messages(r"-> xdg_toplevel@T\.set_app_id\(\"(.*)\"\)")
    check(class_names and class_names[-1].group(1) == CLASS, f"app id {[m.group(1) for m in class_names]}")
    # The layer asks for its fixed size (minimum and maximum alike).
    check(client.messages(rf"-> xdg_toplevel@T\.set_min_size\({w}, {h}\)")
          and client.messages(rf"-> xdg_toplevel@T\.set_max_size\({w}, {h}\)"), f"no fixed size {w}x{h} asked for")
    # Decorations: libdecor's plugin draws the title bar, in surfaces of
    # its own over the window's.
    said = program.stderr()
    check("No plugins found" not in said, "libdecor found no plugin: the window has no decorations")
    check(client.title_bar() > 0, "no title bar above the drawing area (window geometry "
          f"{[m.groups() for m in client.messages(r'-> xdg_surface@[0-9]+.set_window_geometry(.*)')][-1:]})")
    check(client.messages(r"-> wl_subcompositor@\d+\.get_subsurface\(new id wl_subsurface@\d+, wl_surface@\d+, "
                          r"wl_surface@S\)"), "no decoration surfaces over the window")
    check(client.size() == windowed_size(session, client), f"given {client.size()}, expected the drawing area "
          f"{w}x{h} and the title bar ({client.title_bar()} px)")
    drawing(program, "focused")
    escape(session)
    check(program.wait_exit() == 0, "exit code after Escape is not 0")


def client_full_screen(session, program, label):
    return client_until(program, lambda c: c.size() == session.screen, f"{label}: not full screen")


def client_windowed(session, program, label):
    return client_until(program, lambda c: c.size() == windowed_size(session, c), f"{label}: not windowed")


@scenario("wayland-client-full-screen", needs=("wayland", "program_log"))
def client_full_screen_scenario(session, program, args):
    client_window(session, program)
    alt_enter(session)
    client = client_full_screen(session, program, "Alt+Enter")
    check(client.requests("set_fullscreen") == 1, f"{client.requests('set_fullscreen')} full-screen requests")
    drawing(program, "full screen")
    alt_enter(session)
    client = client_windowed(session, program, "Alt+Enter again")
    check(client.requests("unset_fullscreen") == 1, f"{client.requests('unset_fullscreen')} requests to leave")
    drawing(program, "windowed again")
    escape(session)
    check(program.wait_exit() == 0, "exit code after Escape is not 0")


@scenario("wayland-client-twenty-toggles", needs=("wayland", "program_log"))
def client_twenty_toggles(session, program, args):
    client_window(session, program)
    for _ in range(20):
        alt_enter(session)
        time.sleep(0.1)
    wait_stable(lambda: Client(program).configures(), quiet=1.0)
    client = client_windowed(session, program, "after 20 toggles")
    requests = (client.requests("set_fullscreen"), client.requests("unset_fullscreen"))
    check(requests == (10, 10), f"full-screen requests (in, out) {requests} for 20 toggles")
    drawing(program, "after 20 toggles")
    escape(session)
    check(program.wait_exit() == 0, "exit code after Escape is not 0")


@scenario("wayland-client-held-alt-enter", needs=("wayland", "program_log"))
def client_held_alt_enter(session, program, args):
    """Alt+Return held: the program's SDL repeats the key itself; each repeat
    is one request, and the compositor's last size agrees with their count."""
    client_window(session, program)
    keys(session, "-M", "alt", "-P", "Return", "-s", "1200", "-p", "Return", "-m", "alt")
    wait_stable(lambda: Client(program).configures(), quiet=1.5)
    client = Client(program)
    count = client.requests("set_fullscreen") + client.requests("unset_fullscreen")
    print(f"     {count} full-screen requests while Alt+Return was held for 1.2 s")
    check(count >= 3, f"only {count} full-screen requests while Alt+Return was held: no repeats?")
    full = client.size() == session.screen
    check(full == (count % 2 == 1), f"{count} full-screen requests, yet the size given is {client.size()}")
    alt_enter(session)
    (client_windowed if full else client_full_screen)(session, program, "one more Alt+Enter")
    escape(session)
    check(program.wait_exit() == 0, "exit code after Escape is not 0")


def flower(session):
    """Another application's window, which takes the focus as it appears."""
    return session.start(["weston-flower"], env=session.env)


def switch_back(session):
    """The compositor's own key to the other window: the program's."""
    keys(session, "-M", "alt", "-k", "Tab", "-m", "alt")


@scenario("wayland-client-unfocused", needs=("wayland", "program_log"))
def client_unfocused(session, program, args):
    client_window(session, program)
    drawing(program, "focused")
    flower(session)
    client_until(program, lambda c: not c.focused(), "another window appeared")
    time.sleep(0.3)
    idle = program.ticks_over(3.0)
    check(idle <= 3, f"{idle} ticks of CPU in 3 s without focus (no frame should be drawn)")
    check(Client(program).requests("set_minimized") == 0, "the window asked to be minimised, not full screen")
    switch_back(session)
    client_until(program, lambda c: c.focused(), "Alt+Tab: no focus back")
    time.sleep(0.3)
    drawing(program, "focused again")
    escape(session)
    check(program.wait_exit() == 0, "exit code after Escape is not 0")


@scenario("wayland-client-deactivate-full-screen", needs=("wayland", "program_log"))
def client_deactivate_full_screen(session, program, args):
    client_window(session, program)
    alt_enter(session)
    client_full_screen(session, program, "Alt+Enter")
    drawing(program, "full screen")
    flower(session)
    # Full screen without the focus, the program asks to be minimised (as
    # Windows minimises it) and draws nothing.
    client = client_until(program, lambda c: not c.focused() and c.requests("set_minimized") == 1,
                          "another window appeared: not unfocused and minimised")
    time.sleep(0.3)
    idle = program.ticks_over(2.0)
    check(idle <= 2, f"{idle} ticks of CPU in 2 s without the focus (no frame should be drawn)")
    # Alt+Tab brings it back: focused, full screen again, drawing.
    switch_back(session)
    client_until(program, lambda c: c.focused() and c.size() == session.screen, "Alt+Tab: not focused full screen")
    time.sleep(0.3)
    drawing(program, "active again")
    alt_enter(session)
    client_windowed(session, program, "one Alt+Enter after")
    escape(session)
    check(program.wait_exit() == 0, "exit code after Escape is not 0")


@scenario("wayland-client-close", needs=("wayland", "program_log"))
def client_close(session, program, args):
    """The compositor's own close (Alt+F4: xdg_toplevel's close)."""
    client_window(session, program)
    session.environment.close(session, None)
    code = program.wait_exit()
    check(Client(program).messages(r"xdg_toplevel@T\.close\(\)"), "the compositor sent no close")
    check(code == 0, f"exit code after the close request: {code}")


def client_failure(session, program, args):
    """The "Error" box is zenity's, which the program starts, and whose
    Wayland log joins the program's (it inherits both): a window titled
    "Error", focused as it appears; the compositor's close ends it."""
    boxes = wait_until(lambda: [l for l in program.log() if re.match(r"-> xdg_toplevel@\d+\.set_title\(\"Error\"\)", l)]
                       and [l for l in program.log() if re.match(r"wl_keyboard@\d+\.enter\(", l)],
                       program.start_timeout)
    if not boxes:
        state = "still running" if program.process.poll() is None else f"exit code {program.process.returncode}"
        raise Failure(f"no focused 'Error' box appeared (the program: {state}; its standard error:\n"
                      f"{program.stderr()[-3000:]})")
    check(not Client(program).toplevel, "the main window appeared")
    session.environment.close(session, None)
    code = program.wait_exit()
    check(not Client(program).toplevel, "the main window appeared")
    check(code == START_UP_FAILED, f"exit code {code}, expected {START_UP_FAILED}")
    check(FAILURE_TEXT in program.stderr(), "standard error lacks the failure text")


@scenario("wayland-client-missing-picture", picture=None, needs=("wayland", "program_log"))
def client_missing_picture(session, program, args):
    client_failure(session, program, args)


@scenario("wayland-client-not-a-picture", picture="text", needs=("wayland", "program_log"))
def client_not_a_picture(session, program, args):
    client_failure(session, program, args)
