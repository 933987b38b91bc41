#!/usr/bin/env python3
"""A burst from one pipelining client, and another client's taps meanwhile, against the
program at 127.0.0.1:PORT (loopback only).

The burst client sends TAPS key requests on one connection as fast as the connection takes
them (1 and 2 in turn) and reads every answer as soon as it comes. Meanwhile another client
taps CLR on a kept-alive connection of its own, one tap at a time, every INTERVAL seconds,
until the burst has been answered. A server that serves one connection to the end before it
looks at the others makes that client wait for most of the burst.

Prints one line of figures:
  burst_taps=N burst_ok=N burst_s=S other_taps=M other_ok=M other_slowest_ms=X other_median_ms=Y
(burst_ok: answers 200 with the right key, in order; other_ok: answers 200). With --stop-file
PATH the file is created once the burst is over, for a watcher that runs alongside. Exits 0
when every request of both clients got its answer, else 1.

Bounded: the burst's socket operations time out after SOCKET_TIMEOUT_S, the other client's
after --limit seconds (default 120), and the whole run stops after about that long.

Usage: burst.py PORT [--taps N] [--interval S] [--stop-file PATH] [--limit S]
"""

import argparse
import statistics
import sys
import threading
import time

from loopback_client import Reader, connect, key_request

SOCKET_TIMEOUT_S = 10.0


def run_burst(port, taps, interval, limit, stop_file=None):
    """Runs the burst and the other client's taps; returns a dict of figures."""
    deadline = time.monotonic() + limit
    burst_done = threading.Event()
    figures = {
        "burst_taps": taps,
        "burst_ok": 0,
        "burst_s": 0.0,
        "other_taps": 0,
        "other_ok": 0,
        "other_slowest_ms": 0.0,
        "other_median_ms": 0.0,
    }
    waits = []

    def send_burst(sock):
        payload = b"".join(key_request("1" if i % 2 == 0 else "2") for i in range(taps))
        try:
            sock.sendall(payload)
        except OSError:
            pass  # the reader sees the missing answers

    def other_client():
        # Its taps may wait as long as the whole burst: that wait is what is measured.
        try:
            with connect(port, limit) as s:
                reader = Reader(s)
                while not burst_done.is_set() and time.monotonic() < deadline:
                    t0 = time.monotonic()
                    s.sendall(key_request("CLR"))
                    a = reader.answer()
                    waits.append(time.monotonic() - t0)
                    figures["other_taps"] += 1
                    if a is None:
                        break
                    if a[0] == "200" and a[2] == b"Button CLR pressed":
                        figures["other_ok"] += 1
                    burst_done.wait(interval)
        except OSError:
            figures["other_taps"] += 1  # the tap that failed counts, unanswered

    with connect(port, SOCKET_TIMEOUT_S) as sock:
        reader = Reader(sock)
        sender = threading.Thread(target=send_burst, args=(sock,), daemon=True)
        other = threading.Thread(target=other_client, daemon=True)
        t_start = time.monotonic()
        sender.start()
        other.start()
        try:
            for i in range(taps):
                if time.monotonic() > deadline:
                    break
                a = reader.answer()
                if a is None:
                    break
                expected = b"Button 1 pressed" if i % 2 == 0 else b"Button 2 pressed"
                if a[0] != "200" or a[2] != expected:
                    break
                figures["burst_ok"] += 1
        except OSError:
            pass
        figures["burst_s"] = time.monotonic() - t_start
        burst_done.set()
        if stop_file:
            open(stop_file, "w").close()
        other.join(max(0.0, deadline - time.monotonic()) + 1)
        sender.join(1)
    if waits:
        figures["other_slowest_ms"] = max(waits) * 1000
        figures["other_median_ms"] = statistics.median(waits) * 1000
    return figures


def format_figures(f):
    return (
        f"burst_taps={f['burst_taps']} burst_ok={f['burst_ok']} burst_s={f['burst_s']:.2f} "
        f"other_taps={f['other_taps']} other_ok={f['other_ok']} "
        f"other_slowest_ms={f['other_slowest_ms']:.0f} "
        f"other_median_ms={f['other_median_ms']:.0f}"
    )


def main():
    ap = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    ap.add_argument("port", type=int)
    ap.add_argument("--taps", type=int, default=10000)
    ap.add_argument("--interval", type=float, default=0.1)
    ap.add_argument("--stop-file")
    ap.add_argument("--limit", type=float, default=120.0)
    args = ap.parse_args()
    f = run_burst(args.port, args.taps, args.interval, args.limit, args.stop_file)
    print(format_figures(f))
    complete = f["burst_ok"] == f["burst_taps"] and f["other_ok"] == f["other_taps"] > 0
    return 0 if complete else 1


if __name__ == "__main__":
    sys.exit(main())
