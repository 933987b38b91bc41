#!/usr/bin/env python3
"""The Wine test's CDU screen: the bytes the stand-in hands out, and checks of what the
program serves for them (its /cdu/screen JSON and its /cdu/events stream).

  cdu_screen.py write PATH
      writes the test screen as the add-on publishes it: 14 rows of 24 cells stored column
      by column, cell (column c, row r) at (c*14+r)*3 as symbol, colour, flags; then the
      powered byte (1009 bytes in all)
  cdu_screen.py check SIDE LINK blank|test < JSON
      one screen JSON: its side and link as given (LINK may name two, "a|b": either), and
      either the blank unpowered screen or the test screen, powered
  cdu_screen.py stream SIDE FILE
      an event stream taken from before the screen came until after: "retry: 1000" first,
      then data events whose links run connected (perhaps), no-screen, connected, with
      seq rising; the first is blank, the last the test screen
  cdu_screen.py lights PATH [NAME...]
      writes the 737's ten light bytes, EXEC, CALL, FAIL, MSG, OFST, each left then right,
      with the named ones lit (EXEC-L, MSG-R, ...)
  cdu_screen.py lights-check SIDE SIMULATOR LIT < JSON
      one screen JSON: its side, the simulator's name as given, and exactly the lights of
      LIT lit (names as the page has them, comma-separated: "exec,msg"; "-" for none)

Prints what differs and exits 1 when a check fails.
"""
import json
import sys

COLUMNS, ROWS = 24, 14

# The test screen's cells, (column, row): (symbol code, colour, flags). Every other cell is
# a white space without flags.
GREEN, CYAN, AMBER = 2, 1, 4
SMALL, REVERSE = 0x01, 0x02
CELLS = {}
for column, ch in enumerate("WINE TEST"):
    CELLS[(column, 0)] = (ord(ch), GREEN, 0)
for column, ch in enumerate("SCRATCH"):
    CELLS[(column, 13)] = (ord(ch), CYAN, 0)
CELLS[(2, 13)] = (ord("R"), CYAN, SMALL)
CELLS[(4, 13)] = (ord("T"), CYAN, REVERSE)
CELLS[(23, 6)] = (0xA2, AMBER, 0)  # the right arrow, in the last column

# What the page must be told for it, written out by hand: a transposed or shifted decoding
# cannot agree with it by accident.
BLANK_LINE = {"text": " " * 24, "color": "0" * 24, "small": "0" * 24, "reverse": "0" * 24}
TEST_LINES = [dict(BLANK_LINE) for _ in range(ROWS)]
TEST_LINES[0] = {
    "text": "WINE TEST               ",
    "color": "222222222000000000000000",
    "small": "000000000000000000000000",
    "reverse": "000000000000000000000000",
}
TEST_LINES[6] = {
    "text": "                       \u2192",
    "color": "000000000000000000000004",
    "small": "000000000000000000000000",
    "reverse": "000000000000000000000000",
}
TEST_LINES[13] = {
    "text": "SCRATCH                 ",
    "color": "111111100000000000000000",
    "small": "001000000000000000000000",
    "reverse": "000010000000000000000000",
}


def write(path):
    data = bytearray()
    for column in range(COLUMNS):
        for row in range(ROWS):
            data += bytes(CELLS.get((column, row), (ord(" "), 0, 0)))
    data.append(1)  # powered
    assert len(data) == 1009
    with open(path, "wb") as f:
        f.write(data)


def problems(screen, side, link, which):
    """What differs between one decoded screen JSON and what it should be, as text lines."""
    found = []
    if not isinstance(screen, dict):
        return ["not a JSON object"]
    want_powered = which == "test"
    want_lines = TEST_LINES if which == "test" else [BLANK_LINE] * ROWS
    if screen.get("link") not in link.split("|"):
        found.append(f"link: {screen.get('link')!r}, not {link!r}")
    for key, want in (("side", side), ("powered", want_powered)):
        if screen.get(key) != want:
            found.append(f"{key}: {screen.get(key)!r}, not {want!r}")
    if not isinstance(screen.get("seq"), int) or screen["seq"] < 0:
        found.append(f"seq: {screen.get('seq')!r}, not a number")
    lines = screen.get("lines")
    if not isinstance(lines, list) or len(lines) != ROWS:
        return found + [f"lines: not a list of {ROWS}"]
    for row, (got, want) in enumerate(zip(lines, want_lines)):
        if got != want:
            found.append(f"row {row}: {json.dumps(got)}, not {json.dumps(want)}")
    return found


def check_stdin(problems_of):
    """Reads one JSON from standard input and prints what problems_of finds in it; the exit
    status: 1 when it is not JSON or something was found."""
    try:
        screen = json.loads(sys.stdin.read())
    except ValueError as e:
        print(f"  not JSON: {e}")
        return 1
    found = problems_of(screen)
    for line in found:
        print(f"  {line}")
    return 1 if found else 0


def check(side, link, which):
    return check_stdin(lambda screen: problems(screen, side, link, which))


def stream(side, path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if not text.startswith("retry: 1000\n"):
        print(f'  the stream does not start with "retry: 1000": {text[:40]!r}')
        return 1
    # The screen events; the time events ("event: time") between them carry the clock.
    events = [
        line[len("data: ") :]
        for block in text.split("\n\n")
        if "event: time" not in block.split("\n")
        for line in block.split("\n")
        if line.startswith("data: ")
    ]
    try:
        screens = [json.loads(e) for e in events]
    except ValueError as e:
        print(f"  an event is not JSON: {e}")
        return 1
    links = [s.get("link") for s in screens]
    seqs = [s.get("seq") for s in screens]
    print(f"  events: {' '.join(f'{l}(seq {n})' for l, n in zip(links, seqs))}")
    found = []
    if links not in (["connected", "no-screen", "connected"], ["no-screen", "connected"]):
        found.append("the links do not run [connected,] no-screen, connected")
    if any(not isinstance(n, int) for n in seqs) or seqs != sorted(set(seqs)):
        found.append("seq does not rise from event to event")
    for s, link in zip(screens[:-1], links[:-1]):
        found += problems(s, side, link, "blank")
    if screens:
        found += problems(screens[-1], side, "connected", "test")
    for line in found:
        print(f"  {line}")
    return 1 if found else 0


LIGHTS = ["EXEC", "CALL", "FAIL", "MSG", "OFST"]
PAGE_LIGHTS = ["exec", "msg", "fail", "ofst", "call"]


def write_lights(path, names):
    data = bytearray(10)
    for name in names:
        light, side = name.split("-")
        data[2 * LIGHTS.index(light) + (1 if side == "R" else 0)] = 1
    with open(path, "wb") as f:
        f.write(data)


def lights_check(side, simulator, lit):
    want = {"side": side, "simulator": simulator}
    want["lights"] = {name: name in lit.split(",") for name in PAGE_LIGHTS}
    return check_stdin(
        lambda screen: [
            f"{key}: {screen.get(key)!r}, not {value!r}"
            for key, value in want.items()
            if screen.get(key) != value
        ]
    )


def main(argv):
    if len(argv) == 3 and argv[1] == "write":
        write(argv[2])
        return 0
    if len(argv) == 5 and argv[1] == "check" and argv[4] in ("blank", "test"):
        return check(argv[2], argv[3], argv[4])
    if len(argv) == 4 and argv[1] == "stream":
        return stream(argv[2], argv[3])
    if len(argv) >= 3 and argv[1] == "lights":
        write_lights(argv[2], argv[3:])
        return 0
    if len(argv) == 5 and argv[1] == "lights-check":
        return lights_check(argv[2], argv[3], argv[4])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
