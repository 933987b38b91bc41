#!/usr/bin/env python3
"""Bursts of connects at once, as a browser loading a page (six at once) or several phones
do: each burst opens all its connections together, then each sends one tap (GET /PB_CLR?)
and reads its answer. A connect the kernel's listen queue had no room for waits a second for
its SYN to be sent again; such a connection, or one whose answer took as long, has stalled.
Loopback only; every socket operation times out and each burst stops after --limit seconds.

Prints one line per burst and a last line of figures:
  bursts=8,12,80,120 connects=220 stalled=0 unanswered=0 slowest_ms=X
(stalled: connections that took 1 s or more from the connect to the tap's answer;
unanswered: taps not answered 200). Exits 0 when every tap was answered 200, else 1.

Usage: connect_burst.py PORT [--bursts 8,12,80,120] [--rounds N] [--limit S]
"""

import argparse
import errno
import selectors
import socket
import sys
import time

from loopback_client import HOST, key_request

STALLED_S = 1.0


def burst(port, count, limit):
    """Opens count connections at once, taps once on each; returns each connection's time
    from its connect to its answer (None for one that got no 200)."""
    sel = selectors.DefaultSelector()
    request = key_request("CLR")
    t0 = time.monotonic()
    times = [None] * count
    socks = []
    try:
        for i in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setblocking(False)
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            err = s.connect_ex((HOST, port))
            socks.append(s)
            if err not in (0, errno.EINPROGRESS):
                continue
            sel.register(s, selectors.EVENT_WRITE, {"i": i, "buf": b"", "sent": False})
        deadline = t0 + limit
        while sel.get_map() and time.monotonic() < deadline:
            for key, _ in sel.select(timeout=0.05):
                s, state = key.fileobj, key.data
                if not state["sent"]:
                    if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR):
                        sel.unregister(s)
                        continue
                    s.send(request)  # a tap is far smaller than any send buffer
                    state["sent"] = True
                    sel.modify(s, selectors.EVENT_READ, state)
                    continue
                try:
                    data = s.recv(4096)
                except OSError:
                    data = b""
                state["buf"] += data
                head, sep, body = state["buf"].partition(b"\r\n\r\n")
                if not data or (sep and len(body) >= len(b"Button CLR pressed")):
                    sel.unregister(s)
                    if head.startswith(b"HTTP/1.1 200") and body == b"Button CLR pressed":
                        times[state["i"]] = time.monotonic() - t0
    finally:
        sel.close()
        for s in socks:
            s.close()
    return times


def run_bursts(port, sizes, rounds, limit):
    """Every burst size, rounds times; returns (lines describing each burst, figures)."""
    lines = []
    figures = {"connects": 0, "stalled": 0, "unanswered": 0, "slowest_ms": 0.0}
    for size in sizes:
        for rnd in range(rounds):
            times = burst(port, size, limit)
            answered = [t for t in times if t is not None]
            stalled = sum(1 for t in answered if t >= STALLED_S)
            slowest = max(answered, default=0.0) * 1000
            figures["connects"] += size
            figures["stalled"] += stalled
            figures["unanswered"] += size - len(answered)
            figures["slowest_ms"] = max(figures["slowest_ms"], slowest)
            lines.append(
                f"{size} connects at once (round {rnd + 1}): {len(answered)} answered, "
                f"{stalled} stalled (1 s or more), slowest {slowest:.0f} ms"
            )
            time.sleep(0.2)  # the program closes the last burst's connections meanwhile
    return lines, figures


def format_figures(sizes, f):
    return (
        f"bursts={','.join(str(s) for s in sizes)} connects={f['connects']} "
        f"stalled={f['stalled']} unanswered={f['unanswered']} slowest_ms={f['slowest_ms']:.0f}"
    )


def main():
    ap = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    ap.add_argument("port", type=int)
    ap.add_argument("--bursts", default="8,12,80,120", help="connects per burst")
    ap.add_argument("--rounds", type=int, default=1, help="bursts of each size")
    ap.add_argument("--limit", type=float, default=20.0, help="seconds a burst may take")
    args = ap.parse_args()
    sizes = [int(x) for x in args.bursts.split(",")]
    lines, f = run_bursts(args.port, sizes, args.rounds, args.limit)
    for line in lines:
        print(f"  {line}")
    print(format_figures(sizes, f))
    return 0 if f["unanswered"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
