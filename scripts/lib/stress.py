#!/usr/bin/env python3
"""Load and fault runs against the Linux program, on loopback only.

Starts the program (with its simulator stand-in printing every transmit), runs bounded
runs one after another against the same process (the runs marked "own program" start a
program of their own after it), prints figures for each and exits non-zero when a check
fails. Every run has a count and a time limit; every socket operation has a timeout.
"""

import argparse
import collections
import sys
import textwrap

import honest_taps
import stress_connections
import stress_console
import stress_holders
import stress_keys
import stress_requests
import stress_slow
import stress_streams
import stress_taps
from loopback_client import HOST, MAX_CONNECTIONS, Program, Results, page_keys

# own_program: the run starts a program of its own, after the shared one has stopped.
# arguments(args, keys) gives the run's arguments after the program (or its path) and the
# results; keys are the page's key names (None for the runs with a program of their own).
Run = collections.namedtuple("Run", "name own_program function arguments description")

RUNS = (
    Run(
        "keepalive",
        False,
        stress_keys.run_keepalive,
        lambda a, keys: (keys, a.requests, a.clients, a.depth, a.limit),
        "key requests over keep-alive connections from several clients: every answer 200 and "
        "the right key, the stand-in got exactly one press and one release per request, and "
        "each client's keys in that client's order",
    ),
    Run(
        "cycles",
        False,
        stress_connections.run_cycles,
        lambda a, keys: (a.cycles, a.limit),
        "connect-and-close cycles (plain, after a request, half-sent, reset): the process's "
        "open descriptors end where they started",
    ),
    Run(
        "crowd",
        False,
        stress_connections.run_crowd,
        lambda a, keys: (a.held, a.taps, a.tap_interval, a.limit),
        "idle and half-sent connections held open while a normal client taps: every tap "
        "answered, and no half-sent request reached the simulator",
    ),
    Run(
        "faults",
        False,
        stress_requests.run_faults,
        lambda a, keys: (a.faults, a.limit),
        "random bytes, oversized requests and broken request lines: the server keeps serving, "
        "and its resident memory after the run is within 1 MiB of before",
    ),
    Run(
        "latereader",
        False,
        stress_keys.run_latereader,
        lambda a, keys: (a.presses, a.pages, a.limit),
        "pipelined key and page requests with the reader 0.5 s late: as many answers as "
        "presses, all 200, in order, no reset",
    ),
    Run(
        "slowreconnect",
        False,
        stress_slow.run_slowreconnect,
        lambda a, keys: (a.slow, a.tappers, a.taps_each, a.rounds, a.limit),
        "slow senders that reconnect at once while normal clients tap: every tap answered; at "
        "the limit a whole request gets in and the oldest unfinished one gives way",
    ),
    Run(
        "getbody",
        False,
        stress_requests.run_getbody,
        lambda a, keys: (),
        "a GET with a body presses only its own key; a body past the limit gets 413",
    ),
    Run(
        "connections256",
        False,
        stress_connections.run_connections256,
        lambda a, keys: (keys, 4, a.past, a.limit),
        "the server's 256 connections all served; past them, only idle ones give way and "
        "every request sent is answered",
    ),
    Run(
        "turns",
        False,
        stress_keys.run_turns,
        lambda a, keys: (a.burst_taps, a.limit),
        "one client pipelines a burst of taps (reading its answers at once) while another taps "
        "every 20 ms: every answer of both 200 and in order; the other client's slowest and "
        "median tap are the figures (connections are served in turns)",
    ),
    Run(
        "connects",
        False,
        stress_connections.run_connects,
        lambda a, keys: ([int(x) for x in a.connect_bursts.split(",")], 3, a.limit),
        "bursts of connects at once (8, 12, 80 and 120, as browsers and phones open them), a "
        "tap on each: every tap answered 200, and none stalled (took a second or more: a SYN "
        "the listen queue had no room for)",
    ),
    Run(
        "eviction",
        True,
        stress_taps.run_eviction_case,
        lambda a, keys: (
            a.evict_unknown,
            a.evict_pressing,
            a.evict_rounds,
            a.evict_phone_pages,
            [int(x) for x in a.evict_addresses.split(",")],
            a.limit,
        ),
        "a phone on 127.0.0.2 taps; another client, from one address and then from sixteen, "
        "taps an unknown key and presses keys under more new page ids than the program's "
        "memory of pages holds, and taps them again, while the phone taps new pages; then the "
        "phone's retry and the same seq with another key: every tap of the phone's new pages "
        "pressed (never refused for want of room), its answered tap pressed once and its retry "
        "answered as the first time, the other key 409, every pressing tap pressed once",
    ),
    Run(
        "flood",
        True,
        stress_taps.run_flood,
        lambda a, keys: (a.flood_seconds, a.limit),
        "a quiet program with an event stream open while one client pipelines CDU taps that "
        "change the screen as fast as it can: every tap answered 200, resident memory under 5 "
        "MiB and flat, and the screen's lag after the last tap (goal: one tick) shown",
    ),
    Run(
        "holders",
        True,
        stress_holders.run_holders,
        lambda a, keys: (MAX_CONNECTIONS - 1, a.holder_requests, 1024, a.limit),
        "a quiet program full: a phone tapping every 100 ms and 255 clients that pipeline page "
        "requests and read a KiB a second; then new connections (a stream, a second phone) are "
        "answered within the give-way time, the reading phone is never closed, and memory stays "
        "within the worst case",
    ),
    Run(
        "honest",
        True,
        honest_taps.run_linux,
        lambda a, keys: (a.honest_rate,),
        "a program with --simulator at the fake simulator while it never answers, closes each "
        "connection at once, drops SYNs (a full listen queue), stops reading (4 KiB receive "
        "buffer) for 20 s, or goes away, and a phone taps: the taps answered as pressed are "
        "exactly the presses the simulator received",
    ),
    Run(
        "console",
        True,
        stress_console.run_console,
        lambda a, keys: (a.console_taps, a.limit),
        "standard output into a pipe that is never read, then one whose pipe reader closes: "
        "every keep-alive tap answered 200, and SIGTERM ends it with exit code 0 within 2 s "
        "(a stuck or vanished console neither stalls nor kills it)",
    ),
    Run(
        "fdlimit",
        True,
        stress_connections.run_fdlimit,
        lambda a, keys: (a.nofile, a.fd_held, a.window, a.limit),
        "a program with 64 descriptors: taps answered at the limit, and no spinning",
    ),
    Run(
        "streams",
        True,
        stress_streams.run_streams,
        lambda a, keys: (a.stream_seconds, a.stream_interval, a.limit),
        "a quiet program with 8 event streams of the left CDU (5 read at once, 1 every 2 s, 2 "
        "never) while a client taps every 20 ms for 10 s, each tap changing the scratchpad: "
        "every tap answered 200; the prompt readers get at least a third of the changes and "
        "end on the final screen; the slow ones, once they read, end on it too (the kernel's "
        "queue they drain is shown); a ninth stream closes the oldest; the program's resident "
        "memory stays under 5 MiB and does not grow",
    ),
)


def runs_help():
    """The runs of the table, one paragraph each, for --help."""
    lines = ["runs, in the order they run:"]
    for run in RUNS:
        head = f"  {run.name:<15}"
        text = ("(own program) " if run.own_program else "") + run.description
        lines.append(textwrap.fill(text, 92, initial_indent=head, subsequent_indent=" " * 17))
    return "\n".join(lines)


def parser():
    ap = argparse.ArgumentParser(
        description=__doc__,
        epilog=runs_help(),
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    ap.add_argument("program")
    ap.add_argument(
        "--runs", default=",".join(run.name for run in RUNS), help="which runs, comma-separated"
    )
    ap.add_argument("--requests", type=int, default=100000)
    ap.add_argument("--clients", type=int, default=8)
    ap.add_argument("--depth", type=int, default=1, help="requests in flight per keep-alive client")
    ap.add_argument("--cycles", type=int, default=10000)
    ap.add_argument("--held", type=int, default=500)
    ap.add_argument("--taps", type=int, default=200)
    ap.add_argument(
        "--tap-interval", type=float, default=0.025, help="seconds between taps in the crowd"
    )
    ap.add_argument("--faults", type=int, default=1500)
    ap.add_argument(
        "--presses", type=int, default=50000, help="pipelined key requests in latereader"
    )
    ap.add_argument("--pages", type=int, default=2000, help="pipelined page requests in latereader")
    ap.add_argument("--slow", type=int, default=300, help="slow clients in slowreconnect")
    ap.add_argument("--tappers", type=int, default=3, help="normal clients in slowreconnect")
    ap.add_argument(
        "--taps-each", type=int, default=6, help="taps of each normal client in slowreconnect"
    )
    ap.add_argument(
        "--rounds", type=int, default=4, help="rounds of the scripted slowreconnect case"
    )
    ap.add_argument("--nofile", type=int, default=64, help="descriptor limit in fdlimit")
    ap.add_argument("--fd-held", type=int, default=80, help="idle connections opened in fdlimit")
    ap.add_argument(
        "--window", type=float, default=3.0, help="seconds of CPU time measured in fdlimit"
    )
    ap.add_argument(
        "--past", type=int, default=300, help="connections past the limit in connections256"
    )
    ap.add_argument("--burst-taps", type=int, default=100000, help="pipelined taps in turns")
    ap.add_argument("--limit", type=float, default=240, help="seconds each run may take at most")
    ap.add_argument(
        "--console-taps", type=int, default=20000, help="keep-alive taps per console case"
    )
    ap.add_argument(
        "--connect-bursts", default="8,12,80,120", help="connects at once in each burst of connects"
    )
    ap.add_argument(
        "--evict-unknown", type=int, default=300, help="taps of an unknown key in eviction"
    )
    ap.add_argument(
        "--evict-pressing", type=int, default=1100, help="pressing taps of new pages in eviction"
    )
    ap.add_argument(
        "--evict-rounds", type=int, default=2, help="rounds of taps again on them in eviction"
    )
    ap.add_argument(
        "--evict-phone-pages", type=int, default=26, help="new pages the phone taps in eviction"
    )
    ap.add_argument(
        "--evict-addresses",
        default="1,16",
        help="the other client's addresses in each eviction case",
    )
    ap.add_argument("--flood-seconds", type=float, default=15.0, help="seconds of taps in flood")
    ap.add_argument("--honest-rate", type=float, default=200.0, help="taps a second in honest")
    ap.add_argument(
        "--holder-requests", type=int, default=200, help="page requests each holder pipelines"
    )
    ap.add_argument("--stream-seconds", type=float, default=10.0, help="seconds of taps in streams")
    ap.add_argument(
        "--stream-interval", type=float, default=0.02, help="seconds between taps in streams"
    )
    return ap


def main():
    ap = parser()
    args = ap.parse_args()
    runs = args.runs.split(",")
    unknown = [r for r in runs if r not in {run.name for run in RUNS}]
    if unknown:
        ap.error(f"unknown runs {unknown}; known: {', '.join(run.name for run in RUNS)}")

    prog = Program(args.program)
    res = Results()
    port = prog.start()
    prog.base_fds = prog.fd_count()
    print(
        f"program pid {prog.proc.pid} listening on {HOST}:{port}; "
        f"{prog.fd_count()} descriptors, {prog.rss_kib()} KiB resident"
    )
    try:
        status, keys = page_keys(port)
        if not res.check(status == "200" and len(keys) == 69, f"the page names {len(keys)} keys"):
            raise SystemExit(1)
        for run in RUNS:
            if run.name in runs and not run.own_program:
                run.function(prog, res, *run.arguments(args, keys))
    finally:
        code = prog.stop()
    print()
    res.check(code == 0, f"SIGTERM ended the program with exit code {code}")
    for run in RUNS:
        if run.name in runs and run.own_program:
            run.function(args.program, res, *run.arguments(args, None))
    print(
        f"\n{'FAILED: ' + str(len(res.failures)) + ' checks' if res.failures else 'all checks passed'}"
    )
    return 1 if res.failures else 0


if __name__ == "__main__":
    sys.exit(main())
