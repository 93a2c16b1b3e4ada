#!/usr/bin/env python3
"""Installs a Linux build into a fresh prefix, as `cmake --install BUILD --prefix P`
does for a user, and checks what lands there: exactly the expected files; the
desktop entry written for P (its Exec is P's program, its Path P's picture
folder, which holds the picture) and clean for desktop-file-validate; the
icons square at their folder's size, holding the picture fitted and centred,
upright, in its own colours; the manual page naming P's picture; the AppStream
entry clean for `appstreamcli validate-tree` (no error, no warning: it finds
the desktop entry it launches), its name and summary the desktop entry's, its
releases the changelog's entries.

    packaging/check_install.py BUILD --appstream-id ID [--cmake cmake] [--picture assets/opengl_logo.png]

Exit code 0 when all of it holds; 1 with what differs; 77 when
desktop-file-validate or appstreamcli is not installed (bash scripts/setup.sh test).
"""
import argparse
import email.utils
import gzip
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
import zlib

ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]
NAME = "opengl_gdiplus"


def read_png(path):
    """Width, height and rows of RGBA pixels of an 8-bit, non-interlaced RGB(A) PNG."""
    data = pathlib.Path(path).read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise ValueError(f"{path}: depth {depth}, colour type {colour}, interlace {interlace}: not read here")
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) + ((line[x * channels + 3],) if channels == 4 else (255,))
                     for x in range(width)])
        previous = line
    return width, height, rows


def desktop_entry(path):
    entry = {}
    for line in pathlib.Path(path).read_text().splitlines():
        if "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            entry[key] = value
    return entry


def unescape(value):
    """A string value of a desktop entry, its escapes undone."""
    return value.replace("\\\\", "\0").replace("\\s", " ").replace("\0", "\\")


def exec_program(value):
    """The program an Exec value names (no field codes here): its first word,
    as the desktop entry's command line is split, quoting undone."""
    text = unescape(value).replace("%%", "%")
    if text.startswith('"') and text.endswith('"') and len(text) > 1:
        text, out, i = text[1:-1], "", 0
        while i < len(text):
            if text[i] == "\\" and i + 1 < len(text):
                i += 1
            out += text[i]
            i += 1
        return out
    return text.split(" ")[0]


def changelog_releases(path):
    """(version, ISO date) of each entry of the Debian changelog, newest first."""
    text = pathlib.Path(path).read_text()
    versions = re.findall(r"^\S+ \(([^)]+)\) ", text, re.MULTILINE)
    dates = [email.utils.parsedate_to_datetime(d).date().isoformat()
             for d in re.findall(r"^ -- .+>  (.+)$", text, re.MULTILINE)]
    return list(zip(versions, dates))


def check_metainfo(prefix, metainfo, entry, changelog, appstreamcli, problems):
    check = subprocess.run([appstreamcli, "validate-tree", "--no-net", str(prefix)], capture_output=True, text=True,
                           timeout=60)
    issues = [line.strip() for line in check.stdout.splitlines() if re.match(r"\s*[EW]: ", line)]
    if check.returncode != 0 or issues:
        problems.append(f"appstreamcli validate-tree: {'; '.join(issues) or check.stdout.strip()} "
                        f"(exit code {check.returncode})")
    root = ElementTree.parse(metainfo).getroot()
    launchable = root.findtext("launchable[@type='desktop-id']")
    if launchable != f"{NAME}.desktop":
        problems.append(f"{metainfo.name}: launches {launchable!r}, not the installed {NAME}.desktop")
    for tag, key in (("name", "Name"), ("summary", "Comment")):
        if root.findtext(tag) != entry.get(key):
            problems.append(f"{metainfo.name}: {tag} {root.findtext(tag)!r}, the desktop entry's {key} "
                            f"{entry.get(key)!r}")
    releases = [(r.get("version"), r.get("date")) for r in root.iter("release")]
    expected = changelog_releases(changelog)
    if releases != expected:
        problems.append(f"{metainfo.name}: releases {releases}, the changelog's {expected}")
    for release in root.iter("release"):
        if not [item.text for item in release.iter("li") if item.text and item.text.strip()]:
            problems.append(f"{metainfo.name}: release {release.get('version')} says nothing of its changes")


def check_icon(path, size, picture, problems):
    width, height, rows = read_png(path)
    if (width, height) != (size, size):
        problems.append(f"{path}: {width}x{height}, its folder says {size}x{size}")
        return
    pw, ph, prows = picture
    scale = size / max(pw, ph)
    fw, fh = max(1, round(pw * scale)), max(1, round(ph * scale))
    left, top = (size - fw) // 2, (size - fh) // 2
    # Nothing outside the fitted rectangle; the rectangle's middle row and
    # column reach its edges (the picture's own corners are rounded).
    outside = [(x, y) for y in range(size) for x in range(size)
               if rows[y][x][3] != 0 and not (left <= x < left + fw and top <= y < top + fh)]
    if outside:
        problems.append(f"{path}: {len(outside)} pixels outside the picture's {fw}x{fh} at {left},{top}, "
                        f"the first at {outside[0]}")
    middle_row = [x for x in range(size) if rows[top + fh // 2][x][3] > 0]
    middle_column = [y for y in range(size) if rows[y][left + fw // 2][3] > 0]
    if not middle_row or (middle_row[0], middle_row[-1]) != (left, left + fw - 1) or \
            not middle_column or (middle_column[0], middle_column[-1]) != (top, top + fh - 1):
        problems.append(f"{path}: the picture does not span {fw}x{fh} at {left},{top}")
    if size < 64:
        return
    # Colours at a grid of points, against the picture's mean over the area
    # each icon pixel covers (opaque points only).
    for gy in range(1, 6):
        for gx in range(1, 6):
            x, y = left + fw * gx // 6, top + fh * gy // 6
            icon = rows[y][x]
            x0, x1 = int((x - left) * pw / fw), int((x - left + 1) * pw / fw + 0.999)
            y0, y1 = int((y - top) * ph / fh), int((y - top + 1) * ph / fh + 0.999)
            area = [prows[sy][sx] for sy in range(y0, y1) for sx in range(x0, x1)]
            if icon[3] < 255 or any(p[3] < 255 for p in area):
                continue
            mean = tuple(sum(p[k] for p in area) / len(area) for k in range(3))
            if max(abs(icon[k] - mean[k]) for k in range(3)) > 24:
                problems.append(f"{path}: at {x},{y} colour {icon[:3]}, the picture there {tuple(map(round, mean))}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--picture", default=str(pathlib.Path(__file__).resolve().parent.parent / "assets/opengl_logo.png"))
    parser.add_argument("--appstream-id", required=True)
    args = parser.parse_args()
    changelog = pathlib.Path(__file__).resolve().parent / "changelog"
    validate = shutil.which("desktop-file-validate")
    appstreamcli = shutil.which("appstreamcli")
    if validate is None or appstreamcli is None:
        print("skipped: desktop-file-validate or appstreamcli is not installed (bash scripts/setup.sh test)")
        return 77

    problems = []
    with tempfile.TemporaryDirectory(prefix="install.") as folder:
        # Below a folder whose name holds a space: the entry must still hold.
        prefix = pathlib.Path(folder) / "a prefix"
        run = subprocess.run([args.cmake, "--install", args.build, "--prefix", str(prefix)],
                             capture_output=True, text=True, timeout=120)
        if run.returncode != 0:
            print(run.stdout + run.stderr)
            print("check_install: cmake --install failed")
            return 1
        entry_path = prefix / "share/applications" / f"{NAME}.desktop"
        expected = {f"bin/{NAME}", f"share/{NAME}/opengl_logo.png", f"share/applications/{NAME}.desktop",
                    f"share/man/man1/{NAME}.1.gz", "share/doc/opengl-gdiplus/copyright",
                    "share/doc/opengl-gdiplus/changelog.gz", f"share/metainfo/{args.appstream_id}.metainfo.xml"}
        expected |= {f"share/icons/hicolor/{s}x{s}/apps/{NAME}.png" for s in ICON_SIZES}
        found = {str(p.relative_to(prefix)) for p in prefix.rglob("*") if not p.is_dir()}
        # The SDL back end's module, which the program loads on Wayland from
        # LIBDIR/opengl_gdiplus (GNUInstallDirs' LIBDIR: lib, or lib/ARCH).
        modules = {p for p in found if re.fullmatch(r"lib[^/]*(/[^/]+)?/opengl_gdiplus/opengl_gdiplus_sdl\.so", p)}
        expected |= modules or {"lib/opengl_gdiplus/opengl_gdiplus_sdl.so"}
        for path in sorted(expected - found):
            problems.append(f"not installed: {path}")
        for path in sorted(found - expected):
            problems.append(f"installed, not expected: {path}")

        if entry_path.exists():
            entry = desktop_entry(entry_path)
            program = prefix / "bin" / NAME
            if exec_program(entry.get("Exec", "")) != str(program):
                problems.append(f"{entry_path.name}: Exec={entry.get('Exec')!r} does not name {program}")
            entry["Path"] = unescape(entry.get("Path", ""))
            want = {"Type": "Application", "Path": str(prefix / "share" / NAME),
                    "Icon": NAME, "StartupWMClass": "GLWindowClass", "Terminal": "false"}
            for key, value in want.items():
                if entry.get(key) != value:
                    problems.append(f"{entry_path.name}: {key}={entry.get(key)!r}, expected {value!r}")
            if "Graphics;" not in entry.get("Categories", ""):
                problems.append(f"{entry_path.name}: Categories={entry.get('Categories')!r}, without Graphics")
            if not os.access(program, os.X_OK):
                problems.append(f"{program}: not an executable")
            picture_in_path = pathlib.Path(entry.get("Path", "")) / "opengl_logo.png"
            if not picture_in_path.is_file() or picture_in_path.read_bytes() != pathlib.Path(args.picture).read_bytes():
                problems.append(f"{picture_in_path}: not the bundled picture")
            check = subprocess.run([validate, str(entry_path)], capture_output=True, text=True, timeout=30)
            if check.returncode != 0 or check.stdout.strip() or check.stderr.strip():
                problems.append(f"desktop-file-validate: {(check.stdout + check.stderr).strip()} "
                                f"(exit code {check.returncode})")

            metainfo = prefix / f"share/metainfo/{args.appstream_id}.metainfo.xml"
            if metainfo.exists():
                check_metainfo(prefix, metainfo, entry, changelog, appstreamcli, problems)

        picture = read_png(args.picture)
        for size in ICON_SIZES:
            icon = prefix / f"share/icons/hicolor/{size}x{size}/apps/{NAME}.png"
            if icon.exists():
                check_icon(icon, size, picture, problems)

        man = prefix / f"share/man/man1/{NAME}.1.gz"
        if man.exists():
            text = gzip.decompress(man.read_bytes()).decode()
            for needed in (".TH OPENGL_GDIPLUS 1", ".SH EXIT STATUS", ".SH FILES", ".SH ENVIRONMENT",
                           str(prefix / "share" / NAME / "opengl_logo.png")):
                if needed not in text:
                    problems.append(f"{man.name}: no {needed!r}")

    for problem in problems:
        print(f"check_install: {problem}")
    if problems:
        return 1
    print(f"check_install: {len(expected)} files installed as expected, entry, icons, manual page and AppStream entry "
          "checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
