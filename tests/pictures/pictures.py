"""The Python tests' one writer of test pictures: PNG files of any pixels,
and files crafted to claim pictures of any size from a few bytes, in every
format the program reads (BMP, PNG, GIF, JPEG, TIFF, ICO). Each function
returns the file's bytes; write_png writes one.

tests/pictures/ holds the C++ tests' writer beside this one.
"""
import struct
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


# ---- PNG ----------------------------------------------------------------------


def png_chunk(kind, data):
    """One chunk: its length, its kind, its data and their CRC."""
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_ihdr(width, height, depth=8, colour_type=6, interlace=0):
    return png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, interlace))


def png(width, height, pixel):
    """An 8-bit RGBA PNG; pixel(x, y) gives (r, g, b, a), y from the top."""
    rows = b"".join(b"\x00" + bytes(c for x in range(width) for c in pixel(x, y)) for y in range(height))
    return PNG_SIGNATURE + png_ihdr(width, height) + png_chunk(b"IDAT", zlib.compress(rows, 9)) + png_chunk(b"IEND", b"")


def write_png(path, width, height, pixel):
    """Writes png(width, height, pixel) to a file."""
    with open(path, "wb") as f:
        f.write(png(width, height, pixel))


def png_claiming(width, height):
    """A valid PNG header for an RGBA picture of that size, with one short row of data."""
    return PNG_SIGNATURE + png_ihdr(width, height) + png_chunk(b"IDAT", zlib.compress(b"\x00" * 64)) + png_chunk(
        b"IEND", b"")


def png_header_only(width, height, colour_type=6, depth=8, interlace=0):
    """Signature, IHDR and IEND: 45 bytes that claim any size."""
    return PNG_SIGNATURE + png_ihdr(width, height, depth, colour_type, interlace) + png_chunk(b"IEND", b"")


def png_black(width, height, colour_type=0, depth=1):
    """A whole PNG, every row black: zlib shrinks it to about a thousandth."""
    row = b"\x00" * (1 + -(-width * depth * {0: 1, 2: 3, 4: 2, 6: 4}[colour_type] // 8))
    data = zlib.compress(row * height, 9)
    return PNG_SIGNATURE + png_ihdr(width, height, depth, colour_type) + png_chunk(b"IDAT", data) + png_chunk(
        b"IEND", b"")


# ---- BMP and ICO --------------------------------------------------------------


def bmp_rle(width, height, bits=8):
    """An RLE BMP whose data ends the picture at once: 57 bytes for any size,
    every pixel transparent black. The data starts one byte after the
    header, leaving no room for a palette."""
    compression = 1 if bits == 8 else 2
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, 2, 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 57, 0, 0, 55) + info + b"\x00" + b"\x00\x01"


def bmp_claiming(width, height):
    """A 32-bit BMP header with no pixels after it."""
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 32, 0, 0, 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 54, 0, 0, 54) + info


def icon_bmp_claiming(width, height):
    """An icon's 32-bit BMP header (its height counting the mask rows too) with
    no pixels after it."""
    return struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, 32, 0, 0, 0, 0, 0, 0)


def ico_of(image, width=0, height=0, bits=32):
    """An icon directory of one entry holding `image` (a PNG, or a BMP without
    its file header)."""
    entry = struct.pack("<BBBBHHII", width & 0xFF, height & 0xFF, 0, 0, 1, bits, len(image), 22)
    return struct.pack("<HHH", 0, 1, 1) + entry + image


# ---- GIF and JPEG -------------------------------------------------------------


def gif_claiming(width, height, screen=None):
    """A GIF whose one frame claims width x height (on a screen of that size
    unless told) and holds one pixel of LZW data."""
    screen_width, screen_height = screen or (width, height)
    data = b"GIF89a" + struct.pack("<HHBBB", screen_width, screen_height, 0x80, 0, 0) + b"\x00\x00\x00\xff\xff\xff"
    data += b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0)
    return data + b"\x02\x02\x44\x01\x00;"  # code size 2: clear, index 0, end


def jpeg_claiming(jpeg, width, height):
    """A JPEG file (bytes) with its frame header made to claim width x height;
    its scans hold the data of the small picture only."""
    data = bytearray(jpeg)
    at = 2
    while data[at + 1] not in (0xC0, 0xC1, 0xC2, 0xC9, 0xCA):
        at += 2 + struct.unpack(">H", data[at + 2:at + 4])[0]
    data[at + 5:at + 9] = struct.pack(">HH", height, width)
    return bytes(data)


# ---- TIFF ---------------------------------------------------------------------


def packbits_black(count):
    """PackBits data of `count` zero bytes: runs of 128, then one literal run."""
    runs, rest = divmod(count, 128)
    return b"\x81\x00" * runs + (bytes([rest - 1]) + b"\x00" * rest if rest else b"")


def tiff_claiming(width, height, rows_per_strip=None, tile=None, data_bytes=1, data=None, compression=1):
    """A little-endian 8-bit grey TIFF claiming width x height, in one strip
    (or rows_per_strip rows a strip, the offset tables written out) or in
    tiles of tile = (width, length); its pixel data is `data`, or data_bytes
    of filler."""
    data = data if data is not None else b"\x80" * data_bytes
    data_bytes = len(data)
    entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 8), (259, 3, 1, compression), (262, 3, 1, 1),
               (277, 3, 1, 1)]
    tables = b""
    ifd_size = lambda count: 2 + 12 * count + 4  # noqa: E731
    if tile:
        tiles = -(-width // tile[0]) * -(-height // tile[1])
        entries += [(322, 4, 1, tile[0]), (323, 4, 1, tile[1])]
        entries += [(324, 4, 1, None), (325, 4, 1, data_bytes)] if tiles == 1 else \
            [(324, 4, tiles, "offsets"), (325, 4, tiles, "counts")]
    else:
        rows = rows_per_strip or height
        strips = -(-height // rows)
        entries += [(278, 4, 1, rows)]
        entries += [(273, 4, 1, None), (279, 4, 1, data_bytes)] if strips == 1 else \
            [(273, 4, strips, "offsets"), (279, 4, strips, "counts")]
    count = len(entries)
    entries.sort()
    pieces = len([e for e in entries if isinstance(e[3], str)])
    pixel_at = 8 + ifd_size(count)
    tables_at = pixel_at + data_bytes
    table_size = 4 * max((e[2] for e in entries if isinstance(e[3], str)), default=0)
    out = b"II*\x00" + struct.pack("<I", 8) + struct.pack("<H", count)
    for tag, kind, number, value in entries:
        if value is None:
            value = pixel_at
        elif value == "offsets":
            value = tables_at
        elif value == "counts":
            value = tables_at + table_size
        if kind == 3 and number == 1:
            out += struct.pack("<HHIHH", tag, kind, number, value, 0)
        else:
            out += struct.pack("<HHII", tag, kind, number, value)
    out += b"\x00\x00\x00\x00" + data
    if pieces:
        number = table_size // 4
        tables = struct.pack(f"<{number}I", *([pixel_at] * number)) + struct.pack(f"<{number}I", *([data_bytes] * number))
    return out + tables


# ---- The end-to-end scenarios' pictures ------------------------------------------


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
