#!/usr/bin/env python3
"""Load and fault runs against the Linux program, on loopback only.

Starts the program (with its simulator stand-in printing every transmit), runs bounded
runs one after another against the same process (console starts programs of its own),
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
  console    a program of its own with standard output into a pipe that is never read, then
             one whose pipe reader closes: every keep-alive tap answered 200, and SIGTERM
             ends it with exit code 0 within 2 s (a stuck or vanished console neither stalls
             nor kills it).

Every run has a count and a time limit; every socket operation has a timeout.
"""

import argparse
import os
import random
import select
import signal
import socket
import struct
import sys
import threading
import subprocess
import time

from loopback_client import (CONNECT_RE, HOST, STATUSES, Program, Reader, Results, connect,
                             key_request, page_keys, percentile, tap)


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
    ap.add_argument("--runs", default="keepalive,cycles,crowd,faults,console")
    ap.add_argument("--requests", type=int, default=100000)
    ap.add_argument("--clients", type=int, default=8)
    ap.add_argument("--depth", type=int, default=1, help="requests in flight per keep-alive client")
    ap.add_argument("--cycles", type=int, default=10000)
    ap.add_argument("--held", type=int, default=500)
    ap.add_argument("--taps", type=int, default=200)
    ap.add_argument("--tap-interval", type=float, default=0.025, help="seconds between taps in the crowd")
    ap.add_argument("--faults", type=int, default=1500)
    ap.add_argument("--console-taps", type=int, default=20000, help="keep-alive taps per console case")
    ap.add_argument("--limit", type=float, default=240, help="seconds each run may take at most")
    args = ap.parse_args()

    prog = Program(args.program)
    res = Results()
    port = prog.start()
    print(f"program pid {prog.proc.pid} listening on {HOST}:{port}; "
          f"{prog.fd_count()} descriptors, {prog.rss_kib()} KiB resident")
    try:
        status, keys = page_keys(port)
        if not res.check(status == "200" and len(keys) == 69, f"the page names {len(keys)} keys"):
            raise SystemExit(1)
        runs = args.runs.split(",")
        if "keepalive" in runs:
            run_keepalive(prog, res, keys, args.requests, args.clients, args.depth, args.limit)
        if "cycles" in runs:
            run_cycles(prog, res, args.cycles, args.limit)
        if "crowd" in runs:
            run_crowd(prog, res, args.held, args.taps, args.tap_interval, args.limit)
        if "faults" in runs:
            run_faults(prog, res, args.faults, args.limit)
        if "console" in runs:
            run_console(args.program, res, args.console_taps, args.limit)
    finally:
        code = prog.stop()
    print()
    res.check(code == 0, f"SIGTERM ended the program with exit code {code}")
    print(f"\n{'FAILED: ' + str(len(res.failures)) + ' checks' if res.failures else 'all checks passed'}")
    return 1 if res.failures else 0


if __name__ == "__main__":
    sys.exit(main())
