#!/usr/bin/env python3
"""The same pictures through both GDI+ implementations, compared byte for byte.

The probe (probe.cpp) is one source built twice: for Linux over the layer's
GDI+, and for Windows over the real GDI+, run here under Wine (no display
needed: GDI+ draws nothing). Both open each file as the program's loader does
(a Bitmap from the file, flipped top to bottom, locked as 32-bit ARGB) and
write what they got; probe_compare holds the two outputs against each other.

The corpus: every PNG, GIF, BMP, ICO, JPEG and TIFF under /usr/share (what
the test set-up installs: icon themes, wallpapers, documentation), the PNG
suite, and every file of the bad-picture and crafted-picture tables that
the program must refuse (tests/reliability), where both must refuse.

    tests/differential/differential.py --linux-probe build/linux/tests/differential/gdiplus_probe \\
        --windows-probe build/mingw-i686/gdiplus_probe.exe --compare build/linux/tests/differential/probe_compare

Every file must agree exactly, or both refuse it, except JPEG, whose decoders
may round their inverse transforms differently (held within the bounds
below), and the differences listed in KNOWN, each with its reason.
"""
import argparse
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "reliability"))

EXTENSIONS = {".png", ".gif", ".bmp", ".ico", ".jpg", ".jpeg", ".jpe", ".tif", ".tiff"}
AT_LEAST = 1000  # real files, beside the suite and the tables

# JPEG: the two decoders' inverse DCTs and colour conversions differ in their
# rounding, and files whose colour is subsampled differ more, where the
# decoders bring the colour back to full size differently. For each kind, the
# largest difference of one byte and the share of pixels that differ at all,
# over the whole corpus, as measured on 2026-12-25 (full-size colour or grey:
# 195 of 3,672,175 pixels, by up to 1; subsampled: 360,697 of 565,779, by up
# to 73, where Wine's decoder brings the colour back to full size
# differently from libjpeg's smooth upsampling).
JPEG_BOUNDS = {"full": (1, 0.0001), "subsampled": (73, 0.64)}


def wine_leaves_upside_down(fmt, name, r):
    return r.get("windows_flip") == 6 and r.get("linux_flip") == 0 and r.get("differing") and \
        r.get("upside_down") == 0


def wine_ends_on_it(fmt, name, r):
    return r.get("ended") == "Windows" and os.path.basename(name) == "tiff-packbits-134217744x1.picture"


# Differences that stay, each with why and the source that says so:
# (test on the file's format, name and the two results, reason).
KNOWN = [
    (wine_leaves_upside_down,
     "Wine's GDI+ does not flip a picture of fewer than 8 bits a pixel (GdipImageRotateFlip answers "
     "NotImplemented: Wine's dlls/gdiplus/image.c), so under Wine it stays upside down; GDI+'s documentation of "
     "RotateFlip leaves no pixel format out, and the Linux layer flips every picture: the two agree once "
     "Wine's rows are read bottom to top"),
    (wine_ends_on_it,
     "Wine's TIFF decoder faults (an unhandled page fault ends the process) on a PackBits strip of "
     "134,217,744 pixels; the Linux layer refuses it for the work it would take"),
]


def jpeg_kind(path):
    """"subsampled" when a component has fewer samples than another, else
    "full" (grey, or every component at full size)."""
    with open(path, "rb") as f:
        data = f.read()
    at = 2
    while at + 4 <= len(data) and data[at] == 0xFF:
        marker, length = data[at + 1], int.from_bytes(data[at + 2:at + 4], "big")
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            count = data[at + 9]
            factors = {data[at + 11 + 3 * i] for i in range(count)}
            return "subsampled" if len(factors) > 1 else "full"
        at += 2 + length
    return "full"


STATUS = {0: "Ok", 1: "GenericError", 2: "InvalidParameter", 3: "OutOfMemory", 4: "ObjectBusy",
          5: "InsufficientBuffer", 6: "NotImplemented", 7: "Win32Error", 8: "WrongState", 9: "Aborted",
          10: "FileNotFound", 11: "ValueOverflow", 12: "AccessDenied", 13: "UnknownImageFormat"}


def format_of(path):
    try:
        with open(path, "rb") as f:
            head = f.read(8)
    except OSError:
        return "other"
    if head.startswith(b"\x89PNG\r\n\x1a\n"):
        return "PNG"
    if head.startswith(b"\xff\xd8\xff"):
        return "JPEG"
    if head[:6] in (b"GIF87a", b"GIF89a"):
        return "GIF"
    if head.startswith(b"BM"):
        return "BMP"
    if head[:4] in (b"II*\x00", b"MM\x00*"):
        return "TIFF"
    if head[:4] == b"\x00\x00\x01\x00":
        return "ICO"
    return "other"


def real_files():
    """Every picture file under /usr/share, once each (links followed to
    their file), in a stable order."""
    seen, files = set(), []
    for folder, dirs, names in os.walk("/usr/share"):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(folder, name)
            if os.path.splitext(name)[1].lower() not in EXTENSIONS or not os.path.isfile(path):
                continue
            real = os.path.realpath(path)
            if real not in seen and os.path.getsize(real) > 0:
                seen.add(real)
                files.append(real)
    return files


def refused_files(folder):
    """The files of the bad-picture and crafted-picture tables that the
    program must refuse, written into `folder`."""
    import reliability  # the tables' own writers
    cases = [(name, data) for name, data in reliability.bad_pictures() if isinstance(data, bytes)]
    cases += [(name, data) for name, data, outcome, _, _ in reliability.crafted_pictures()
              if outcome == reliability.BOX]
    files = []
    for name, data in cases:
        path = os.path.join(folder, name + ".picture")
        with open(path, "wb") as f:
            f.write(data)
        files.append(path)
    return files


def run_probe(command, names, folder, label, timeout, windows):
    """Runs the probe over `names` (batches that go on after one ended early,
    that file counted as failed); returns its outputs and the indices of the
    files where a run ended."""
    listing = os.path.join(folder, label + ".list")
    with open(listing, "w", encoding="utf-8") as f:
        for name in names:
            f.write((windows_name(name) if windows else name) + "\n")
    outputs, ended, first = [], [], 0
    while first < len(names):
        out = os.path.join(folder, f"{label}.{len(outputs)}.out")
        args = [windows_name(listing), windows_name(out)] if windows else [listing, out]
        try:
            subprocess.run(command + args + [str(first)], timeout=timeout, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, env=environment(), check=False)
        except subprocess.TimeoutExpired:
            pass
        outputs.append(out)
        done = last_index(out)
        if done is None or done + 1 < len(names):
            stopped = first if done is None else done + 1
            ended.append(stopped)
            print(f"     {label}: the run ended at {names[stopped]}", flush=True)
            first = stopped + 1
        else:
            first = len(names)
    return outputs, ended


def last_index(out):
    """The index of the last file an output holds whole, or None."""
    last = None
    try:
        with open(out, "rb") as f:
            while True:
                header = f.readline()
                fields = header.split()
                if len(fields) != 6:
                    return last
                size = int(fields[5])
                if len(f.read(size)) != size:
                    return last
                last = int(fields[0])
    except OSError:
        return last


def windows_name(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def environment():
    """No display: GDI+ needs none, and Wine then opens none."""
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    return env


def known(fmt, path, result):
    for test, reason in KNOWN:
        if test(fmt, path, result):
            return reason
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--linux-probe", required=True)
    parser.add_argument("--windows-probe", required=True)
    parser.add_argument("--compare", required=True)
    parser.add_argument("--timeout", type=float, default=600, help="seconds for one run of a probe")
    parser.add_argument("--keep", action="store_true", help="keep the probes' outputs")
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="differential-")
    try:
        real = real_files()
        suite_folder = os.path.join(ROOT, "tests", "decode", "pngsuite", "png")
        suite = [os.path.join(suite_folder, n) for n in sorted(os.listdir(suite_folder)) if n.endswith(".png")]
        refused = refused_files(folder)
        names = real + suite + refused
        origin = ["real"] * len(real) + ["suite"] * len(suite) + ["refused"] * len(refused)
        print(f"     {len(real)} files under /usr/share, {len(suite)} of the PNG suite, "
              f"{len(refused)} of the refusal tables", flush=True)

        linux_out, linux_ended = run_probe([os.path.abspath(args.linux_probe)], names, folder, "linux",
                                           args.timeout, False)
        wine_run = os.path.join(ROOT, "tests", "wine", "wine-run.sh")
        windows_out, windows_ended = run_probe([wine_run, os.path.abspath(args.windows_probe)], names, folder,
                                               "windows", args.timeout, True)
        compared = subprocess.run([args.compare, ",".join(linux_out), ",".join(windows_out)], check=True,
                                  capture_output=True, text=True).stdout

        results = {}
        for line in compared.splitlines():
            f = [int(v) for v in line.split()]
            results[f[0]] = f[1:]
        table = collections.OrderedDict()
        failures, listed = [], collections.Counter()
        jpeg = {kind: [0, 0, 0] for kind in JPEG_BOUNDS}  # largest, pixels, differing
        for index, name in enumerate(names):
            fmt = format_of(name)
            group = fmt if origin[index] != "refused" else "refusal tables"
            row = table.setdefault(group, collections.Counter())
            shown = name if origin[index] != "refused" else os.path.basename(name)
            if index not in results:
                side = "Linux" if index in linux_ended else "Windows"
                row["one refuses"] += 1
                reason = known(fmt, name, {"ended": side})
                if reason is not None:
                    listed[reason] += 1
                else:
                    failures.append(f"{shown}: the {side} probe ended on it")
                continue
            ls, ws, lf, wf, lw, lh, ww, wh, pixels, differing, largest, upside_down = results[index]
            result = {"linux": ls, "windows": ws, "linux_flip": lf, "windows_flip": wf, "differing": differing,
                      "upside_down": upside_down}
            if ls != 0 and ws != 0:
                row["both refuse"] += 1
                continue
            reason = known(fmt, name, result)
            if fmt == "JPEG" and ls == 0 and ws == 0 and (lw, lh) == (ww, wh):
                held = jpeg[jpeg_kind(name)]
                held[1] += pixels
            if ls != 0 or ws != 0:
                row["one refuses"] += 1
                what = (f"{shown}: Linux {STATUS.get(ls, ls)} ({lw} x {lh}), "
                        f"Windows {STATUS.get(ws, ws)} ({ww} x {wh})")
                if origin[index] == "refused":
                    what += "; both must refuse it"
            elif (lw, lh) != (ww, wh):
                row["differ"] += 1
                what = f"{shown}: Linux {lw} x {lh}, Windows {ww} x {wh}"
            elif differing == 0:
                row["agree"] += 1
                continue
            else:
                row["differ"] += 1
                what = (f"{shown}: {differing} of {pixels} pixels differ, by up to {largest}"
                        f" ({upside_down} with Wine's rows read bottom to top; flip: Linux {STATUS.get(lf, lf)},"
                        f" Windows {STATUS.get(wf, wf)})")
                if fmt == "JPEG" and reason is None:
                    held = jpeg[jpeg_kind(name)]
                    held[0] = max(held[0], largest)
                    held[2] += differing
                    continue
            if reason is not None:
                listed[reason] += 1
                continue
            failures.append(what)

        print(f"     {'format':<16} {'files':>6} {'agree':>6} {'differ':>6} {'both refuse':>12} {'one refuses':>12}")
        for group, row in table.items():
            print(f"     {group:<16} {sum(row.values()):>6} {row['agree']:>6} {row['differ']:>6} "
                  f"{row['both refuse']:>12} {row['one refuses']:>12}")
        for kind, (largest, pixels, differing) in jpeg.items():
            if pixels:
                print(f"     JPEG, {kind} colour: {differing} of {pixels} pixels differ "
                      f"({100.0 * differing / pixels:.3f} %), by up to {largest}")
        for reason, count in listed.items():
            print(f"     listed, {count} file(s): {reason}")

        problems = list(failures)
        if len(real) < AT_LEAST:
            problems.append(f"only {len(real)} files under /usr/share, at least {AT_LEAST} wanted "
                            "(bash scripts/setup.sh test installs the packages that hold them)")
        for kind, (largest, pixels, differing) in jpeg.items():
            most, share = JPEG_BOUNDS[kind]
            if largest > most:
                problems.append(f"JPEG, {kind} colour: bytes differ by up to {largest}, more than {most}")
            if pixels and differing / pixels > share:
                problems.append(f"JPEG, {kind} colour: {differing / pixels:.4%} of pixels differ, "
                                f"more than {share:.4%}")
        if problems:
            print("FAIL differential:\n" + "\n".join("  " + p for p in problems[:200]))
            if len(problems) > 200:
                print(f"  ... and {len(problems) - 200} more")
            return 1
        print("ok   differential")
        return 0
    finally:
        if args.keep:
            print(f"     outputs kept in {folder}")
        else:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
