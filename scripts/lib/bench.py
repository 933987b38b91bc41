#!/usr/bin/env python3
"""Benchmark figures for the Linux program, on loopback only. Prints figures; checks nothing.

  - wrk against the program (quiet) and against nginx serving the same page bytes as a
    static file (one worker, keep-alive), for GET / and for a key request, side by side,
    with requests per second, latency p50 and p99 and the ratio of the two servers;
  - the program's resident memory idle, under load (the most seen) and after;
  - time from start to listening;
  - the sizes of both Windows executables, where they have been built;
  - the micro-benchmarks (Google Benchmark), when their executable is given.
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
import urllib.request

HOST = "127.0.0.1"
CONNECT_RE = re.compile(r'^Connect to "127\.0\.0\.1:(\d+)" with your mobile device\.$')


def start_program(exe):
    """Starts the program quietly on a free port; returns (process, port, seconds to the
    Connect line, seconds until a connection is accepted)."""
    t0 = time.perf_counter()
    proc = subprocess.Popen([exe, "--address", HOST, "--port", "0", "--quiet"],
                            stdout=subprocess.PIPE, text=True)
    port = None
    for line in proc.stdout:
        m = CONNECT_RE.match(line.strip())
        if m:
            port = int(m.group(1))
            break
    t_line = time.perf_counter() - t0
    if port is None:
        raise SystemExit("the program did not print where to connect")
    with socket.create_connection((HOST, port), timeout=5):
        pass
    t_conn = time.perf_counter() - t0
    # Nothing else is printed in quiet mode; drain anyway so the pipe never fills.
    threading.Thread(target=lambda: [None for _ in proc.stdout], daemon=True).start()
    return proc, port, t_line, t_conn


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def free_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def fetch(port, path):
    with urllib.request.urlopen(f"http://{HOST}:{port}{path}", timeout=5) as r:
        return r.read()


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
    proc = subprocess.Popen(["nginx", "-p", prefix, "-c", f"{prefix}/nginx.conf"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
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


def wrk(port, path, seconds, connections, threads):
    out = subprocess.run(
        ["wrk", f"-t{threads}", f"-c{connections}", f"-d{seconds}s", "--latency",
         f"http://{HOST}:{port}{path}"],
        capture_output=True, text=True, timeout=seconds + 60).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p50 = to_ms(re.search(r"\n\s+50%\s+(\S+)", out).group(1))
    p99 = to_ms(re.search(r"\n\s+99%\s+(\S+)", out).group(1))
    total = int(re.search(r"(\d+) requests in", out).group(1))
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    socket_errors = re.search(r"Socket errors: (.*)", out)
    return {"rps": rps, "p50": p50, "p99": p99, "requests": total,
            "non2xx": int(errors.group(1)) if errors else 0,
            "socket_errors": socket_errors.group(1) if socket_errors else ""}


class RssSampler:
    def __init__(self, pid):
        self.pid = pid
        self.peak = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self.done.is_set():
            self.peak = max(self.peak, rss_kib(self.pid))
            time.sleep(0.1)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        self.thread.join()


def machine():
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            model = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), "")
    except OSError:
        pass
    mem = ""
    with open("/proc/meminfo") as f:
        mem = f.readline().split(":", 1)[1].strip()
    return (f"{model}, {os.cpu_count()} CPUs, {mem} memory, Linux {platform.release()}; "
            f"load average {' '.join(f'{x:.2f}' for x in os.getloadavg())}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("program")
    ap.add_argument("--micro", help="the micro-benchmark executable")
    ap.add_argument("--windows", nargs="*", default=[], help="Windows executables to measure")
    ap.add_argument("--seconds", type=int, default=10, help="length of each wrk run")
    ap.add_argument("--connections", type=int, default=8)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--starts", type=int, default=20, help="starts to time")
    args = ap.parse_args()

    print(f"date: {time.strftime('%Y-%m-%d %H:%M:%S %Z')}")
    print(f"machine: {machine()}")
    wrk_version = subprocess.run(["wrk", "-v"], capture_output=True, text=True).stdout.splitlines()[0]
    nginx_version = subprocess.run(["nginx", "-v"], capture_output=True, text=True).stderr.strip()
    print(f"tools: {wrk_version.strip()}; {nginx_version}")

    # Start-up: from starting the process to its "Connect to" line, and to a first
    # accepted connection.
    lines, conns = [], []
    for _ in range(args.starts):
        proc, _, t_line, t_conn = start_program(args.program)
        lines.append(t_line * 1000)
        conns.append(t_conn * 1000)
        stop(proc)
    print(f"\n== start to listening ({args.starts} starts)")
    print(f"  to the Connect line: median {statistics.median(lines):.2f} ms, "
          f"min {min(lines):.2f} ms, max {max(lines):.2f} ms")
    print(f"  to a first accepted connection: median {statistics.median(conns):.2f} ms, "
          f"min {min(conns):.2f} ms, max {max(conns):.2f} ms")

    proc, port, _, _ = start_program(args.program)
    prefix = tempfile.mkdtemp(prefix="corvanel-nginx-")
    nginx = None
    try:
        time.sleep(0.5)
        rss_idle = rss_kib(proc.pid)
        page = fetch(port, "/")
        key_body = fetch(port, "/PB_EXEC?")
        nginx, nginx_port = start_nginx(prefix, page, key_body)
        if fetch(nginx_port, "/") != page or fetch(nginx_port, "/PB_EXEC?") != key_body:
            raise SystemExit("nginx does not serve the same bytes")

        print(f"\n== wrk: {args.threads} thread, {args.connections} keep-alive connections, "
              f"{args.seconds} s per run; page {len(page)} bytes, key answer body {len(key_body)} bytes")
        print(f"  {'request':<16} {'server':<9} {'requests/s':>11} {'p50 ms':>8} {'p99 ms':>8} "
              f"{'requests':>9} {'non-2xx':>8}")
        results = {}
        with RssSampler(proc.pid) as sampler:
            for label, path in (("GET /", "/"), ("GET /PB_EXEC?", "/PB_EXEC?")):
                for server, p in (("corvanel", port), ("nginx", nginx_port)):
                    r = wrk(p, path, args.seconds, args.connections, args.threads)
                    results[(label, server)] = r
                    print(f"  {label:<16} {server:<9} {r['rps']:>11.0f} {r['p50']:>8.3f} {r['p99']:>8.3f} "
                          f"{r['requests']:>9} {r['non2xx']:>8}"
                          + (f"  socket errors: {r['socket_errors']}" if r["socket_errors"] else ""))
        for label in ("GET /", "GET /PB_EXEC?"):
            a, b = results[(label, "corvanel")], results[(label, "nginx")]
            print(f"  ratio corvanel/nginx for {label}: requests/s {a['rps'] / b['rps']:.2f}, "
                  f"p50 {a['p50'] / b['p50']:.2f}, p99 {a['p99'] / b['p99']:.2f}")
        time.sleep(0.5)
        print("\n== resident memory of the program (VmRSS)")
        print(f"  idle after start: {rss_idle} KiB; under load (most seen): {sampler.peak} KiB; "
              f"after the load: {rss_kib(proc.pid)} KiB")
    finally:
        stop(proc)
        if nginx:
            nginx.send_signal(signal.SIGQUIT)
            try:
                nginx.wait(10)
            except subprocess.TimeoutExpired:
                nginx.kill()
        shutil.rmtree(prefix, ignore_errors=True)

    print("\n== Windows executables")
    for exe in args.windows:
        if os.path.exists(exe):
            print(f"  {exe}: {os.path.getsize(exe)} bytes ({os.path.getsize(exe) / 1024:.0f} KiB)")
        else:
            print(f"  {exe}: not built")

    if args.micro:
        print("\n== micro-benchmarks (Google Benchmark)")
        sys.stdout.flush()
        subprocess.run([args.micro, "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
                       check=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
