#!/usr/bin/env python3
"""Checks the donate line as the screen shows it: "(Donate at" in dark text, a space, the
link in blue, then ")" right behind it, the whole line centred in the dialog.

Reads the dialog's client area as raw RGB (8 bits a channel, row by row) on standard input,
WIDTH x HEIGHT pixels, and looks at the rows TOP to BOTTOM (the link control's rows). A
column holds ink when a pixel of it in those rows is clearly darker than the dialog's
background (the most common colour there), and blue ink when that pixel is clearly bluer
than it is red. DPI scales the allowances. Prints what it found; exits 0 when the line reads
as one sentence, 1 when not.

Usage: donate_line.py WIDTH HEIGHT TOP BOTTOM DPI < client-area.rgb
"""

import collections
import sys


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__.split("\n\n")[-1])
    width, height, top, bottom, dpi = (int(a) for a in sys.argv[1:])
    data = sys.stdin.buffer.read()
    if len(data) != width * height * 3 or not 0 <= top < bottom <= height:
        print(f"expected {width}x{height} pixels with rows {top}..{bottom}, got {len(data)} bytes")
        return 1
    rows = [data[(y * width) * 3 : (y * width + width) * 3] for y in range(top, bottom)]
    pixels = [tuple(row[x * 3 : x * 3 + 3]) for row in rows for x in range(width)]
    background = collections.Counter(pixels).most_common(1)[0][0]
    light = sum(background) / 3

    def kind(p):
        r, g, b = p
        if b - r > 60:
            return "blue"
        if light - sum(p) / 3 > 60:
            return "dark"
        return None

    columns = []
    for x in range(width):
        kinds = {kind(tuple(row[x * 3 : x * 3 + 3])) for row in rows} - {None}
        columns.append("blue" if "blue" in kinds else "dark" if kinds else None)
    blue = [x for x, k in enumerate(columns) if k == "blue"]
    if not blue:
        print("no link (blue ink) in those rows")
        return 1
    first_blue, last_blue = blue[0], blue[-1]
    dark_before = [x for x in range(first_blue) if columns[x] == "dark"]
    dark_after = [x for x in range(last_blue + 1, width) if columns[x] == "dark"]
    dark_inside = [x for x in range(first_blue, last_blue + 1) if columns[x] == "dark"]
    scale = dpi / 96
    found = []
    ok = True
    if not dark_before or not dark_after:
        print(f"text before the link: {bool(dark_before)}, after it: {bool(dark_after)}")
        return 1
    space = first_blue - dark_before[-1] - 1
    close = dark_after[0] - last_blue - 1
    left = dark_before[0]
    right = width - 1 - dark_after[-1]
    found.append(f"space before the link {space} px")
    found.append(f"gap before ')' {close} px")
    found.append(f"margins {left} and {right} px")
    # A space in the dialog's font is a few pixels at 96 DPI: touching text or a wide hole
    # both misread.
    if not 2 <= space <= 12 * scale:
        ok = False
        found.append("the link does not stand one space from 'at'")
    if close > 6 * scale:
        ok = False
        found.append("')' is not right behind the link")
    if dark_inside:
        ok = False
        found.append(f"dark text over the link at x={dark_inside[0]}")
    if abs(left - right) > 2 + 2 * scale:
        ok = False
        found.append("the line is not centred")
    print(", ".join(found))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
