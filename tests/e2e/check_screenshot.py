#!/usr/bin/env python3
"""Checks a screenshot of the program's first window, such as the one that
scripts/run.sh saves without a display: on a screen of the given size, the
drawing area is half the screen, centred; inside it the only non-white pixels
form the picture's rectangle at its natural size, centred, and the picture is
the given one, upright (its colours match at a grid of points).

    tests/e2e/check_screenshot.py SCREENSHOT.png [--picture assets/opengl_logo.png] [--screen 1366x768]

Exit code 0 when it holds; 1 with what differs printed.
"""
import argparse
import os
import pathlib
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scenarios import check_picture_centred, expected_client  # noqa: E402
from session import Failure, Image, check as expect  # noqa: E402

# GLU resamples a picture whose sides are not powers of two, and linear
# filtering blends neighbours: colours are compared as means over a small
# square around each point, on screen and in the file.
TOLERANCE = 40
REACH = 2
GRID = 7


def mean(image, x, y):
    square = [image.at(x + dx, y + dy) for dx in range(-REACH, REACH + 1) for dy in range(-REACH, REACH + 1)]
    return tuple(sum(c[k] for c in square) // len(square) for k in range(3))


def rgb(path, width, height):
    raw = subprocess.run(["convert-im6.q16", str(path), "-alpha", "off", "-depth", "8", "rgb:-"],
                         capture_output=True, check=True, timeout=20).stdout
    if len(raw) != 3 * width * height:
        raise Failure(f"{path}: {len(raw)} bytes of pixels, expected {width}x{height}")
    return Image(width, height, raw, str(path))


def png_size(path):
    header = pathlib.Path(path).read_bytes()[:24]
    if header[:8] != b"\x89PNG\r\n\x1a\n":
        raise Failure(f"{path} is not a PNG file")
    return struct.unpack(">II", header[16:24])


def check(shot_path, picture_path, screen):
    if png_size(shot_path) != screen:
        raise Failure(f"{shot_path}: {png_size(shot_path)}, expected a {screen[0]}x{screen[1]} screen")
    size = png_size(picture_path)
    shot = rgb(shot_path, *screen)
    picture = rgb(picture_path, *size)
    area = expected_client(screen)
    check_picture_centred(shot, area, size, "the picture")
    left = area[0] + (area[2] - size[0]) // 2
    top = area[1] + (area[3] - size[1]) // 2
    wrong = []
    for i in range(1, GRID):
        for j in range(1, GRID):
            u, v = size[0] * i // GRID, size[1] * j // GRID
            seen, wanted = mean(shot, left + u, top + v), mean(picture, u, v)
            if max(abs(a - b) for a, b in zip(seen, wanted)) > TOLERANCE:
                wrong.append(f"around {u},{v} of the picture: {seen} on screen, {wanted} in the file")
    expect(not wrong, f"{len(wrong)} of {(GRID - 1) ** 2} points differ: " + "; ".join(wrong[:4]))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("screenshot")
    parser.add_argument("--picture", default=pathlib.Path(__file__).resolve().parents[2] / "assets" / "opengl_logo.png")
    parser.add_argument("--screen", default="1366x768")
    args = parser.parse_args()
    screen = tuple(int(n) for n in args.screen.split("x"))
    try:
        check(args.screenshot, args.picture, screen)
    except (Failure, subprocess.CalledProcessError, OSError) as failure:
        print(f"check_screenshot.py: {args.screenshot}: {failure}")
        return 1
    print(f"check_screenshot.py: {args.screenshot}: the picture is drawn centred at its natural size, upright")
    return 0


if __name__ == "__main__":
    sys.exit(main())
