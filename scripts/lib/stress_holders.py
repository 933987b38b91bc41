"""The holders run: a program of its own with every connection it serves taken by clients
that pipeline page requests and read their answers slowly, beside a phone that taps and
reads at once; then new connections (an event stream, a second phone). The new connections
are answered within kGiveWayStalledMs (clients that have taken none of their answers for that
long give way), the phone that reads is never closed, and the program's memory stays within
its worst case.

Each holder sets a small receive buffer before it connects (SO_RCVBUF 4 KiB), so the kernel
holds only a few KiB of its answers on either side and the program's own queue fills (64 KiB
of answers, then it reads no more of that client's requests); left to itself, loopback would
let each holder's kernel buffers take megabytes of answers first.
"""

import socket
import threading
import time

from loopback_client import HOST, Program, percentile, wait_until
from stress_streams import EventStream
from tap_eviction import Tapper

# kGiveWayStalledMs: a client that has taken none of its answers for this long may give way.
GIVE_WAY_STALLED_S = 2.0


class Holders:
    """count connections, each with requests_each page requests sent at once and a reader
    that takes read_bytes from each of them every second."""

    def __init__(self, port, count, requests_each, read_bytes):
        self.read_bytes = read_bytes
        self.socks = []
        self.closed = set()  # indexes of the holders the program closed
        self.stop = threading.Event()
        request = f"GET / HTTP/1.1\r\nHost: {HOST}\r\n\r\n".encode() * requests_each
        for _ in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.settimeout(10)
            s.connect((HOST, port))
            s.sendall(request)
            s.setblocking(False)
            self.socks.append(s)
        self.thread = threading.Thread(target=self._read_slowly, daemon=True)

    def _read_slowly(self):
        while not self.stop.wait(1.0):
            for i, s in enumerate(self.socks):
                if i in self.closed:
                    continue
                try:
                    if s.recv(self.read_bytes) == b"":
                        self.closed.add(i)
                except BlockingIOError:
                    pass
                except OSError:
                    self.closed.add(i)

    def close(self):
        self.stop.set()
        self.thread.join(5)
        for s in self.socks:
            s.close()


class ReadingPhone:
    """A phone that taps the CDU every interval seconds on one connection and reads each
    answer at once; records each tap's status and time, and whether it had to reconnect."""

    def __init__(self, port, interval):
        self.tapper = Tapper(port, 10.0)
        self.interval = interval
        self.results = []  # (status, seconds)
        self.reconnects = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        seq = 0
        while not self.stop.wait(self.interval):
            seq += 1
            had = self.tapper.sock
            t0 = time.monotonic()
            status, _ = self.tapper.tap("CLR", "reading-phone", seq)
            self.results.append((status, time.monotonic() - t0))
            if had is not None and self.tapper.sock is not had:
                self.reconnects += 1

    def close(self):
        self.stop.set()
        self.thread.join(5)
        self.tapper.close()


def new_connections(port):
    """A stream and a second phone's tap on new connections: (seconds to the stream's first
    event or None, (status, seconds) of the tap)."""
    t0 = time.monotonic()
    es = EventStream(port, timeout=10)
    got = es.read_until(lambda: es.events >= 1, 10)
    t_stream = time.monotonic() - t0 if got else None
    es.close()
    t0 = time.monotonic()
    phone = Tapper(port, 10.0)
    status, _ = phone.tap("CLR", "second-phone", 1)
    phone.close()
    return t_stream, (status, time.monotonic() - t0)


def run_holders(exe, res, holders, requests_each, read_bytes, limit):
    print(
        f"\n== holders: a phone tapping every 100 ms and {holders} connections that pipeline "
        f"{requests_each} page requests each and read {read_bytes} bytes a second; then new "
        f"connections"
    )
    deadline = time.monotonic() + limit
    prog = Program(exe, quiet=True)
    prog.start()
    prog.base_fds = prog.fd_count()
    samples = []
    sampling = threading.Event()
    crowd = phone = None
    try:
        time.sleep(1.0)
        rss_idle = prog.rss_kib()

        def sample():
            while not sampling.is_set():
                samples.append(prog.rss_kib())
                sampling.wait(0.2)

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        phone = ReadingPhone(prog.port, 0.1)
        phone.thread.start()
        t0 = time.monotonic()
        crowd = Holders(prog.port, holders, requests_each, read_bytes)
        crowd.thread.start()
        full = wait_until(lambda: prog.fd_count() - prog.base_fds >= holders + 1, 10)
        print(
            f"  {holders} holders connected in {time.monotonic() - t0:.1f} s; the program holds "
            f"{prog.fd_count() - prog.base_fds} connections"
        )
        res.check(full, "every holder and the phone were taken in")
        # Long enough that every holder has taken none of its answers for the give-way time.
        time.sleep(GIVE_WAY_STALLED_S + 1.0)
        held = prog.fd_count() - prog.base_fds
        firsts = []
        for _ in range(3):
            if time.monotonic() > deadline:
                break
            firsts.append(new_connections(prog.port))
            time.sleep(0.5)
        time.sleep(2.0)
        gave_way = held - (prog.fd_count() - prog.base_fds)
        phone.close()
        crowd.close()
        sampling.set()
        sampler.join(5)
        streams = [t for t, _ in firsts]
        taps = [tap for _, tap in firsts]
        times = [t * 1000 for _, t in phone.results]
        peak = max(samples, default=0)
        print(
            "  new connections: the stream's first event after "
            + ", ".join("never" if t is None else f"{t * 1000:.0f} ms" for t in streams)
            + "; the second phone's tap answered "
            + ", ".join(f"{status} after {t * 1000:.0f} ms" for status, t in taps)
            + " (goal: under 1 s)"
        )
        print(
            f"  the reading phone: {len(phone.results)} taps, "
            f"{sum(1 for s, _ in phone.results if s == '200')} answered 200, "
            f"{phone.reconnects} reconnects; answer time p50 {percentile(times, 50):.1f} ms, "
            f"max {max(times, default=0):.1f} ms"
        )
        print(
            f"  holders that gave way to the new connections: {gave_way} of {holders}; "
            f"resident memory {rss_idle} KiB idle, {peak} KiB at most ({len(samples)} samples)"
        )
        res.check(
            firsts and all(t is not None and t < GIVE_WAY_STALLED_S for t in streams),
            "each new stream got its first event within the give-way time",
        )
        res.check(
            firsts and all(s == "200" and t < GIVE_WAY_STALLED_S for s, t in taps),
            "each second phone's tap was answered 200 within the give-way time",
        )
        res.check(
            phone.results and all(s == "200" for s, _ in phone.results) and phone.reconnects == 0,
            "the phone that reads its answers was answered every time and never closed",
        )
        res.check(peak < 40 * 1024, f"resident memory within the worst case ({peak} KiB)")
    finally:
        sampling.set()
        for c in (phone, crowd):
            if c is not None:
                c.close()
        code = prog.stop()
    res.check(code == 0, f"SIGTERM ended the holders program with exit code {code}")
