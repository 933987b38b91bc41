"""Load and fault runs that check connections: opening and closing them, crowds of idle
and half-sent ones, the connection limit and the descriptor limit.

  cycles          connect-and-close cycles (plain, after a request, half-sent, reset);
  crowd           idle and half-sent connections held open while a normal client taps;
  connections256  the server's 256 connections all served, and past them;
  connects        bursts of connects at once: none waits for its SYN to be sent again;
  fdlimit         a program of its own with few descriptors.
"""

import socket
import struct
import threading
import time

from connect_burst import format_figures, run_bursts
from loopback_client import (
    HOST,
    MAX_CONNECTIONS,
    Program,
    Reader,
    connect,
    is_closed,
    key_request,
    percentile,
    settle_connections,
    tap,
    wait_until,
)

CYCLE_KINDS = ("plain", "after a request", "half-sent", "reset")


def connect_and_close(port, kind):
    """One cycle of the given kind; returns (whether it got as far as its close, whether
    something went wrong: an error, or a request not answered 200)."""
    try:
        s = connect(port)
        wrong = False
        if kind == "after a request":
            s.sendall(key_request("CLR"))
            a = Reader(s).answer()
            wrong = a is None or a[0] != "200"
        elif kind == "half-sent":
            s.sendall(b"GET /PB_CLR? HTTP/1.1\r\nHost: ")
        elif kind == "reset":
            s.sendall(b"GET /PB_")
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
        return True, wrong
    except OSError:
        return False, True


def run_cycles(prog, res, cycles, limit):
    print(f"\n== cycles: {cycles} connect-and-close cycles")
    time.sleep(0.3)
    before = prog.fd_count()
    peak = before
    kinds = {kind: 0 for kind in CYCLE_KINDS}
    errors = 0
    deadline = time.monotonic() + limit
    t0 = time.monotonic()
    done = 0
    for i in range(cycles):
        if time.monotonic() > deadline:
            break
        kind = CYCLE_KINDS[i % 4]
        closed, wrong = connect_and_close(prog.port, kind)
        errors += wrong
        kinds[kind] += closed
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
    print(
        f"  {done} cycles in {elapsed:.2f} s ({done / elapsed:.0f}/s): "
        + ", ".join(f"{n} {k}" for k, n in kinds.items())
    )
    print(f"  open descriptors: {before} before, {peak} at most while sampling, {after} after")
    res.check(done == cycles and errors == 0, f"every cycle completed ({errors} errors)")
    res.check(after == before, f"descriptors end where they started ({before} -> {after})")
    status, body, _ = tap(prog.port, "EXEC")
    res.check(status == "200", f"still serving afterwards ({status} {body})")


class HeldCrowd:
    """count connections held open on a thread of their own, every other one with a
    half-sent request for EXEC; one the server closes is replaced at once. Runs until
    stop() or the deadline; stats counts what happened."""

    def __init__(self, port, count, deadline):
        self.port = port
        self.count = count
        self.deadline = deadline
        self.stop_event = threading.Event()
        self.stats = {"opened": 0, "closed by server": 0, "errors": 0}
        self.thread = threading.Thread(target=self._hold)

    def _open_one(self, i):
        s = connect(self.port, timeout=5)
        if i % 2:
            s.sendall(b"GET /PB_EXEC? HTTP/1.1\r\nHost: " + HOST.encode() + b"\r\n")
        self.stats["opened"] += 1
        return s

    def _replace_closed(self, socks):
        for i, s in enumerate(socks):
            if self.stop_event.is_set():
                break
            try:
                s.setblocking(False)
                gone = s.recv(1) == b""
            except BlockingIOError:
                gone = False
            except OSError:
                gone = True
            if gone:
                self.stats["closed by server"] += 1
                s.close()
                socks[i] = self._open_one(i)

    def _hold(self):
        socks = []
        try:
            for i in range(self.count):
                socks.append(self._open_one(i))
            # Keep the crowd up: replace the connections the server has given up on.
            while not self.stop_event.is_set() and time.monotonic() < self.deadline:
                self._replace_closed(socks)
                time.sleep(0.01)
        except OSError:
            self.stats["errors"] += 1
        finally:
            self.stats["held at the end"] = len(socks)
            for s in socks:
                s.close()

    def start(self):
        """Starts holding and returns once the whole crowd is open (or holding failed, or
        the deadline passed)."""
        self.thread.start()
        while (
            self.stats["opened"] < self.count
            and self.thread.is_alive()
            and time.monotonic() < self.deadline
        ):
            time.sleep(0.01)

    def stop(self):
        self.stop_event.set()
        self.thread.join()


def run_crowd(prog, res, held, taps, interval, limit):
    print(
        f"\n== crowd: {held} idle or half-sent connections held open while a client taps {taps} times"
    )
    deadline = time.monotonic() + limit
    # The half-sent requests are for EXEC, the taps for CLR: an EXEC at the stand-in would
    # mean an unfinished request was served.
    prog.settle()
    start = prog.transmit_count()
    fds_before = prog.fd_count()
    crowd = HeldCrowd(prog.port, held, deadline)
    crowd.start()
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
    crowd.stop()
    stats = crowd.stats
    answered = sum(1 for r in results if r[0] == "200")
    times = [r[2] * 1000 for r in results if r[0] == "200"]
    failures = [r[1] for r in results if r[0] != "200"]
    prog.wait_transmits(start + 2 * answered)
    stream = prog.transmits_since(start)
    clr = sum(1 for k, what in stream if k == "CLR" and what == "press")
    others = sum(1 for k, what in stream if k != "CLR")
    print(
        f"  crowd: {stats['opened']} connections opened, {stats['closed by server']} closed by "
        f"the server and replaced, {stats.get('held at the end', 0)} held at the end"
    )
    if fds:
        print(f"  connections open in the program while tapping: {min(fds)} to {max(fds)}")
    if times:
        print(
            f"  tap answer time: p50 {percentile(times, 50):.2f} ms, p99 {percentile(times, 99):.2f} ms, "
            f"max {max(times):.2f} ms"
        )
    res.check(
        stats["errors"] == 0 and stats["opened"] >= held,
        f"the crowd of {held} was up ({stats['opened']} opened, {stats['errors']} errors)",
    )
    res.check(
        len(results) == taps and answered == taps,
        f"every tap answered 200 ({answered} of {taps}; {failures[:3]})",
    )
    res.check(clr == answered, f"each tap reached the stand-in ({clr} CLR presses)")
    res.check(others == 0, f"no unfinished request reached the stand-in ({others} other transmits)")


def all_connections_served(prog, res, keys, rounds, deadline):
    """MAX_CONNECTIONS keep-alive connections, rounds key requests on each: every one
    answered 200 with its key and pressed once."""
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
        res.check(
            not lost and wrong == 0,
            f"every answer 200 with its key, no reset ({sent - len(lost)} answers, {wrong} "
            f"wrong, lost: {lost[:3]})",
        )
        res.check(presses == sent - len(lost), f"presses == answers ({presses} presses)")
    finally:
        for s in socks:
            s.close()


def past_the_limit(prog, res, past):
    """past connections, more than MAX_CONNECTIONS: the idle connections opened first give
    way to the later ones. A client sends only on a connection still open and must then
    get its answer."""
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
        print(
            f"  {past} connections: the program held {held}; {len(closed)} gave way before "
            f"sending, {answered} sent a request and were answered"
        )
        res.check(not lost, f"every request sent was answered 200 ({lost[:3]})")
        res.check(
            closed == list(range(expect_gone)),
            f"the {expect_gone} connections idle longest gave way "
            f"({len(closed)} gave way, first {closed[:3]}, last {closed[-3:]})",
        )
        res.check(
            answered + gone_before == past and presses == answered,
            f"each connection answered or given way before it sent ({presses} presses)",
        )
    finally:
        for s in socks:
            s.close()


def run_connections256(prog, res, keys, rounds, past, limit):
    print(
        f"\n== connections256: {MAX_CONNECTIONS} keep-alive connections, {rounds} key "
        f"requests each; then {past} connections"
    )
    deadline = time.monotonic() + limit
    prog.settle()
    if not res.check(settle_connections(prog), "no connection left from earlier runs"):
        return
    all_connections_served(prog, res, keys, rounds, deadline)
    if not settle_connections(prog):
        res.check(False, "the connections were released")
        return
    past_the_limit(prog, res, past)


def cpu_share(prog, t0, cpu0):
    """The share of one core the program used since (t0, cpu0)."""
    return (prog.cpu_seconds() - cpu0) / (time.monotonic() - t0)


def fd_idle_past_limit(prog, res, nofile, held, window, deadline):
    """Idle connections past what the program can hold: accepting runs out of descriptors,
    and idle ones give way to the new ones; taps meanwhile are answered, without spinning."""
    room = nofile - prog.base_fds
    holders = []
    try:
        for _ in range(held):
            holders.append(connect(prog.port))
        wait_until(lambda: sum(is_closed(s) for s in holders) >= held - room, 10)
        gave_way = sum(is_closed(s) for s in holders)
        print(
            f"  {held} idle connections opened: the program holds {prog.fd_count()} descriptors, "
            f"{gave_way} connections gave way"
        )
        # Making room closes a connection before the accept that needed it, so the count
        # may end one below the limit.
        res.check(
            prog.fd_count() >= nofile - 1 and gave_way >= held - room,
            f"accepting reached the descriptor limit and idle connections gave way "
            f"({prog.fd_count()} of {nofile} descriptors, {gave_way} gave way)",
        )
        results = []
        cpu0, t0 = prog.cpu_seconds(), time.monotonic()
        while time.monotonic() - t0 < window and time.monotonic() < deadline:
            results.append(tap(prog.port, "CLR"))
            time.sleep(0.1)
        cpu = cpu_share(prog, t0, cpu0)
        answered = sum(1 for r in results if r[0] == "200")
        times = [r[2] * 1000 for r in results]
        print(
            f"  taps while at the limit: {answered} of {len(results)} answered 200, "
            f"p50 {percentile(times, 50):.2f} ms, max {max(times, default=0):.2f} ms; "
            f"program CPU {cpu * 100:.1f} % of one core"
        )
        res.check(
            results and answered == len(results),
            f"every tap answered while at the limit ({answered} of {len(results)})",
        )
        res.check(
            cpu < 0.8, f"not spinning while tapping at the limit ({cpu * 100:.1f} % of a core)"
        )
    finally:
        for s in holders:
            s.close()


def fd_none_to_free(prog, res, nofile, window):
    """No connection may give way: each has answers queued that its client does not read.
    A connection waiting beyond them finds accepting out of descriptors with nothing to
    close; the program must rest, not spin, and answer it once room comes."""
    room = nofile - prog.base_fds
    nonreaders, waiting = [], None
    try:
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
        cpu = cpu_share(prog, t0, cpu0)
        print(
            f"  {room} connections that do not read their answers, one more waiting: "
            f"program CPU {cpu * 100:.1f} % of one core over {window:.0f} s"
        )
        res.check(full, f"the program was full ({prog.fd_count()} of {nofile} descriptors)")
        res.check(
            cpu < 0.8,
            f"not spinning while out of descriptors with none to free ({cpu * 100:.1f} % of a core)",
        )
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
        res.check(
            a is not None and a[0] == "200",
            f"the waiting request was answered once room came "
            f"({a[0] if a else 'closed'}, {(time.monotonic() - t0) * 1000:.0f} ms after)",
        )
    finally:
        for s in nonreaders + ([waiting] if waiting else []):
            s.close()


def run_fdlimit(exe, res, nofile, held, window, limit):
    print(f"\n== fdlimit: the program with at most {nofile} descriptors")
    deadline = time.monotonic() + limit
    prog = Program(exe, quiet=True, nofile=nofile)
    prog.start()
    prog.base_fds = prog.fd_count()
    try:
        print(
            f"  {prog.base_fds} descriptors at the start, room for {nofile - prog.base_fds} connections"
        )
        fd_idle_past_limit(prog, res, nofile, held, window, deadline)
        settle_connections(prog)
        fd_none_to_free(prog, res, nofile, window)
        status, body, _ = tap(prog.port, "CLR")
        res.check(status == "200", f"still serving afterwards ({status} {body})")
    finally:
        code = prog.stop()
    res.check(code == 0, f"SIGTERM ended the low-descriptor program with exit code {code}")


def run_connects(prog, res, sizes, rounds, limit):
    print(
        f"\n== connects: bursts of {', '.join(str(n) for n in sizes)} connects at once "
        f"({rounds} of each), one tap on each"
    )
    prog.settle()
    settle_connections(prog)
    lines, f = run_bursts(prog.port, sizes, rounds, limit)
    for line in lines:
        print(f"  {line}")
    print(f"  {format_figures(sizes, f)}")
    res.check(f["unanswered"] == 0, f"every tap answered 200 ({f['unanswered']} not)")
    res.check(
        f["stalled"] == 0,
        f"no connection stalled a second or more ({f['stalled']} of {f['connects']}; the listen "
        f"queue takes every burst)",
    )
