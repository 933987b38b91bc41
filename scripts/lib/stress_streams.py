"""The streams run: a quiet program of its own with 8 event streams of the left CDU (5
read at once, 1 every 2 s, 2 never) while a client taps every 20 ms for 10 s, each tap
changing the scratchpad. Every tap is answered 200; the prompt readers get at least a third
of the changes and end on the final screen; the slow ones, once they read, end on it too
(the kernel's queue they drain is shown); a ninth stream closes the oldest; the program's
resident memory stays under 5 MiB and does not grow."""

import json
import socket
import threading
import time

from loopback_client import (
    HOST,
    Program,
    Reader,
    cdu_key_request,
    connect,
    fetch,
    fetch_page,
    is_closed,
    percentile,
    settle_connections,
    wait_until,
)

STREAM_HEAD = b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
# The stand-in's scratchpad holds this many characters (its screen's width).
SCRATCHPAD_WIDTH = 24
# The program's timer (kTickMs): the link takes the simulator's screens on it.
TICK_MS = 50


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
        self.times = 0  # time events (the program's clock)
        self.comments = 0
        self.bytes = 0
        self.last = None  # the last event's screen, as parsed JSON
        self.strange = []  # lines that are neither data, retry nor a comment
        self.closed = None  # what ended it: "closed" or "reset"

    def _feed(self, data):
        self.bytes += len(data)
        self.buf += data
        if self.head is None:
            end = self.buf.find(b"\r\n\r\n")
            if end < 0:
                return
            self.head = self.buf[: end + 2]
            self.buf = self.buf[end + 4 :]
        *blocks, self.buf = self.buf.split(b"\n\n")
        for block in blocks:
            lines = block.split(b"\n")
            if b"event: time" in lines:
                self.times += 1
                lines = [line for line in lines if line.startswith(b"retry: ")]
            for line in lines:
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
    a = fetch(port, f"/cdu/screen?side={side}")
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


class StreamsRun:
    """The phases of the streams run, and what they hand each other: the program, the
    streams, the reader and sampler threads, the times of the taps."""

    # Opened one after the other, each after the previous one's first event, so the
    # program's order of age is this order. Small receive buffers for two slow ones, so
    # that little of their backlog can wait on the client's side (the program's own socket
    # still holds up to twice its 16 KiB send buffer: see the note after the taps).
    KINDS = ["prompt"] * 5 + ["every 2 s", "never (4 KiB buffer)", "never (default buffer)"]
    RCVBUFS = [None] * 5 + [8192, 4096, None]

    def __init__(self, exe, res, count, interval, deadline):
        self.res = res
        self.count = count
        self.interval = interval
        self.deadline = deadline
        self.prog = Program(exe, quiet=True)
        self.streams = []
        self.prompt = []
        self.slow = []
        self.tapper = None
        self.tap_reader = None
        self.stop = threading.Event()
        self.sampling = threading.Event()
        self.samples = []  # (seconds since the streams opened, VmRSS KiB)
        self.sampler = None
        self.readers = []
        self.t_open = None
        self.t_taps = self.t_taps_end = None

    def warm_up(self):
        """Every kind of request the run makes, once, so what the program allocates once
        (buffers, the remembered taps, the allocator's arenas) is in the idle figure;
        returns that figure."""
        fetch_page(self.prog.port)
        warm = EventStream(self.prog.port)
        warm.read_until(lambda: warm.events >= 1, 5)
        warm.close()
        with connect(self.prog.port) as s:
            s.sendall(cdu_key_request("CLR", "warm", 1))
            Reader(s).answer()
        settle_connections(self.prog)
        time.sleep(1.0)
        return self.prog.rss_kib()

    def start_sampling(self):
        """Samples the program's resident memory every 0.5 s from now on."""
        self.t_open = time.monotonic()

        def sample():
            while not self.sampling.is_set():
                self.samples.append((time.monotonic() - self.t_open, self.prog.rss_kib()))
                self.sampling.wait(0.5)

        self.sampler = threading.Thread(target=sample)
        self.sampler.start()

    def open_eight(self, start_pad):
        """The eight streams, each with its first event showing the screen as it is;
        returns the program's descriptors over its base with them open."""
        prog, res = self.prog, self.res
        for kind, rcvbuf in zip(self.KINDS, self.RCVBUFS):
            es = EventStream(prog.port, rcvbuf=rcvbuf)
            es.kind = kind
            es.read_until(lambda: es.events >= 1, 5)
            self.streams.append(es)
        opened = [
            es for es in self.streams if es.events >= 1 and (es.head or b"").startswith(STREAM_HEAD)
        ]
        res.check(
            len(opened) == 8 and all(es.retry == b"1000" for es in self.streams),
            f"8 streams opened, each a text/event-stream with retry: 1000 and a first event "
            f"({len(opened)} did)",
        )
        res.check(
            all(es.scratchpad() == start_pad for es in self.streams),
            f"each first event shows the screen as it is ({start_pad!r})",
        )
        wait_until(lambda: prog.fd_count() >= prog.base_fds + 8, 2)
        return prog.fd_count() - prog.base_fds

    def open_ninth(self, fds_8):
        """A ninth: the oldest (the first prompt reader) gives way, the other seven stay."""
        prog, res = self.prog, self.res
        ninth = EventStream(prog.port)
        ninth.kind = "prompt (the ninth)"
        ninth.read_until(lambda: ninth.events >= 1, 5)
        oldest = self.streams[0]
        oldest.read_until(lambda: False, 3)
        others_open = [es for es in self.streams[1:] if not is_closed(es.sock)]
        fds_9 = prog.fd_count() - prog.base_fds
        print(f"  program descriptors over its base: {fds_8} with 8 streams, {fds_9} after a ninth")
        res.check(
            ninth.events >= 1 and (ninth.head or b"").startswith(STREAM_HEAD),
            f"the ninth stream opened with its first event ({ninth.events} events)",
        )
        res.check(
            oldest.closed is not None and len(others_open) == 7 and fds_9 == fds_8,
            f"the ninth closed the oldest ({oldest.closed or 'still open'}), the other seven "
            f"stayed ({len(others_open)} open)",
        )
        oldest.close()
        self.streams = self.streams[1:] + [ninth]
        self.prompt = [es for es in self.streams if es.kind.startswith("prompt")]
        self.slow = [es for es in self.streams if es.kind == "every 2 s"]

    def start_readers(self):
        """A thread per prompt reader (reads all the time) and per slow one (every 2 s)."""

        def read_promptly(es):
            while not self.stop.is_set():
                es.read(0.2)

        def read_slowly(es):
            while not self.stop.wait(2.0):
                es.read(0.2, 4096)

        for es in self.prompt:
            self.readers.append(threading.Thread(target=read_promptly, args=(es,)))
            self.readers[-1].start()
        for es in self.slow:
            self.readers.append(threading.Thread(target=read_slowly, args=(es,)))
            self.readers[-1].start()

    def tap_once(self, name, seq):
        """One tap on the keep-alive tapper (a new one if the program closed it); returns
        how it went: "200", "closed", the status and body, or the error's name."""
        a = None
        try:
            if self.tapper is None:
                self.tapper = connect(self.prog.port)
                self.tap_reader = Reader(self.tapper)
            self.tapper.sendall(cdu_key_request(name, "streams", seq))
            a = self.tap_reader.answer()
            if a is None:
                what = "closed"
            elif a[0] == "200" and a[2].startswith(b'{"ok":true'):
                what = "200"
            else:
                what = f"{a[0]} {a[2][:40]!r}"
        except OSError as e:
            what = type(e).__name__
            a = None
        if a is None and self.tapper is not None:
            self.tapper.close()
            self.tapper = None
        return what

    def tap(self, keys):
        """The taps, interval apart on one keep-alive connection; returns (taps done, how
        each went as counts, answer times in ms, seconds)."""
        statuses = {}
        times = []
        self.t_taps = time.monotonic() - self.t_open
        t0 = time.monotonic()
        done = 0
        for i, name in enumerate(keys):
            if time.monotonic() > self.deadline:
                break
            pause = t0 + i * self.interval - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            t = time.monotonic()
            what = self.tap_once(name, i + 1)
            statuses[what] = statuses.get(what, 0) + 1
            times.append((time.monotonic() - t) * 1000)
            done += 1
        self.t_taps_end = time.monotonic() - self.t_open
        return done, statuses, times, time.monotonic() - t0

    def check_prompt_readers(self, start_screen, final, done, statuses, times, elapsed):
        """Waits for the last screen, then checks the taps and the prompt readers; stops the
        readers. Returns the last screen's seq."""
        prog, res, count = self.prog, self.res, self.count
        # The link takes the stand-in's screens on its timer: wait until it has the last.
        wait_until(lambda: scratchpad_of(cdu_screen(prog.port)) == final, 3, 0.1)
        time.sleep(0.2)
        end_screen = cdu_screen(prog.port) or {"seq": -1, "lines": [{"text": "?"}]}
        end_seq = end_screen["seq"]
        changes = end_seq - start_screen["seq"]

        # The prompt readers catch the last screen within a few ticks. By its seq: the
        # scratchpad's text comes round again.
        wait_until(lambda: all(es.seq() == end_seq or es.closed for es in self.prompt), 3, 0.05)
        self.stop.set()
        for th in self.readers:
            th.join(5)
        print(
            f"  {done} taps in {elapsed:.2f} s: "
            + ", ".join(f"{n} x {k}" for k, n in statuses.items())
            + f"; answer time p50 {percentile(times, 50):.2f} ms, p99 {percentile(times, 99):.2f} ms, "
            f"max {max(times, default=0):.2f} ms"
        )
        print(
            f"  the left CDU's screen changed {changes} times (seq {start_screen['seq']} -> "
            f"{end_seq}); final scratchpad {final!r}"
        )
        for es in self.prompt + self.slow:
            print(
                f"  {es.kind}: {es.events} events ({es.events / max(changes, 1) * 100:.0f} % of the "
                f"changes), {es.bytes} bytes, last seq {es.seq()}, last scratchpad {es.scratchpad()!r}"
                f"{', ' + es.closed if es.closed else ''}"
            )
        res.check(
            done == count and statuses.get("200") == count,
            f"every tap answered 200 with ok ({statuses.get('200', 0)} of {count})",
        )
        res.check(
            scratchpad_of(end_screen) == final,
            f"the stand-in's scratchpad is the one the taps make ({scratchpad_of(end_screen)!r})",
        )
        # The stand-in makes a screen only when the link takes one, once a tick, so the taps
        # of one tick make one change: every tick of the taps has one, or every tap when they
        # come slower than the ticks.
        ticks = elapsed * 1000 / TICK_MS
        res.check(
            changes >= min(count, ticks) / 2,
            f"the screen changed with the taps ({changes} changes for {count} taps over "
            f"{ticks:.0f} ticks; at least half as many as the fewer)",
        )
        few = [f"{es.kind} {es.events}" for es in self.prompt if es.events < changes / 3]
        res.check(
            not few, f"each prompt reader got at least a third of the changes ({few or 'all did'})"
        )
        stale = [
            f"{es.kind} {es.seq()} {es.scratchpad()!r}"
            for es in self.prompt
            if es.seq() != end_seq or es.scratchpad() != final
        ]
        res.check(
            not stale, f"each prompt reader's last event is the final screen ({stale or 'all are'})"
        )
        odd = [
            (es.kind, es.closed, es.strange[:2])
            for es in self.prompt + self.slow
            if es.closed or es.strange
        ]
        res.check(
            all(not es.closed and not es.strange for es in self.prompt + self.slow),
            f"no reader's stream ended or carried a line that is not an event ({odd})",
        )
        return end_seq

    def check_slow_readers(self, end_seq, final):
        """The slow readers now read all that waited: a few events, then the newest screen."""
        prog, res = self.prog, self.res
        t_catch = time.monotonic() - self.t_open
        late = [es for es in self.streams if not es.kind.startswith("prompt")]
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
            print(
                f"  {es.kind}: {es.events - n} events ({es.bytes - b} bytes) waiting when it read "
                f"at {t_catch:.1f} s ({es.kernel[0]} bytes in the program's send queue, "
                f"{es.kernel[1]} in its own receive queue), {es.events} in all; last scratchpad "
                f"{es.scratchpad()!r}{', ' + es.closed if es.closed else ''}"
            )
        stale = [
            f"{es.kind} {es.seq()} {es.scratchpad()!r} {es.closed or ''}"
            for es in late
            if es.seq() != end_seq or es.scratchpad() != final
        ]
        res.check(
            not stale,
            f"each slow reader, once it read, got the final screen ({stale or 'all did'})",
        )
        # The program holds at most one event for a stream it cannot send to, and limits a
        # stream's send buffer to 16 KiB (kStreamSendBuffer; Linux doubles the figure for its
        # bookkeeping, so about 32 KiB wait there). With the reader's own receive buffer that
        # still takes a few stale events, so a reader that falls behind gets each stale
        # screen the kernel holds in turn, then the newest. Shown, not checked: the program's
        # memory is what the checks below hold it to.
        queued = max((es.events - before[id(es)][0] for es in late), default=0)
        kernel = max((sum(es.kernel) for es in late), default=0)
        most = max((es.events for es in self.prompt), default=0)
        coalesced = most - min((es.events for es in late), default=most)
        print(
            f"  note: the kernel held up to {kernel} bytes for one slow stream ({queued} stale "
            f"events delivered before the newest); a slow stream got {coalesced} events fewer "
            f"than a prompt one in all"
        )

    def close_all(self):
        self.sampling.set()
        self.stop.set()
        for th in ([self.sampler] if self.sampler else []) + self.readers:
            th.join(5)
        for es in self.streams:
            es.close()
        if self.tapper is not None:
            self.tapper.close()

    def check_memory(self, rss_idle, rss_after):
        """The peak under 5 MiB, and no growth from the first third of the taps to the last."""
        if not self.samples or self.t_taps_end is None:
            return
        res, samples = self.res, self.samples
        rss_peak = max(r for _, r in samples)
        span = self.t_taps_end - self.t_taps
        early = [r for t, r in samples if self.t_taps <= t < self.t_taps + span / 3]
        late_rss = [r for t, r in samples if self.t_taps_end - span / 3 <= t <= self.t_taps_end]
        print(
            f"  resident memory: {rss_idle} KiB idle before, {rss_peak} KiB at most during "
            f"({len(samples)} samples every 0.5 s, {rss_peak - rss_idle:+d} KiB), {rss_after} KiB after; "
            f"most in the first third of the taps {max(early, default=0)} KiB, in the last third "
            f"{max(late_rss, default=0)} KiB"
        )
        res.check(
            rss_peak < 5 * 1024,
            f"peak resident memory under the 4 MiB idle goal plus 1 MiB ({rss_peak} KiB < 5120 KiB)",
        )
        res.check(
            early and late_rss and max(late_rss) <= max(early) + 512,
            "resident memory does not grow while the slow readers fall behind "
            f"({max(early, default=0)} -> {max(late_rss, default=0)} KiB, at most +512)",
        )

    def run(self):
        prog, res = self.prog, self.res
        prog.start()
        prog.base_fds = prog.fd_count()
        first = wait_until(
            lambda: (cdu_screen(prog.port) or {}).get("link") == "connected", 10, 0.1
        )
        if not res.check(first, "the stand-in's left CDU is connected"):
            prog.stop()
            return
        try:
            rss_idle = self.warm_up()
            start_screen = cdu_screen(prog.port)
            start_pad = scratchpad_of(start_screen)
            keys, pads = scratchpad_plan(start_pad, self.count)
            self.start_sampling()
            fds_8 = self.open_eight(start_pad)
            self.open_ninth(fds_8)
            self.start_readers()
            done, statuses, times, elapsed = self.tap(keys)
            final = pads[done - 1] if done else start_pad
            end_seq = self.check_prompt_readers(start_screen, final, done, statuses, times, elapsed)
            self.check_slow_readers(end_seq, final)
        except BaseException:
            prog.stop()
            raise
        finally:
            self.close_all()
        settle_connections(prog)
        time.sleep(1.0)
        rss_after = prog.rss_kib()
        code = prog.stop()
        self.check_memory(rss_idle, rss_after)
        res.check(code == 0, f"SIGTERM ended the streams program with exit code {code}")


def run_streams(exe, res, seconds, interval, limit):
    """A quiet program of its own, so its memory is measured from a fresh start."""
    count = int(seconds / interval)
    print(
        f"\n== streams: 8 event streams of the left CDU (5 read at once, 1 every 2 s, 2 never), "
        f"a ninth, and {count} taps {interval * 1000:.0f} ms apart"
    )
    StreamsRun(exe, res, count, interval, time.monotonic() + limit).run()
