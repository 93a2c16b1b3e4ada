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


@scenario("wayland-placement", needs=("wayland", "activates"))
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


@scenario("wayland-picture", screen=(1280, 720), picture="quadrants", needs=("wayland", "activates"))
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


@scenario("wayland-natural-size", picture="opaque", needs=("wayland", "activates"))
def natural_size(session, program, args):
    """A 300 x 200 picture stays 300 x 200, centred on an odd-width drawing area."""
    window = main_window(session, program)
    wait_for_picture(session, area(node(session, window)), (300, 200), "windowed")
    escape(session)
    check(program.wait_exit() == 0, "exit code after Escape is not 0")


@scenario("wayland-unfocused", needs=("wayland", "activates"))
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


@scenario("wayland-full-screen", picture="opaque", needs=("wayland", "activates"))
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


@scenario("wayland-twenty-toggles", needs=("wayland", "activates"))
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


@scenario("wayland-deactivate-full-screen", picture="opaque", needs=("wayland", "activates"))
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


@scenario("wayland-held-alt-enter", needs=("wayland", "activates"))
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


@scenario("wayland-close-button", needs=("wayland", "closes"))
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


@scenario("wayland-missing-picture", picture=None, needs=("wayland", "activates"))
def missing_picture(session, program, args):
    failure(session, program, args)


@scenario("wayland-not-a-picture", picture="text", needs=("wayland", "activates"))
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
