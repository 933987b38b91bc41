#!/usr/bin/env python3
"""Benchmark figures for the Linux program, on loopback only. Prints figures; checks nothing.

  - wrk against the program (quiet) and beside it, serving the same bytes: nginx, lighttpd
    and h2o with one worker each (the bodies as static files) and a bare server answering
    every request with the program's whole answer (bench_peers.py); for the page (GET /), a
    key (GET /PB_EXEC?) and the CDU's screen (GET /cdu/screen?side=L), at 8, 64 and 256
    keep-alive connections and pipelined 16 deep; GET / also at 1,024 connections, with
    wrk's socket errors by kind. Rounds interleave the servers (program, nginx, ..., program,
    nginx, ...) and each figure is min / median / max over the rounds, with the servers' CPU
    time per request;
  - a key's round trip (wrk, one connection, one request in flight) against the program and
    against the bare server;
  - the program's resident memory idle, under load (the most seen) and after;
  - time from start to listening;
  - the sizes of both Windows executables, where they have been built;
  - the micro-benchmarks (Google Benchmark), when their executable is given.

With --simulator-latency FAKESIM only the time from a tap to its screen change on an event
stream is measured (sim_latency.py), through the fake simulator and through the stand-in.
"""

import argparse
import contextlib
import os
import platform
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import bench_peers
import sim_latency
from loopback_client import HOST, Program, cpu_seconds, fetch, process_stat, rss_kib

KEY_PATH = "/PB_EXEC?"
SCREEN_PATH = "/cdu/screen?side=L"
# (label, path) of the requests measured, by name.
REQUESTS = {
    "page": ("GET /", "/"),
    "key": (f"GET {KEY_PATH}", KEY_PATH),
    "screen": (f"GET {SCREEN_PATH}", SCREEN_PATH),
}
PEERS = ("nginx", "lighttpd", "h2o", "bare")
SOCKET_ERROR_KINDS = ("connect", "read", "write", "timeout")


def start_program(exe):
    """Starts the program quietly on a free port; returns (program, seconds to the Connect
    line, seconds until a connection is accepted)."""
    prog = Program(exe, quiet=True)
    prog.start()
    with socket.create_connection((HOST, prog.port), timeout=5):
        pass
    t_conn = time.perf_counter() - prog.t_started
    return prog, prog.t_port - prog.t_started, t_conn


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
    kinds = dict(zip(SOCKET_ERROR_KINDS, (int(x) for x in sock.groups()))) if sock else {}
    return {
        "rps": rps,
        "avg": avg,
        "p50": p50,
        "p99": p99,
        "requests": total,
        "non2xx": int(errors.group(1)) if errors else 0,
        "socket_errors": sum(kinds.values()),
        "socket_kinds": kinds,
    }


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


def tree_cpu_seconds(pid):
    """User and system CPU time of a process and its children (nginx's worker), in seconds."""
    pids = [pid]
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) != pid:
            try:
                if int(process_stat(int(entry))[1]) == pid:
                    pids.append(int(entry))
            except (OSError, IndexError):
                pass  # gone meanwhile
    total = 0
    for p in pids:
        try:
            total += cpu_seconds(p)
        except OSError:
            pass  # gone meanwhile
    return total


def measured_wrk(server, path, seconds, connections, script=None):
    """wrk against one server, with the server's CPU time per answered request in us."""
    cpu0 = tree_cpu_seconds(server.proc.pid)
    r = wrk(server.port, path, seconds, connections, script=script)
    cpu = tree_cpu_seconds(server.proc.pid) - cpu0
    r["cpu_us"] = cpu / max(r["requests"], 1) * 1e6
    return r


def screen_settled(port):
    """The screen's bytes once two fetches a tick apart agree (the stand-in's screen has come
    and the link has it); None when they never do."""
    last = None
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        a = fetch(port, SCREEN_PATH)
        if a[0] == "200" and b'"link":"connected"' in a[2] and a[2] == last:
            return a
        last = a[2]
        time.sleep(0.2)
    return None


def start_peers(names, workdir, answers, static, bare):
    """Starts the peers asked for, each serving the program's answers, into static ({name:
    Peer} of the static servers) and bare ({path: Peer} of the bare servers) as they start,
    so the caller stops whatever started; returns the notes on those left out."""
    html = os.path.join(workdir, "html")
    bench_peers.write_files(html, {path: a[2] for path, a in answers.items()})
    notes = []
    for name in names:
        if not bench_peers.installed(name):
            notes.append(f"{name}: not installed, left out")
            continue
        if name == "bare":
            exe = bench_peers.build_bare(workdir)
            for i, (path, a) in enumerate(answers.items()):
                bare[path] = bench_peers.start_bare(exe, workdir, i, a[1] + b"\r\n\r\n" + a[2])
        else:
            static[name] = bench_peers.start_static(name, workdir, html)
    for path, a in answers.items():
        for peer in list(static.values()) + ([bare[path]] if path in bare else []):
            if fetch(peer.port, path)[2] != a[2]:
                raise SystemExit(f"{peer.name} does not serve the program's bytes for {path}")
    return notes


def print_results(configs, results, names, args):
    print(
        f"\n  requests/s, latency and CPU per request, min / median / max over {args.rounds} rounds"
    )
    print(
        f"  {'request':<26} {'connections':<13} {'server':<9} {'requests/s':<26} "
        f"{'p50 ms':<22} {'p99 ms':<24} {'CPU us/request':<20} {'socket errors':<14} non-2xx"
    )
    for label, path, c, script in configs:
        conns = f"{c}" + (f", {args.depth} deep" if script else "")
        for server in names:
            rs = results.get((path, c, bool(script), server))
            if not rs:
                continue
            kinds = {
                k: sum(r["socket_kinds"].get(k, 0) for r in rs)
                for k in ("connect", "read", "write", "timeout")
            }
            errors = ", ".join(f"{k} {n}" for k, n in kinds.items() if n) or "0"
            print(
                f"  {label:<26} {conns:<13} {server:<9} "
                f"{spread([r['rps'] for r in rs], '{:.0f}'):<26} "
                f"{spread([r['p50'] for r in rs], '{:.3f}'):<22} "
                f"{spread([r['p99'] for r in rs], '{:.2f}'):<24} "
                f"{spread([r['cpu_us'] for r in rs], '{:.2f}'):<20} "
                f"{errors:<14} {sum(r['non2xx'] for r in rs)}"
            )
        mine = [r["rps"] for r in results[(path, c, bool(script), "corvanel")]]
        for server in names[1:]:
            rs = results.get((path, c, bool(script), server))
            if rs:
                ratios = [x / r["rps"] for x, r in zip(mine, rs)]
                print(
                    f"  {'':<26} {'':<13} {'ratio':<9} corvanel/{server} requests/s per "
                    f"round: {spread(ratios, '{:.2f}')}"
                )


def measure_start(exe, starts):
    """From starting the process to its "Connect to" line, and to a first accepted
    connection."""
    lines, conns = [], []
    for _ in range(starts):
        prog, t_line, t_conn = start_program(exe)
        lines.append(t_line * 1000)
        conns.append(t_conn * 1000)
        prog.stop()
    print(f"\n== start to listening ({starts} starts), min / median / max")
    print(f"  to the Connect line: {spread(lines, '{:.2f}')} ms")
    print(f"  to a first accepted connection: {spread(conns, '{:.2f}')} ms")


def wrk_configs(args, lua):
    """(label, path, connections, script) of every wrk run of a round."""
    configs = []
    for name in args.requests.split(","):
        label, path = REQUESTS[name]
        for c in (int(x) for x in args.connections.split(",") if x):
            configs.append((label, path, c, None))
        if args.depth > 1:
            configs.append((label, path, args.pipelined_connections, lua))
        if name == "page" and args.crowd:
            configs.append((label, path, args.crowd, None))
    return configs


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
        "--requests", default="page,key,screen", help="which requests: page, key, screen"
    )
    ap.add_argument(
        "--peers", default=",".join(PEERS), help="servers beside the program: " + ", ".join(PEERS)
    )
    ap.add_argument(
        "--connections", default="8,64,256", help="keep-alive connections of the wrk runs"
    )
    ap.add_argument(
        "--depth", type=int, default=16, help="requests per write in the pipelined runs (1: none)"
    )
    ap.add_argument("--pipelined-connections", type=int, default=8)
    ap.add_argument(
        "--crowd", type=int, default=1024, help="connections of the crowded GET / run (0: none)"
    )
    ap.add_argument("--starts", type=int, default=20, help="starts to time (0: none)")
    ap.add_argument("--no-rtt", action="store_true", help="leave out the round trip")
    ap.add_argument(
        "--before",
        help="another build of the program (an earlier commit's) to run beside it as 'before'",
    )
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
    wrk_version = subprocess.run(["wrk", "-v"], capture_output=True, text=True).stdout
    names = [n for n in args.peers.split(",") if n]
    versions = [bench_peers.version(n) for n in names if bench_peers.installed(n)]
    print(f"tools: {wrk_version.splitlines()[0].strip()}; " + "; ".join(versions))

    if args.starts:
        measure_start(args.program, args.starts)

    prog, _, _ = start_program(args.program)
    before = start_program(args.before)[0] if args.before else None
    workdir = tempfile.mkdtemp(prefix="corvanel-bench-")
    os.chmod(workdir, 0o755)  # the peers' workers, no longer root, read the files under it
    static, bare = {}, {}
    try:
        # The key first: it sets the stand-in's title, so the screen is the same from now on.
        answers = {path: fetch(prog.port, path) for path in ("/", KEY_PATH)}
        answers[SCREEN_PATH] = screen_settled(prog.port)
        if answers[SCREEN_PATH] is None:
            raise SystemExit("the stand-in's screen did not settle")
        time.sleep(1.0)
        rss_idle = {"corvanel": prog.rss_kib()}
        notes = start_peers(names, workdir, answers, static, bare)
        for note in notes:
            print(f"  {note}")
        lua = os.path.join(workdir, "pipeline.lua")
        with open(lua, "w") as f:
            f.write(PIPELINE_LUA % args.depth)

        me = bench_peers.Peer("corvanel", prog.proc, prog.port)
        mine = [me]
        if before:
            mine.append(bench_peers.Peer("before", before.proc, before.port))
            fetch(before.port, KEY_PATH)
            theirs = screen_settled(before.port)
            for path, a in answers.items():
                b = theirs if path == SCREEN_PATH else fetch(before.port, path)
                if b is None or b[2] != a[2]:
                    raise SystemExit(f"the build before answers {path} with other bytes")
            time.sleep(1.0)
            rss_idle["before"] = before.rss_kib()
        configs = wrk_configs(args, lua)
        results = {}
        print(
            f"\n== wrk, 1 thread, {args.seconds} s per run, {args.rounds} rounds, each round "
            f"every run with the servers interleaved; bodies: "
            + ", ".join(f"{path} {len(a[2])} bytes" for path, a in answers.items())
        )
        order = [p.name for p in mine] + list(static) + (["bare"] if bare else [])
        samplers = {p.name: RssSampler(p.proc.pid) for p in mine}
        with contextlib.ExitStack() as stack:
            for sampler in samplers.values():
                stack.enter_context(sampler)
            for rnd in range(args.rounds):
                print(f"  round {rnd + 1}, load average {load()}")
                for label, path, c, script in configs:
                    for server in mine + list(static.values()) + [bare.get(path)]:
                        if server is None:
                            continue
                        r = measured_wrk(server, path, args.seconds, c, script)
                        results.setdefault((path, c, bool(script), server.name), []).append(r)
                if not args.no_rtt and KEY_PATH in bare:
                    for server in mine + [bare[KEY_PATH]]:
                        r = measured_wrk(server, KEY_PATH, args.seconds, 1)
                        results.setdefault(("rtt", server.name), []).append(r)
        time.sleep(0.5)
        rss_after = {p.name: rss_kib(p.proc.pid) for p in mine}
        print_results(configs, results, order, args)
        if results.get(("rtt", "bare")):
            print_rtt(results, args.rounds)

        print("\n== resident memory of the program (VmRSS)")
        for name, sampler in samplers.items():
            print(
                f"  {name}: idle after start (and one answer of each request): "
                f"{rss_idle[name]} KiB; under load (most seen): {sampler.peak} KiB; after the "
                f"load: {rss_after[name]} KiB"
            )
    finally:
        prog.stop()
        if before:
            before.stop()
        for peer in list(static.values()) + list(bare.values()):
            peer.stop()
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


def print_rtt(results, rounds):
    print(
        f"\n== a key's round trip: wrk -c1 (one request in flight), {KEY_PATH}, "
        f"min / median / max over {rounds} rounds"
    )
    for server in ("corvanel", "before", "bare"):
        rs = results.get(("rtt", server))
        if not rs:
            continue
        print(
            f"  {server:<9} p50 {spread([r['p50'] * 1000 for r in rs], '{:.1f}')} us, "
            f"mean {spread([r['avg'] * 1000 for r in rs], '{:.1f}')} us, "
            f"requests/s {spread([r['rps'] for r in rs], '{:.0f}')}, "
            f"CPU {spread([r['cpu_us'] for r in rs], '{:.2f}')} us/request, "
            f"socket errors {sum(r['socket_errors'] for r in rs)}"
        )
    for what in ("p50", "avg"):
        a = [r[what] for r in results[("rtt", "corvanel")]]
        b = [r[what] for r in results[("rtt", "bare")]]
        print(
            f"  ratio corvanel/bare {'mean' if what == 'avg' else what} per round: "
            f"{spread([x / y for x, y in zip(a, b)], '{:.2f}')}"
        )


if __name__ == "__main__":
    sys.exit(main())
