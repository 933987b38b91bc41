"""The Linux program under test and plain clients for it, on 127.0.0.1 only: starting
the program and reading its output, reading whole answers off a socket, one tap."""

import os
import re
import signal
import socket
import subprocess
import threading
import time

HOST = "127.0.0.1"
SOCKET_TIMEOUT = 10.0
TRANSMIT_RE = re.compile(r"^Simulator: transmit (\S+) #(\d+) (press|release)$")
CONNECT_RE = re.compile(r'^Connect to "127\.0\.0\.1:(\d+)" with your mobile device\.$')
STATUSES = ("200", "400", "404", "405", "414", "431", "503")


class Program:
    """The program under test, its stdout read by a thread that keeps every transmit."""

    def __init__(self, exe):
        self.exe = exe
        self.proc = None
        self.port = None
        self.transmits = []  # (key name, "press"/"release"), in the order printed
        self.lines = 0
        self.lock = threading.Lock()
        self.port_ready = threading.Event()

    def start(self):
        self.proc = subprocess.Popen(
            [self.exe, "--address", HOST, "--port", "0"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)
        threading.Thread(target=self._read, daemon=True).start()
        if not self.port_ready.wait(10):
            self.proc.kill()
            raise SystemExit("the program did not print where to connect within 10 s")
        return self.port

    def _read(self):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            m = TRANSMIT_RE.match(line)
            with self.lock:
                self.lines += 1
                if m:
                    self.transmits.append((m.group(1), m.group(3)))
            if self.port is None:
                c = CONNECT_RE.match(line)
                if c:
                    self.port = int(c.group(1))
                    self.port_ready.set()

    def transmit_count(self):
        with self.lock:
            return len(self.transmits)

    def transmits_since(self, start):
        with self.lock:
            return self.transmits[start:]

    def wait_transmits(self, expected, limit=15.0):
        """Waits until at least `expected` transmits have been read (the reader may lag)."""
        deadline = time.monotonic() + limit
        while self.transmit_count() < expected and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.2)  # anything beyond what was expected shows up too
        return self.transmit_count()

    def settle(self, limit=10.0):
        """Waits until the program has printed nothing new for a moment."""
        deadline = time.monotonic() + limit
        seen = -1
        while time.monotonic() < deadline:
            with self.lock:
                now = self.lines
            if now == seen:
                return
            seen = now
            time.sleep(0.3)

    def fd_count(self):
        return len(os.listdir(f"/proc/{self.proc.pid}/fd"))

    def rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return -1

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None


class Results:
    def __init__(self):
        self.failures = []

    def check(self, ok, what):
        print(f"  {'ok  ' if ok else 'FAIL'} {what}")
        if not ok:
            self.failures.append(what)
        return ok


def connect(port, timeout=SOCKET_TIMEOUT):
    s = socket.create_connection((HOST, port), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def key_request(name):
    return f"GET /PB_{name}? HTTP/1.1\r\nHost: {HOST}\r\n\r\n".encode()


class Reader:
    """Reads whole answers (header and Content-Length body) off one socket."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""
        self.eof = False

    def _fill(self):
        data = self.sock.recv(65536)
        if not data:
            self.eof = True
        self.buf += data

    def answer(self):
        """Returns (status code, header, body), or None when the peer closed first."""
        while b"\r\n\r\n" not in self.buf:
            if self.eof:
                return None
            self._fill()
        head, _, rest = self.buf.partition(b"\r\n\r\n")
        m = re.search(rb"\r\nContent-Length: (\d+)\r\n", head + b"\r\n")
        length = int(m.group(1)) if m else 0
        self.buf = rest
        while len(self.buf) < length:
            if self.eof:
                return None
            self._fill()
        body, self.buf = self.buf[:length], self.buf[length:]
        return head[9:12].decode("latin-1"), head, body

    def until_close(self):
        """Reads until the peer closes; returns every answer seen on the way and whether
        the connection ended with a reset rather than an orderly close."""
        answers = []
        while True:
            try:
                a = self.answer()
            except ConnectionResetError:
                return answers, True
            if a is None:
                return answers, False
            answers.append(a)


def percentile(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def tap(port, name):
    """One tap on a fresh connection: (status, body, seconds) or (None, error, seconds)."""
    t0 = time.monotonic()
    try:
        with connect(port) as s:
            s.sendall(key_request(name))
            a = Reader(s).answer()
        if a is None:
            return None, "closed without an answer", time.monotonic() - t0
        return a[0], a[2].decode("latin-1"), time.monotonic() - t0
    except OSError as e:
        return None, str(e), time.monotonic() - t0


def page_keys(port):
    with connect(port) as s:
        s.sendall(f"GET / HTTP/1.1\r\nHost: {HOST}\r\n\r\n".encode())
        status, _, body = Reader(s).answer()
    keys = re.findall(r"on_pb\('([^']+)'\)", body.decode("latin-1"))
    return status, list(dict.fromkeys(keys))
