#!/usr/bin/env python3
"""Benchmark figures for the Linux program, on loopback only. Prints figures; checks nothing.

  - wrk against the program (quiet) and against nginx with one worker serving the same
    bytes as static files, for GET / and for a key request, at 8, 64 and 256 keep-alive
    connections and pipelined 16 deep; rounds interleave the two servers (program, nginx,
    program, nginx, ...) and each figure is given as min / median / max over the rounds,
    with wrk's socket errors;
  - a key's round trip (wrk, one connection, one request in flight) against the program and
    against a bare server that answers every request with the program's own key answer bytes;
  - the program's resident memory idle, under load (the most seen) and after;
  - time from start to listening;
  - the sizes of both Windows executables, where they have been built;
  - the micro-benchmarks (Google Benchmark), when their executable is given.

With --simulator-latency FAKESIM only the time from a tap to its screen change on an event
stream is measured (sim_latency.py), through the fake simulator and through the stand-in.
"""

import argparse
import os
import platform
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import sim_latency
from loopback_client import HOST, Program, Reader, connect, free_port, rss_kib, stop_process

KEY_PATH = "/PB_EXEC?"


def start_program(exe):
    """Starts the program quietly on a free port; returns (program, seconds to the Connect
    line, seconds until a connection is accepted)."""
    prog = Program(exe, quiet=True)
    prog.start()
    with socket.create_connection((HOST, prog.port), timeout=5):
        pass
    t_conn = time.perf_counter() - prog.t_started
    return prog, prog.t_port - prog.t_started, t_conn


def fetch(port, path):
    """(status, header, body) of one GET on a fresh connection."""
    with connect(port, timeout=5) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: {HOST}\r\n\r\n".encode())
        return Reader(s).answer()


NGINX_CONF = """\
worker_processes 1;
daemon off;
master_process on;
error_log {prefix}/error.log warn;
pid {prefix}/nginx.pid;
{user}
events {{ worker_connections 1024; }}
http {{
    access_log off;
    default_type text/html;
    keepalive_timeout 65;
    keepalive_requests 100000000;
    client_body_temp_path {prefix}/body;
    proxy_temp_path {prefix}/proxy;
    fastcgi_temp_path {prefix}/fastcgi;
    uwsgi_temp_path {prefix}/uwsgi;
    scgi_temp_path {prefix}/scgi;
    server {{
        listen {host}:{port};
        root {prefix}/html;
        location = / {{ try_files /index.html =404; }}
        location = /PB_EXEC {{ }}
    }}
}}
"""


def start_nginx(prefix, page, key_body):
    """nginx serving the page bytes as a static file (and the key answer's body as another)
    from a temporary prefix on its own loopback port."""
    os.makedirs(f"{prefix}/html")
    with open(f"{prefix}/html/index.html", "wb") as f:
        f.write(page)
    with open(f"{prefix}/html/PB_EXEC", "wb") as f:
        f.write(key_body)
    for root, dirs, files in os.walk(prefix):
        os.chmod(root, 0o755)
        for name in files:
            os.chmod(os.path.join(root, name), 0o644)
    port = free_port()
    # Started as root, the worker drops to an unprivileged user, which can read the files.
    user = "user nobody nogroup;" if os.getuid() == 0 else ""
    with open(f"{prefix}/nginx.conf", "w") as f:
        f.write(NGINX_CONF.format(prefix=prefix, host=HOST, port=port, user=user))
    proc = subprocess.Popen(
        ["nginx", "-p", prefix, "-c", f"{prefix}/nginx.conf"],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
    )
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            with socket.create_connection((HOST, port), timeout=1):
                return proc, port
        except OSError:
            time.sleep(0.05)
    proc.kill()
    raise SystemExit("nginx did not start: " + proc.stderr.read().decode())


def to_ms(text):
    m = re.match(r"([\d.]+)(us|ms|s)$", text)
    value, unit = float(m.group(1)), m.group(2)
    return value / 1000 if unit == "us" else value * 1000 if unit == "s" else value


# Sends `depth` requests in one write and counts each answer: wrk's pipelining.
PIPELINE_LUA = """\
init = function(args)
  local r = {}
  for i = 1, %d do r[i] = wrk.format(nil, wrk.path) end
  req = table.concat(r)
end
request = function() return req end
"""


def wrk(port, path, seconds, connections, threads=1, script=None):
    cmd = ["wrk", f"-t{threads}", f"-c{connections}", f"-d{seconds}s", "--latency"]
    if script:
        cmd += ["-s", script]
    out = subprocess.run(
        cmd + [f"http://{HOST}:{port}{path}"], capture_output=True, text=True, timeout=seconds + 60
    ).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    avg = to_ms(re.search(r"Latency\s+(\S+)", out).group(1))
    p50 = to_ms(re.search(r"\n\s+50%\s+(\S+)", out).group(1))
    p99 = to_ms(re.search(r"\n\s+99%\s+(\S+)", out).group(1))
    total = int(re.search(r"(\d+) requests in", out).group(1))
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    # "Socket errors: connect 0, read 0, write 0, timeout 0"; absent when all are 0.
    sock = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    socket_errors = sum(int(x) for x in sock.groups()) if sock else 0
    return {
        "rps": rps,
        "avg": avg,
        "p50": p50,
        "p99": p99,
        "requests": total,
        "non2xx": int(errors.group(1)) if errors else 0,
        "socket_errors": socket_errors,
        "socket_detail": sock.group(0) if sock else "",
    }


# A bare server for the round-trip comparison: one thread, epoll, answers every request
# (each header block ended by an empty line) with the same fixed bytes. It does what a
# server must do to answer and nothing more, so the program's time above it is its own.
BARE_SERVER_C = r"""
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

static char answer[65536];
static size_t answer_len;
static unsigned char state[65536]; /* per descriptor: how much of CR LF CR LF was seen */

int main(int argc, char** argv) {
    FILE* f = fopen(argv[1], "rb");
    answer_len = fread(answer, 1, sizeof answer, f);
    fclose(f);
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a = {0};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(ls, (struct sockaddr*)&a, sizeof a) != 0 || listen(ls, 511) != 0)
        return 1;
    socklen_t n = sizeof a;
    getsockname(ls, (struct sockaddr*)&a, &n);
    printf("%d\n", ntohs(a.sin_port));
    fflush(stdout);
    int ep = epoll_create1(0);
    struct epoll_event ev = {.events = EPOLLIN, .data.fd = ls};
    epoll_ctl(ep, EPOLL_CTL_ADD, ls, &ev);
    static char buf[65536], out[1 << 20];
    struct epoll_event evs[64];
    for (;;) {
        int k = epoll_wait(ep, evs, 64, -1);
        for (int i = 0; i < k; ++i) {
            int fd = evs[i].data.fd;
            if (fd == ls) {
                int c = accept(ls, NULL, NULL);
                if (c < 0 || c >= 65536) { if (c >= 0) close(c); continue; }
                setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                state[c] = 0;
                struct epoll_event ce = {.events = EPOLLIN, .data.fd = c};
                epoll_ctl(ep, EPOLL_CTL_ADD, c, &ce);
                continue;
            }
            ssize_t r = read(fd, buf, sizeof buf);
            if (r <= 0) { close(fd); continue; }
            size_t m = 0;
            for (ssize_t j = 0; j < r; ++j) {
                char ch = buf[j];
                unsigned char s = state[fd];
                if ((s == 0 || s == 2) && ch == '\r') s++;
                else if ((s == 1 || s == 3) && ch == '\n') s++;
                else s = ch == '\r' ? 1 : 0;
                if (s == 4) { memcpy(out + m, answer, answer_len); m += answer_len; s = 0; }
                state[fd] = s;
                if (m + answer_len > sizeof out) { write(fd, out, m); m = 0; }
            }
            if (m) write(fd, out, m);
        }
    }
}
"""


def start_bare_server(workdir, answer):
    """Builds and starts the bare server answering with `answer`; returns (process, port)."""
    src = os.path.join(workdir, "bare_server.c")
    exe = os.path.join(workdir, "bare_server")
    with open(src, "w") as f:
        f.write(BARE_SERVER_C)
    with open(os.path.join(workdir, "answer"), "wb") as f:
        f.write(answer)
    subprocess.run(["gcc", "-O2", "-o", exe, src], check=True)
    proc = subprocess.Popen(
        [exe, os.path.join(workdir, "answer")], stdout=subprocess.PIPE, text=True
    )
    return proc, int(proc.stdout.readline())


class RssSampler:
    def __init__(self, pid):
        self.pid = pid
        self.peak = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self.done.is_set():
            try:
                self.peak = max(self.peak, rss_kib(self.pid))
            except OSError:
                pass  # the process is gone; the peak stays what it was
            time.sleep(0.1)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        self.thread.join()


def machine():
    model = ""
    with open("/proc/cpuinfo") as f:
        model = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), "")
    with open("/proc/meminfo") as f:
        mem = f.readline().split(":", 1)[1].strip()
    nproc = subprocess.run(["nproc"], capture_output=True, text=True).stdout.strip()
    return f"nproc {nproc}; {model}; {mem} memory; kernel {platform.release()}"


def load():
    return " ".join(f"{x:.2f}" for x in os.getloadavg())


def spread(values, fmt):
    """min / median / max of values, each with fmt."""
    return " / ".join(fmt.format(v) for v in (min(values), statistics.median(values), max(values)))


def main():
    ap = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    ap.add_argument("program")
    ap.add_argument("--micro", help="the micro-benchmark executable")
    ap.add_argument("--windows", nargs="*", default=[], help="Windows executables to measure")
    ap.add_argument("--seconds", type=int, default=5, help="length of each wrk run")
    ap.add_argument("--rounds", type=int, default=3, help="interleaved rounds of every wrk run")
    ap.add_argument(
        "--connections", default="8,64,256", help="keep-alive connections of the wrk runs"
    )
    ap.add_argument(
        "--depth", type=int, default=16, help="requests per write in the pipelined runs"
    )
    ap.add_argument("--pipelined-connections", type=int, default=8)
    ap.add_argument("--starts", type=int, default=20, help="starts to time")
    ap.add_argument(
        "--simulator-latency",
        metavar="FAKESIM",
        help="measure only a tap's screen change to an event stream, with this fake simulator",
    )
    ap.add_argument("--taps", type=int, default=500, help="taps per path of --simulator-latency")
    args = ap.parse_args()

    if args.simulator_latency:
        print(f"date: {time.strftime('%Y-%m-%d %H:%M:%S %Z')}")
        print(f"machine: {machine()}")
        print(f"load average at the start: {load()}")
        sim_latency.run(args.program, args.simulator_latency, min(max(args.taps, 1), 5000))
        print(f"\nload average at the end: {load()}")
        return 0

    print(f"date: {time.strftime('%Y-%m-%d %H:%M:%S %Z')}")
    print(f"machine: {machine()}")
    print(f"load average at the start: {load()}")
    wrk_version = subprocess.run(["wrk", "-v"], capture_output=True, text=True).stdout.splitlines()[
        0
    ]
    nginx_version = subprocess.run(["nginx", "-v"], capture_output=True, text=True).stderr.strip()
    print(f"tools: {wrk_version.strip()}; {nginx_version}")

    # Start-up: from starting the process to its "Connect to" line, and to a first
    # accepted connection.
    lines, conns = [], []
    for _ in range(args.starts):
        prog, t_line, t_conn = start_program(args.program)
        lines.append(t_line * 1000)
        conns.append(t_conn * 1000)
        prog.stop()
    print(f"\n== start to listening ({args.starts} starts), min / median / max")
    print(f"  to the Connect line: {spread(lines, '{:.2f}')} ms")
    print(f"  to a first accepted connection: {spread(conns, '{:.2f}')} ms")

    prog, _, _ = start_program(args.program)
    workdir = tempfile.mkdtemp(prefix="corvanel-bench-")
    os.chmod(workdir, 0o755)  # nginx's worker, no longer root, reads the files under it
    prefix = os.path.join(workdir, "nginx")
    nginx = bare = None
    try:
        page = fetch(prog.port, "/")
        key = fetch(prog.port, KEY_PATH)
        time.sleep(1.0)
        rss_idle = prog.rss_kib()
        nginx, nginx_port = start_nginx(prefix, page[2], key[2])
        if fetch(nginx_port, "/")[2] != page[2] or fetch(nginx_port, KEY_PATH)[2] != key[2]:
            raise SystemExit("nginx does not serve the same bytes")
        key_wire = key[1] + b"\r\n\r\n" + key[2]
        bare, bare_port = start_bare_server(workdir, key_wire)
        if fetch(bare_port, KEY_PATH)[2] != key[2]:
            raise SystemExit("the bare server does not answer the key's bytes")
        lua = os.path.join(workdir, "pipeline.lua")
        with open(lua, "w") as f:
            f.write(PIPELINE_LUA % args.depth)

        configs = []  # (label, path, connections, script)
        for label, path in (("GET /", "/"), (f"GET {KEY_PATH}", KEY_PATH)):
            for c in (int(x) for x in args.connections.split(",")):
                configs.append((label, path, c, None))
            configs.append((label, path, args.pipelined_connections, lua))
        servers = (("corvanel", prog.port), ("nginx", nginx_port))
        rtt_servers = (("corvanel", prog.port), ("bare", bare_port))
        results = {}
        print(
            f"\n== wrk, 1 thread, {args.seconds} s per run, {args.rounds} rounds, each round "
            f"every run with the servers interleaved; page {len(page[2])} bytes, key answer body "
            f"{len(key[2])} bytes ({len(key_wire)} on the wire)"
        )
        with RssSampler(prog.proc.pid) as sampler:
            for rnd in range(args.rounds):
                print(f"  round {rnd + 1}, load average {load()}")
                for label, path, c, script in configs:
                    for server, port in servers:
                        r = wrk(port, path, args.seconds, c, script=script)
                        results.setdefault((label, c, bool(script), server), []).append(r)
                for server, port in rtt_servers:
                    r = wrk(port, KEY_PATH, args.seconds, 1)
                    results.setdefault(("rtt", server), []).append(r)
            rss_peak = sampler.peak
        time.sleep(0.5)
        rss_after = prog.rss_kib()

        print(f"\n  requests/s and latency, min / median / max over {args.rounds} rounds")
        print(
            f"  {'request':<16} {'connections':<13} {'server':<9} {'requests/s':<26} "
            f"{'p50 ms':<22} {'p99 ms':<22} {'socket errors':<14} non-2xx"
        )
        for label, path, c, script in configs:
            for server, _ in servers:
                rs = results[(label, c, bool(script), server)]
                conns = f"{c}" + (f", {args.depth} deep" if script else "")
                print(
                    f"  {label:<16} {conns:<13} {server:<9} "
                    f"{spread([r['rps'] for r in rs], '{:.0f}'):<26} "
                    f"{spread([r['p50'] for r in rs], '{:.3f}'):<22} "
                    f"{spread([r['p99'] for r in rs], '{:.3f}'):<22} "
                    f"{sum(r['socket_errors'] for r in rs):<14} {sum(r['non2xx'] for r in rs)}"
                )
                for r in rs:
                    if r["socket_detail"]:
                        print(f"      {r['socket_detail']}")
            a = [r["rps"] for r in results[(label, c, bool(script), "corvanel")]]
            b = [r["rps"] for r in results[(label, c, bool(script), "nginx")]]
            ratios = [x / y for x, y in zip(a, b)]
            print(
                f"  {'':<16} {'':<13} {'ratio':<9} corvanel/nginx requests/s per round: "
                f"{spread(ratios, '{:.2f}')}"
            )

        print(
            f"\n== a key's round trip: wrk -c1 (one request in flight), {KEY_PATH}, "
            f"min / median / max over {args.rounds} rounds"
        )
        for server, _ in rtt_servers:
            rs = results[("rtt", server)]
            print(
                f"  {server:<9} p50 {spread([r['p50'] * 1000 for r in rs], '{:.1f}')} us, "
                f"mean {spread([r['avg'] * 1000 for r in rs], '{:.1f}')} us, "
                f"requests/s {spread([r['rps'] for r in rs], '{:.0f}')}, "
                f"socket errors {sum(r['socket_errors'] for r in rs)}"
            )
        a = [r["p50"] for r in results[("rtt", "corvanel")]]
        b = [r["p50"] for r in results[("rtt", "bare")]]
        print(
            f"  ratio corvanel/bare p50 per round: {spread([x / y for x, y in zip(a, b)], '{:.2f}')}"
        )
        a = [r["avg"] for r in results[("rtt", "corvanel")]]
        b = [r["avg"] for r in results[("rtt", "bare")]]
        print(
            f"  ratio corvanel/bare mean per round: {spread([x / y for x, y in zip(a, b)], '{:.2f}')}"
        )

        print("\n== resident memory of the program (VmRSS)")
        print(
            f"  idle after start (and one page and one key answer): {rss_idle} KiB; "
            f"under load (most seen): {rss_peak} KiB; after the load: {rss_after} KiB"
        )
    finally:
        prog.stop()
        if nginx:
            stop_process(nginx, signal.SIGQUIT)
        if bare:
            stop_process(bare)
        shutil.rmtree(workdir, ignore_errors=True)

    print("\n== Windows executables")
    for exe in args.windows:
        if os.path.exists(exe):
            print(f"  {exe}: {os.path.getsize(exe)} bytes ({os.path.getsize(exe) / 1024:.0f} KiB)")
        else:
            print(f"  {exe}: not built")

    if args.micro:
        print("\n== micro-benchmarks (Google Benchmark)")
        sys.stdout.flush()
        subprocess.run(
            [args.micro, "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
            check=False,
        )
    print(f"\nload average at the end: {load()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
