#!/usr/bin/env python3
"""Draws the program's icon: a dark keypad with a grid of light keys and one amber key,
in 16, 24, 32, 48 and 64 pixels at 32 bits per pixel, written as one .ico file.

Usage: make_icon.py OUTPUT.ico
"""
import struct
import sys

SIZES = (16, 24, 32, 48, 64)
SUPERSAMPLE = 4

BODY = (38, 44, 52)
EDGE = (20, 24, 30)
KEY = (214, 220, 228)
AMBER = (240, 160, 32)
SCREEN = (40, 170, 90)


def rounded_rect(x, y, left, top, right, bottom, radius):
    """True when the point lies inside the rectangle with rounded corners."""
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius**2


def shade(u, v):
    """Colour and coverage of the unit-square point (u, v); None outside the icon."""
    if not rounded_rect(u, v, 0.03, 0.03, 0.97, 0.97, 0.14):
        return None
    if not rounded_rect(u, v, 0.07, 0.07, 0.93, 0.93, 0.11):
        return EDGE
    if rounded_rect(u, v, 0.16, 0.13, 0.84, 0.30, 0.03):
        return SCREEN
    # Three rows of three keys; the bottom right one is the amber EXEC key.
    for row in range(3):
        for col in range(3):
            left = 0.16 + col * 0.235
            top = 0.38 + row * 0.185
            if rounded_rect(u, v, left, top, left + 0.19, top + 0.145, 0.03):
                return AMBER if (row, col) == (2, 2) else KEY
    return BODY


def image(size):
    """BGRA rows, top row first."""
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            acc = [0, 0, 0]
            covered = 0
            for sy in range(SUPERSAMPLE):
                for sx in range(SUPERSAMPLE):
                    u = (x + (sx + 0.5) / SUPERSAMPLE) / size
                    v = (y + (sy + 0.5) / SUPERSAMPLE) / size
                    c = shade(u, v)
                    if c is not None:
                        covered += 1
                        for i in range(3):
                            acc[i] += c[i]
            n = SUPERSAMPLE * SUPERSAMPLE
            if covered:
                r, g, b = (round(a / covered) for a in acc)
            else:
                r = g = b = 0
            row += bytes((b, g, r, round(255 * covered / n)))
        rows.append(bytes(row))
    return rows


def dib(size):
    """One icon image: a 32-bit DIB (double height: colour, then mask) and its mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(reversed(image(size)))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytes(mask_stride * size)  # alpha decides; the mask shows every pixel
    return header + pixels + mask


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    images = [dib(s) for s in SIZES]
    out = bytearray(struct.pack("<HHH", 0, 1, len(SIZES)))
    offset = 6 + 16 * len(SIZES)
    for size, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
