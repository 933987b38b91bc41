#!/usr/bin/env python3
"""Checks the pixels of a QR code as the Windows program draws it: the code's control, cut
from a screenshot as 8-bit grey bytes (ImageMagick's gray: format) on standard input.

A phone reads a code best when every module is a square of whole pixels, pure black or pure
white, with a light quiet zone of four modules around it. So: every pixel is 0 or 255; the
control is square; the first dark pixel (the top-left finder's corner) lies four modules in
from the top and the left, a module being a seventh of the finder's top edge; the side is a
whole number of modules, 17 + 4 * version of them plus the quiet zone on both sides; the
last four modules' worth of rows and columns are light; and a module is MODULE_PX pixels.
Prints what it found; exits 0 when everything holds, 1 otherwise.

Usage: qr_modules.py WIDTH HEIGHT MODULE_PX < PIXELS
"""

import sys

QUIET_ZONE = 4
FINDER = 7


def check(width, height, module_px, pixels):
    if len(pixels) != width * height:
        return f"{len(pixels)} bytes, not {width} x {height}"
    grey = sum(1 for p in pixels if p not in (0, 255))
    if grey:
        return f"{grey} pixels are neither black nor white: the modules are not crisp"
    if width != height:
        return f"the code's area is {width} x {height}, not square"
    dark = pixels.find(0)
    if dark < 0:
        return "no dark pixel: no code was drawn"
    x0, y0 = dark % width, dark // width
    run = 0
    while x0 + run < width and pixels[y0 * width + x0 + run] == 0:
        run += 1
    if run % FINDER:
        return f"the finder's top edge is {run} px, not a whole seven modules"
    module = run // FINDER
    if (x0, y0) != (QUIET_ZONE * module, QUIET_ZONE * module):
        return f"the code starts at ({x0}, {y0}), not {QUIET_ZONE} modules of {module} px in"
    if any(pixels[y * width + x] == 0 for y in range(height) for x in range(x0)):
        return "a dark pixel in the left quiet zone"
    if width % module:
        return f"the side, {width} px, is not a whole number of {module} px modules"
    modules = width // module - 2 * QUIET_ZONE
    if modules < 21 or (modules - 17) % 4:
        return f"{modules} modules a side is no QR code's size"
    end = width - QUIET_ZONE * module
    if any(
        pixels[y * width + x] == 0
        for y in range(height)
        for x in range(width)
        if x >= end or y >= end
    ):
        return "a dark pixel in the right or bottom quiet zone"
    found = f"{modules} modules a side (version {(modules - 17) // 4}), {module} px each"
    if module != module_px:
        return f"{found}, not {module_px} px"
    print(f"{found}, quiet zone of {QUIET_ZONE} modules, every pixel black or white")
    return None


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    width, height, module_px = (int(a) for a in sys.argv[1:])
    error = check(width, height, module_px, sys.stdin.buffer.read())
    if error:
        print(error)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
