#!/usr/bin/env python3
"""What one key costs the Linux program in instructions, counted by valgrind's callgrind (so
the figure does not move with the machine's load), on loopback only.

The program runs quiet under callgrind twice: once answering FEW pipelined key requests
(GET /PB_EXEC?, DEPTH to a write, on one connection) and once answering FEW + KEYS; the
difference divided by KEYS is a key's cost, without start-up and shutdown. It is split into
the stand-in's share (everything under the simulator client seam: the stand-in CDU pair's
transmits and the screens it makes, which a real simulator does in its own process) and the
program's own (the rest: polling, reading, framing, routing, the key's way through the link,
the answer, the key log). Kernel time is not counted: it is the same for any server that
reads the requests and writes the answers.

Prints one line per program:  NAME: N instructions a key (program's own X, stand-in Y)

Usage: key_cost.py PROGRAM [--before PROGRAM] [--keys N] [--few N] [--depth N]
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

from loopback_client import CONNECT_RE, HOST, Reader, connect, key_request, stop_process

SEAM_RE = re.compile(r"^\s*([\d,]+) .*:(SimClient\w+)\(")
TOTAL_RE = re.compile(r"^\s*([\d,]+) .*PROGRAM TOTALS")


def run_under_callgrind(exe, keys, depth, out_file, limit=300):
    """Starts the program under callgrind, answers keys pipelined key requests, stops it;
    returns whether every answer was 200 for the key."""
    log = out_file + ".stdout"
    with open(log, "w") as stdout:
        proc = subprocess.Popen(
            [
                "valgrind",
                "--tool=callgrind",
                f"--callgrind-out-file={out_file}",
                exe,
                "--address",
                HOST,
                "--port",
                "0",
                "--quiet",
            ],
            stdout=stdout,
            stderr=subprocess.DEVNULL,
        )
    ok = False
    try:
        port = None
        deadline = time.monotonic() + 60
        while port is None and time.monotonic() < deadline and proc.poll() is None:
            with open(log) as f:
                for line in f:
                    m = CONNECT_RE.match(line.strip())
                    if m:
                        port = int(m.group(1))
            time.sleep(0.1)
        if port is None:
            raise SystemExit(f"{exe} did not start under valgrind")
        batch = key_request("EXEC") * depth
        answered = 0
        with connect(port, timeout=limit) as s:
            reader = Reader(s)
            deadline = time.monotonic() + limit
            while answered < keys and time.monotonic() < deadline:
                n = min(depth, keys - answered)
                s.sendall(batch[: len(key_request("EXEC")) * n])
                for _ in range(n):
                    a = reader.answer()
                    if a is None or a[0] != "200" or a[2] != b"Button EXEC pressed":
                        return False
                    answered += 1
        ok = answered == keys
    finally:
        stop_process(proc, limit=60)
    return ok


def costs(out_file):
    """(all instructions, those under the simulator client seam) of a callgrind run."""
    text = subprocess.run(
        ["callgrind_annotate", "--inclusive=yes", "--auto=no", "--threshold=100", out_file],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    total = 0
    seam = {}  # by function: callgrind_annotate may list one under two spellings of its file
    for line in text.splitlines():
        m = TOTAL_RE.match(line)
        if m:
            total = int(m.group(1).replace(",", ""))
        m = SEAM_RE.match(line)
        if m:
            seam[m.group(2)] = int(m.group(1).replace(",", ""))
    return total, sum(seam.values())


def key_cost(exe, keys, few, depth):
    """(instructions a key, of which the program's own, of which the stand-in's)."""
    with tempfile.TemporaryDirectory(prefix="corvanel-keycost-") as work:
        runs = []
        for n in (few, few + keys):
            out = os.path.join(work, f"callgrind.{n}")
            if not run_under_callgrind(exe, n, depth, out):
                raise SystemExit(f"{exe}: not every key was answered 200 under callgrind")
            runs.append(costs(out))
    total = (runs[1][0] - runs[0][0]) / keys
    seam = (runs[1][1] - runs[0][1]) / keys
    return total, total - seam, seam


def main():
    ap = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    ap.add_argument("program")
    ap.add_argument("--before", help="another build of the program, measured the same way")
    ap.add_argument("--keys", type=int, default=20000)
    ap.add_argument("--few", type=int, default=2000)
    ap.add_argument("--depth", type=int, default=16)
    args = ap.parse_args()
    for name, exe in (("corvanel", args.program), ("before", args.before)):
        if exe:
            total, own, seam = key_cost(exe, args.keys, args.few, args.depth)
            print(
                f"  {name}: {total:.0f} instructions a key (program's own {own:.0f}, "
                f"stand-in {seam:.0f})"
            )
    return 0


if __name__ == "__main__":
    sys.exit(main())
