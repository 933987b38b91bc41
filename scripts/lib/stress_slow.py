"""The slowreconnect run: slow senders that reconnect at once while normal clients tap.
Every tap is answered; at the connection limit a whole request gets in and the oldest
unfinished one gives way."""

import multiprocessing
import os
import random
import selectors
import signal
import socket
import threading
import time

from loopback_client import (
    HOST,
    MAX_CONNECTIONS,
    Reader,
    connect,
    is_closed,
    key_request,
    percentile,
    process_state,
    settle_connections,
    tap,
    wait_until,
)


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
        self.given_way = 0  # connections the server closed before their request was whole
        self.answered = 0
        self.wrong = 0
        self.lost = []  # whole request sent, closed without its answer
        self.connect_errors = 0
        self.opened = 0
        self.unanswered_at_end = 0  # whole requests still without an answer after draining
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run)
        self._sel = None
        self._rng = None

    def _open(self, stagger=False):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.setblocking(False)
        s.connect_ex((HOST, self.port))
        state = {
            "sock": s,
            "sent": 0,
            "buf": b"",
            "connecting": True,
            "since": time.monotonic(),
            "next": time.monotonic() + (self._rng.uniform(0, self.pause) if stagger else 0),
        }
        self._sel.register(s, selectors.EVENT_WRITE, state)

    def _drop(self, state, why):
        self._sel.unregister(state["sock"])
        state["sock"].close()
        if state["sent"] >= len(self.request):
            self.lost.append(why)
        else:
            self.given_way += 1

    def _connected(self, state, draining):
        """A connect finished, or failed: a failed one is opened again unless draining."""
        err = state["sock"].getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
        self._sel.unregister(state["sock"])
        if err:
            state["sock"].close()
            self.connect_errors += 1
            if not draining:
                self._open()
            return
        state["connecting"] = False
        self.opened += 1
        self._sel.register(state["sock"], selectors.EVENT_READ, state)

    def _readable(self, state, now, draining):
        """Reads what came: a close drops the client (and reconnects it unless draining), a
        whole answer is counted and the next request starts after a pause."""
        try:
            data = state["sock"].recv(65536)
        except BlockingIOError:
            return
        except OSError as e:
            data = None
            why = str(e)
        if not data:
            self._drop(state, why if data is None else "closed")
            if not draining:
                self._open()
            return
        state["buf"] += data
        head, sep, body = state["buf"].partition(b"\r\n\r\n")
        if sep and len(body) >= len(self.expected):
            self.answered += 1
            if not head.startswith(b"HTTP/1.1 200") or body != self.expected:
                self.wrong += 1
            state["buf"], state["sent"] = b"", 0
            state["next"] = now + self.pause

    def _send_due(self, now):
        """Sends the next piece of every request whose pause is over."""
        for key in list(self._sel.get_map().values()):
            state = key.data
            if state["connecting"]:
                # A connection the listen queue dropped is retried by the kernel; one
                # that never completes is given up after 10 s and opened again.
                if now - state["since"] > 10:
                    self._sel.unregister(state["sock"])
                    state["sock"].close()
                    self.connect_errors += 1
                    self._open()
                continue
            if state["sent"] < len(self.request) and state["next"] <= now:
                piece = self.request[state["sent"] : state["sent"] + self.piece]
                try:
                    state["sock"].send(piece)
                except OSError as e:
                    self._drop(state, str(e))
                    self._open()
                    continue
                state["sent"] += len(piece)
                state["next"] = now + self.pause

    def _run(self):
        self._rng = random.Random(11)
        self._sel = selectors.DefaultSelector()
        for _ in range(self.count):
            self._open(stagger=True)
        drain_until = None
        while True:
            now = time.monotonic()
            if self.done.is_set() and drain_until is None:
                drain_until = now + 5
            waiting = [
                k.data for k in self._sel.get_map().values() if k.data["sent"] >= len(self.request)
            ]
            if drain_until is not None and (not waiting or now > drain_until):
                self.unanswered_at_end = len(waiting)
                break
            for key, _ in self._sel.select(timeout=0.02):
                if key.data["connecting"]:
                    self._connected(key.data, drain_until is not None)
                else:
                    self._readable(key.data, now, drain_until is not None)
            if drain_until is None:
                self._send_due(now)
        for key in list(self._sel.get_map().values()):
            key.data["sock"].close()
        self._sel.close()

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
    conn.send(
        {
            k: getattr(crowd, k)
            for k in (
                "opened",
                "given_way",
                "answered",
                "wrong",
                "lost",
                "connect_errors",
                "unanswered_at_end",
            )
        }
    )
    conn.close()


class CrowdProcess:
    """SlowClients in a child process; its figures come back as attributes after stop()."""

    def __init__(self, port, count, name):
        ctx = multiprocessing.get_context("spawn")
        self.done = ctx.Event()
        self._opened = ctx.Value("i", 0)
        self._recv, send = ctx.Pipe(duplex=False)
        self.proc = ctx.Process(
            target=_crowd_process,
            args=(port, count, name, self.done, self._opened, send),
            daemon=True,
        )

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


def tap_beside_slow_crowd(prog, res, slow, tappers, taps_each, deadline, limit, interval):
    """The slow crowd, past the connection limit, while normal clients tap: every tap
    answered and pressed once, no slow client's whole request lost, and slow clients
    given way to the others."""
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
    print(
        f"  slow clients: {crowd.opened} connections opened, {crowd.given_way} given way (and "
        f"reconnected), {crowd.answered} of their requests answered, {crowd.connect_errors} "
        f"connects failed; while tapping the program held "
        f"{min(held, default=0)} to {max(held, default=0)} connections"
    )
    if times:
        print(f"  tap answer time: p50 {percentile(times, 50):.2f} ms, max {max(times):.2f} ms")
    res.check(
        len(flat) == tappers * taps_each and answered == len(flat),
        f"every tap answered 200 ({answered} of {tappers * taps_each}; "
        f"{[r[1] for r in flat if r[0] != '200'][:3]})",
    )
    res.check(clr == answered, f"each tap pressed its key once ({clr} CLR presses)")
    res.check(
        not crowd.lost and not crowd.unanswered_at_end,
        f"no slow client lost a whole request ({crowd.lost[:3]}; "
        f"{crowd.unanswered_at_end} unanswered at the end)",
    )
    res.check(
        crowd.wrong == 0 and execs == crowd.answered,
        f"the slow clients' answers match their presses ({crowd.answered} answers, "
        f"{execs} EXEC presses, {crowd.wrong} wrong)",
    )
    res.check(crowd.given_way > 0, "slow clients were given way to the others")


# The unfinished requests of the scripted cases are for HOLD, which nothing else here
# presses.
PARTIAL = b"GET /PB_HOLD? HTTP/1.1\r\nHost: "


def held_count(prog):
    return prog.fd_count() - prog.base_fds


def oldest_slow_sender_gives_way(prog, res, rounds, deadline):
    """The server full of slow senders, then one whole request at once, rounds times: the
    slow sender whose unfinished request is oldest gives way, and the request is answered.
    Returns the transmit count from which no HOLD may be pressed."""
    senders = []
    try:
        for _ in range(MAX_CONNECTIONS):
            s = connect(prog.port)
            s.sendall(PARTIAL)
            senders.append(s)
        full = wait_until(lambda: held_count(prog) == MAX_CONNECTIONS, 10)
        res.check(full, f"the program holds {held_count(prog)} connections")
        start = prog.transmit_count()
        for n in range(rounds):
            if time.monotonic() > deadline:
                break
            status, body, seconds = tap(prog.port, "CLR")
            closed = [i for i, s in enumerate(senders) if is_closed(s)]
            res.check(
                status == "200" and closed == [0],
                f"round {n + 1}: the whole request got {status} {body} in "
                f"{seconds * 1000:.1f} ms; slow senders closed: {closed} (the oldest is 0)",
            )
            # The oldest goes; a new slow sender takes its place as the newest.
            senders.pop(0).close()
            wait_until(lambda: held_count(prog) == MAX_CONNECTIONS - 1, 5)
            s = connect(prog.port)
            s.sendall(PARTIAL)
            senders.append(s)
            wait_until(lambda: held_count(prog) == MAX_CONNECTIONS, 5)
        return start
    finally:
        for s in senders:
            s.close()


def request_while_stopped(prog, senders):
    """Stops the program, has the ten oldest senders send the start of a request and a new
    connection a whole key request, and lets the program go on; returns that connection."""
    os.kill(prog.proc.pid, signal.SIGSTOP)
    try:
        wait_until(lambda: process_state(prog.proc.pid) == "T", 5, 0.005)
        for s in senders[:10]:
            s.sendall(PARTIAL)
        first = connect(prog.port, timeout=5)
        first.sendall(key_request("CLR"))
    finally:
        os.kill(prog.proc.pid, signal.SIGCONT)
    return first


def unread_first_bytes(prog, res, start):
    """The ten oldest connections idle, and while the program is stopped each sends the
    start of a request, so when it wakes their bytes wait unread beside a new connection.
    Reading them first turns each into a slow sender; a slow sender must still give way,
    and the new connection and the next one are answered."""
    settle_connections(prog)
    senders = []
    try:
        for i in range(MAX_CONNECTIONS):
            s = connect(prog.port)
            if i >= 10:
                s.sendall(PARTIAL)
            senders.append(s)
        wait_until(lambda: held_count(prog) == MAX_CONNECTIONS, 10)
        first = request_while_stopped(prog, senders)
        try:
            a = Reader(first).answer()
        except OSError as e:
            a = (str(e), b"", b"")
        first.close()
        second = tap(prog.port, "CLR")
        closed = [i for i, s in enumerate(senders) if is_closed(s)]
        res.check(
            a is not None and a[0] == "200" and second[0] == "200",
            f"unread first bytes at the ten idle oldest: the whole request got "
            f"{a[0] if a else 'closed'}, the next one {second[0]} {second[1]} in "
            f"{second[2] * 1000:.0f} ms; connections closed: {closed}",
        )
        prog.settle()
        stream = prog.transmits_since(start)
        hold = sum(1 for k, what in stream if k == "HOLD")
        res.check(hold == 0, f"no unfinished request pressed its key ({hold} HOLD transmits)")
    finally:
        for s in senders:
            s.close()


def run_slowreconnect(prog, res, slow, tappers, taps_each, rounds, limit, interval=1.0):
    print(
        f"\n== slowreconnect: {slow} slow clients that reconnect at once, while "
        f"{tappers} normal clients tap {taps_each} times each"
    )
    deadline = time.monotonic() + limit
    prog.settle()
    settle_connections(prog)
    tap_beside_slow_crowd(prog, res, slow, tappers, taps_each, deadline, limit, interval)
    print(f"  scripted: {MAX_CONNECTIONS} slow senders, then a whole key request, {rounds} times")
    if not res.check(settle_connections(prog), "the crowd's connections were released"):
        return
    start = oldest_slow_sender_gives_way(prog, res, rounds, deadline)
    unread_first_bytes(prog, res, start)
