#!/usr/bin/env python3
"""Draws the game's icon and writes it in the forms the packages need.

    make_icon.py <out folder>

writes into <out folder>:
  quillmarch-<N>.png   N = 16, 32, 48, 64, 128, 256 (desktop entry, hicolor theme)
  quillmarch.ico       the same sizes as PNG images (Windows resource)
  window_icon.cpp      64 x 64 RGBA pixels for SDL_SetWindowIcon

The icon is drawn from shapes, not stored: a rounded tile in a dark blue to
violet gradient, a gold ring (the Q) and a quill crossing it as the Q's tail.
Edges are smoothed by supersampling. Same script, same bytes.
"""
import math
import os
import struct
import sys
import zlib

SIZES = (16, 32, 48, 64, 128, 256)
WINDOW_SIZE = 64
def sub(size):
    """Supersampling per axis: finer for the small sizes, where each pixel shows."""
    return 4 if size <= 64 else 2


def seg_distance(px, py, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)))
    dx, dy = px - (ax + t * vx), py - (ay + t * vy)
    return math.hypot(dx, dy), t


def sample(x, y):
    """Colour (r, g, b, a) at a point of the unit square, y down."""
    # Rounded tile.
    r = 0.18
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    if math.hypot(x - cx, y - cy) > r or not (0 <= x <= 1 and 0 <= y <= 1):
        return (0, 0, 0, 0)
    top, bottom = (26, 34, 86), (88, 36, 120)
    colour = tuple(top[i] + (bottom[i] - top[i]) * y for i in range(3))

    # The quill: a long feather from the lower right to the upper left,
    # behind the ring at its top and over it at its tail.
    d, t = seg_distance(x, y, 0.86, 0.88, 0.22, 0.16)
    width = 0.012 + 0.085 * math.sin(math.pi * min(1.0, t * 1.15)) * (t > 0.25)
    quill = d < width
    shaft = d < 0.018
    gold = (236, 186, 64)
    # The ring.
    ring = abs(math.hypot(x - 0.47, y - 0.47) - 0.27) < 0.075
    if quill and not shaft and t > 0.55:
        colour = (232, 232, 244)
    if ring:
        colour = gold
    if quill and (t <= 0.55 or shaft):
        colour = (250, 250, 255) if not shaft else (180, 150, 90)
    if quill and t <= 0.22 and shaft:
        colour = gold  # the nib
    return tuple(int(round(c)) for c in colour) + (255,)


def render(size):
    SUB = sub(size)
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SUB):
                for sx in range(SUB):
                    c = sample((px + (sx + 0.5) / SUB) / size, (py + (sy + 0.5) / SUB) / size)
                    a = c[3]
                    for i in range(3):
                        acc[i] += c[i] * a
                    acc[3] += a
            n = SUB * SUB
            alpha = acc[3] / n
            if acc[3]:
                row += bytes(int(round(acc[i] / acc[3])) for i in range(3))
            else:
                row += b"\0\0\0"
            row.append(int(round(alpha)))
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, blob in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return head + entries + data


def window_source(rows):
    out = ["/* Written by tools/make_icon.py: the window icon, %d x %d pixels," % (WINDOW_SIZE, WINDOW_SIZE),
           " * bytes R, G, B, A in rows from the top. */",
           "#include <stdint.h>",
           "",
           "extern const int window_icon_size = %d;" % WINDOW_SIZE,
           "extern const uint8_t window_icon_rgba[%d] = {" % (WINDOW_SIZE * WINDOW_SIZE * 4)]
    for r in rows:
        for i in range(0, len(r), 32):
            out.append("    " + ",".join(str(b) for b in r[i:i + 32]) + ",")
    out.append("};")
    return "\n".join(out) + "\n"


def write(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py <out folder>")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    images = []
    for size in SIZES:
        rows = render(size)
        blob = png(size, rows)
        write(os.path.join(out, "quillmarch-%d.png" % size), blob)
        images.append((size, blob))
        if size == WINDOW_SIZE:
            write(os.path.join(out, "window_icon.cpp"), window_source(rows).encode())
    write(os.path.join(out, "quillmarch.ico"), ico(images))


if __name__ == "__main__":
    main()
