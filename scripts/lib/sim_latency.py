"""How long a tap's effect on the simulator's screen takes to reach a page's event stream, on
loopback only. Prints figures; checks only that every tap's screen came.

Two paths are measured the same way, one after the other:
  - network: the program with --simulator at the fake simulator (tests/fakesim) in its echo
    mode, which answers each key press with a new screen ("PRESS n" on its first row); the
    screen reaches the stream as soon as it arrives (the protocol client announces it);
  - stand-in: the program's built-in stand-in, whose screen changes with each key; it
    announces each screen through the loop (its socket pair), as the library does through its
    event handle.
The third way, the simulator's client library, is the Windows program's: the Wine test
(tests/windows/sections/82-library-latency.sh) runs it with the tests' library in its echo
mode, which signals the program's event handle, and measures it with this file run as a
script on the program's port (`sim_latency.py PORT --taps N`; the library's first row counts
the presses of its process, so the taps must be the copy's first).
For each tap: the time from sending GET /cdu/key (on a keep-alive connection of its own) to
the stream's next screen event showing that tap (network: its press count; stand-in: the next
event). Taps go one at a time; the answer of each is read after its event. Every wait is
bounded (2 s per tap).
"""

import argparse
import os
import socket
import statistics
import subprocess
import tempfile
import time

from loopback_client import HOST, Program, Reader, cdu_key_request, connect, fetch, percentile

TAP_WAIT_S = 2.0


class Stream:
    """An event stream of one CDU: its data lines, in order."""

    def __init__(self, port, side):
        self.sock = connect(port)
        self.sock.sendall(f"GET /cdu/events?side={side} HTTP/1.1\r\nHost: {HOST}\r\n\r\n".encode())
        self.buf = b""
        head = self._until(b"\r\n\r\n", TAP_WAIT_S)
        if head is None or not head.startswith(b"HTTP/1.1 200 "):
            raise SystemExit(f"no event stream: {head!r}")

    def _until(self, mark, limit):
        deadline = time.perf_counter() + limit
        while mark not in self.buf:
            left = deadline - time.perf_counter()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                return None
            if not data:
                return None
            self.buf += data
        at = self.buf.index(mark) + len(mark)
        part, self.buf = self.buf[:at], self.buf[at:]
        return part

    def next_event(self, limit=TAP_WAIT_S):
        """The next "data:" event's JSON, or None when none came in time."""
        deadline = time.perf_counter() + limit
        while True:
            block = self._until(b"\n\n", max(0.0, deadline - time.perf_counter()))
            if block is None:
                return None
            # An event's lines: "retry:" and "data:"; a time event ("event: time") carries
            # the program's clock, not a screen.
            lines = block[:-2].split(b"\n")
            if b"event: time" in lines:
                continue
            for line in lines:
                if line.startswith(b"data: "):
                    return line[6:].decode("utf-8", "replace")

    def drain(self, quiet_s=0.2):
        """Reads what comes until the stream has been quiet for quiet_s."""
        while self.next_event(quiet_s) is not None:
            pass


def measure(label, port, taps, keys, expect):
    """Taps keys in turn; returns the seconds from each tap to its screen event."""
    stream = Stream(port, "L")
    stream.drain()
    times = []
    with connect(port) as s:
        reader = Reader(s)
        for i in range(1, taps + 1):
            t0 = time.perf_counter()
            s.sendall(cdu_key_request(keys[(i - 1) % len(keys)], "bench", i))
            while True:
                event = stream.next_event()
                if event is None:
                    raise SystemExit(f"{label}: tap {i}: no screen event within {TAP_WAIT_S} s")
                if expect(i, event):
                    break
            times.append(time.perf_counter() - t0)
            answer = reader.answer()
            if answer is None or answer[0] != "200":
                raise SystemExit(f"{label}: tap {i}: answer {answer!r}")
    stream.sock.close()
    return times


def report(label, times):
    ms = sorted(t * 1000 for t in times)
    print(
        f"  {label:<9} {len(ms)} taps: min {ms[0]:.2f} ms, median {statistics.median(ms):.2f} ms, "
        f"p95 {percentile(ms, 95):.2f} ms, max {ms[-1]:.2f} ms"
    )


def wait_for_session(port, name):
    """Waits until /cdu/screen names the simulator (the session is open and answered)."""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        answer = fetch(port, "/cdu/screen?side=L")
        if answer and f'"simulator":"{name}"'.encode() in answer[2]:
            return
        time.sleep(0.05)
    raise SystemExit(f"no session with {name} within 10 s")


def run(program_exe, fakesim_exe, taps):
    print(
        f"\n== a tap's screen change to an event stream, {taps} taps per path, one at a time",
        flush=True,
    )
    workdir = tempfile.mkdtemp(prefix="corvanel-latency-")
    log = os.path.join(workdir, "calls.log")
    fake = subprocess.Popen(
        [fakesim_exe, "--port", "0", "--echo", "--log", log, "--timeout", "600"],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        text=True,
    )
    prog = None
    try:
        line = fake.stdout.readline()
        if not line.startswith("listening "):
            raise SystemExit(f"the fake simulator said {line!r}")
        sim_port = int(line.split()[1])
        prog = Program(program_exe, quiet=True, extra_args=["--simulator", f"{HOST}:{sim_port}"])
        port = prog.start()
        wait_for_session(port, "FakeSim")
        network = measure("network", port, taps, ["A"], press_shown)
        prog.stop()
        prog = None

        prog = Program(program_exe, quiet=True)
        port = prog.start()
        wait_for_session(port, "Corvanel stand-in")
        # A and CLR in turn: each changes the stand-in's scratchpad.
        standin = measure("stand-in", port, taps, ["A", "CLR"], lambda i, event: True)
    finally:
        if prog:
            prog.stop()
        fake.stdin.close()
        try:
            fake.wait(10)
        except subprocess.TimeoutExpired:
            fake.kill()
            fake.wait()
        for name in os.listdir(workdir):
            os.remove(os.path.join(workdir, name))
        os.rmdir(workdir)
    report("network", network)
    report("stand-in", standin)


def press_shown(i, event):
    """The screen event of the i-th press: its first row counts the presses."""
    return f'"text":"PRESS {i} ' in event


def main():
    ap = argparse.ArgumentParser(
        description="times taps to their screens on a running program whose simulator "
        "answers each press with a screen counting them (PRESS N)"
    )
    ap.add_argument("port", type=int, help="the program's port on 127.0.0.1")
    ap.add_argument("--taps", type=int, default=200)
    ap.add_argument("--label", default="library")
    args = ap.parse_args()
    times = measure(args.label, args.port, min(max(args.taps, 1), 5000), ["A"], press_shown)
    report(args.label, times)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
