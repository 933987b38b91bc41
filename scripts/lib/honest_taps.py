#!/usr/bin/env python3
"""Honest taps: a phone taps while the simulator fails in one of the ways pilots meet it,
and every tap answered as pressed (200) must reach the simulator, while no tap refused
(503) may, now or later. The fake simulator (tests/fakesim) plays each failure; the program
reaches it with --simulator over TCP or, on Windows, finds it on the simulator's pipe.
Loopback only; each case is bounded in time and count, and every socket operation times out.

The cases:
  never-answers   the fake takes the connection and never answers the open
  closes-at-once  the fake closes each connection as soon as it has taken it
  drops-syns      the fake's listen queue is full, so connects are never made (TCP only)
  stops-reading   a session is up; the fake stops reading (a 4 KiB receive buffer) while taps
                  come at 200 a second, then reads again
  goes-away       a session is up and taps reach it; then the fake exits while taps go on

For each case one line of figures:
  CASE: taps=N pressed=N refused=N (WHY: N, ...) failed=N received=N connects=N
  answer_ms(p50/p95/max)=A/B/C [log_lines=N]
(received: the presses the fake read; connects: the connections it took; log_lines: the
program's console lines about the simulator, Linux only), and a check that pressed equals
received. Exits 1 when a check fails.

Usage: honest_taps.py --program PROGRAM --fake FAKE [--wine] [--pipe] [--port N]
                      [--cases a,b,...] [--rate TAPS_PER_S]
"""

import argparse
import json
import os
import queue
import subprocess
import sys
import threading
import time

from loopback_client import (
    HOST,
    Program,
    Reader,
    Results,
    cdu_key_request,
    connect,
    fetch,
    percentile,
)

CASES = ("never-answers", "closes-at-once", "drops-syns", "stops-reading", "goes-away")
PRESS = "0x20000000"
# The program's waits (sim/sim_limits.h, sim/client/protocol_limits.h) a case outlasts: the
# open answer's deadline and a few tries after it.
FAILING_SECONDS = 7.0
STALL_SECONDS = 20.0
READ_AGAIN_SECONDS = 5.0


class Fake:
    """The fake simulator as a child: commands on its standard input, its calls and answers
    on its standard output (read by a thread, so it never waits on us)."""

    def __init__(self, exe, args, wine):
        cmd = (["wine"] if wine else []) + [exe, "--port", "0", "--timeout", "300"] + args
        self.proc = subprocess.Popen(
            cmd,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            text=True,
        )
        self.lines = []
        self.lock = threading.Lock()
        self.answers = queue.Queue()
        self.listening = threading.Event()
        self.where = None
        threading.Thread(target=self._read, daemon=True).start()
        if not self.listening.wait(30):
            self.stop()
            raise RuntimeError("the fake simulator did not say where it listens")

    def _read(self):
        for line in self.proc.stdout:
            line = line.rstrip("\r\n")
            if line.startswith("listening "):
                self.where = line[len("listening ") :]
                self.listening.set()
            elif line.startswith(("ok ", "error ")):
                self.answers.put(line)
            else:
                with self.lock:
                    self.lines.append(line)

    def command(self, line, limit=10.0):
        """Runs one command; True when the fake answered "ok"."""
        try:
            self.proc.stdin.write(line + "\n")
            self.proc.stdin.flush()
            return self.answers.get(timeout=limit).startswith("ok ")
        except (OSError, queue.Empty):
            return False

    def count(self, prefix, suffix=""):
        with self.lock:
            return sum(1 for x in self.lines if x.startswith(prefix) and x.endswith(suffix))

    def presses(self):
        with self.lock:
            return sum(1 for x in self.lines if x.startswith("transmit ") and f" {PRESS} " in x)

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write("exit\n")
                self.proc.stdin.flush()
                self.proc.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


class WineProgram:
    """Corvanel.exe under Wine, on its fixed port; its console lines are not read."""

    def __init__(self, exe, args, port):
        self.port = port
        wait_until(lambda: not port_answers(port), 20)  # the last case's copy has gone
        self.proc = subprocess.Popen(
            ["wine", exe] + args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL
        )
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                fetch(port, "/cdu/screen?side=L", timeout=2)
                return
            except OSError:
                time.sleep(0.3)
        self.stop()
        raise RuntimeError(f"Corvanel.exe did not answer on port {port}")

    def log_lines(self):
        return None

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        wait_until(lambda: not port_answers(self.port), 20)


def port_answers(port):
    try:
        connect(port, timeout=1).close()
        return True
    except OSError:
        return False


class LinuxProgram:
    """The Linux program, its console kept to count the lines about the simulator."""

    def __init__(self, exe, args):
        self.program = Program(exe, extra_args=["--no-qr"] + args)
        self.port = self.program.start()

    def log_lines(self):
        self.program.out_file.seek(0)
        text = self.program.out_file.read().decode("utf-8", "replace")
        return sum(1 for x in text.splitlines() if x.startswith("Simulator at "))

    def stop(self):
        self.program.stop()


class Phone:
    """One keep-alive client tapping /cdu/key, each tap a new seq of one page."""

    def __init__(self, port):
        self.port = port
        self.sock = None
        self.reader = None
        self.seq = 0
        self.tally = {"taps": 0, "pressed": 0, "refused": 0, "failed": 0}
        self.why = {}
        self.seconds = []  # each tap's answer time

    def tap(self):
        self.seq += 1
        self.tally["taps"] += 1
        t0 = time.monotonic()
        answer = None
        try:
            if self.sock is None:
                self.sock = connect(self.port, timeout=10)
                self.reader = Reader(self.sock)
            self.sock.sendall(cdu_key_request("CLR", "honest", self.seq))
            answer = self.reader.answer()
        except OSError:
            answer = None
        self.seconds.append(time.monotonic() - t0)
        if answer is None:
            self.tally["failed"] += 1
            self.close()
            return
        status, head, body = answer
        if b"Connection: close" in head:
            self.close()
        if status == "200":
            self.tally["pressed"] += 1
        elif status == "503":
            self.tally["refused"] += 1
            why = json.loads(body).get("why", "?")
            self.why[why] = self.why.get(why, 0) + 1
        else:
            self.tally["failed"] += 1

    def tap_for(self, seconds, rate):
        end = time.monotonic() + seconds
        slot = time.monotonic()
        while time.monotonic() < end:
            self.tap()
            slot += 1.0 / rate
            time.sleep(max(0.0, slot - time.monotonic()))

    def close(self):
        if self.sock is not None:
            self.sock.close()
        self.sock = self.reader = None


def wait_until(cond, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if cond():
            return True
        time.sleep(0.05)
    return False


def run_case(case, opts, res):
    fake_args = {
        "never-answers": ["--no-open-answer"],
        "closes-at-once": ["--hangup"],
        "drops-syns": ["--listen-full"],
        "stops-reading": ["--receive-buffer", "4096"],
        "goes-away": [],
    }[case]
    fake = Fake(opts.fake, fake_args, opts.wine)
    sim = [] if opts.pipe else ["--simulator", f"{HOST}:{fake.where}"]
    try:
        prog = (
            WineProgram(opts.program, sim, opts.port)
            if opts.wine
            else LinuxProgram(opts.program, sim)
        )
    except RuntimeError:
        fake.stop()
        raise
    phone = Phone(prog.port)
    t0 = time.monotonic()
    try:
        if case in ("stops-reading", "goes-away"):
            # The session's set-up ends with the fourth screen request, sent once the open
            # was answered.
            if not res.check(
                wait_until(lambda: fake.count("request 4 ") > 0, 30), f"{case}: the session is up"
            ):
                return
        if case == "stops-reading":
            fake.command("read off")
            phone.tap_for(STALL_SECONDS, opts.rate)
            fake.command("read on")
            phone.tap_for(1.0, opts.rate)
        elif case == "goes-away":
            phone.tap_for(1.0, opts.rate)
            fake.stop()
            phone.tap_for(3.0, opts.rate)
        else:
            phone.tap_for(FAILING_SECONDS, opts.rate / 2)
        phone.close()
        # Whatever was answered as pressed has reached the fake by now, or never will.
        wait_until(lambda: fake.presses() >= phone.tally["pressed"], READ_AGAIN_SECONDS)
        time.sleep(0.3)
        received = fake.presses()
        t = phone.tally
        why = ", ".join(f"{k}: {v}" for k, v in sorted(phone.why.items()))
        lines = prog.log_lines()
        print(
            f"  {case}: taps={t['taps']} pressed={t['pressed']} refused={t['refused']}"
            f"{' (' + why + ')' if why else ''} failed={t['failed']} received={received} "
            f"connects={fake.count('connected')} "
            f"answer_ms(p50/p95/max)={percentile(phone.seconds, 50) * 1000:.1f}/"
            f"{percentile(phone.seconds, 95) * 1000:.1f}/{max(phone.seconds) * 1000:.0f}"
            f"{'' if lines is None else f' log_lines={lines}'} seconds={time.monotonic() - t0:.1f}"
        )
        res.check(
            t["pressed"] == received,
            f"{case}: taps answered as pressed ({t['pressed']}) and presses the simulator "
            f"received ({received}) are equal",
        )
        res.check(t["failed"] == 0, f"{case}: every tap answered 200 or 503 ({t['failed']} not)")
    finally:
        phone.close()
        prog.stop()
        fake.stop()


def run_all(opts, res):
    for case in opts.cases.split(","):
        if case == "drops-syns" and opts.pipe:
            continue  # a pipe has no listen queue
        try:
            run_case(case, opts, res)
        except RuntimeError as e:
            res.check(False, f"{case}: {e}")


def run_linux(exe, res, rate):
    """The cases against the Linux program and the fake built beside it (a stress run)."""
    build = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(exe))))
    print(f"\n== honest taps: {', '.join(CASES)}; taps at {rate:.0f}/s")
    opts = parser().parse_args(
        ["--program", exe, "--fake", os.path.join(build, "tests", "fakesim", "corvanel_fakesim")]
        + ["--rate", str(rate)]
    )
    run_all(opts, res)


def parser():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--program", required=True, help="corvanel, or Corvanel.exe with --wine")
    ap.add_argument("--fake", required=True, help="the fake simulator, for the same platform")
    ap.add_argument("--wine", action="store_true", help="run both under Wine")
    ap.add_argument("--pipe", action="store_true", help="the program finds the fake's pipe")
    ap.add_argument("--port", type=int, default=8001, help="Corvanel.exe's port (--wine)")
    ap.add_argument("--cases", default=",".join(CASES))
    ap.add_argument("--rate", type=float, default=200.0, help="taps a second")
    return ap


def main():
    opts = parser().parse_args()
    res = Results()
    run_all(opts, res)
    print(
        f"{'FAILED: ' + str(len(res.failures)) + ' checks' if res.failures else 'all checks passed'}"
    )
    return 1 if res.failures else 0


if __name__ == "__main__":
    sys.exit(main())
