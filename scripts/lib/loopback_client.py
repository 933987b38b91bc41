"""The Linux program under test and plain clients for it, on 127.0.0.1 only: starting
the program and reading its output, reading whole answers off a socket, one tap, and the
small waits and looks into /proc that the load, fault and bench scripts share."""

import os
import re
import resource
import select
import signal
import socket
import subprocess
import threading
import tempfile
import time

HOST = "127.0.0.1"
SOCKET_TIMEOUT = 10.0
TRANSMIT_RE = re.compile(r"^Simulator: transmit (\S+) #(\d+) (press|release)$")
CONTENT_LENGTH_RE = re.compile(rb"\r\nContent-Length: (\d+)\r\n")
CONNECT_RE = re.compile(r'^Connect to "127\.0\.0\.1:(\d+)" with your mobile device\.$')
STATUSES = ("200", "400", "404", "405", "413", "414", "431", "503")

# The server's limits (server/server_limits.h) that the load and fault runs work against.
MAX_CONNECTIONS = 256  # kMaxConnections
MAX_REQUEST_BYTES = 16383  # kMaxRequestBytes


class Program:
    """The program under test, its stdout read by a thread that keeps every transmit.

    Its standard output goes to a temporary file that the thread follows: the program never
    blocks on its console and drops lines when the console is not read (which a pipe read
    by a busy Python thread would soon be), while writes to a file always go through, so
    every transmit is counted.

    quiet starts it with --quiet (no transmits printed); nofile, when given, is the
    descriptor limit (RLIMIT_NOFILE) the program starts with; extra_args go on its command
    line after the address and port."""

    def __init__(self, exe, quiet=False, nofile=None, extra_args=()):
        self.exe = exe
        self.quiet = quiet
        self.nofile = nofile
        self.extra_args = list(extra_args)
        self.proc = None
        self.port = None
        self.transmits = []  # (key name, "press"/"release"), in the order printed
        self.lines = 0
        self.stderr_tail = []
        self.lock = threading.Lock()
        self.port_ready = threading.Event()
        self.t_started = None  # time.perf_counter() at the start of the process
        self.t_port = None  # ... when its "Connect to" line was read

    def _preexec(self):
        if self.nofile is not None:
            resource.setrlimit(resource.RLIMIT_NOFILE, (self.nofile, self.nofile))

    def start(self):
        """Starts the program on a free port of 127.0.0.1 and returns the port."""
        args = (
            [self.exe, "--address", HOST, "--port", "0"]
            + (["--quiet"] if self.quiet else [])
            + self.extra_args
        )
        self.t_started = time.perf_counter()
        self.out_file = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(
            args,
            stdout=self.out_file,
            stderr=subprocess.PIPE,
            text=True,
            preexec_fn=self._preexec if self.nofile is not None else None,
        )
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._read_stderr, daemon=True).start()
        if not self.port_ready.wait(10):
            self.proc.kill()
            raise SystemExit("the program did not print where to connect within 10 s")
        return self.port

    def _lines(self):
        """The lines of the output file as they are written, until the program has ended."""
        with open(self.out_file.fileno(), "rb", closefd=False) as f:
            rest = b""
            while True:
                chunk = os.pread(f.fileno(), 1 << 20, self._at)
                if chunk:
                    self._at += len(chunk)
                    rest += chunk
                    *whole, rest = rest.split(b"\n")
                    for line in whole:
                        yield line.decode("utf-8", "replace")
                elif self.proc.poll() is not None:
                    return
                else:
                    time.sleep(0.005)

    def _read(self):
        self._at = 0
        for line in self._lines():
            m = TRANSMIT_RE.match(line)
            with self.lock:
                self.lines += 1
                if m:
                    self.transmits.append((m.group(1), m.group(3)))
            if self.port is None:
                c = CONNECT_RE.match(line)
                if c:
                    self.t_port = time.perf_counter()
                    self.port = int(c.group(1))
                    self.port_ready.set()

    def _read_stderr(self):
        # Read so that the pipe never fills; the last lines are kept for reports.
        for line in self.proc.stderr:
            with self.lock:
                self.stderr_tail = (self.stderr_tail + [line.rstrip("\n")])[-20:]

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

    def cpu_seconds(self):
        """User and system CPU time the program has used so far, in seconds."""
        return cpu_seconds(self.proc.pid)

    def fd_count(self):
        return len(os.listdir(f"/proc/{self.proc.pid}/fd"))

    def rss_kib(self):
        return rss_kib(self.proc.pid)

    def stop(self):
        """Ends the program with SIGTERM; returns its exit code, or None when it had to be
        killed."""
        return stop_process(self.proc)


class Results:
    def __init__(self):
        self.failures = []

    def check(self, ok, what):
        print(f"  {'ok  ' if ok else 'FAIL'} {what}")
        if not ok:
            self.failures.append(what)
        return ok


def connect(port, timeout=SOCKET_TIMEOUT, source=None):
    """A connection to the program; source, a loopback address, is the one it comes from."""
    s = socket.create_connection(
        (HOST, port), timeout=timeout, source_address=(source, 0) if source else None
    )
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def key_request(name):
    return f"GET /PB_{name}? HTTP/1.1\r\nHost: {HOST}\r\n\r\n".encode()


def cdu_key_request(name, page, seq, side="L"):
    """A tap of the CDU page: key name on side, the page's id and the tap's number."""
    return (
        f"GET /cdu/key?side={side}&name={name}&page={page}&seq={seq} HTTP/1.1\r\n"
        f"Host: {HOST}\r\n\r\n"
    ).encode()


class Reader:
    """Reads whole answers (header and Content-Length body) off one socket. Keeps a read
    position into its buffer, so that many small answers in one large read cost no more
    than their own bytes."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""
        self.pos = 0
        self.eof = False

    def _fill(self):
        data = self.sock.recv(262144)
        if not data:
            self.eof = True
        if self.pos:
            self.buf = self.buf[self.pos :]
            self.pos = 0
        self.buf += data

    def answer(self):
        """Returns (status code, header, body), or None when the peer closed first."""
        while True:
            end = self.buf.find(b"\r\n\r\n", self.pos)
            if end >= 0:
                break
            if self.eof:
                return None
            self._fill()
        head = self.buf[self.pos : end]
        m = CONTENT_LENGTH_RE.search(head + b"\r\n")
        length = int(m.group(1)) if m else 0
        # HEAD answers carry the Content-Length of the GET answer and no body.
        if self.head_only:
            length = 0
        while len(self.buf) < end + 4 + length:
            if self.eof:
                return None
            self._fill()
            end = self.buf.find(b"\r\n\r\n", self.pos)
        body = self.buf[end + 4 : end + 4 + length]
        self.pos = end + 4 + length
        return head[9:12].decode("latin-1"), head, body

    head_only = False

    def pending(self):
        """Bytes received and not yet returned as part of an answer."""
        return len(self.buf) - self.pos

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


def free_port():
    """A port of 127.0.0.1 that nothing listened on a moment ago."""
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def rss_kib(pid):
    """The resident memory (VmRSS) of a process in KiB; -1 when it has none (a zombie).
    Raises OSError when the process is gone."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def process_stat(pid):
    """The fields of /proc/PID/stat after the command's name: [0] is the state (field 3)."""
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()


def cpu_seconds(pid):
    """User and system CPU time a process has used so far, in seconds."""
    fields = process_stat(pid)
    # utime and stime are fields 14 and 15 of stat; fields[0] here is field 3.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def process_state(pid):
    """The one-letter state of a process (R, S, T for stopped, ...)."""
    return process_stat(pid)[0]


def stop_process(proc, sig=signal.SIGTERM, limit=10):
    """Sends sig and waits up to limit seconds, then kills; returns the exit code, or None
    when the process had to be killed."""
    proc.send_signal(sig)
    try:
        return proc.wait(limit)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return None


def wait_until(cond, limit, step=0.02):
    """Polls cond() until it is true or limit seconds have passed; returns its last value."""
    deadline = time.monotonic() + limit
    value = cond()
    while not value and time.monotonic() < deadline:
        time.sleep(step)
        value = cond()
    return value


def settle_connections(prog, limit=10.0):
    """Waits until the program holds no connection (its descriptors are back where they
    were at its start); returns whether they are."""
    return wait_until(lambda: prog.fd_count() <= prog.base_fds, limit, 0.05)


def is_closed(sock):
    """True when the peer has closed (or reset) the connection; reads nothing."""
    try:
        r, _, _ = select.select([sock], [], [], 0)
        if not r:
            return False
        return sock.recv(1, socket.MSG_PEEK) == b""
    except OSError:
        return True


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


def fetch(port, path, timeout=SOCKET_TIMEOUT):
    """(status, header, body) of one GET on a fresh connection; None when it ended first."""
    with connect(port, timeout=timeout) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: {HOST}\r\n\r\n".encode())
        return Reader(s).answer()


def fetch_page(port):
    """The body of GET / on a fresh connection."""
    return fetch(port, "/")[2]


def page_keys(port):
    status, _, body = fetch(port, "/")
    keys = re.findall(r"on_pb\('([^']+)'\)", body.decode("latin-1"))
    return status, list(dict.fromkeys(keys))
