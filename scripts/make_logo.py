#!/usr/bin/env python3
"""Draws assets/opengl_logo.png, the program's bundled picture: 300 x 200 RGBA
with a blue-to-violet rounded card, an orange disc, a green triangle, a yellow
bar, and transparent corners and a transparent ring (transparent pixels keep
white as their colour, since the program draws alpha as it is).

    python3 scripts/make_logo.py [output.png]
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "pictures"))
from pictures import write_png  # noqa: E402

WIDTH, HEIGHT = 300, 200


def pixel(x, y):
    cx, cy = x + 0.5, y + 0.5
    # Rounded card: outside it everything is transparent.
    r = 28
    dx = max(r - cx, 0, cx - (WIDTH - r))
    dy = max(r - cy, 0, cy - (HEIGHT - r))
    if dx * dx + dy * dy > r * r:
        return (255, 255, 255, 0)
    # Orange disc with a transparent ring around it.
    d = math.hypot(cx - 92, cy - 100)
    if d < 48:
        return (245, 130, 32, 255)
    if d < 56:
        return (255, 255, 255, 0)
    # Green triangle pointing up.
    if 40 <= cy <= 150:
        half = (cy - 40) * 0.55
        if abs(cx - 215) <= half:
            return (40, 170, 80, 255)
    # Yellow bar along the bottom.
    if 165 <= cy <= 180 and 150 <= cx <= 280:
        return (250, 215, 40, 255)
    # Card: blue at the left to violet at the right, darker towards the bottom.
    t = cx / WIDTH
    shade = 1.0 - 0.35 * cy / HEIGHT
    return (int((40 + 110 * t) * shade), int((70 - 30 * t) * shade), int((200 - 20 * t) * shade), 255)


def main():
    write_png(sys.argv[1] if len(sys.argv) > 1 else "assets/opengl_logo.png", WIDTH, HEIGHT, pixel)


if __name__ == "__main__":
    main()
