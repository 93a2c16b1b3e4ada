#!/usr/bin/env python3
"""Hard cases for the real program, on its own Xvfb with openbox, built on the
end-to-end harness (tests/e2e/e2e.py):

  bad-pictures   every kind of broken file in place of the picture: the "Error"
                 box, the failure text, exit code 1, no main window, no hang
  crafted-pictures
                 files that claim pictures at the sizes where the arithmetic
                 of rows and buffers changes, and tiny files that claim huge
                 pictures: refused with the box (exit 1) or shown (exit 0 on
                 Escape), never a signal, and the peak resident memory bounded
  exit-paths     every way out of the program under valgrind: no byte
                 definitely lost, no invalid access; also on displays without
                 a working OpenGL (no GLX, an 8-bit screen, no driver to load)
  exit-paths-wayland
                 the same natively on Wayland (headless sway; weston, which
                 offers no seat, for the refusal)
  hard-use       200 toggles, focus taken and given back 100 times in each
                 presentation, a burst of key presses drained before Escape
  soak           focused for a while (--soak-seconds): the memory stays flat

    tests/reliability/reliability.py --launch build/linux/opengl_gdiplus bad-pictures
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pictures"))
import environments  # noqa: E402
from pictures import (PNG_SIGNATURE, bmp_claiming, bmp_rle, gif_claiming, ico_of, icon_bmp_claiming, jpeg_claiming,  # noqa: E402
                      packbits_black, png, png_black, png_chunk, png_claiming, png_header_only, png_ihdr,
                      tiff_claiming)
from scenarios import SCENARIOS, check_picture_centred, expected_client  # noqa: E402
from session import (CLOCK_TICKS, FAILURE_TEXT, START_UP_FAILED, TITLE_PATTERN, Failure, Program, Session,  # noqa: E402
                     check, wait_until)

HERE = os.path.dirname(os.path.abspath(__file__))
PNGSUITE = os.path.join(HERE, "..", "decode", "pngsuite")
SEEDS = os.path.join(HERE, "..", "fuzz", "seeds")
MIB = 1024 * 1024


# ---- Broken pictures --------------------------------------------------------


def png_bytes(width=16, height=8):
    return png(width, height, lambda x, y: (x * 16, y * 32, 128, 255))


def damaged_data():
    """Compressed rows with a byte changed, every chunk's CRC right: a stale
    CRC alone is no refusal (Windows shows such a file), damaged data is."""
    rows = b"".join(b"\x00" + bytes(c for x in range(16) for c in (x * 16, y * 32, 128, 255)) for y in range(8))
    data = bytearray(zlib.compress(rows, 9))
    data[len(data) // 2] ^= 0xFF
    return PNG_SIGNATURE + png_ihdr(16, 8) + png_chunk(b"IDAT", bytes(data)) + png_chunk(b"IEND", b"")


# The PNG suite's corrupt files damaged only in a chunk's CRC: shown, as
# Windows shows them.
CHECKSUM_ONLY = {"xcsn0g01.png", "xhdn0g08.png"}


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
        ("png-damaged-data", damaged_data()),
        ("png-60000-squared", png_claiming(60000, 60000)),
        ("png-just-over-2gib", png_claiming(23171, 23171)),  # 4 x 23171^2 = 2^31 + 58916
        ("png-just-under-2gib", png_claiming(23170, 23170)),  # 4 x 23170^2 = 2^31 - 88048
        ("jpeg-start-only", b"\xff\xd8"),
        ("jpeg-header-only", b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"),
        ("directory", "directory"),
        ("unreadable", "unreadable"),
    ]
    suite = os.path.join(PNGSUITE, "png")
    for name in sorted(os.listdir(suite)):
        if name.startswith("x") and name.endswith(".png") and name not in CHECKSUM_ONLY:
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
    check(not session.find_windows(TITLE_PATTERN), f"{label}: the main window appeared")
    session.activate(boxes[0])
    session.keys(("down", "Return"), ("up", "Return"))
    try:
        code = process.wait(timeout=start_timeout)
    except subprocess.TimeoutExpired:
        raise Failure(f"{label}: still running after the box was dismissed")
    check(code == START_UP_FAILED, f"{label}: exit code {code}, expected {START_UP_FAILED}")
    with open(stderr_path) as f:
        text = f.read()
    check(FAILURE_TEXT in text, f"{label}: standard error lacks the failure text:\n{text}")
    check(refusal_reason(text), f"{label}: no line naming the file and the cause after the failure text:\n{text}")


def refusal_reason(stderr):
    """The line after the failure box's text that names the refused picture
    and why (the decode tests hold each reason's words), or None."""
    after = stderr.split(FAILURE_TEXT, 1)[1] if FAILURE_TEXT in stderr else ""
    lines = after.split("\n")
    reason = lines[1] if len(lines) > 1 else ""
    return reason if re.fullmatch(r"opengl_logo\.png: \S.*", reason) else None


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


# ---- Crafted pictures ---------------------------------------------------------
#
# The sizes that matter: the picture's storage, 4 x width x height bytes, must
# stay below 2^31; a row of 4 x width bytes reaches 2^31 at width 2^29; and a
# row's bits, width x 32, overflowed 32-bit arithmetic from width 2^26 on,
# which once left the loader's buffer shorter than the picture. Each format
# claims what its header can hold: 32-bit sizes in BMP, PNG, TIFF and the
# icons inside ICO, 16-bit ones in GIF and JPEG.

PICTURE = "picture"  # shown; exit 0 on Escape
BOX = "box"  # refused: the "Error" box; exit 1 once it is dismissed
REFUSED_EXTRA_MIB = 64  # a refused file costs at most this beyond the floor


def seed(name):
    with open(os.path.join(SEEDS, name), "rb") as f:
        return f.read()


def crafted_pictures():
    """(name, bytes, expected outcome, pixels the file claims)."""
    largest_row = 2 ** 29 - 1  # 4 x width = 2^31 - 4
    cases = []

    def add(name, data, outcome, width, height):
        cases.append((name, data, outcome, width, height))

    # RLE BMPs of 57 bytes decode to pictures of any size the storage takes.
    for width, height in [(2 ** 26 - 1, 1), (2 ** 26, 1), (2 ** 26 + 16, 7), (2 ** 27 + 16, 1), (2 ** 27, 3),
                          (2 ** 28, 1), (largest_row, 1), (23170, 23170)]:
        add(f"bmp-rle8-{width}x{height}", bmp_rle(width, height), PICTURE, width, height)
    add("bmp-rle4-134217744x1", bmp_rle(134217744, 1, bits=4), PICTURE, 134217744, 1)
    # Tall instead of wide: 2^28 rows of one pixel to flip.
    add("bmp-rle8-1x268435456", bmp_rle(1, 2 ** 28), PICTURE, 1, 2 ** 28)
    for width, height in [(2 ** 29, 1), (2 ** 26, 8), (2 ** 27, 4), (23171, 23171), (2 ** 31 - 1, 2 ** 31 - 1)]:
        add(f"bmp-rle8-{width}x{height}", bmp_rle(width, height), BOX, width, height)
    add("bmp-134217744x1-no-pixels", bmp_claiming(134217744, 1), BOX, 134217744, 1)

    # PNG: the 45-byte header alone, and a header with one short row of data.
    for width, height in [(1, 2 ** 29 - 1), (largest_row, 1), (2 ** 26, 7), (23170, 23170), (2 ** 31 - 1, 2 ** 31 - 1)]:
        add(f"png-header-only-{width}x{height}", png_header_only(width, height), BOX, width, height)
    add("png-interlaced-header-only-1x536870911", png_header_only(1, 2 ** 29 - 1, interlace=1), BOX, 1, 2 ** 29 - 1)
    add("png-grey1-header-only-536870911x1", png_header_only(largest_row, 1, colour_type=0, depth=1), BOX,
        largest_row, 1)
    # Whole PNGs, black: the longest row that GLU takes, the first that it
    # rounds to 2^26; and 2^25 + 1 rows, more work than a 64 KiB file is
    # allowed (it took 3.4 s to decode).
    for width, height in [(2 ** 25 + 1, 1), (2 ** 26, 1)]:
        add(f"png-grey1-{width}x{height}", png_black(width, height), PICTURE, width, height)
    add("png-grey1-1x33554433", png_black(1, 2 ** 25 + 1), BOX, 1, 2 ** 25 + 1)
    add("png-one-row-134217744x1", png_claiming(134217744, 1), BOX, 134217744, 1)
    add("png-one-row-1x536870911", png_claiming(1, 2 ** 29 - 1), BOX, 1, 2 ** 29 - 1)

    # GIF and JPEG sizes are 16-bit: 65535 x 8191 is the largest that fits.
    for width, height in [(65535, 8191), (65535, 65535)]:
        add(f"gif-{width}x{height}", gif_claiming(width, height), BOX, width, height)
    add("gif-1x1-frame-on-65535x8191", gif_claiming(1, 1, screen=(65535, 8191)), PICTURE, 65535, 8191)
    for source in ("jpeg-baseline.jpg", "jpeg-progressive.jpg", "jpeg-arithmetic-progressive.jpg",
                   "jpeg-arithmetic-progressive-cmyk.jpg"):
        kind = source[5:-4]
        for width, height in [(65535, 8191), (65535, 65535)]:
            add(f"jpeg-{kind}-{width}x{height}", jpeg_claiming(seed(source), width, height), BOX, width, height)

    # TIFF: one strip, a strip a row (the tables written out), tiles.
    for width, height in [(134217744, 1), (largest_row, 1), (2 ** 29, 1), (2 ** 26, 7)]:
        add(f"tiff-strip-{width}x{height}", tiff_claiming(width, height), BOX, width, height)
    # Whole PackBits TIFFs, black, one row: 2^25 + 1 pixels are shown; 2^27 + 16
    # are more work than a file of 2 MiB is allowed.
    for width, outcome in ((2 ** 25 + 1, PICTURE), (134217744, BOX)):
        add(f"tiff-packbits-{width}x1", tiff_claiming(width, 1, data=packbits_black(width), compression=32773),
            outcome, width, 1)
    add("tiff-strip-a-row-23170x23170", tiff_claiming(23170, 23170, rows_per_strip=1), BOX, 23170, 23170)
    add("tiff-1x1-tile-65536x32767", tiff_claiming(1, 1, tile=(65536, 32767)), BOX, 1, 1)
    add("tiff-1x1-tile-65536x32768", tiff_claiming(1, 1, tile=(65536, 32768)), BOX, 1, 1)
    add("tiff-134217744x1-tile-65536x16", tiff_claiming(134217744, 1, tile=(65536, 16)), BOX, 134217744, 1)

    # Kinds that Windows' GDI+ shows, once refused here (tests/decode/conformance_test.cpp
    # holds Windows' values): the program draws them; and one Windows refuses,
    # a 4-bit RGB PNG, which ends in the box.
    for source, width, height in (("png-stale-checksum.png", 2, 2), ("png-rgb16-short-data.png", 3, 3),
                                  ("gif-no-colour-table.gif", 4, 2), ("tiff-rgba-1bit-short-strip.tif", 5, 2),
                                  ("tiff-grey-32bit.tif", 2, 2), ("tiff-cmyk-16bit.tif", 2, 1)):
        add("windows-shows-" + source.replace(".", "-"), seed(source), PICTURE, width, height)
    add("windows-refuses-png-rgb4", PNG_SIGNATURE + png_ihdr(1, 1, depth=4, colour_type=2) +
        png_chunk(b"IDAT", zlib.compress(b"\x00\xff\xff")) + png_chunk(b"IEND", b""), BOX, 1, 1)

    # ICO: a PNG or an icon BMP inside that claims the sizes above.
    add("ico-png-header-only-1x536870911", ico_of(png_header_only(1, 2 ** 29 - 1)), BOX, 1, 2 ** 29 - 1)
    add("ico-png-header-only-536870911x1", ico_of(png_header_only(largest_row, 1)), BOX, largest_row, 1)
    add("ico-bmp-134217744x1", ico_of(icon_bmp_claiming(134217744, 1)), BOX, 134217744, 1)
    add("ico-bmp-23170x23170", ico_of(icon_bmp_claiming(23170, 23170)), BOX, 23170, 23170)
    return cases


def wait_reaped(process, timeout):
    """Waits for the process to end; returns (exit code or -signal, peak
    resident memory in KiB), the latter from the kernel's own account."""
    end = time.monotonic() + timeout
    while True:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid == process.pid:
            process.returncode = os.waitstatus_to_exitcode(status)
            return process.returncode, usage.ru_maxrss
        if time.monotonic() >= end:
            raise subprocess.TimeoutExpired(process.args, timeout)
        time.sleep(0.02)


def run_one_picture(args, content, label, timeout):
    """Runs the program on its own X server with `content` as its picture.
    Returns (outcome, exit code, peak KiB, seconds to the box or the window)."""
    session = openbox_session()
    try:
        folder = tempfile.mkdtemp(prefix="crafted-", dir=session.folder)
        place(folder, content)
        process, stderr_path = launch(session, args, folder)
        started = time.monotonic()
        def ended():  # without reaping it: wait_reaped takes its account
            return os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None

        def seen_now():
            for kind, pattern in (("box", "^Error$"), ("window", TITLE_PATTERN)):
                windows = session.find_windows(pattern)
                if windows:
                    return kind, windows
            return ended()

        seen = wait_until(seen_now, timeout)
        shown = time.monotonic() - started
        if isinstance(seen, tuple):
            kind, windows = seen
            session.activate(windows[0])
            if kind == "box":
                session.keys(("down", "Return"), ("up", "Return"))
            else:
                time.sleep(0.3)
                session.escape()
        try:
            code, peak = wait_reaped(process, timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            raise Failure(f"{label}: still running {timeout:.0f} s after it started"
                          f"{'' if isinstance(seen, tuple) else ', with neither the box nor the window'}")
        with open(stderr_path) as f:
            stderr = f.read()
        if not isinstance(seen, tuple):
            return None, code, peak, shown, stderr
        return (BOX if seen[0] == "box" else PICTURE), code, peak, shown, stderr
    finally:
        session.close()


class MemoryGate:
    """Lets cases run side by side as long as their expected peaks, added
    up, stay within what the machine can give."""

    def __init__(self, capacity):
        self.capacity, self.free = capacity, capacity
        self.condition = threading.Condition()

    def __call__(self, amount):
        gate = self
        amount = min(amount, self.capacity)

        class Held:
            def __enter__(self):
                with gate.condition:
                    gate.condition.wait_for(lambda: gate.free >= amount)
                    gate.free -= amount

            def __exit__(self, *exc):
                with gate.condition:
                    gate.free += amount
                    gate.condition.notify_all()

        return Held()


def available_kib():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1])
    return 4 * 1024 * 1024


def run_crafted_pictures(session, args):
    session.close()  # every case has an X server of its own
    with open(args.picture, "rb") as f:
        bundled = f.read()
    outcome, code, floor, _, _ = run_one_picture(args, bundled, "bundled picture", args.start_timeout)
    check(outcome == PICTURE and code == 0, f"the bundled picture: {outcome}, exit code {code}")
    print(f"     floor (the bundled picture shown): peak {floor / 1024:.0f} MiB")

    cases = [case for case in crafted_pictures() if re.search(args.cases, case[0])]
    # A picture that is shown is held by the layer and copied into the
    # loader's buffer; GLU scales a copy of it to a size the driver takes, and
    # the driver keeps the texture: four times the picture covers them all.
    # A refused picture costs little whatever it claims.
    def bound_kib(outcome, width, height):
        storage = 4 * width * height // 1024 if outcome == PICTURE else 0
        return floor + 4 * storage + REFUSED_EXTRA_MIB * 1024

    gate = MemoryGate(available_kib() // 2)
    failures, rows = [], []
    timeout = max(args.start_timeout, 60)

    def run_case(case):
        name, data, wanted, width, height = case
        with gate(bound_kib(wanted, width, height)):
            started = time.monotonic()
            outcome, code, peak, shown, stderr = run_one_picture(args, data, name, timeout)
            return case, outcome, code, peak, shown, time.monotonic() - started, stderr

    with concurrent.futures.ThreadPoolExecutor(max_workers=args.parallel) as pool:
        futures = [pool.submit(run_case, case) for case in cases]
        for future in concurrent.futures.as_completed(futures):
            try:
                (name, data, wanted, width, height), outcome, code, peak, shown, took, stderr = future.result()
            except Failure as failure:
                failures.append(str(failure))
                continue
            rows.append((name, len(data), outcome, code, peak, shown, took))
            problems = []
            if code < 0:
                problems.append(f"ended by signal {-code}")
            elif outcome is None:
                problems.append(f"exit code {code} with neither the box nor the window")
            elif outcome != wanted:
                problems.append(f"{outcome}, expected {wanted}")
            elif code != (0 if outcome == PICTURE else START_UP_FAILED):
                problems.append(f"{outcome} but exit code {code}")
            elif outcome == BOX and FAILURE_TEXT not in stderr:
                problems.append("standard error lacks the failure text")
            elif outcome == BOX and not refusal_reason(stderr):
                problems.append("no line naming the file and the cause after the failure text")
            bound = bound_kib(outcome or wanted, width, height)
            if code >= 0 and peak > bound:
                problems.append(f"peak {peak / 1024:.0f} MiB, bound {bound / 1024:.0f} MiB")
            if problems:
                failures.append(f"{name} ({len(data)} bytes): " + "; ".join(problems) +
                                (f"\n{stderr.strip()[-600:]}" if stderr.strip() else ""))

    print(f"     {'file':<44} {'bytes':>6}  outcome  exit  peak MiB  over floor  shown s  total s")
    for name, size, outcome, code, peak, shown, took in sorted(rows):
        print(f"     {name:<44} {size:>6}  {outcome or '-':<7} {code:>5}  {peak / 1024:>8.0f}  {(peak - floor) / 1024:>10.0f}"
              f"  {shown:>7.2f}  {took:>7.2f}")
    check(not failures, "\n".join(sorted(failures)))


# ---- Every way out, under valgrind -----------------------------------------

VALGRIND = ["valgrind", "--quiet", "--leak-check=full", "--show-leak-kinds=definite",
            "--errors-for-leak-kinds=definite", "--error-exitcode=99", "--keep-debuginfo=yes",
            "--num-callers=40", f"--suppressions={os.path.join(HERE, 'platform.supp')}"]


def end_under_valgrind(label, process, stderr_path, log, end, expected_code, failures):
    """Ends the program by `end` (which returns its exit code) and checks the
    code; a failure goes into `failures` with the program's standard error and
    valgrind's report, and the program is killed if it still runs."""
    try:
        code = end()
        check(code == expected_code, f"exit code {code}, expected {expected_code}")
    except (Failure, subprocess.TimeoutExpired) as failure:
        if process.poll() is None:
            process.kill()
            process.wait()
        with open(log) as report, open(stderr_path) as stderr:
            failures.append(f"{label}: {failure}\nstandard error:\n{stderr.read()}\nvalgrind:\n{report.read()}")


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
        end_under_valgrind(label, process, stderr_path, log, lambda: ending(process, stderr_path, timeout),
                           expected_code, failures)

    def by_key(key):
        def ending(process, stderr_path, timeout):
            window = wait_until(lambda: session.find_windows(TITLE_PATTERN), timeout)
            check(window, "no main window")
            time.sleep(1.0)
            session.activate(window[0])
            session.keys(*key)
            return process.wait(timeout=timeout)
        return ending

    def by_close_button(process, stderr_path, timeout):
        window = wait_until(lambda: session.find_windows(TITLE_PATTERN), timeout)
        check(window, "no main window")
        time.sleep(1.0)
        left, top, right, bottom = session.outer(window[0])
        frame_top = session.frame(window[0])[2]
        session.run(["xdotool", "mousemove", str(right - 11), str(top + frame_top // 2), "click", "1"])
        return process.wait(timeout=timeout)

    def by_box(dismiss):
        """The box's three ways out: Return and Escape once it has taken the
        focus itself, and the window manager's close (WM_DELETE_WINDOW)."""
        def ending(process, stderr_path, timeout):
            boxes = wait_until(lambda: session.find_windows("^Error$") or process.poll() is not None, timeout)
            check(boxes and process.poll() is None, f"no 'Error' box (exit code {process.poll()})")
            check(wait_until(lambda: session.has_focus(boxes[0]), 10), "the box did not take the keyboard focus")
            if dismiss == "close":
                session.environment.close(session, boxes[0])
            else:
                session.keys(("down", dismiss), ("up", dismiss))
            return process.wait(timeout=timeout)
        return ending

    def by_itself(process, stderr_path, timeout):
        return process.wait(timeout=timeout)

    attempt("escape", True, by_key([("down", "Escape"), ("up", "Escape")]), 0)
    attempt("full-screen-escape", True,
            by_key([("down", "alt"), ("down", "Return"), ("up", "Return"), ("up", "alt"),
                    ("down", "Escape"), ("up", "Escape")]), 0)
    attempt("close-button", True, by_close_button, 0)
    attempt("missing-picture", False, by_box("Return"), START_UP_FAILED)
    attempt("truncated-picture", png_bytes()[:-30], by_box("Escape"), START_UP_FAILED)
    attempt("oversized-picture", png_claiming(23171, 23171), by_box("close"), START_UP_FAILED)
    attempt("no-display", True, by_itself, START_UP_FAILED, without_display=True)
    check(not failures, "\n".join(failures))


def run_exit_paths_wayland(session, args):
    """Every way out on a Wayland compositor without X, under valgrind: the keys
    through the compositor's virtual keyboard, the close and the box's
    dismissal through the compositor."""
    timeout = max(args.start_timeout, 90)
    valgrind = VALGRIND + [f"--suppressions={os.path.join(HERE, 'wayland.supp')}"]
    failures = []

    def windows(environment_session, **wanted):
        return [n for n in environment_session.environment.windows(environment_session)
                if all(n.get(key) == value for key, value in wanted.items())]

    def attempt(label, environment, picture, ending, expected_code):
        folder = tempfile.mkdtemp(prefix=f"exit-{label}-")
        if picture:
            shutil.copy(args.picture, os.path.join(folder, "opengl_logo.png"))
        log = os.path.join(folder, "valgrind.txt")
        wayland = Session(folder, (1366, 768), environment=environment)
        try:
            process, stderr_path = launch(wayland, args, folder, valgrind + [f"--log-file={log}"])
            end_under_valgrind(label, process, stderr_path, log, lambda: ending(wayland, process, timeout),
                               expected_code, failures)
        finally:
            wayland.close()
        shutil.rmtree(folder, ignore_errors=True)

    def by_keys(*presses):
        def ending(wayland, process, timeout):
            check(wait_until(lambda: windows(wayland, app_id="GLWindowClass"), timeout), "no main window")
            time.sleep(1.0)
            for press in presses:
                wayland.environment.type_keys(wayland, *press)
                time.sleep(0.5)
            return process.wait(timeout=timeout)
        return ending

    def by_close(wayland, process, timeout):
        found = wait_until(lambda: windows(wayland, app_id="GLWindowClass"), timeout)
        check(found, "no main window")
        time.sleep(1.0)
        wayland.environment.close(wayland, found[0]["id"])
        return process.wait(timeout=timeout)

    def by_box(wayland, process, timeout):
        boxes = wait_until(lambda: windows(wayland, name="Error") or process.poll() is not None, timeout)
        check(boxes and process.poll() is None, f"no 'Error' box (exit code {process.poll()})")
        wayland.environment.close(wayland, boxes[0]["id"])
        return process.wait(timeout=timeout)

    def by_itself(wayland, process, timeout):
        return process.wait(timeout=timeout)

    escape = ("-k", "Escape")
    attempt("escape", "sway-wayland", True, by_keys(escape), 0)
    attempt("full-screen-escape", "sway-wayland", True, by_keys(("-M", "alt", "-k", "Return", "-m", "alt"), escape), 0)
    attempt("close", "sway-wayland", True, by_close, 0)
    attempt("missing-picture", "sway-wayland", False, by_box, START_UP_FAILED)
    attempt("no-seat", "weston-wayland", True, by_itself, START_UP_FAILED)
    check(not failures, "\n".join(failures))


def run_exit_paths_without_opengl(args):
    """Displays without a working OpenGL, each on an X server of its own with
    openbox: the box names the failed step and, once it is dismissed, the
    program ends with nothing lost. The scenarios of the same names
    (tests/e2e/scenarios.py) say what each display lacks."""
    timeout = max(args.start_timeout, 90)
    failures = []
    for name in ("without-glx", "8-bit-screen", "without-gl-driver"):
        scenario = SCENARIOS[name]
        folder = tempfile.mkdtemp(prefix=f"exit-{name}-")
        shutil.copy(args.picture, os.path.join(folder, "opengl_logo.png"))
        log = os.path.join(folder, "valgrind.txt")
        session = Session(folder, scenario.screen, depth=scenario.depth, server_arguments=scenario.server_arguments)
        try:
            saved = dict(session.env)
            session.env.update(scenario.program_env)
            try:
                process, stderr_path = launch(session, args, folder, VALGRIND + [f"--log-file={log}"])
            finally:
                session.env = saved

            def by_box():
                boxes = wait_until(lambda: session.find_windows("^Error$") or process.poll() is not None, timeout)
                check(boxes and process.poll() is None, f"no 'Error' box (exit code {process.poll()})")
                session.activate(boxes[0])
                session.keys(("down", "Return"), ("up", "Return"))
                return process.wait(timeout=timeout)

            end_under_valgrind(name, process, stderr_path, log, by_box, START_UP_FAILED, failures)
        finally:
            session.close()
        shutil.rmtree(folder, ignore_errors=True)
    check(not failures, "\n".join(failures))


# ---- Hard use -----------------------------------------------------------------


def start_program(session, args):
    folder = tempfile.mkdtemp(prefix="program-", dir=session.folder)
    shutil.copy(args.picture, os.path.join(folder, "opengl_logo.png"))
    program = Program(session, args.launch, folder, args.start_timeout)
    program.wait_window()
    return program


def run_hard_use(session, args):
    program = start_program(session, args)
    window = program.window
    before = session.outer(window)
    area = expected_client(session.screen)

    # 200 toggles in quick succession: an even count, so windowed again.
    for _ in range(200):
        session.alt_enter()
    settled = wait_until(lambda: session.outer(window) == before, 10, interval=0.2)
    time.sleep(0.5)
    check(settled and session.outer(window) == before, f"after 200 toggles at {session.outer(window)}, was {before}")
    check("_NET_WM_STATE_FULLSCREEN" not in session.states(window), "full screen after 200 toggles")
    check_picture_centred(session.screenshot("after-200-toggles"), area, (300, 200), "after 200 toggles")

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
        check(drawing >= 0.3 * CLOCK_TICKS, f"{presentation}: only {drawing} ticks in 1 s with focus again")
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
    check(program.ticks_over(1.0) >= 0.3 * CLOCK_TICKS, "not drawing while focused")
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


def openbox_session():
    return Session(tempfile.mkdtemp(prefix="reliability-"), (1366, 768), window_manager=True)


TESTS = {
    "bad-pictures": run_bad_pictures,
    "crafted-pictures": run_crafted_pictures,
    "exit-paths": run_exit_paths,
    "exit-paths-wayland": run_exit_paths_wayland,
    "hard-use": run_hard_use,
    "soak": run_soak,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--launch", required=True, help="the program")
    parser.add_argument("--picture", default=os.path.join(HERE, "..", "..", "assets", "opengl_logo.png"))
    parser.add_argument("--start-timeout", type=float, default=15)
    parser.add_argument("--soak-seconds", type=float, default=45)
    parser.add_argument("--parallel", type=int, default=min(6, os.cpu_count() or 1),
                        help="crafted pictures run at once, each on an X server of its own")
    parser.add_argument("--cases", default="", metavar="PATTERN", help="only the crafted pictures whose name matches")
    parser.add_argument("test", choices=sorted(TESTS))
    args = parser.parse_args()
    started = time.monotonic()
    try:
        session = openbox_session()
        try:
            TESTS[args.test](session, args)
        finally:
            session.close()
        if args.test == "exit-paths":
            run_exit_paths_without_opengl(args)
    except environments.Unavailable as missing:
        print(f"skipped {args.test}: {missing}")
        return 77
    except Failure as failure:
        print(f"FAIL {args.test}: {failure}")
        return 1
    print(f"ok   {args.test} ({time.monotonic() - started:.1f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
