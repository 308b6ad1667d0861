#!/usr/bin/env python3
"""Draws Tarvik's icon: a white aircraft climbing to the upper right on a
blue rounded tile. Writes one 128 x 128, 32-bit image as an .ico file.

usage: make_icon.py OUTPUT.ico
"""
import math
import struct
import sys

SIZE = 128
SAMPLES = 4  # per axis, for smooth edges

# The aircraft seen from above, nose up, in units of the tile (0,0 = centre).
FUSELAGE = [(0.0, -0.44), (0.05, -0.36), (0.055, 0.30), (0.03, 0.40),
            (-0.03, 0.40), (-0.055, 0.30), (-0.05, -0.36)]
WING = [(0.04, -0.10), (0.44, 0.10), (0.44, 0.17), (0.04, 0.10)]
TAIL = [(0.03, 0.26), (0.17, 0.35), (0.17, 0.40), (0.03, 0.36)]


def mirrored(polygon):
    return [(-x, y) for x, y in reversed(polygon)]


def rotated(polygon, degrees):
    a = math.radians(degrees)
    c, s = math.cos(a), math.sin(a)
    return [(x * c - y * s, x * s + y * c) for x, y in polygon]


AIRCRAFT = [rotated(p, 45) for p in
            (FUSELAGE, WING, mirrored(WING), TAIL, mirrored(TAIL))]


def inside(polygon, x, y):
    hit = False
    j = len(polygon) - 1
    for i, (xi, yi) in enumerate(polygon):
        xj, yj = polygon[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


def in_tile(x, y, half=0.47, radius=0.16):
    dx = max(abs(x) - (half - radius), 0.0)
    dy = max(abs(y) - (half - radius), 0.0)
    return dx * dx + dy * dy <= radius * radius


def shade(x, y):
    """Colour (r, g, b, a) of one sample point, in 0..1."""
    if not in_tile(x, y):
        return (0.0, 0.0, 0.0, 0.0)
    if any(inside(p, x, y) for p in AIRCRAFT):
        return (1.0, 1.0, 1.0, 1.0)
    if any(inside(p, x - 0.025, y - 0.035) for p in AIRCRAFT):
        return (0.05, 0.22, 0.45, 1.0)  # the aircraft's shadow
    t = (y + 0.5)  # sky: light at the top, deep at the bottom
    return (0.16 - 0.10 * t, 0.55 - 0.25 * t, 0.92 - 0.25 * t, 1.0)


def pixel(px, py):
    r = g = b = a = 0.0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = (px + (sx + 0.5) / SAMPLES) / SIZE - 0.5
            y = (py + (sy + 0.5) / SAMPLES) / SIZE - 0.5
            cr, cg, cb, ca = shade(x, y)
            r, g, b, a = r + cr * ca, g + cg * ca, b + cb * ca, a + ca
    n = SAMPLES * SAMPLES
    if a == 0:
        return (0, 0, 0, 0)
    # Premultiplied sums back to straight colour for the icon format.
    return tuple(round(255 * v / a) for v in (b, g, r)) + (round(255 * a / n),)


def icon_bytes():
    rows = []
    for py in reversed(range(SIZE)):  # bitmaps are stored bottom-up
        rows.append(b"".join(bytes(pixel(px, py)) for px in range(SIZE)))
    colour = b"".join(rows)
    mask = bytes(SIZE * SIZE // 8)  # all zero: the alpha channel decides
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 32, 0,
                         len(colour) + len(mask), 0, 0, 0, 0)
    image = header + colour + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as out:
        out.write(icon_bytes())
