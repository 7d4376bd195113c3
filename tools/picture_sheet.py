#!/usr/bin/env python3
"""Draws all 39 built-in pictures enlarged into one PNG to look at: the six
single pictures on the first row, then one row per status set with its
twelve pictures in index order. Each picture is decoded from the BMP bytes
the build embeds.

usage: tools/picture_sheet.py OUTPUT.png [SCALE]   (SCALE 6 by default)
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pictures  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDER = os.path.join(ROOT, "app", "pictures")
SINGLES = ["start", "pause", "stop", "computer", "arrows", "machine"]
SETS = ["floppy", "disk", "rom"]
GAP = 2  # in enlarged pixels
BACKGROUND = (255, 255, 255)


def decode_bmp(data):
    """Rows of RGB tuples, top row first, from a 4-bit BMP file."""
    if data[:2] != b"BM":
        raise ValueError("not a BMP file")
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    if bits != 4:
        raise ValueError("%d bits per pixel" % bits)
    palette = [(data[54 + 4 * i + 2], data[54 + 4 * i + 1], data[54 + 4 * i]) for i in range(16)]
    row_bytes = ((width * 4 + 31) // 32) * 4
    rows = []
    for y in range(height):
        start = offset + (height - 1 - y) * row_bytes
        row = []
        for x in range(width):
            byte = data[start + x // 2]
            row.append(palette[(byte >> 4) if x % 2 == 0 else (byte & 15)])
        rows.append(row)
    return rows


def write_png(path, rows):
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\0" + bytes(v for rgb in row for v in rgb) for row in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write(__doc__)
        return 2
    scale = int(argv[2]) if len(argv) == 3 else 6
    paths = [os.path.join(FOLDER, name + ".txt") for name in SINGLES + SETS]
    try:
        built = {name: files for name, _, files in pictures.build(os.path.join(FOLDER, "legend.txt"), paths)}
    except pictures.PictureError as e:
        sys.stderr.write("%s\n" % e)
        return 1
    lines = [[decode_bmp(built[name][0]) for name in SINGLES]]
    lines += [[decode_bmp(data) for data in built[name]] for name in SETS]
    width = max(sum(len(p[0]) * scale + GAP * scale for p in line) for line in lines) + GAP * scale
    height = sum(max(len(p) for p in line) * scale + GAP * scale for line in lines) + GAP * scale
    sheet = [[BACKGROUND] * width for _ in range(height)]
    top = GAP * scale
    for line in lines:
        left = GAP * scale
        for picture in line:
            for y, row in enumerate(picture):
                for x, rgb in enumerate(row):
                    for dy in range(scale):
                        target = sheet[top + y * scale + dy]
                        target[left + x * scale:left + (x + 1) * scale] = [rgb] * scale
            left += len(picture[0]) * scale + GAP * scale
        top += max(len(p) for p in line) * scale + GAP * scale
    write_png(argv[1], sheet)
    print("%s: %d pictures, %d x %d" % (argv[1], sum(len(line) for line in lines), width, height))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
