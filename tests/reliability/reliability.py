#!/usr/bin/env python3
"""Hard cases for the real program, on its own Xvfb with openbox, built on the
end-to-end harness (tests/e2e/e2e.py):

  bad-pictures   every kind of broken file in place of the picture: the "Error"
                 box, the failure text, exit code 1, no main window, no hang
  exit-paths     every way out of the program under valgrind: no byte
                 definitely lost, no invalid access
  hard-use       200 toggles, focus taken and given back 100 times in each
                 presentation, a burst of key presses drained before Escape
  soak           focused for a while (--soak-seconds): the memory stays flat

    tests/reliability/reliability.py --launch build/linux/opengl_gdiplus bad-pictures
"""
import argparse
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import e2e  # noqa: E402
from e2e import Failure, check, wait_until  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SHARED = os.path.join(HERE, "..", "..", "..", "shared")


# ---- Broken pictures --------------------------------------------------------


def png_bytes(width=16, height=8):
    path = tempfile.mktemp(suffix=".png")
    e2e.write_png(path, width, height, lambda x, y: (x * 16, y * 32, 128, 255))
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    return data


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_claiming(width, height):
    """A valid PNG header for an RGBA picture of that size, with one short row of data."""
    header = chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    return b"\x89PNG\r\n\x1a\n" + header + chunk(b"IDAT", zlib.compress(b"\x00" * 64)) + chunk(b"IEND", b"")


def broken_crc():
    data = bytearray(png_bytes())
    data[29] ^= 0xFF  # the last byte of IHDR's CRC
    return bytes(data)


def bad_pictures():
    """(name, bytes or a special kind) of every file that must be refused."""
    valid = png_bytes()
    cases = [
        ("empty", b""),
        ("one-byte", b"\x89"),
        ("text", b"This is a text file with a picture's name.\n"),
        ("png-signature-only", valid[:8]),
        ("png-cut-in-header", valid[:20]),
        ("png-cut-after-header", valid[:33]),
        ("png-cut-in-data", valid[:len(valid) // 2]),
        ("png-without-end", valid[:-12]),
        ("png-broken-crc", broken_crc()),
        ("png-60000-squared", png_claiming(60000, 60000)),
        ("png-just-over-2gib", png_claiming(23171, 23171)),  # 4 x 23171^2 = 2^31 + 58916
        ("png-just-under-2gib", png_claiming(23170, 23170)),  # 4 x 23170^2 = 2^31 - 88048
        ("jpeg-start-only", b"\xff\xd8"),
        ("jpeg-header-only", b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"),
        ("directory", "directory"),
        ("unreadable", "unreadable"),
    ]
    suite = os.path.join(SHARED, "pngsuite", "png")
    for name in sorted(os.listdir(suite)):
        if name.startswith("x") and name.endswith(".png"):
            with open(os.path.join(suite, name), "rb") as f:
                cases.append(("pngsuite-" + name[:-4], f.read()))
    return cases


def place(folder, content):
    path = os.path.join(folder, "opengl_logo.png")
    if content == "directory":
        os.mkdir(path)
    elif content == "unreadable":
        with open(path, "wb") as f:
            f.write(png_bytes())
        os.chmod(path, 0)
    else:
        with open(path, "wb") as f:
            f.write(content)


def as_unprivileged(command):
    """Root reads every file whatever its mode: run the program as nobody then."""
    if os.geteuid() != 0:
        return command
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"] + command


def launch(session, args, folder, command_prefix=(), unprivileged=False):
    command = list(command_prefix) + [os.path.abspath(args.launch)]
    if unprivileged:
        command = as_unprivileged(command)
        os.chmod(folder, 0o777)
    stderr_path = os.path.join(folder, "stderr.txt")
    process = session.start(command, cwd=folder, stderr=open(stderr_path, "w"))
    return process, stderr_path


def expect_failure_box(session, process, stderr_path, start_timeout, label):
    boxes = wait_until(lambda: session.find_windows("^Error$") or process.poll() is not None, start_timeout)
    check(boxes and process.poll() is None, f"{label}: no 'Error' box (exit code {process.poll()})")
    check(not session.find_windows(e2e.TITLE_PATTERN), f"{label}: the main window appeared")
    session.activate(boxes[0])
    session.keys(("down", "Return"), ("up", "Return"))
    try:
        code = process.wait(timeout=start_timeout)
    except subprocess.TimeoutExpired:
        raise Failure(f"{label}: still running after the box was dismissed")
    check(code == e2e.START_UP_FAILED, f"{label}: exit code {code}, expected {e2e.START_UP_FAILED}")
    with open(stderr_path) as f:
        text = f.read()
    check(e2e.FAILURE_TEXT in text, f"{label}: standard error lacks the failure text:\n{text}")


def run_bad_pictures(session, args):
    failures = []
    for name, content in bad_pictures():
        folder = tempfile.mkdtemp(prefix=f"bad-{name}-", dir=session.folder)
        place(folder, content)
        process, stderr_path = launch(session, args, folder, unprivileged=content == "unreadable")
        try:
            expect_failure_box(session, process, stderr_path, args.start_timeout, name)
        except Failure as failure:
            failures.append(str(failure))
            if process.poll() is None:
                process.kill()
    check(not failures, "\n".join(failures))


# ---- Every way out, under valgrind -----------------------------------------

VALGRIND = ["valgrind", "--quiet", "--leak-check=full", "--show-leak-kinds=definite",
            "--errors-for-leak-kinds=definite", "--error-exitcode=99", "--keep-debuginfo=yes",
            "--num-callers=40", f"--suppressions={os.path.join(HERE, 'platform.supp')}"]


def run_exit_paths(session, args):
    timeout = max(args.start_timeout, 90)  # everything is slower under valgrind
    failures = []

    def attempt(label, picture, ending, expected_code, without_display=False):
        folder = tempfile.mkdtemp(prefix=f"exit-{label}-", dir=session.folder)
        if picture is True:
            shutil.copy(args.picture, os.path.join(folder, "opengl_logo.png"))
        elif picture:
            place(folder, picture)
        log = os.path.join(folder, "valgrind.txt")
        saved = dict(session.env)
        if without_display:
            del session.env["DISPLAY"]
        try:
            process, stderr_path = launch(session, args, folder, VALGRIND + [f"--log-file={log}"])
        finally:
            session.env = saved
        try:
            code = ending(process, stderr_path, timeout)
            check(code == expected_code, f"exit code {code}, expected {expected_code}")
        except (Failure, subprocess.TimeoutExpired) as failure:
            if process.poll() is None:
                process.kill()
                process.wait()
            with open(log) as report, open(stderr_path) as stderr:
                failures.append(f"{label}: {failure}\nstandard error:\n{stderr.read()}\nvalgrind:\n{report.read()}")

    def by_key(key):
        def ending(process, stderr_path, timeout):
            window = wait_until(lambda: session.find_windows(e2e.TITLE_PATTERN), timeout)
            check(window, "no main window")
            time.sleep(1.0)
            session.activate(window[0])
            session.keys(*key)
            return process.wait(timeout=timeout)
        return ending

    def by_close_button(process, stderr_path, timeout):
        window = wait_until(lambda: session.find_windows(e2e.TITLE_PATTERN), timeout)
        check(window, "no main window")
        time.sleep(1.0)
        left, top, right, bottom = session.outer(window[0])
        frame_top = session.frame(window[0])[2]
        session.run(["xdotool", "mousemove", str(right - 11), str(top + frame_top // 2), "click", "1"])
        return process.wait(timeout=timeout)

    def by_box(process, stderr_path, timeout):
        boxes = wait_until(lambda: session.find_windows("^Error$") or process.poll() is not None, timeout)
        check(boxes and process.poll() is None, f"no 'Error' box (exit code {process.poll()})")
        session.activate(boxes[0])
        session.keys(("down", "Return"), ("up", "Return"))
        return process.wait(timeout=timeout)

    def by_itself(process, stderr_path, timeout):
        return process.wait(timeout=timeout)

    attempt("escape", True, by_key([("down", "Escape"), ("up", "Escape")]), 0)
    attempt("full-screen-escape", True,
            by_key([("down", "alt"), ("down", "Return"), ("up", "Return"), ("up", "alt"),
                    ("down", "Escape"), ("up", "Escape")]), 0)
    attempt("close-button", True, by_close_button, 0)
    attempt("missing-picture", False, by_box, e2e.START_UP_FAILED)
    attempt("truncated-picture", png_bytes()[:-30], by_box, e2e.START_UP_FAILED)
    attempt("oversized-picture", png_claiming(23171, 23171), by_box, e2e.START_UP_FAILED)
    attempt("no-display", True, by_itself, e2e.START_UP_FAILED, without_display=True)
    check(not failures, "\n".join(failures))


def run_exit_paths_without_glx(args):
    """A display that offers no OpenGL: the window cannot be created."""
    folder = tempfile.mkdtemp(prefix="exit-no-glx-")
    shutil.copy(args.picture, os.path.join(folder, "opengl_logo.png"))
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1366x768x24", "-nolisten", "tcp",
                             "-extension", "GLX"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(write_fd)
    try:
        with os.fdopen(read_fd) as pipe:
            display = ":" + pipe.readline().strip()
        log = os.path.join(folder, "valgrind.txt")
        result = subprocess.run(VALGRIND + [f"--log-file={log}", os.path.abspath(args.launch)], cwd=folder,
                                env=dict(os.environ, DISPLAY=display, LANG="C"), stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=90)
        with open(log) as f:
            report = f.read()
        check(result.returncode == e2e.START_UP_FAILED,
              f"no GLX: exit code {result.returncode}, expected {e2e.START_UP_FAILED}\n{result.stderr}\n{report}")
    finally:
        xvfb.kill()
        xvfb.wait()
    shutil.rmtree(folder, ignore_errors=True)


# ---- Hard use -----------------------------------------------------------------


def start_program(session, args):
    folder = tempfile.mkdtemp(prefix="program-", dir=session.folder)
    shutil.copy(args.picture, os.path.join(folder, "opengl_logo.png"))
    program = e2e.Program(session, args.launch, folder, args.start_timeout)
    program.wait_window()
    return program


def run_hard_use(session, args):
    program = start_program(session, args)
    window = program.window
    before = session.outer(window)
    area = e2e.expected_client(session.screen)

    # 200 toggles in quick succession: an even count, so windowed again.
    for _ in range(200):
        session.alt_enter()
    settled = wait_until(lambda: session.outer(window) == before, 10, interval=0.2)
    time.sleep(0.5)
    check(settled and session.outer(window) == before, f"after 200 toggles at {session.outer(window)}, was {before}")
    check("_NET_WM_STATE_FULLSCREEN" not in session.states(window), "full screen after 200 toggles")
    e2e.check_picture_centred(session.screenshot("after-200-toggles"), area, (300, 200), "after 200 toggles")

    # Focus away and back, 100 times in each presentation.
    other = session.other_window(geometry="200x100+10+10")
    for presentation in ("windowed", "full screen"):
        session.activate(window)
        if presentation == "full screen":
            session.alt_enter()
            time.sleep(0.5)
        for turn in range(100):
            session.activate(other)
            if presentation == "full screen":
                # Losing the focus minimises it; a person sees that before
                # switching back.
                minimised = wait_until(lambda: not session.info(window)["viewable"], 5)
                check(minimised, f"full screen, turn {turn}: not minimised when it lost the focus")
            session.activate(window)
        session.activate(other)
        time.sleep(0.5)
        idle = program.ticks_over(2.0)
        check(idle <= 2, f"{presentation}: {idle} ticks of CPU in 2 s without focus")
        session.activate(window)
        time.sleep(0.3)
        drawing = program.ticks_over(1.0)
        check(drawing >= 0.3 * e2e.CLOCK_TICKS, f"{presentation}: only {drawing} ticks in 1 s with focus again")
    session.alt_enter()  # back to the window
    time.sleep(0.5)
    check(session.outer(window) == before, f"windowed again at {session.outer(window)}, was {before}")

    # A burst of a thousand key presses, then Escape: all of them are taken
    # before the close request, which comes after them.
    session.activate(window)
    session.run(["xdotool", "type", "--delay", "0", "a" * 1000], timeout=60)
    started = time.monotonic()
    session.escape()
    code = program.wait_exit(timeout=20)
    check(code == 0, f"exit code {code} after the burst and Escape")
    print(f"     exit {time.monotonic() - started:.2f} s after Escape behind 1000 key presses")


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise Failure("no VmRSS")


def run_soak(session, args):
    program = start_program(session, args)
    pid = program.pid()
    time.sleep(5)  # past start-up and the first frames
    first = resident_kib(pid)
    samples = [first]
    end = time.monotonic() + args.soak_seconds
    while time.monotonic() < end:
        time.sleep(min(5, max(0.1, end - time.monotonic())))
        samples.append(resident_kib(pid))
    check(program.ticks_over(1.0) >= 0.3 * e2e.CLOCK_TICKS, "not drawing while focused")
    print(f"     resident memory over {args.soak_seconds:.0f} s focused, every 5 s (KiB): {samples}")
    # Caches and allocators take memory in steps of half a megabyte to a
    # megabyte while the program settles (one such step comes about half a
    # minute in); a leak keeps growing. So the second half of the run may hold
    # one step at most, and the whole a few. Memory no longer referenced is
    # caught by the exit paths under valgrind.
    late = samples[-1] - samples[len(samples) // 2]
    growth = samples[-1] - first
    check(late <= 1536, f"resident memory grew by {late} KiB over the second half of the run")
    check(growth <= 8192, f"resident memory grew by {growth} KiB in {args.soak_seconds} s")
    session.escape()
    check(program.wait_exit() == 0, "exit code after Escape is not 0")


# ---- Running ------------------------------------------------------------------


class Session(e2e.Session):
    def __init__(self):
        super().__init__(tempfile.mkdtemp(prefix="reliability-"), (1366, 768), window_manager=True)


TESTS = {
    "bad-pictures": run_bad_pictures,
    "exit-paths": run_exit_paths,
    "hard-use": run_hard_use,
    "soak": run_soak,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--launch", required=True, help="the program")
    parser.add_argument("--picture", default=os.path.join(HERE, "..", "..", "assets", "opengl_logo.png"))
    parser.add_argument("--start-timeout", type=float, default=15)
    parser.add_argument("--soak-seconds", type=float, default=45)
    parser.add_argument("test", choices=sorted(TESTS))
    args = parser.parse_args()
    started = time.monotonic()
    try:
        session = Session()
        try:
            TESTS[args.test](session, args)
        finally:
            session.close()
        if args.test == "exit-paths":
            run_exit_paths_without_glx(args)
    except Failure as failure:
        print(f"FAIL {args.test}: {failure}")
        return 1
    print(f"ok   {args.test} ({time.monotonic() - started:.1f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
