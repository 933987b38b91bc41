"""The console run: a program of its own with standard output into a pipe that is never
read, then one whose pipe reader closes. Every keep-alive tap is answered 200, and SIGTERM
ends it with exit code 0 within 2 s: a stuck or vanished console neither stalls nor kills
it."""

import os
import select
import signal
import subprocess
import time

from loopback_client import (
    CONNECT_RE,
    HOST,
    Reader,
    connect,
    free_port,
    key_request,
    percentile,
)

CASES = ("never read", "reader closes")


def read_to_connect_line(r, res):
    """Reads the pipe up to where the program says where to connect (10 s at most) and
    checks that it did."""
    seen = b""
    deadline = time.monotonic() + 10
    while b"with your mobile device." not in seen and time.monotonic() < deadline:
        if select.select([r], [], [], 0.1)[0]:
            seen += os.read(r, 4096)
    lines = seen.decode("latin-1").splitlines()
    res.check(
        any(CONNECT_RE.match(line) for line in lines),
        "it said where to connect before the reader closed",
    )


def connect_within(port, limit):
    """A connection to port, tried until limit seconds have passed; None without one."""
    s = None
    deadline = time.monotonic() + limit
    while s is None and time.monotonic() < deadline:
        try:
            s = connect(port)
        except OSError:
            time.sleep(0.02)
    return s


def keepalive_taps(s, taps, limit):
    """Up to taps CLR taps on one keep-alive connection, stopping at the first that is not
    answered 200 or after limit seconds; returns (answered, answer times in ms, seconds)."""
    times = []
    answered = 0
    deadline = time.monotonic() + limit
    t0 = time.monotonic()
    with s:
        reader = Reader(s)
        for _ in range(taps):
            if time.monotonic() > deadline:
                break
            t = time.monotonic()
            try:
                s.sendall(key_request("CLR"))
                a = reader.answer()
            except OSError:
                break
            if a is None or a[0] != "200" or a[2] != b"Button CLR pressed":
                break
            times.append((time.monotonic() - t) * 1000)
            answered += 1
    return answered, times, time.monotonic() - t0


def check_sigterm(proc, res):
    """SIGTERM ends the program with exit code 0 within 2 s."""
    t = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    try:
        code = proc.wait(5)
    except subprocess.TimeoutExpired:
        code = None
    stop = time.monotonic() - t
    print(f"  SIGTERM to exit: {stop * 1000:.0f} ms")
    res.check(code == 0, f"SIGTERM ended it with exit code {code}")
    res.check(stop < 2.0, f"it ended within 2 s ({stop:.2f} s)")


def console_case(exe, res, taps, limit, case):
    print(f"\n== console: {taps} keep-alive taps with standard output into a pipe, {case}")
    port = free_port()
    r, w = os.pipe()
    proc = subprocess.Popen(
        [exe, "--address", HOST, "--port", str(port)], stdout=w, stderr=subprocess.DEVNULL
    )
    os.close(w)
    try:
        if case == "reader closes":
            # Read up to where it says where to connect, then go away.
            read_to_connect_line(r, res)
            os.close(r)
            r = None
        s = connect_within(port, 10)
        if not res.check(s is not None, f"listening on {HOST}:{port}"):
            return
        answered, times, elapsed = keepalive_taps(s, taps, limit)
        if times:
            print(
                f"  {answered} taps in {elapsed:.2f} s ({answered / elapsed:.0f}/s): "
                f"p50 {percentile(times, 50):.2f} ms, p99 {percentile(times, 99):.2f} ms, "
                f"max {max(times):.2f} ms"
            )
        if r is not None:
            held = len(os.read(r, 1 << 20)) if select.select([r], [], [], 0)[0] else 0
            print(f"  the pipe holds {held} bytes the program could not get rid of")
        res.check(answered == taps, f"every tap answered 200 ({answered} of {taps})")
        check_sigterm(proc, res)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        if r is not None:
            os.close(r)


def run_console(exe, res, taps, limit):
    """Each case starts a program of its own: its standard output is the pipe under test."""
    for case in CASES:
        console_case(exe, res, taps, limit, case)
