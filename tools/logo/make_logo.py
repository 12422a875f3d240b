#!/usr/bin/env python3
"""Draws the logo in the middle of the pairing QR code: a dark green printer on a lime square.

    tools/logo/make_logo.py src/auth/logo.png

The picture is 1024 x 1024 pixels, 8-bit RGB without alpha, not interlaced. It follows the
outline of web/public/printer.svg (drawn on a 512-unit grid), with strokes of 20 units, round
caps and joins, anti-aliased by the distance of each pixel's centre to the nearest stroke.
Only the Python standard library is used, so the picture can be made again anywhere.
"""

import math
import struct
import sys
import zlib

SIZE = 1024
GRID = 512
SCALE = SIZE / GRID
# A light ground: QR readers take a dark block in the middle of a code for part of it, and
# some (zbar among them) then fail to read codes that a light ground leaves readable.
GROUND = (0xC6, 0xE6, 0x4B)
INK = (0x14, 0x23, 0x1C)
HALF_STROKE = 10.0


def arc(cx, cy, r, start_deg, end_deg, steps=12):
    """Points along a circular arc, on the 512-unit grid."""
    return [
        (cx + r * math.cos(math.radians(start_deg + (end_deg - start_deg) * i / steps)),
         cy + r * math.sin(math.radians(start_deg + (end_deg - start_deg) * i / steps)))
        for i in range(steps + 1)
    ]


def polylines():
    # The paper behind the printer.
    yield [(176, 200), (176, 136), (336, 136), (336, 200)]
    # The printer's body, open at the bottom where the paper comes out.
    body = [(176, 312), (144, 312)]
    body += arc(144, 288, 24, 90, 180)
    body += [(120, 224)]
    body += arc(144, 224, 24, 180, 270)
    body += [(368, 200)]
    body += arc(368, 224, 24, 270, 360)
    body += [(392, 288)]
    body += arc(368, 288, 24, 0, 90)
    body += [(336, 312)]
    yield body
    # The printed sheet with two lines of text.
    yield [(176, 272), (336, 272), (336, 376), (176, 376), (176, 272)]
    yield [(208, 308), (304, 308)]
    yield [(208, 340), (272, 340)]


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length2))
    qx, qy = ax + t * dx - px, ay + t * dy - py
    return math.sqrt(qx * qx + qy * qy)


def coverage_map():
    cover = bytearray(SIZE * SIZE)  # 0..255 ink coverage per pixel
    unit = 1.0 / SCALE  # one pixel on the grid

    def stamp(distance_of, x0, y0, x1, y1, reach):
        lo_x = max(0, int((x0 - reach) * SCALE))
        hi_x = min(SIZE, int(math.ceil((x1 + reach) * SCALE)) + 1)
        lo_y = max(0, int((y0 - reach) * SCALE))
        hi_y = min(SIZE, int(math.ceil((y1 + reach) * SCALE)) + 1)
        for y in range(lo_y, hi_y):
            gy = (y + 0.5) / SCALE
            row = y * SIZE
            for x in range(lo_x, hi_x):
                gx = (x + 0.5) / SCALE
                inside = reach - distance_of(gx, gy)  # grid units inside the edge
                level = max(0.0, min(1.0, inside / unit + 0.5))
                value = int(round(level * 255))
                if value > cover[row + x]:
                    cover[row + x] = value

    for line in polylines():
        for (ax, ay), (bx, by) in zip(line, line[1:]):
            stamp(lambda gx, gy: segment_distance(gx, gy, ax, ay, bx, by),
                  min(ax, bx), min(ay, by), max(ax, bx), max(ay, by), HALF_STROKE)
    # The status light.
    stamp(lambda gx, gy: math.hypot(gx - 348, gy - 240), 348, 240, 348, 240, 12.0)
    return cover


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)  # 8-bit RGB, no interlace
    raw = bytearray()
    previous = bytes(width * 3)
    for row in rows:
        raw.append(2)  # filter "Up": the logo's rows repeat a lot
        raw.extend((a - b) & 0xFF for a, b in zip(row, previous))
        previous = row
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_logo.py OUTPUT.png")
    cover = coverage_map()
    rows = []
    for y in range(SIZE):
        row = bytearray()
        for x in range(SIZE):
            level = cover[y * SIZE + x]
            for ground, ink in zip(GROUND, INK):
                row.append((ground * (255 - level) + ink * level + 127) // 255)
        rows.append(bytes(row))
    with open(sys.argv[1], "wb") as out:
        out.write(png(SIZE, SIZE, rows))


if __name__ == "__main__":
    main()
