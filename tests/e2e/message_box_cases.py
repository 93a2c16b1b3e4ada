#!/usr/bin/env python3
"""The layer's X11 box with texts the program itself never shows, through
message_box_probe (the box alone, on an Xvfb of its own with openbox): a line
too wide for the monitor wrapped at its spaces, a caption outside Latin-1, no
text at all, and no display to show it on.

    tests/e2e/message_box_cases.py --probe build/linux/tests/e2e/message_box_probe
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scenarios import check_box, dark_row_bands  # noqa: E402
from session import Failure, Session, check, wait_until  # noqa: E402

SCREEN = (1366, 768)
WIDE = "Application initialization failed!\n\n" + " ".join(["wrapped"] * 90)
CAPTION = "Fehler \u2013 \u00c4rger"  # an en dash, outside Latin-1, and an A with diaeresis, inside


def xprop_bytes(session, window, name):
    """A text property's bytes, as xprop -notype prints them in the C locale
    (octal escapes for bytes outside ASCII)."""
    text = session.prop(window, name).partition("=")[2].strip().removeprefix('"').removesuffix('"')
    return text.encode("ascii").decode("unicode_escape").encode("latin-1")


def show(session, args, caption, text):
    """The probe started with that caption and text, and its box."""
    env = dict(session.env, **dict(item.split("=", 1) for item in args.program_env))
    process = session.start([args.probe, caption, text], env=env)
    boxes = wait_until(lambda: session.find_windows(".") or process.poll() is not None, 15)
    check(boxes and process.poll() is None, f"no box (the probe's exit code: {process.poll()})")
    return process, boxes[0]


def dismissed(process):
    try:
        code = process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        raise Failure("the box was not dismissed within 10 s")
    check(code == 1, f"the box's result is {code}, not IDOK (1)")


def wide_line(session, args):
    """Wrapped within three quarters of the monitor; every line at the left."""
    process, box = show(session, args, "Error", WIDE)
    check_box(session, box, program_text=False)
    info = session.geometry(box)
    check(info["width"] <= SCREEN[0] * 3 // 4, f"the box is {info['width']} wide on a {SCREEN[0]} monitor")
    image = session.screenshot("wide")
    bands = dark_row_bands(image, info["x"], info["y"], info["x"] + 40, info["y"] + info["height"])
    check(len(bands) >= 4, f"the wide line is not wrapped: rows of text at the box's left {bands} ({image.path})")
    session.keys(("down", "Return"), ("up", "Return"))
    dismissed(process)


def caption_outside_latin1(session, args):
    """_NET_WM_NAME as given (UTF-8); WM_NAME in Latin-1, '?' for the rest."""
    process, box = show(session, args, CAPTION, "text")
    utf8 = xprop_bytes(session, box, "_NET_WM_NAME")
    latin = xprop_bytes(session, box, "WM_NAME")
    check(utf8 == CAPTION.encode(), f"_NET_WM_NAME is {utf8!r}")
    check(latin == "Fehler ? \u00c4rger".encode("latin-1"), f"WM_NAME is {latin!r}")
    session.keys(("down", "Escape"), ("up", "Escape"))
    dismissed(process)


def no_text(session, args):
    """An empty box still has its button and Windows' least width."""
    process, box = show(session, args, "Error", "")
    info = session.geometry(box)
    check(info["width"] >= 150 and info["height"] >= 23, f"the empty box is {info['width']} x {info['height']}")
    session.keys(("down", "Return"), ("up", "Return"))
    dismissed(process)


def no_display(session, args):
    """Nowhere to show it: 0 at once."""
    env = dict(session.env, DISPLAY=":65000", **dict(item.split("=", 1) for item in args.program_env))
    started = time.monotonic()
    done = subprocess.run([args.probe, "Error", "text"], env=env, timeout=20)
    check(done.returncode == 0, f"the box's result without a display is {done.returncode}, not 0")
    check(time.monotonic() - started < 5, "the box took more than 5 s to give up without a display")


CASES = {"wide-line": wide_line, "caption-outside-latin1": caption_outside_latin1, "no-text": no_text,
         "no-display": no_display}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--program-env", action="append", default=[], metavar="NAME=VALUE")
    parser.add_argument("cases", nargs="*", choices=[[]] + sorted(CASES), default=[])
    args = parser.parse_args()
    args.probe = os.path.abspath(args.probe)
    failed = 0
    for name in args.cases or CASES:
        folder = tempfile.mkdtemp(prefix=f"message-box-{name}-")
        session = Session(folder, SCREEN)
        try:
            CASES[name](session, args)
            print(f"ok   {name}")
        except Failure as failure:
            print(f"FAIL {name}: {failure}\n     (files kept in {folder})")
            failed += 1
        finally:
            session.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
