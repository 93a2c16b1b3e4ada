"""The pictures the end-to-end scenarios show: written as PNG files here, or
as a JPEG through ImageMagick, and put in a scenario's folder under the name
the program loads.
"""
import os
import shutil
import struct
import subprocess
import zlib


def write_png(path, width, height, pixel):
    """Writes an 8-bit RGBA PNG; pixel(x, y) gives (r, g, b, a), y from the top."""
    rows = b"".join(b"\x00" + bytes(c for x in range(width) for c in pixel(x, y)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows, 9)))
        f.write(chunk(b"IEND", b""))


def quadrant_picture(x, y, width=128, height=64):
    """A picture whose orientation shows: red top-left, green top-right, blue
    bottom-left, black bottom-right, with a yellow mark in the top-left corner
    and a transparent strip that keeps a colour of its own (cyan)."""
    if x < 4 and y < 4:
        return (255, 255, 0, 255)
    if 60 <= x < 68:
        return (0, 255, 255, 0)
    left, top = x < width // 2, y < height // 2
    if top:
        return (255, 0, 0, 255) if left else (0, 200, 0, 255)
    return (0, 0, 255, 255) if left else (0, 0, 0, 255)


def opaque_picture(x, y):
    """300 x 200, opaque, dark with a lighter border: its bounds show exactly."""
    if x in (0, 299) or y in (0, 199):
        return (200, 30, 30, 255)
    return (30, 30, 120, 255)


def jpeg_quadrant(x, y):
    """The quadrant picture without its marks, for a lossy format: four solid
    quadrants of whole 8 x 8 blocks."""
    left, top = x < 64, y < 32
    if top:
        return (255, 0, 0) if left else (0, 200, 0)
    return (0, 0, 255) if left else (0, 0, 0)


def prepare_folder(folder, picture, bundled):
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
