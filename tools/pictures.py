#!/usr/bin/env python3
"""Composes the built-in pictures from their text grids and writes them as
whole 4-bit BMP files into a C++ source.

The legend (legend.txt) has "CHAR TAB RED GREEN BLUE TAB name" lines. A
picture file has a "size WIDTH HEIGHT" line, then sections, each a keyword
line followed by HEIGHT rows of WIDTH characters:
  picture       a whole picture, legend characters;
  base          a status set's drawing, legend characters;
  face, lamp    masks of the set: 'x' marks a face or lamp pixel, '-' not;
  lever down, lever across
                overlays: legend characters, '-' leaves the pixel.
A set yields twelve pictures: lamp colour, face filled with it or not, and
lever position per index. Blank lines and lines beginning with '#' are
skipped. Any fault stops the build with "file:line: what".

usage: pictures.py OUTPUT.cpp LEGEND.txt PICTURE.txt...
       pictures.py --bmp DIR LEGEND.txt PICTURE.txt...   (the BMP files)
"""
import os
import struct
import sys

LAMPS = {"green": (4, 254, 4), "red": (252, 2, 4), "white": (252, 254, 252), "yellow": (252, 254, 4)}

# Index: lamp, face filled, lever.
STATUS_SCHEME = [
    ("green", False, "down"), ("red", False, "across"), ("white", False, "down"), ("white", False, "across"),
    ("green", True, "down"), ("red", True, "across"), ("white", True, "down"), ("white", True, "across"),
    ("red", False, "down"), ("yellow", False, "down"), ("red", True, "down"), ("yellow", True, "down"),
]

SECTIONS = ("picture", "base", "face", "lamp", "lever down", "lever across")
MASKS = ("face", "lamp")
SET_SECTIONS = ("base", "face", "lamp", "lever down", "lever across")


class PictureError(Exception):
    pass


def content_lines(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise PictureError("%s: %s" % (path, e.strerror))
    for number, raw in enumerate(data.split(b"\n"), 1):
        try:
            line = raw.decode("ascii")
        except UnicodeDecodeError:
            raise PictureError("%s:%d: not ASCII" % (path, number))
        if line.endswith("\r"):
            line = line[:-1]
        if not line or line.startswith("#"):
            continue
        yield number, line


def read_legend(path):
    legend = {}
    order = []
    for number, line in content_lines(path):
        parts = line.split("\t")
        if len(parts) != 3 or len(parts[0]) != 1 or parts[0] in "-x ":
            raise PictureError("%s:%d: expected CHAR TAB RED GREEN BLUE TAB name" % (path, number))
        try:
            rgb = tuple(int(v) for v in parts[1].split())
        except ValueError:
            rgb = ()
        if len(rgb) != 3 or not all(0 <= v <= 255 for v in rgb):
            raise PictureError("%s:%d: expected three values 0-255" % (path, number))
        if parts[0] in legend:
            raise PictureError("%s:%d: %r given twice" % (path, number, parts[0]))
        legend[parts[0]] = rgb
        order.append(parts[0])
    return legend, order


def read_picture_file(path, legend):
    """The file's size and its sections as lists of rows."""
    lines = list(content_lines(path))
    if not lines or not lines[0][1].startswith("size "):
        raise PictureError("%s:%d: expected \"size WIDTH HEIGHT\" first" % (path, lines[0][0] if lines else 1))
    number, line = lines[0]
    try:
        width, height = (int(v) for v in line.split()[1:])
    except ValueError:
        raise PictureError("%s:%d: expected \"size WIDTH HEIGHT\"" % (path, number))
    if not (0 < width <= 256 and 0 < height <= 256):
        raise PictureError("%s:%d: size out of range" % (path, number))
    sections = {}
    current = None
    for number, line in lines[1:] + [(None, None)]:
        if line is None or line in SECTIONS:
            if current is not None and len(sections[current[0]]) != height:
                raise PictureError("%s:%d: %d rows in \"%s\", the picture is %d high" %
                                   (path, current[1], len(sections[current[0]]), current[0], height))
            if line is None:
                break
            if line in sections:
                raise PictureError("%s:%d: section \"%s\" given twice" % (path, number, line))
            sections[line] = []
            current = (line, number)
            continue
        if current is None:
            raise PictureError("%s:%d: a row before any section" % (path, number))
        name = current[0]
        if len(sections[name]) == height:
            raise PictureError("%s:%d: more than %d rows in \"%s\"" % (path, number, height, name))
        if len(line) != width:
            raise PictureError("%s:%d: a row of %d characters, the picture is %d wide" % (path, number, len(line), width))
        if name in MASKS:
            allowed = "x-"
        elif name.startswith("lever"):
            allowed = None  # legend or '-'
        else:
            allowed = ""
        for column, ch in enumerate(line):
            ok = ch in allowed if allowed else (ch in legend or (allowed is None and ch == "-"))
            if not ok and name in MASKS:
                raise PictureError("%s:%d: column %d: %r in a mask, which holds 'x' and '-'" % (path, number, column, ch))
            if not ok:
                raise PictureError("%s:%d: column %d: %r is not in the legend" % (path, number, column, ch))
        sections[name].append(line)
    kinds = set(sections)
    if kinds != {"picture"} and kinds != set(SET_SECTIONS):
        raise PictureError("%s: expected a \"picture\" section or the sections %s" % (path, ", ".join(SET_SECTIONS)))
    return width, height, sections


def compose_set(sections, legend):
    """The twelve status pictures as grids of RGB values."""
    by_colour = {}
    for ch, rgb in legend.items():
        by_colour.setdefault(rgb, ch)
    pictures = []
    for lamp, filled, lever in STATUS_SCHEME:
        lamp_rgb = LAMPS[lamp]
        rows = []
        for y, base_row in enumerate(sections["base"]):
            row = []
            for x, ch in enumerate(base_row):
                rgb = legend[ch]
                if filled and sections["face"][y][x] == "x":
                    rgb = lamp_rgb
                if sections["lamp"][y][x] == "x":
                    rgb = lamp_rgb
                over = sections["lever " + lever][y][x]
                if over != "-":
                    rgb = legend[over]
                row.append(rgb)
            rows.append(row)
        pictures.append(rows)
    return pictures


def grid_colours(sections, legend):
    return [[legend[ch] for ch in row] for row in sections["picture"]]


def make_palette(path, pictures, legend, order):
    used = {rgb for picture in pictures for row in picture for rgb in row}
    palette = []
    for ch in order:
        rgb = legend[ch]
        if rgb in used and rgb not in palette:
            palette.append(rgb)
    for rgb in LAMPS.values():
        if rgb in used and rgb not in palette:
            palette.append(rgb)
    if len(palette) > 16:
        raise PictureError("%s: %d colours, a 4-bit picture holds 16" % (path, len(palette)))
    return palette


def bmp_bytes(picture, palette):
    height = len(picture)
    width = len(picture[0])
    row_bytes = ((width * 4 + 31) // 32) * 4
    size = 118 + row_bytes * height
    out = bytearray(b"BM")
    out += struct.pack("<IHHI", size, 0, 0, 118)
    out += struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, 0, 0, 0, 16, 0)
    for i in range(16):
        r, g, b = palette[i] if i < len(palette) else (0, 0, 0)
        out += bytes((b, g, r, 0))
    index = {rgb: i for i, rgb in enumerate(palette)}
    for y in range(height - 1, -1, -1):
        row = bytearray(row_bytes)
        for x, rgb in enumerate(picture[y]):
            row[x // 2] |= index[rgb] << (4 if x % 2 == 0 else 0)
        out += row
    assert len(out) == size
    return bytes(out)


def build(legend_path, paths):
    """(name, is_set, [bmp bytes]) per picture file, in the order given."""
    legend, order = read_legend(legend_path)
    result = []
    for path in paths:
        _, _, sections = read_picture_file(path, legend)
        name = os.path.splitext(os.path.basename(path))[0]
        if "picture" in sections:
            pictures = [grid_colours(sections, legend)]
        else:
            pictures = compose_set(sections, legend)
        palette = make_palette(path, pictures, legend, order)
        result.append((name, "picture" not in sections, [bmp_bytes(p, palette) for p in pictures]))
    return result


def c_array(data):
    lines = []
    for i in range(0, len(data), 16):
        lines.append("    " + ", ".join("0x%02X" % b for b in data[i:i + 16]) + ",")
    return "\n".join(lines)


def write_source(output, built):
    lines = ["// Generated by tools/pictures.py from app/pictures/*.txt; do not edit.",
             '#include "app/pictures/picture_data.h"', "", "namespace emu {", "", "namespace {", ""]
    for name, is_set, files in built:
        for i, data in enumerate(files):
            lines.append("const unsigned char k%s%d[%d] = {" % (name.capitalize(), i, len(data)))
            lines.append(c_array(data))
            lines.append("};")
    lines += ["", "}  // namespace", ""]
    for name, is_set, files in built:
        cap = name.capitalize()
        if is_set:
            lines.append("const SPictureBytes k%sStatusPictures[%d] = {" % (cap, len(files)))
            lines += ["    {k%s%d, sizeof k%s%d}," % (cap, i, cap, i) for i in range(len(files))]
            lines.append("};")
        else:
            lines.append("const SPictureBytes k%sPicture = {k%s0, sizeof k%s0};" % (cap, cap, cap))
    lines += ["", "}  // namespace emu", ""]
    with open(output, "w", encoding="ascii") as f:
        f.write("\n".join(lines))


def main(argv):
    if len(argv) >= 4 and argv[1] == "--bmp":
        folder, legend_path, paths = argv[2], argv[3], argv[4:]
    elif len(argv) >= 3 and not argv[1].startswith("-"):
        folder, legend_path, paths = None, argv[2], argv[3:]
    else:
        sys.stderr.write(__doc__)
        return 2
    try:
        built = build(legend_path, paths)
    except PictureError as e:
        sys.stderr.write("%s\n" % e)
        return 1
    if folder is None:
        write_source(argv[1], built)
        return 0
    os.makedirs(folder, exist_ok=True)
    for name, is_set, files in built:
        for i, data in enumerate(files):
            file_name = "%s-%02d.bmp" % (name, i) if is_set else "%s.bmp" % name
            with open(os.path.join(folder, file_name), "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
