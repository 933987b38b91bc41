#!/usr/bin/env python3
"""Load and fault runs against the Linux program, on loopback only.

Starts the program (with its simulator stand-in printing every transmit), runs bounded
runs one after another against the same process (fdlimit and console start programs of their own),
prints figures for each and exits non-zero when a check fails:

  keepalive  key requests over keep-alive connections from several clients: every answer
             200 and the right key, the stand-in got exactly one press and one release per
             request, and each client's keys in that client's order;
  cycles     connect-and-close cycles (plain, after a request, half-sent, reset): the
             process's open descriptors end where they started;
  crowd      idle and half-sent connections held open while a normal client taps: every
             tap answered, and no half-sent request reached the simulator;
  faults     random bytes, oversized requests and broken request lines: the server keeps
             serving, and its resident memory after the run is within 1 MiB of before;
  latereader pipelined key and page requests with the reader 0.5 s late: as many answers
             as presses, all 200, in order, no reset;
  slowreconnect  slow senders that reconnect at once while normal clients tap: every tap
             answered; at the limit a whole request gets in and the oldest unfinished one
             gives way;
  getbody    a GET with a body presses only its own key; a body past the limit gets 413;
  connections256  the server's 256 connections all served; past them, only idle ones give
             way and every request sent is answered;
  fdlimit    a program with 64 descriptors: taps answered at the limit, and no spinning;
  console    a program of its own with standard output into a pipe that is never read, then
             one whose pipe reader closes: every keep-alive tap answered 200, and SIGTERM
             ends it with exit code 0 within 2 s (a stuck or vanished console neither stalls
             nor kills it);
  turns      one client pipelines a burst of taps (reading its answers at once) while another
             taps every 20 ms: every answer of both 200 and in order; the other client's
             slowest and median tap are the figures (connections are served in turns);
  streams    a quiet program of its own with 8 event streams of the left CDU (5 read at once,
             1 every 2 s, 2 never) while a client taps every 20 ms for 10 s, each tap changing
             the scratchpad: every tap answered 200; the prompt readers get at least a third
             of the changes and end on the final screen; the slow ones, once they read, end
             on it too (the kernel's queue they drain is shown); a ninth stream closes the
             oldest; the program's resident memory stays under 5 MiB and does not grow.

Every run has a count and a time limit; every socket operation has a timeout.
"""

import argparse
import json
import multiprocessing
import os
import signal
import random
import select
import subprocess
import selectors
import socket
import struct
import sys
import threading
import time

from burst import format_figures, run_burst
from loopback_client import (CONNECT_RE, HOST, STATUSES, Program, Reader, Results, connect, key_request,
                             page_keys, percentile, tap)

RUNS = ("keepalive", "cycles", "crowd", "faults", "latereader", "slowreconnect", "getbody",
        "connections256", "turns", "fdlimit", "console", "streams")

# The server's limits (server/server_limits.h) that the runs below work against.
MAX_CONNECTIONS = 256      # kMaxConnections
MAX_REQUEST_BYTES = 16383  # kMaxRequestBytes


def fetch_page(port):
    with connect(port) as s:
        s.sendall(f"GET / HTTP/1.1\r\nHost: {HOST}\r\n\r\n".encode())
        return Reader(s).answer()[2]


def run_keepalive(prog, res, keys, total, clients, depth, limit):
    print(f"\n== keepalive: {total} key requests over keep-alive from {clients} clients "
          f"({depth} in flight per client)")
    per_client = total // clients
    # Disjoint key sets, so each client's keys can be picked out of the stand-in's stream.
    sets = [keys[i::clients] for i in range(clients)]
    rng = random.Random(5)
    plans = [[rng.choice(sets[i]) for _ in range(per_client)] for i in range(clients)]
    outcome = [None] * clients
    deadline = time.monotonic() + limit
    prog.settle()
    start = prog.transmit_count()

    def client(i):
        bad = 0
        done = 0
        try:
            with connect(prog.port) as s:
                r = Reader(s)
                plan = plans[i]
                for at in range(0, len(plan), depth):
                    if time.monotonic() > deadline:
                        outcome[i] = (done, bad, "time limit reached")
                        return
                    batch = plan[at:at + depth]
                    s.sendall(b"".join(key_request(k) for k in batch))
                    for k in batch:
                        a = r.answer()
                        if a is None:
                            outcome[i] = (done, bad, "connection closed")
                            return
                        done += 1
                        if a[0] != "200" or a[2] != f"Button {k} pressed".encode():
                            bad += 1
            outcome[i] = (done, bad, None)
        except OSError as e:
            outcome[i] = (done, bad, str(e))

    t0 = time.monotonic()
    threads = [threading.Thread(target=client, args=(i,)) for i in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - t0

    sent = sum(o[0] for o in outcome)
    wrong = sum(o[1] for o in outcome)
    errors = [o[2] for o in outcome if o[2]]
    expected_transmits = 2 * per_client * clients
    prog.wait_transmits(start + expected_transmits)
    stream = prog.transmits_since(start)
    print(f"  {sent} answers in {elapsed:.2f} s: {sent / elapsed:.0f} requests/s")
    res.check(not errors, f"every client finished ({'; '.join(errors) or 'no errors'})")
    res.check(sent == per_client * clients and wrong == 0,
              f"every answer 200 with its key ({sent} answers, {wrong} wrong)")
    res.check(len(stream) == expected_transmits,
              f"the stand-in got {len(stream)} transmits for {per_client * clients} requests")
    unpaired = sum(1 for j in range(0, len(stream) - 1, 2)
                   if stream[j][1] != "press" or stream[j + 1] != (stream[j][0], "release"))
    res.check(unpaired == 0 and len(stream) % 2 == 0,
              f"each press followed by its own release ({unpaired} out of place)")
    presses = [k for k, what in stream if what == "press"]
    out_of_order = 0
    for i in range(clients):
        own = set(sets[i])
        if [k for k in presses if k in own] != plans[i]:
            out_of_order += 1
    res.check(out_of_order == 0, f"each client's keys in its own order ({out_of_order} clients not)")


def run_turns(prog, res, taps, limit):
    print(f"\n== turns: {taps} pipelined taps from one client, another tapping every 20 ms")
    f = run_burst(prog.port, taps, 0.02, limit)
    print(f"  {format_figures(f)}")
    res.check(f["burst_ok"] == taps, f"the burst's {f['burst_ok']} of {taps} taps answered 200, in order")
    res.check(f["other_ok"] == f["other_taps"] > 0,
              f"the other client's {f['other_ok']} of {f['other_taps']} taps answered 200 "
              f"(slowest {f['other_slowest_ms']:.0f} ms)")


def run_cycles(prog, res, cycles, limit):
    print(f"\n== cycles: {cycles} connect-and-close cycles")
    time.sleep(0.3)
    before = prog.fd_count()
    peak = before
    kinds = {"plain": 0, "after a request": 0, "half-sent": 0, "reset": 0}
    errors = 0
    deadline = time.monotonic() + limit
    t0 = time.monotonic()
    done = 0
    for i in range(cycles):
        if time.monotonic() > deadline:
            break
        kind = ("plain", "after a request", "half-sent", "reset")[i % 4]
        try:
            s = connect(prog.port)
            if kind == "after a request":
                s.sendall(key_request("CLR"))
                a = Reader(s).answer()
                if a is None or a[0] != "200":
                    errors += 1
            elif kind == "half-sent":
                s.sendall(b"GET /PB_CLR? HTTP/1.1\r\nHost: ")
            elif kind == "reset":
                s.sendall(b"GET /PB_")
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()
            kinds[kind] += 1
        except OSError:
            errors += 1
        done += 1
        if i % 500 == 0:
            peak = max(peak, prog.fd_count())
    elapsed = time.monotonic() - t0
    # The server releases a connection when it sees the close; give it a moment.
    after = prog.fd_count()
    settle = time.monotonic() + 5
    while after != before and time.monotonic() < settle:
        time.sleep(0.05)
        after = prog.fd_count()
    print(f"  {done} cycles in {elapsed:.2f} s ({done / elapsed:.0f}/s): "
          + ", ".join(f"{n} {k}" for k, n in kinds.items()))
    print(f"  open descriptors: {before} before, {peak} at most while sampling, {after} after")
    res.check(done == cycles and errors == 0, f"every cycle completed ({errors} errors)")
    res.check(after == before, f"descriptors end where they started ({before} -> {after})")
    status, body, _ = tap(prog.port, "EXEC")
    res.check(status == "200", f"still serving afterwards ({status} {body})")


def run_crowd(prog, res, held, taps, interval, limit):
    print(f"\n== crowd: {held} idle or half-sent connections held open while a client taps {taps} times")
    stop = threading.Event()
    stats = {"opened": 0, "closed by server": 0, "errors": 0}
    deadline = time.monotonic() + limit
    # The half-sent requests are for EXEC, the taps for CLR: an EXEC at the stand-in would
    # mean an unfinished request was served.
    prog.settle()
    start = prog.transmit_count()
    fds_before = prog.fd_count()

    def open_one(i):
        s = connect(prog.port, timeout=5)
        if i % 2:
            s.sendall(b"GET /PB_EXEC? HTTP/1.1\r\nHost: " + HOST.encode() + b"\r\n")
        stats["opened"] += 1
        return s

    def holder():
        socks = []
        try:
            for i in range(held):
                socks.append(open_one(i))
            # Keep the crowd up: replace the connections the server has given up on.
            while not stop.is_set() and time.monotonic() < deadline:
                for i, s in enumerate(socks):
                    if stop.is_set():
                        break
                    try:
                        s.setblocking(False)
                        gone = s.recv(1) == b""
                    except BlockingIOError:
                        gone = False
                    except OSError:
                        gone = True
                    if gone:
                        stats["closed by server"] += 1
                        s.close()
                        socks[i] = open_one(i)
                time.sleep(0.01)
        except OSError:
            stats["errors"] += 1
        finally:
            held_now = len(socks)
            stats["held at the end"] = held_now
            for s in socks:
                s.close()

    h = threading.Thread(target=holder)
    h.start()
    while stats["opened"] < held and h.is_alive() and time.monotonic() < deadline:
        time.sleep(0.01)
    results = []
    fds = []
    for i in range(taps):
        if time.monotonic() > deadline:
            break
        results.append(tap(prog.port, "CLR"))
        if i % 10 == 0:
            fds.append(prog.fd_count() - fds_before)
        # Spread the taps over seconds: connections the kernel's accept queue could not take
        # at once come in later (SYN-ACK retries), so the program meets the crowd throughout.
        time.sleep(interval)
    stop.set()
    h.join()
    answered = sum(1 for r in results if r[0] == "200")
    times = [r[2] * 1000 for r in results if r[0] == "200"]
    failures = [r[1] for r in results if r[0] != "200"]
    prog.wait_transmits(start + 2 * answered)
    stream = prog.transmits_since(start)
    clr = sum(1 for k, what in stream if k == "CLR" and what == "press")
    others = sum(1 for k, what in stream if k != "CLR")
    print(f"  crowd: {stats['opened']} connections opened, {stats['closed by server']} closed by "
          f"the server and replaced, {stats.get('held at the end', 0)} held at the end")
    if fds:
        print(f"  connections open in the program while tapping: {min(fds)} to {max(fds)}")
    if times:
        print(f"  tap answer time: p50 {percentile(times, 50):.2f} ms, p99 {percentile(times, 99):.2f} ms, "
              f"max {max(times):.2f} ms")
    res.check(stats["errors"] == 0 and stats["opened"] >= held,
              f"the crowd of {held} was up ({stats['opened']} opened, {stats['errors']} errors)")
    res.check(len(results) == taps and answered == taps,
              f"every tap answered 200 ({answered} of {taps}; {failures[:3]})")
    res.check(clr == answered, f"each tap reached the stand-in ({clr} CLR presses)")
    res.check(others == 0, f"no unfinished request reached the stand-in ({others} other transmits)")


def random_bytes(rng):
    n = rng.choice((1, 7, 64, 512, 4096, 20000))
    return rng.randbytes(n)


BROKEN_LINES = [
    b"GET  / HTTP/1.1", b"GET / HTTP/1.1 ", b"GET /", b"GET", b" GET / HTTP/1.1",
    b"GET / HTTP/2.0", b"GET / http/1.1", b"G(T / HTTP/1.1", b"GET /a\tb HTTP/1.1",
    b"GET / HTTP/1.", b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", b"GET /\x00 HTTP/1.1",
    b"GET /PB_EXEC?\x7f HTTP/1.1",
]


def run_faults(prog, res, count, limit):
    print(f"\n== faults: {count} connections sending random bytes, oversized requests "
          f"and broken request lines")
    rng = random.Random(7)
    # Warm up with the kinds of traffic that follow, so what the program allocates once
    # (buffers, the allocator's arenas) is in the figure before.
    for _ in range(50):
        tap(prog.port, "EXEC")
    time.sleep(0.3)
    rss_before = prog.rss_kib()
    kinds = {"random": 0, "oversized": 0, "broken line": 0}
    tally = {k: {} for k in kinds}  # kind -> what came back -> how often
    unexpected = []
    served_between = 0
    taps_between = 0
    deadline = time.monotonic() + limit
    t0 = time.monotonic()
    for i in range(count):
        if time.monotonic() > deadline:
            break
        kind = ("random", "oversized", "broken line")[i % 3]
        if kind == "random":
            data = random_bytes(rng)
        elif kind == "oversized":
            pad = rng.choice((16400, 20000, 65536))
            data = b"GET /PB_EXEC? HTTP/1.1\r\nX-Fill: " + b"a" * pad + b"\r\n\r\n"
        else:
            data = rng.choice(BROKEN_LINES) + b"\r\nHost: x\r\n\r\nGET /PB_EXEC? HTTP/1.1\r\n\r\n"
        try:
            with connect(prog.port) as s:
                try:
                    s.sendall(data)
                    s.shutdown(socket.SHUT_WR)
                except OSError:
                    pass  # the server may close while we still write (431)
                answers, reset = Reader(s).until_close()
        except OSError as e:
            answers, reset = [], True
            unexpected.append(f"{kind}: {e}")
        kinds[kind] += 1
        codes = [a[0] for a in answers]
        seen = ("+".join(codes) or "no answer") + (", then reset" if reset else "")
        tally[kind][seen] = tally[kind].get(seen, 0) + 1
        if any(c not in STATUSES for c in codes):
            unexpected.append(f"{kind}: answers {codes}")
        if kind == "oversized" and codes != ["431"]:
            unexpected.append(f"oversized: answers {codes}")
        if kind == "broken line" and codes != ["400"]:
            unexpected.append(f"broken line: answers {codes}")
        if i % 25 == 0:
            taps_between += 1
            if tap(prog.port, "EXEC")[0] == "200":
                served_between += 1
    elapsed = time.monotonic() - t0
    time.sleep(0.3)
    rss_after = prog.rss_kib()
    print(f"  {sum(kinds.values())} fault connections in {elapsed:.2f} s: "
          + ", ".join(f"{n} {k}" for k, n in kinds.items()))
    for kind, seen in tally.items():
        print(f"  {kind}: " + ", ".join(f"{n} x {what}" for what, n in sorted(seen.items(), key=lambda x: -x[1])[:6]))
    print(f"  resident memory: {rss_before} KiB before, {rss_after} KiB after "
          f"({rss_after - rss_before:+d} KiB)")
    res.check(not unexpected, f"only the expected answers ({unexpected[:3]})")
    res.check(served_between == taps_between,
              f"kept serving: {served_between} of {taps_between} taps in between answered 200")
    res.check(abs(rss_after - rss_before) <= 1024, "resident memory within 1 MiB of before")


def wait_until(cond, limit, step=0.02):
    """Polls cond() until it is true or limit seconds have passed; returns its last value."""
    deadline = time.monotonic() + limit
    value = cond()
    while not value and time.monotonic() < deadline:
        time.sleep(step)
        value = cond()
    return value


def is_closed(sock):
    """True when the peer has closed (or reset) the connection; reads nothing."""
    try:
        r, _, _ = select.select([sock], [], [], 0)
        if not r:
            return False
        return sock.recv(1, socket.MSG_PEEK) == b""
    except OSError:
        return True


def process_state(pid):
    """The one-letter state of a process (R, S, T for stopped, ...)."""
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def settle_connections(prog, limit=10.0):
    """Waits until the program holds no connection (its descriptors are back where they
    were at its start); returns whether they are."""
    return wait_until(lambda: prog.fd_count() <= prog.base_fds, limit, 0.05)


def run_latereader(prog, res, presses, pages, limit):
    print(f"\n== latereader: {presses} pipelined key requests, then {pages} pipelined page "
          f"requests, each written by a sender while the reader starts 0.5 s late")
    deadline = time.monotonic() + limit
    page = fetch_page(prog.port)
    prog.settle()
    start = prog.transmit_count()

    def late_read(data, expect, count):
        """Sends data from a thread, starts reading 0.5 s later; returns (answers read,
        answers not as expected, what ended the reading early, presses when reading began,
        sender error)."""
        s = connect(prog.port, timeout=max(1.0, deadline - time.monotonic()))
        sender_error = []

        def send():
            try:
                s.sendall(data)
            except OSError as e:
                sender_error.append(str(e))

        th = threading.Thread(target=send)
        th.start()
        time.sleep(0.5)
        before = prog.transmit_count() - start
        r = Reader(s)
        got = wrong = 0
        ended = None
        try:
            for i in range(count):
                a = r.answer()
                if a is None:
                    ended = f"closed after {got} answers"
                    break
                got += 1
                if not expect(i, a):
                    wrong += 1
        except ConnectionResetError:
            ended = f"reset after {got} answers"
        except OSError as e:
            ended = f"{e} after {got} answers"
        th.join(max(1.0, deadline - time.monotonic()))
        s.close()
        return got, wrong, ended, before, sender_error

    # Keys 1 and 2 alternate, so the order of answers and presses can be checked.
    names = ("1", "2")
    data = b"".join(key_request(names[i % 2]) for i in range(presses))
    t0 = time.monotonic()
    got, wrong, ended, before, sender_error = late_read(
        data, lambda i, a: a[0] == "200" and a[2] == f"Button {names[i % 2]} pressed".encode(),
        presses)
    elapsed = time.monotonic() - t0
    prog.wait_transmits(start + 2 * got)
    stream = prog.transmits_since(start)
    pressed = [k for k, what in stream if what == "press"]
    print(f"  {got} answers in {elapsed:.2f} s ({len(data)} bytes of requests); "
          f"{before // 2} keys pressed when the reader began")
    res.check(not ended and not sender_error,
              f"the connection lasted ({ended or 'no end'}; sender: {sender_error or 'all sent'})")
    res.check(got == presses and wrong == 0,
              f"as many answers as requests, each 200 for its key in order "
              f"({got} of {presses}, {wrong} not as expected)")
    res.check(len(pressed) == got,
              f"as many presses at the stand-in as answers ({len(pressed)} presses, {got} answers)")
    out_of_order = sum(1 for i, k in enumerate(pressed) if k != names[i % 2])
    res.check(out_of_order == 0 and len(stream) == 2 * len(pressed),
              f"the presses in the order sent, each with its release ({out_of_order} out of order)")

    data = f"GET / HTTP/1.1\r\nHost: {HOST}\r\n\r\n".encode() * pages
    t0 = time.monotonic()
    got, wrong, ended, _, sender_error = late_read(
        data, lambda i, a: a[0] == "200" and a[2] == page, pages)
    elapsed = time.monotonic() - t0
    print(f"  {got} page answers in {elapsed:.2f} s ({got * len(page) / elapsed / 1e6:.1f} MB/s of pages)")
    res.check(not ended and not sender_error,
              f"no reset or close ({ended or 'none'}; sender: {sender_error or 'all sent'})")
    res.check(got == pages and wrong == 0,
              f"every page answer complete ({got} of {pages}, {wrong} not the page)")


class SlowClients:
    """Clients that each send a key request a few bytes at a time with pauses, read its
    answer and start the next; a client whose connection is closed reconnects at once. All
    run on one thread with a selector (connecting too, so no client waits for another),
    until stop() is called; stop() first lets the requests already whole get their answers."""

    def __init__(self, port, count, name, piece=3, pause=0.25):
        self.port = port
        self.count = count
        self.request = key_request(name)
        self.expected = f"Button {name} pressed".encode()
        self.piece = piece
        self.pause = pause
        self.given_way = 0          # connections the server closed before their request was whole
        self.answered = 0
        self.wrong = 0
        self.lost = []              # whole request sent, closed without its answer
        self.connect_errors = 0
        self.opened = 0
        self.unanswered_at_end = 0  # whole requests still without an answer after draining
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run)

    def _open(self, sel, rng, stagger):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.setblocking(False)
        s.connect_ex((HOST, self.port))
        state = {"sock": s, "sent": 0, "buf": b"", "connecting": True,
                 "since": time.monotonic(),
                 "next": time.monotonic() + (rng.uniform(0, self.pause) if stagger else 0)}
        sel.register(s, selectors.EVENT_WRITE, state)

    def _drop(self, sel, state, why):
        sel.unregister(state["sock"])
        state["sock"].close()
        if state["sent"] >= len(self.request):
            self.lost.append(why)
        else:
            self.given_way += 1

    def _run(self):
        rng = random.Random(11)
        sel = selectors.DefaultSelector()
        for _ in range(self.count):
            self._open(sel, rng, True)
        drain_until = None
        while True:
            now = time.monotonic()
            if self.done.is_set() and drain_until is None:
                drain_until = now + 5
            waiting = [k.data for k in sel.get_map().values()
                       if k.data["sent"] >= len(self.request)]
            if drain_until is not None and (not waiting or now > drain_until):
                self.unanswered_at_end = len(waiting)
                break
            for key, events in sel.select(timeout=0.02):
                state = key.data
                if state["connecting"]:
                    err = state["sock"].getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                    sel.unregister(state["sock"])
                    if err:
                        state["sock"].close()
                        self.connect_errors += 1
                        if drain_until is None:
                            self._open(sel, rng, False)
                        continue
                    state["connecting"] = False
                    self.opened += 1
                    sel.register(state["sock"], selectors.EVENT_READ, state)
                    continue
                try:
                    data = state["sock"].recv(65536)
                except BlockingIOError:
                    continue
                except OSError as e:
                    data = None
                    why = str(e)
                if not data:
                    self._drop(sel, state, why if data is None else "closed")
                    if drain_until is None:
                        self._open(sel, rng, False)
                    continue
                state["buf"] += data
                head, sep, body = state["buf"].partition(b"\r\n\r\n")
                if sep and len(body) >= len(self.expected):
                    self.answered += 1
                    if not head.startswith(b"HTTP/1.1 200") or body != self.expected:
                        self.wrong += 1
                    state["buf"], state["sent"] = b"", 0
                    state["next"] = now + self.pause
            if drain_until is not None:
                continue
            for key in list(sel.get_map().values()):
                state = key.data
                if state["connecting"]:
                    # A connection the listen queue dropped is retried by the kernel; one
                    # that never completes is given up after 10 s and opened again.
                    if now - state["since"] > 10:
                        sel.unregister(state["sock"])
                        state["sock"].close()
                        self.connect_errors += 1
                        self._open(sel, rng, False)
                    continue
                if state["sent"] < len(self.request) and state["next"] <= now:
                    piece = self.request[state["sent"]:state["sent"] + self.piece]
                    try:
                        state["sock"].send(piece)
                    except OSError as e:
                        self._drop(sel, state, str(e))
                        self._open(sel, rng, False)
                        continue
                    state["sent"] += len(piece)
                    state["next"] = now + self.pause
        for key in list(sel.get_map().values()):
            key.data["sock"].close()
        sel.close()

    def start(self):
        self.thread.start()

    def stop(self):
        self.done.set()
        self.thread.join()


def _crowd_process(port, count, name, done, opened, conn):
    """The slow crowd in a process of its own, so that the normal clients' threads never
    wait for it (a tap's request follows its connect at once, as a browser's does)."""
    crowd = SlowClients(port, count, name)
    crowd.done = done
    crowd.thread.start()
    while crowd.thread.is_alive():
        opened.value = crowd.opened
        crowd.thread.join(0.05)
    opened.value = crowd.opened
    conn.send({k: getattr(crowd, k) for k in ("opened", "given_way", "answered", "wrong", "lost",
                                             "connect_errors", "unanswered_at_end")})
    conn.close()


class CrowdProcess:
    """SlowClients in a child process; its figures come back as attributes after stop()."""

    def __init__(self, port, count, name):
        ctx = multiprocessing.get_context("spawn")
        self.done = ctx.Event()
        self._opened = ctx.Value("i", 0)
        self._recv, send = ctx.Pipe(duplex=False)
        self.proc = ctx.Process(target=_crowd_process,
                                args=(port, count, name, self.done, self._opened, send),
                                daemon=True)

    @property
    def opened(self):
        return self._opened.value

    def start(self):
        self.proc.start()

    def stop(self):
        self.done.set()
        figures = self._recv.recv() if self._recv.poll(30) else {}
        self.proc.join(10)
        if self.proc.is_alive():
            self.proc.kill()
        for k, v in figures.items():
            if k != "opened":
                setattr(self, k, v)
        if not figures:
            self.lost, self.unanswered_at_end = ["the crowd process did not report"], 0
            self.given_way = self.answered = self.wrong = self.connect_errors = 0


def run_slowreconnect(prog, res, slow, tappers, taps_each, rounds, limit, interval=1.0):
    print(f"\n== slowreconnect: {slow} slow clients that reconnect at once, while "
          f"{tappers} normal clients tap {taps_each} times each")
    deadline = time.monotonic() + limit
    prog.settle()
    settle_connections(prog)
    start = prog.transmit_count()
    crowd = CrowdProcess(prog.port, slow, "EXEC")
    crowd.start()
    # The crowd is up and past the connection limit before the taps begin. Connecting takes
    # a while: the server's listen backlog is short, and a connection the kernel could not
    # queue is retried by the client a second later.
    t0 = time.monotonic()
    up = wait_until(lambda: crowd.opened >= slow, min(60, limit / 2), 0.1)
    print(f"  {crowd.opened} slow client connections made in {time.monotonic() - t0:.1f} s")
    res.check(up, f"the slow crowd was up ({crowd.opened} of {slow} connected)")
    results = [[] for _ in range(tappers)]

    def tapper(i):
        for _ in range(taps_each):
            if time.monotonic() > deadline:
                return
            results[i].append(tap(prog.port, "CLR"))
            time.sleep(interval)

    threads = [threading.Thread(target=tapper, args=(i,)) for i in range(tappers)]
    held = []
    for t in threads:
        t.start()
    while any(t.is_alive() for t in threads):
        held.append(prog.fd_count() - prog.base_fds)
        time.sleep(0.2)
    for t in threads:
        t.join()
    crowd.stop()
    flat = [r for rs in results for r in rs]
    answered = sum(1 for r in flat if r[0] == "200")
    times = [r[2] * 1000 for r in flat if r[0] == "200"]
    prog.settle()
    stream = prog.transmits_since(start)
    clr = sum(1 for k, what in stream if k == "CLR" and what == "press")
    execs = sum(1 for k, what in stream if k == "EXEC" and what == "press")
    print(f"  slow clients: {crowd.opened} connections opened, {crowd.given_way} given way (and "
          f"reconnected), {crowd.answered} of their requests answered, {crowd.connect_errors} "
          f"connects failed; while tapping the program held "
          f"{min(held, default=0)} to {max(held, default=0)} connections")
    if times:
        print(f"  tap answer time: p50 {percentile(times, 50):.2f} ms, max {max(times):.2f} ms")
    res.check(len(flat) == tappers * taps_each and answered == len(flat),
              f"every tap answered 200 ({answered} of {tappers * taps_each}; "
              f"{[r[1] for r in flat if r[0] != '200'][:3]})")
    res.check(clr == answered, f"each tap pressed its key once ({clr} CLR presses)")
    res.check(not crowd.lost and not crowd.unanswered_at_end,
              f"no slow client lost a whole request ({crowd.lost[:3]}; "
              f"{crowd.unanswered_at_end} unanswered at the end)")
    res.check(crowd.wrong == 0 and execs == crowd.answered,
              f"the slow clients' answers match their presses ({crowd.answered} answers, "
              f"{execs} EXEC presses, {crowd.wrong} wrong)")
    res.check(crowd.given_way > 0, "slow clients were given way to the others")

    # Scripted: the server full of slow senders, then one whole request at once. The slow
    # sender whose unfinished request is oldest gives way, and the request is answered.
    print(f"  scripted: {MAX_CONNECTIONS} slow senders, then a whole key request, {rounds} times")
    if not res.check(settle_connections(prog), "the crowd's connections were released"):
        return
    # The unfinished requests are for HOLD, which nothing else here presses.
    partial = b"GET /PB_HOLD? HTTP/1.1\r\nHost: "
    senders = []
    try:
        for _ in range(MAX_CONNECTIONS):
            s = connect(prog.port)
            s.sendall(partial)
            senders.append(s)
        full = wait_until(lambda: prog.fd_count() - prog.base_fds == MAX_CONNECTIONS, 10)
        res.check(full, f"the program holds {prog.fd_count() - prog.base_fds} connections")
        start = prog.transmit_count()
        for n in range(rounds):
            if time.monotonic() > deadline:
                break
            status, body, seconds = tap(prog.port, "CLR")
            closed = [i for i, s in enumerate(senders) if is_closed(s)]
            res.check(status == "200" and closed == [0],
                      f"round {n + 1}: the whole request got {status} {body} in "
                      f"{seconds * 1000:.1f} ms; slow senders closed: {closed} (the oldest is 0)")
            # The oldest goes; a new slow sender takes its place as the newest.
            senders.pop(0).close()
            wait_until(lambda: prog.fd_count() - prog.base_fds == MAX_CONNECTIONS - 1, 5)
            s = connect(prog.port)
            s.sendall(partial)
            senders.append(s)
            wait_until(lambda: prog.fd_count() - prog.base_fds == MAX_CONNECTIONS, 5)
        # Now the ten oldest are idle, and while the program is stopped each sends the start
        # of a request, so when it wakes their bytes wait unread beside a new connection.
        # Reading them first turns each into a slow sender; a slow sender must still give
        # way, and the new connection and the next one are answered.
        for s in senders:
            s.close()
        senders = []
        settle_connections(prog)
        for i in range(MAX_CONNECTIONS):
            s = connect(prog.port)
            if i >= 10:
                s.sendall(partial)
            senders.append(s)
        wait_until(lambda: prog.fd_count() - prog.base_fds == MAX_CONNECTIONS, 10)
        os.kill(prog.proc.pid, signal.SIGSTOP)
        try:
            wait_until(lambda: process_state(prog.proc.pid) == "T", 5, 0.005)
            for s in senders[:10]:
                s.sendall(partial)
            first = connect(prog.port, timeout=5)
            first.sendall(key_request("CLR"))
        finally:
            os.kill(prog.proc.pid, signal.SIGCONT)
        try:
            a = Reader(first).answer()
        except OSError as e:
            a = (str(e), b"", b"")
        first.close()
        second = tap(prog.port, "CLR")
        closed = [i for i, s in enumerate(senders) if is_closed(s)]
        res.check(a is not None and a[0] == "200" and second[0] == "200",
                  f"unread first bytes at the ten idle oldest: the whole request got "
                  f"{a[0] if a else 'closed'}, the next one {second[0]} {second[1]} in "
                  f"{second[2] * 1000:.0f} ms; connections closed: {closed}")
        prog.settle()
        stream = prog.transmits_since(start)
        hold = sum(1 for k, what in stream if k == "HOLD")
        res.check(hold == 0, f"no unfinished request pressed its key ({hold} HOLD transmits)")
    finally:
        for s in senders:
            s.close()


def run_getbody(prog, res):
    print("\n== getbody: GET requests carrying a body")
    prog.settle()
    settle_connections(prog)
    inner = key_request("L2") + key_request("EXEC")
    head = (f"GET /PB_L1? HTTP/1.1\r\nHost: {HOST}\r\nContent-Length: {len(inner)}\r\n\r\n").encode()
    # (name, pieces the request is sent in)
    cases = [
        ("body in the same write", [head + inner]),
        ("body in a later write", [head, inner]),
        ("body a byte at a time", [head] + [inner[i:i + 1] for i in range(len(inner))]),
    ]
    for name, pieces in cases:
        start = prog.transmit_count()
        answers, reset = [], False
        try:
            with connect(prog.port) as s:
                for p in pieces:
                    s.sendall(p)
                r = Reader(s)
                a = r.answer()
                answers.append(a)
                # A request behind the body is the next one served.
                s.sendall(key_request("CLR"))
                answers.append(r.answer())
                s.shutdown(socket.SHUT_WR)
                more, reset = r.until_close()
                answers += more
        except OSError as e:
            answers.append((None, str(e).encode(), b""))
        prog.settle(3)
        pressed = [k for k, what in prog.transmits_since(start) if what == "press"]
        got = [(a[0], a[2].decode("latin-1")) if a else None for a in answers]
        res.check(got == [("200", "Button L1 pressed"), ("200", "Button CLR pressed")] and
                  pressed == ["L1", "CLR"] and not reset,
                  f"{name}: answers {got}, presses {pressed}")

    # The body counts against the request limit (header and body together).
    def head_for(length):
        return f"GET /PB_L1? HTTP/1.1\r\nHost: {HOST}\r\nContent-Length: {length:05d}\r\n\r\n".encode()
    fits = MAX_REQUEST_BYTES - len(head_for(0))
    # (name, Content-Length, status expected, presses expected)
    limits = [
        ("header and body exactly at the limit", fits, "200", ["L1"]),
        ("one byte past the limit", fits + 1, "413", []),
        ("a body of 20000 bytes", 20000, "413", []),
        ("a body of 99999 bytes, announced only", 99999, "413", []),
    ]
    for name, length, status, presses in limits:
        start = prog.transmit_count()
        body = b"x" * min(length, 20000)
        try:
            with connect(prog.port) as s:
                try:
                    s.sendall(head_for(length) + (body if status == "200" or length <= 20000 else b""))
                    s.shutdown(socket.SHUT_WR)
                except OSError:
                    pass  # the server may close while the body is still being written
                answers, reset = Reader(s).until_close()
        except OSError as e:
            answers, reset = [], str(e)
        prog.settle(3)
        pressed = [k for k, what in prog.transmits_since(start) if what == "press"]
        codes = [a[0] for a in answers]
        res.check(codes == [status] and pressed == presses,
                  f"{name} (Content-Length {length}): answers {codes}"
                  f"{', then reset' if reset else ''}, presses {pressed}")


def run_fdlimit(exe, res, nofile, held, window, limit):
    print(f"\n== fdlimit: the program with at most {nofile} descriptors")
    deadline = time.monotonic() + limit
    prog = Program(exe, quiet=True, nofile=nofile)
    prog.start()
    prog.base_fds = prog.fd_count()
    holders, nonreaders, waiting = [], [], None
    try:
        room = nofile - prog.base_fds
        print(f"  {prog.base_fds} descriptors at the start, room for {room} connections")
        # Idle connections past what the program can hold: accepting runs out of
        # descriptors, and idle ones give way to the new ones.
        for _ in range(held):
            holders.append(connect(prog.port))
        wait_until(lambda: sum(is_closed(s) for s in holders) >= held - room, 10)
        gave_way = sum(is_closed(s) for s in holders)
        print(f"  {held} idle connections opened: the program holds {prog.fd_count()} descriptors, "
              f"{gave_way} connections gave way")
        # Making room closes a connection before the accept that needed it, so the count
        # may end one below the limit.
        res.check(prog.fd_count() >= nofile - 1 and gave_way >= held - room,
                  f"accepting reached the descriptor limit and idle connections gave way "
                  f"({prog.fd_count()} of {nofile} descriptors, {gave_way} gave way)")
        results = []
        cpu0, t0 = prog.cpu_seconds(), time.monotonic()
        while time.monotonic() - t0 < window and time.monotonic() < deadline:
            results.append(tap(prog.port, "CLR"))
            time.sleep(0.1)
        cpu = (prog.cpu_seconds() - cpu0) / (time.monotonic() - t0)
        answered = sum(1 for r in results if r[0] == "200")
        times = [r[2] * 1000 for r in results]
        print(f"  taps while at the limit: {answered} of {len(results)} answered 200, "
              f"p50 {percentile(times, 50):.2f} ms, max {max(times, default=0):.2f} ms; "
              f"program CPU {cpu * 100:.1f} % of one core")
        res.check(results and answered == len(results),
                  f"every tap answered while at the limit ({answered} of {len(results)})")
        res.check(cpu < 0.8, f"not spinning while tapping at the limit ({cpu * 100:.1f} % of a core)")
        for s in holders:
            s.close()
        holders = []
        settle_connections(prog)

        # No connection may give way: each has answers queued that its client does not read.
        # A connection waiting beyond them finds accepting out of descriptors with nothing
        # to close; the program must rest, not spin.
        requests = f"GET / HTTP/1.1\r\nHost: {HOST}\r\n\r\n".encode() * 100
        for _ in range(room):
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.settimeout(5)
            s.connect((HOST, prog.port))
            s.sendall(requests)
            nonreaders.append(s)
        full = wait_until(lambda: prog.fd_count() >= nofile - 1, 10)
        waiting = connect(prog.port)
        waiting.sendall(key_request("CLR"))
        time.sleep(0.5)
        cpu0, t0 = prog.cpu_seconds(), time.monotonic()
        time.sleep(window)
        cpu = (prog.cpu_seconds() - cpu0) / (time.monotonic() - t0)
        print(f"  {room} connections that do not read their answers, one more waiting: "
              f"program CPU {cpu * 100:.1f} % of one core over {window:.0f} s")
        res.check(full, f"the program was full ({prog.fd_count()} of {nofile} descriptors)")
        res.check(cpu < 0.8, f"not spinning while out of descriptors with none to free "
                  f"({cpu * 100:.1f} % of a core)")
        for s in nonreaders:
            s.close()
        nonreaders = []
        t0 = time.monotonic()
        try:
            a = Reader(waiting).answer()
        except OSError as e:
            a = (None, str(e).encode(), b"")
        waiting.close()
        waiting = None
        res.check(a is not None and a[0] == "200",
                  f"the waiting request was answered once room came "
                  f"({a[0] if a else 'closed'}, {(time.monotonic() - t0) * 1000:.0f} ms after)")
        status, body, _ = tap(prog.port, "CLR")
        res.check(status == "200", f"still serving afterwards ({status} {body})")
    finally:
        for s in holders + nonreaders + ([waiting] if waiting else []):
            s.close()
        code = prog.stop()
    res.check(code == 0, f"SIGTERM ended the low-descriptor program with exit code {code}")


def run_connections256(prog, res, keys, rounds, past, limit):
    print(f"\n== connections256: {MAX_CONNECTIONS} keep-alive connections, {rounds} key "
          f"requests each; then {past} connections")
    deadline = time.monotonic() + limit
    prog.settle()
    if not res.check(settle_connections(prog), "no connection left from earlier runs"):
        return
    start = prog.transmit_count()
    socks, wrong, lost = [], 0, []
    try:
        for _ in range(MAX_CONNECTIONS):
            socks.append(connect(prog.port))
        wait_until(lambda: prog.fd_count() - prog.base_fds == MAX_CONNECTIONS, 10)
        readers = [Reader(s) for s in socks]
        sent = 0
        t0 = time.monotonic()
        for n in range(rounds):
            if time.monotonic() > deadline:
                break
            plan = [keys[(i + n) % len(keys)] for i in range(len(socks))]
            for s, k in zip(socks, plan):
                s.sendall(key_request(k))
            sent += len(socks)
            for i, (r, k) in enumerate(zip(readers, plan)):
                try:
                    a = r.answer()
                except OSError as e:
                    a = None
                    lost.append(f"{i}: {e}")
                if a is None:
                    lost.append(f"{i}: closed")
                elif a[0] != "200" or a[2] != f"Button {k} pressed".encode():
                    wrong += 1
        elapsed = time.monotonic() - t0
        prog.wait_transmits(start + 2 * sent)
        presses = sum(1 for _, what in prog.transmits_since(start) if what == "press")
        print(f"  {sent} requests on {len(socks)} connections in {elapsed:.2f} s")
        res.check(not lost and wrong == 0,
                  f"every answer 200 with its key, no reset ({sent - len(lost)} answers, {wrong} "
                  f"wrong, lost: {lost[:3]})")
        res.check(presses == sent - len(lost), f"presses == answers ({presses} presses)")
    finally:
        for s in socks:
            s.close()

    # Past the limit: the idle connections opened first give way to the later ones. A
    # client sends only on a connection still open and must then get its answer.
    if not settle_connections(prog):
        res.check(False, "the connections were released")
        return
    start = prog.transmit_count()
    socks = []
    answered = gone_before = 0
    lost = []
    try:
        for _ in range(past):
            socks.append(connect(prog.port))
        expect_gone = past - MAX_CONNECTIONS
        wait_until(lambda: sum(is_closed(s) for s in socks) >= expect_gone, 10)
        closed = [i for i, s in enumerate(socks) if is_closed(s)]
        held = prog.fd_count() - prog.base_fds
        for i, s in enumerate(socks):
            if is_closed(s):
                gone_before += 1
                continue
            try:
                s.sendall(key_request("CLR"))
                a = Reader(s).answer()
            except OSError as e:
                a = None
                lost.append(f"{i}: {e}")
            if a is None or a[0] != "200":
                lost.append(f"{i}: {a[0] if a else 'closed'}")
            else:
                answered += 1
        prog.settle()
        presses = sum(1 for k, what in prog.transmits_since(start) if what == "press")
        print(f"  {past} connections: the program held {held}; {len(closed)} gave way before "
              f"sending, {answered} sent a request and were answered")
        res.check(not lost, f"every request sent was answered 200 ({lost[:3]})")
        res.check(closed == list(range(expect_gone)),
                  f"the {expect_gone} connections idle longest gave way "
                  f"({len(closed)} gave way, first {closed[:3]}, last {closed[-3:]})")
        res.check(answered + gone_before == past and presses == answered,
                  f"each connection answered or given way before it sent ({presses} presses)")
    finally:
        for s in socks:
            s.close()


STREAM_HEAD = b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
# The stand-in's scratchpad holds this many characters (its screen's width).
SCRATCHPAD_WIDTH = 24


class EventStream:
    """One client of /cdu/events: its socket, and what has been read off it so far.

    rcvbuf, when given, is the socket's receive buffer (set before connecting), so a client
    that does not read is full after a few events instead of after megabytes."""

    def __init__(self, port, side="L", rcvbuf=None, timeout=5.0):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        s.settimeout(timeout)
        s.connect((HOST, port))
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.sendall(f"GET /cdu/events?side={side} HTTP/1.1\r\nHost: {HOST}\r\n\r\n".encode())
        self.sock = s
        self.buf = b""
        self.head = None
        self.retry = None
        self.events = 0
        self.comments = 0
        self.bytes = 0
        self.last = None    # the last event's screen, as parsed JSON
        self.strange = []   # lines that are neither data, retry nor a comment
        self.closed = None  # what ended it: "closed" or "reset"

    def _feed(self, data):
        self.bytes += len(data)
        self.buf += data
        if self.head is None:
            end = self.buf.find(b"\r\n\r\n")
            if end < 0:
                return
            self.head = self.buf[:end + 2]
            self.buf = self.buf[end + 4:]
        *blocks, self.buf = self.buf.split(b"\n\n")
        for block in blocks:
            for line in block.split(b"\n"):
                if line.startswith(b"data: "):
                    try:
                        self.last = json.loads(line[6:])
                        self.events += 1
                    except ValueError:
                        self.strange.append(line[:80])
                elif line.startswith(b"retry: "):
                    self.retry = line[7:]
                elif line.startswith(b":"):
                    self.comments += 1
                else:
                    self.strange.append(line[:80])

    def read(self, wait, size=65536):
        """One read, waiting at most wait seconds; False when nothing came."""
        if self.closed:
            return False
        self.sock.settimeout(wait)
        try:
            data = self.sock.recv(size)
        except socket.timeout:
            return False
        except ConnectionResetError:
            self.closed = "reset"
            return False
        if not data:
            self.closed = "closed"
            return False
        self._feed(data)
        return True

    def read_until(self, cond, limit):
        """Reads until cond() holds, the peer closes or limit seconds pass; returns cond()."""
        deadline = time.monotonic() + limit
        while not cond() and not self.closed and time.monotonic() < deadline:
            self.read(min(0.2, max(0.01, deadline - time.monotonic())))
        return cond()

    def scratchpad(self):
        return scratchpad_of(self.last)

    def seq(self):
        return self.last["seq"] if self.last else None

    def close(self):
        self.sock.close()


def tcp_queues(local_port, remote_port):
    """(send queue, receive queue) in bytes of the loopback TCP socket with these ports, as
    the kernel counts them in /proc/net/tcp; None when there is no such socket."""
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            local, remote = fields[1].split(":")[1], fields[2].split(":")[1]
            if int(local, 16) == local_port and int(remote, 16) == remote_port:
                tx, rx = fields[4].split(":")
                return int(tx, 16), int(rx, 16)
    return None


def scratchpad_of(screen):
    """The stand-in's scratchpad (the bottom line, without its trailing blanks)."""
    return screen["lines"][-1]["text"].rstrip(" ") if screen else None


def cdu_screen(port, side="L"):
    with connect(port) as s:
        s.sendall(f"GET /cdu/screen?side={side} HTTP/1.1\r\nHost: {HOST}\r\n\r\n".encode())
        a = Reader(s).answer()
    return json.loads(a[2]) if a and a[0] == "200" else None


def scratchpad_plan(start, count, low=4, high=20):
    """Key names for count taps such that each changes the scratchpad: letters A..Z in turn
    up to high characters, then CLR down to low, and again; with the scratchpad each tap
    leaves behind (the stand-in appends a letter while it holds fewer than
    SCRATCHPAD_WIDTH, and CLR removes the last one)."""
    keys, pads = [], []
    pad = start
    growing = len(pad) < high
    letter = 0
    for _ in range(count):
        if growing and len(pad) >= high:
            growing = False
        elif not growing and len(pad) <= low:
            growing = True
        if growing:
            name = chr(ord("A") + letter % 26)
            letter += 1
            if len(pad) < SCRATCHPAD_WIDTH:
                pad += name
        else:
            name = "CLR"
            pad = pad[:-1]
        keys.append(name)
        pads.append(pad)
    return keys, pads


def run_streams(exe, res, seconds, interval, limit):
    """A quiet program of its own, so its memory is measured from a fresh start."""
    count = int(seconds / interval)
    print(f"\n== streams: 8 event streams of the left CDU (5 read at once, 1 every 2 s, 2 never), "
          f"a ninth, and {count} taps {interval * 1000:.0f} ms apart")
    deadline = time.monotonic() + limit
    prog = Program(exe, quiet=True)
    prog.start()
    prog.base_fds = prog.fd_count()
    streams = []
    tapper = None
    stop = threading.Event()
    sampling = threading.Event()
    samples = []  # (seconds since the streams opened, VmRSS KiB)
    threads = []
    t_taps = t_taps_end = None
    first = wait_until(lambda: (cdu_screen(prog.port) or {}).get("link") == "connected", 10, 0.1)
    if not res.check(first, "the stand-in's left CDU is connected"):
        prog.stop()
        return
    try:
        # Warm up with every kind of request the run makes, so what the program allocates
        # once (buffers, the remembered taps, the allocator's arenas) is in the idle figure.
        fetch_page(prog.port)
        warm = EventStream(prog.port)
        warm.read_until(lambda: warm.events >= 1, 5)
        warm.close()
        with connect(prog.port) as s:
            s.sendall(f"GET /cdu/key?side=L&name=CLR&page=warm&seq=1 HTTP/1.1\r\nHost: {HOST}\r\n\r\n".encode())
            Reader(s).answer()
        settle_connections(prog)
        time.sleep(1.0)
        rss_idle = prog.rss_kib()
        start_screen = cdu_screen(prog.port)
        start_pad = scratchpad_of(start_screen)
        keys, pads = scratchpad_plan(start_pad, count)
        t_open = time.monotonic()

        def sample():
            while not sampling.is_set():
                samples.append((time.monotonic() - t_open, prog.rss_kib()))
                sampling.wait(0.5)

        threads.append(threading.Thread(target=sample))
        threads[-1].start()

        # Opened one after the other, each after the previous one's first event, so the
        # program's order of age is this order. Small receive buffers for two slow ones, so
        # that little of their backlog can wait on the client's side (the program's own
        # socket still takes hundreds of KiB: see the note after the taps).
        kinds = ["prompt"] * 5 + ["every 2 s", "never (4 KiB buffer)", "never (default buffer)"]
        rcvbufs = [None] * 5 + [8192, 4096, None]
        for kind, rcvbuf in zip(kinds, rcvbufs):
            es = EventStream(prog.port, rcvbuf=rcvbuf)
            es.kind = kind
            es.read_until(lambda: es.events >= 1, 5)
            streams.append(es)
        opened = [es for es in streams if es.events >= 1 and (es.head or b"").startswith(STREAM_HEAD)]
        res.check(len(opened) == 8 and all(es.retry == b"1000" for es in streams),
                  f"8 streams opened, each a text/event-stream with retry: 1000 and a first event "
                  f"({len(opened)} did)")
        res.check(all(es.scratchpad() == start_pad for es in streams),
                  f"each first event shows the screen as it is ({start_pad!r})")
        wait_until(lambda: prog.fd_count() >= prog.base_fds + 8, 2)
        fds_8 = prog.fd_count() - prog.base_fds

        # A ninth: the oldest (the first prompt reader) gives way, the other seven stay.
        ninth = EventStream(prog.port)
        ninth.kind = "prompt (the ninth)"
        ninth.read_until(lambda: ninth.events >= 1, 5)
        oldest = streams[0]
        oldest.read_until(lambda: False, 3)
        others_open = [es for es in streams[1:] if not is_closed(es.sock)]
        fds_9 = prog.fd_count() - prog.base_fds
        print(f"  program descriptors over its base: {fds_8} with 8 streams, {fds_9} after a ninth")
        res.check(ninth.events >= 1 and (ninth.head or b"").startswith(STREAM_HEAD),
                  f"the ninth stream opened with its first event ({ninth.events} events)")
        res.check(oldest.closed is not None and len(others_open) == 7 and fds_9 == fds_8,
                  f"the ninth closed the oldest ({oldest.closed or 'still open'}), the other seven "
                  f"stayed ({len(others_open)} open)")
        oldest.close()
        streams = streams[1:] + [ninth]
        prompt = [es for es in streams if es.kind.startswith("prompt")]
        slow = [es for es in streams if es.kind == "every 2 s"]

        def read_promptly(es):
            while not stop.is_set():
                es.read(0.2)

        def read_slowly(es):
            while not stop.wait(2.0):
                es.read(0.2, 4096)

        for es in prompt:
            threads.append(threading.Thread(target=read_promptly, args=(es,)))
            threads[-1].start()
        for es in slow:
            threads.append(threading.Thread(target=read_slowly, args=(es,)))
            threads[-1].start()

        # The taps, on one keep-alive connection (a new one if the program closes it).
        statuses = {}
        times = []
        t_taps = time.monotonic() - t_open
        t0 = time.monotonic()
        done = 0
        for i, name in enumerate(keys):
            if time.monotonic() > deadline:
                break
            pause = t0 + i * interval - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            t = time.monotonic()
            try:
                if tapper is None:
                    tapper = connect(prog.port)
                    tap_reader = Reader(tapper)
                tapper.sendall(f"GET /cdu/key?side=L&name={name}&page=streams&seq={i + 1} "
                               f"HTTP/1.1\r\nHost: {HOST}\r\n\r\n".encode())
                a = tap_reader.answer()
                if a is None:
                    what = "closed"
                elif a[0] == "200" and a[2].startswith(b'{"ok":true'):
                    what = "200"
                else:
                    what = f"{a[0]} {a[2][:40]!r}"
            except OSError as e:
                what = type(e).__name__
                a = None
            if a is None and tapper is not None:
                tapper.close()
                tapper = None
            statuses[what] = statuses.get(what, 0) + 1
            times.append((time.monotonic() - t) * 1000)
            done += 1
        t_taps_end = time.monotonic() - t_open
        elapsed = time.monotonic() - t0
        final = pads[done - 1] if done else start_pad
        # The link takes the stand-in's screens on its timer: wait until it has the last.
        wait_until(lambda: scratchpad_of(cdu_screen(prog.port)) == final, 3, 0.1)
        time.sleep(0.2)
        end_screen = cdu_screen(prog.port) or {"seq": -1, "lines": [{"text": "?"}]}
        end_seq = end_screen["seq"]
        changes = end_seq - start_screen["seq"]

        # The prompt readers catch the last screen within a few ticks. By its seq: the
        # scratchpad's text comes round again.
        wait_until(lambda: all(es.seq() == end_seq or es.closed for es in prompt), 3, 0.05)
        stop.set()
        for th in threads[1:]:
            th.join(5)
        print(f"  {done} taps in {elapsed:.2f} s: " + ", ".join(f"{n} x {k}" for k, n in statuses.items())
              + f"; answer time p50 {percentile(times, 50):.2f} ms, p99 {percentile(times, 99):.2f} ms, "
              f"max {max(times, default=0):.2f} ms")
        print(f"  the left CDU's screen changed {changes} times (seq {start_screen['seq']} -> "
              f"{end_seq}); final scratchpad {final!r}")
        for es in prompt + slow:
            print(f"  {es.kind}: {es.events} events ({es.events / max(changes, 1) * 100:.0f} % of the "
                  f"changes), {es.bytes} bytes, last seq {es.seq()}, last scratchpad {es.scratchpad()!r}"
                  f"{', ' + es.closed if es.closed else ''}")
        res.check(done == count and statuses.get("200") == count,
                  f"every tap answered 200 with ok ({statuses.get('200', 0)} of {count})")
        res.check(scratchpad_of(end_screen) == final,
                  f"the stand-in's scratchpad is the one the taps make ({scratchpad_of(end_screen)!r})")
        res.check(changes >= count,
                  f"each tap changed the screen ({changes} changes for {count} taps)")
        few = [f"{es.kind} {es.events}" for es in prompt if es.events < changes / 3]
        res.check(not few, f"each prompt reader got at least a third of the changes ({few or 'all did'})")
        stale = [f"{es.kind} {es.seq()} {es.scratchpad()!r}" for es in prompt
                 if es.seq() != end_seq or es.scratchpad() != final]
        res.check(not stale, f"each prompt reader's last event is the final screen ({stale or 'all are'})")
        res.check(all(not es.closed and not es.strange for es in prompt + slow),
                  f"no reader's stream ended or carried a line that is not an event "
                  f"({[(es.kind, es.closed, es.strange[:2]) for es in prompt + slow if es.closed or es.strange]})")

        # The slow readers now read all that waited: a few events, then the newest screen.
        t_catch = time.monotonic() - t_open
        late = [es for es in streams if not es.kind.startswith("prompt")]
        before = {id(es): (es.events, es.bytes) for es in late}
        for es in late:
            # What waits in the kernel: the program's send queue and the client's receive queue.
            mine = es.sock.getsockname()[1]
            sent, _ = tcp_queues(prog.port, mine) or (0, 0)
            _, received = tcp_queues(mine, prog.port) or (0, 0)
            es.kernel = (sent, received)
        for es in late:
            es.read_until(lambda: es.seq() == end_seq, 5)
        for es in late:
            n, b = before[id(es)]
            print(f"  {es.kind}: {es.events - n} events ({es.bytes - b} bytes) waiting when it read "
                  f"at {t_catch:.1f} s ({es.kernel[0]} bytes in the program's send queue, "
                  f"{es.kernel[1]} in its own receive queue), {es.events} in all; last scratchpad "
                  f"{es.scratchpad()!r}{', ' + es.closed if es.closed else ''}")
        stale = [f"{es.kind} {es.seq()} {es.scratchpad()!r} {es.closed or ''}" for es in late
                 if es.seq() != end_seq or es.scratchpad() != final]
        res.check(not stale, f"each slow reader, once it read, got the final screen ({stale or 'all did'})")
        # The program holds at most one event for a stream it cannot send to; but the
        # kernel's send buffer (autotuned up to net.ipv4.tcp_wmem's maximum, 4 MiB by
        # default) takes every event long before that, so a reader that falls behind gets
        # each stale screen in turn, then the newest. Shown, not checked: the program's
        # memory is what the checks below hold it to.
        queued = max((es.events - before[id(es)][0] for es in late), default=0)
        kernel = max((sum(es.kernel) for es in late), default=0)
        most = max((es.events for es in prompt), default=0)
        coalesced = most - min((es.events for es in late), default=most)
        print(f"  note: the kernel held up to {kernel} bytes for one slow stream ({queued} stale "
              f"events delivered before the newest); a slow stream got {coalesced} events fewer "
              f"than a prompt one in all")
    except BaseException:
        prog.stop()
        raise
    finally:
        sampling.set()
        stop.set()
        for th in threads:
            th.join(5)
        for es in streams:
            es.close()
        if tapper is not None:
            tapper.close()
    settle_connections(prog)
    time.sleep(1.0)
    rss_after = prog.rss_kib()
    code = prog.stop()
    if samples and t_taps_end is not None:
        rss_peak = max(r for _, r in samples)
        span = t_taps_end - t_taps
        early = [r for t, r in samples if t_taps <= t < t_taps + span / 3]
        late_rss = [r for t, r in samples if t_taps_end - span / 3 <= t <= t_taps_end]
        print(f"  resident memory: {rss_idle} KiB idle before, {rss_peak} KiB at most during "
              f"({len(samples)} samples every 0.5 s, {rss_peak - rss_idle:+d} KiB), {rss_after} KiB after; "
              f"most in the first third of the taps {max(early, default=0)} KiB, in the last third "
              f"{max(late_rss, default=0)} KiB")
        res.check(rss_peak < 5 * 1024,
                  f"peak resident memory under the 4 MiB idle goal plus 1 MiB ({rss_peak} KiB < 5120 KiB)")
        res.check(early and late_rss and max(late_rss) <= max(early) + 512,
                  "resident memory does not grow while the slow readers fall behind "
                  f"({max(early, default=0)} -> {max(late_rss, default=0)} KiB, at most +512)")
    res.check(code == 0, f"SIGTERM ended the streams program with exit code {code}")


def free_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def run_console(exe, res, taps, limit):
    """Each case starts a program of its own: its standard output is the pipe under test."""
    for case in ("never read", "reader closes"):
        print(f"\n== console: {taps} keep-alive taps with standard output into a pipe, {case}")
        port = free_port()
        r, w = os.pipe()
        proc = subprocess.Popen([exe, "--address", HOST, "--port", str(port)], stdout=w,
                                stderr=subprocess.DEVNULL)
        os.close(w)
        try:
            if case == "reader closes":
                # Read up to where it says where to connect, then go away.
                seen = b""
                deadline = time.monotonic() + 10
                while b"with your mobile device." not in seen and time.monotonic() < deadline:
                    if select.select([r], [], [], 0.1)[0]:
                        seen += os.read(r, 4096)
                lines = seen.decode("latin-1").splitlines()
                res.check(any(CONNECT_RE.match(line) for line in lines),
                          "it said where to connect before the reader closed")
                os.close(r)
                r = None
            s = None
            deadline = time.monotonic() + 10
            while s is None and time.monotonic() < deadline:
                try:
                    s = connect(port)
                except OSError:
                    time.sleep(0.02)
            if not res.check(s is not None, f"listening on {HOST}:{port}"):
                continue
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
            elapsed = time.monotonic() - t0
            if times:
                print(f"  {answered} taps in {elapsed:.2f} s ({answered / elapsed:.0f}/s): "
                      f"p50 {percentile(times, 50):.2f} ms, p99 {percentile(times, 99):.2f} ms, "
                      f"max {max(times):.2f} ms")
            if r is not None:
                held = len(os.read(r, 1 << 20)) if select.select([r], [], [], 0)[0] else 0
                print(f"  the pipe holds {held} bytes the program could not get rid of")
            res.check(answered == taps, f"every tap answered 200 ({answered} of {taps})")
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
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            if r is not None:
                os.close(r)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("program")
    ap.add_argument("--runs", default=",".join(RUNS), help="which runs, comma-separated")
    ap.add_argument("--requests", type=int, default=100000)
    ap.add_argument("--clients", type=int, default=8)
    ap.add_argument("--depth", type=int, default=1, help="requests in flight per keep-alive client")
    ap.add_argument("--cycles", type=int, default=10000)
    ap.add_argument("--held", type=int, default=500)
    ap.add_argument("--taps", type=int, default=200)
    ap.add_argument("--tap-interval", type=float, default=0.025, help="seconds between taps in the crowd")
    ap.add_argument("--faults", type=int, default=1500)
    ap.add_argument("--presses", type=int, default=50000, help="pipelined key requests in latereader")
    ap.add_argument("--pages", type=int, default=2000, help="pipelined page requests in latereader")
    ap.add_argument("--slow", type=int, default=300, help="slow clients in slowreconnect")
    ap.add_argument("--tappers", type=int, default=3, help="normal clients in slowreconnect")
    ap.add_argument("--taps-each", type=int, default=6, help="taps of each normal client in slowreconnect")
    ap.add_argument("--rounds", type=int, default=4, help="rounds of the scripted slowreconnect case")
    ap.add_argument("--nofile", type=int, default=64, help="descriptor limit in fdlimit")
    ap.add_argument("--fd-held", type=int, default=80, help="idle connections opened in fdlimit")
    ap.add_argument("--window", type=float, default=3.0, help="seconds of CPU time measured in fdlimit")
    ap.add_argument("--past", type=int, default=300, help="connections past the limit in connections256")
    ap.add_argument("--burst-taps", type=int, default=100000, help="pipelined taps in turns")
    ap.add_argument("--limit", type=float, default=240, help="seconds each run may take at most")
    ap.add_argument("--console-taps", type=int, default=20000, help="keep-alive taps per console case")
    ap.add_argument("--stream-seconds", type=float, default=10.0, help="seconds of taps in streams")
    ap.add_argument("--stream-interval", type=float, default=0.02, help="seconds between taps in streams")
    args = ap.parse_args()
    runs = args.runs.split(",")
    unknown = [r for r in runs if r not in RUNS]
    if unknown:
        ap.error(f"unknown runs {unknown}; known: {', '.join(RUNS)}")

    prog = Program(args.program)
    res = Results()
    port = prog.start()
    prog.base_fds = prog.fd_count()
    print(f"program pid {prog.proc.pid} listening on {HOST}:{port}; "
          f"{prog.fd_count()} descriptors, {prog.rss_kib()} KiB resident")
    try:
        status, keys = page_keys(port)
        if not res.check(status == "200" and len(keys) == 69, f"the page names {len(keys)} keys"):
            raise SystemExit(1)
        if "keepalive" in runs:
            run_keepalive(prog, res, keys, args.requests, args.clients, args.depth, args.limit)
        if "cycles" in runs:
            run_cycles(prog, res, args.cycles, args.limit)
        if "crowd" in runs:
            run_crowd(prog, res, args.held, args.taps, args.tap_interval, args.limit)
        if "faults" in runs:
            run_faults(prog, res, args.faults, args.limit)
        if "latereader" in runs:
            run_latereader(prog, res, args.presses, args.pages, args.limit)
        if "slowreconnect" in runs:
            run_slowreconnect(prog, res, args.slow, args.tappers, args.taps_each, args.rounds,
                              args.limit)
        if "getbody" in runs:
            run_getbody(prog, res)
        if "connections256" in runs:
            run_connections256(prog, res, keys, 4, args.past, args.limit)
        if "turns" in runs:
            run_turns(prog, res, args.burst_taps, args.limit)
    finally:
        code = prog.stop()
    print()
    res.check(code == 0, f"SIGTERM ended the program with exit code {code}")
    # A program of its own, started with few descriptors.
    if "console" in runs:
        run_console(args.program, res, args.console_taps, args.limit)
    if "fdlimit" in runs:
        run_fdlimit(args.program, res, args.nofile, args.fd_held, args.window, args.limit)
    if "streams" in runs:
        run_streams(args.program, res, args.stream_seconds, args.stream_interval, args.limit)
    print(f"\n{'FAILED: ' + str(len(res.failures)) + ' checks' if res.failures else 'all checks passed'}")
    return 1 if res.failures else 0


if __name__ == "__main__":
    sys.exit(main())
