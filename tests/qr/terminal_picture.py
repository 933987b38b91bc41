#!/usr/bin/env python3
"""Draws a terminal's screen as tmux captured it (capture-pane -e -p -N: text with its colour
codes) as an ImageMagick MVG drawing, as a dark terminal with the DejaVu Sans Mono font
would show it. The half and full blocks are drawn as rectangles that fill their cell, as a
terminal draws them, so a QR code printed with them looks as it does on the screen.

Usage: terminal_picture.py CAPTURE_FILE COLUMNS ROWS OUTPUT.mvg
"""

import re
import sys

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
# One cell in pixels, and the font size whose advance fills it (DejaVu Sans Mono: 0.602 em).
CELL_W = 10
CELL_H = 20
FONT_SIZE = 16.6
BASELINE = 15
DEFAULT_FG = (0xD0, 0xD0, 0xD0)
DEFAULT_BG = (0x1E, 0x1E, 0x1E)
# xterm's 16 colours: the eight normal ones, then the eight bright ones.
PALETTE16 = [
    (0x00, 0x00, 0x00),
    (0xCD, 0x00, 0x00),
    (0x00, 0xCD, 0x00),
    (0xCD, 0xCD, 0x00),
    (0x00, 0x00, 0xEE),
    (0xCD, 0x00, 0xCD),
    (0x00, 0xCD, 0xCD),
    (0xE5, 0xE5, 0xE5),
    (0x7F, 0x7F, 0x7F),
    (0xFF, 0x00, 0x00),
    (0x00, 0xFF, 0x00),
    (0xFF, 0xFF, 0x00),
    (0x5C, 0x5C, 0xFF),
    (0xFF, 0x00, 0xFF),
    (0x00, 0xFF, 0xFF),
    (0xFF, 0xFF, 0xFF),
]
# The block elements a terminal fills from edge to edge: the part of the cell each covers,
# as (top, bottom) in halves.
BLOCKS = {"\u2580": (0, 1), "\u2584": (1, 2), "\u2588": (0, 2)}
SGR = re.compile(r"\x1b\[([0-9;]*)m")


def colour_256(n):
    if n < 16:
        return PALETTE16[n]
    if n < 232:
        n -= 16
        steps = [0, 95, 135, 175, 215, 255]
        return (steps[n // 36], steps[(n // 6) % 6], steps[n % 6])
    level = 8 + 10 * (n - 232)
    return (level, level, level)


class Pen:
    def __init__(self):
        self.reset()

    def reset(self):
        self.fg = None  # None: the terminal's default
        self.bg = None
        self.bold = False
        self.reverse = False

    def apply(self, params):
        codes = [int(p) if p else 0 for p in params.split(";")] if params else [0]
        i = 0
        while i < len(codes):
            c = codes[i]
            if c == 0:
                self.reset()
            elif c == 1:
                self.bold = True
            elif c == 22:
                self.bold = False
            elif c == 7:
                self.reverse = True
            elif c == 27:
                self.reverse = False
            elif 30 <= c <= 37:
                self.fg = PALETTE16[c - 30]
            elif 90 <= c <= 97:
                self.fg = PALETTE16[c - 90 + 8]
            elif 40 <= c <= 47:
                self.bg = PALETTE16[c - 40]
            elif 100 <= c <= 107:
                self.bg = PALETTE16[c - 100 + 8]
            elif c == 39:
                self.fg = None
            elif c == 49:
                self.bg = None
            elif c in (38, 48) and i + 1 < len(codes):
                if codes[i + 1] == 5 and i + 2 < len(codes):
                    colour = colour_256(codes[i + 2])
                    i += 2
                elif codes[i + 1] == 2 and i + 4 < len(codes):
                    colour = tuple(codes[i + 2 : i + 5])
                    i += 4
                else:
                    colour = None
                if c == 38:
                    self.fg = colour
                else:
                    self.bg = colour
            i += 1

    def colours(self):
        fg = self.fg or DEFAULT_FG
        bg = self.bg or DEFAULT_BG
        return (bg, fg) if self.reverse else (fg, bg)


def cells(text, columns, rows):
    """The screen as rows of (character, foreground, background); the pen carries over from
    one line to the next, as on the terminal."""
    pen = Pen()
    screen = []
    for line in text.split("\n")[:rows]:
        row = []
        at = 0
        while at < len(line):
            m = SGR.match(line, at)
            if m:
                pen.apply(m.group(1))
                at = m.end()
                continue
            if line[at] == "\x1b":  # another escape: not drawn
                at += 1
                continue
            if len(row) < columns:
                fg, bg = pen.colours()
                row.append((line[at], fg, bg))
            at += 1
        screen.append(row)
    return screen


def hex_colour(c):
    return "#%02x%02x%02x" % c


def mvg_text(s):
    return s.replace("\\", "\\\\").replace('"', '\\"').replace("%", "%%")


def drawing(screen, columns, rows):
    width, height = columns * CELL_W, rows * CELL_H
    out = [
        f"viewbox 0 0 {width} {height}",
        f"fill '{hex_colour(DEFAULT_BG)}' rectangle 0,0 {width - 1},{height - 1}",
        f"font '{FONT}'",
        f"font-size {FONT_SIZE}",
        "stroke none",
    ]
    for y, row in enumerate(screen):
        top = y * CELL_H
        for x, (ch, fg, bg) in enumerate(row):
            left = x * CELL_W
            if bg != DEFAULT_BG:
                out.append(
                    f"fill '{hex_colour(bg)}' rectangle {left},{top} "
                    f"{left + CELL_W - 1},{top + CELL_H - 1}"
                )
            if ch in BLOCKS:
                a, b = BLOCKS[ch]
                out.append(
                    f"fill '{hex_colour(fg)}' rectangle {left},{top + a * CELL_H // 2} "
                    f"{left + CELL_W - 1},{top + b * CELL_H // 2 - 1}"
                )
            elif ch != " ":
                out.append(
                    f"fill '{hex_colour(fg)}' text {left},{top + BASELINE} " f'"{mvg_text(ch)}"'
                )
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) != 5:
        sys.stderr.write("usage: terminal_picture.py CAPTURE_FILE COLUMNS ROWS OUTPUT.mvg\n")
        return 2
    columns, rows = int(argv[2]), int(argv[3])
    with open(argv[1], encoding="utf-8", errors="replace") as f:
        text = f.read()
    with open(argv[4], "w", encoding="utf-8") as f:
        f.write(drawing(cells(text, columns, rows), columns, rows))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
