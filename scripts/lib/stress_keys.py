"""Load runs that check keys: every request pressed once, answered, and in the order sent.

  keepalive   key requests over keep-alive connections from several clients;
  latereader  pipelined key and page requests whose reader starts 0.5 s late.
"""

import random
import threading
import time

from burst import format_figures, run_burst
from loopback_client import HOST, Reader, connect, fetch_page, key_request


def keepalive_client(port, plan, depth, deadline):
    """Sends the keys of plan over one keep-alive connection, depth at a time, and reads
    each answer; returns (answers read, answers not 200 with their key, what ended it
    early or None)."""
    bad = 0
    done = 0
    try:
        with connect(port) as s:
            r = Reader(s)
            for at in range(0, len(plan), depth):
                if time.monotonic() > deadline:
                    return done, bad, "time limit reached"
                batch = plan[at : at + depth]
                s.sendall(b"".join(key_request(k) for k in batch))
                for k in batch:
                    a = r.answer()
                    if a is None:
                        return done, bad, "connection closed"
                    done += 1
                    if a[0] != "200" or a[2] != f"Button {k} pressed".encode():
                        bad += 1
        return done, bad, None
    except OSError as e:
        return done, bad, str(e)


def check_keepalive_stream(res, stream, sets, plans):
    """Each press at the stand-in followed by its own release, and each client's keys (its
    own set) pressed in the order of its plan."""
    unpaired = sum(
        1
        for j in range(0, len(stream) - 1, 2)
        if stream[j][1] != "press" or stream[j + 1] != (stream[j][0], "release")
    )
    res.check(
        unpaired == 0 and len(stream) % 2 == 0,
        f"each press followed by its own release ({unpaired} out of place)",
    )
    presses = [k for k, what in stream if what == "press"]
    out_of_order = 0
    for own_keys, plan in zip(sets, plans):
        own = set(own_keys)
        if [k for k in presses if k in own] != plan:
            out_of_order += 1
    res.check(
        out_of_order == 0, f"each client's keys in its own order ({out_of_order} clients not)"
    )


def run_keepalive(prog, res, keys, total, clients, depth, limit):
    print(
        f"\n== keepalive: {total} key requests over keep-alive from {clients} clients "
        f"({depth} in flight per client)"
    )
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
        outcome[i] = keepalive_client(prog.port, plans[i], depth, deadline)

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
    res.check(
        sent == per_client * clients and wrong == 0,
        f"every answer 200 with its key ({sent} answers, {wrong} wrong)",
    )
    res.check(
        len(stream) == expected_transmits,
        f"the stand-in got {len(stream)} transmits for {per_client * clients} requests",
    )
    check_keepalive_stream(res, stream, sets, plans)


def late_read(prog, start, deadline, data, expect, count):
    """Sends data from a thread on a new connection and starts reading 0.5 s later;
    expect(i, answer) says whether the i-th answer is right. Returns (answers read,
    answers not as expected, what ended the reading early, transmits since start when
    reading began, sender errors)."""
    s = connect(prog.port, timeout=max(1.0, deadline - time.monotonic()))
    sender_error = []

    def send():
        try:
            s.sendall(data)
        except OSError as e:
            sender_error.append(str(e))

    th = threading.Thread(target=send)
    th.start()
    time.sleep(0.5)
    before = prog.transmit_count() - start
    r = Reader(s)
    got = wrong = 0
    ended = None
    try:
        for i in range(count):
            a = r.answer()
            if a is None:
                ended = f"closed after {got} answers"
                break
            got += 1
            if not expect(i, a):
                wrong += 1
    except ConnectionResetError:
        ended = f"reset after {got} answers"
    except OSError as e:
        ended = f"{e} after {got} answers"
    th.join(max(1.0, deadline - time.monotonic()))
    s.close()
    return got, wrong, ended, before, sender_error


def latereader_keys(prog, res, presses, deadline):
    """Pipelined key requests: as many answers and presses as requests, in order."""
    start = prog.transmit_count()
    # Keys 1 and 2 alternate, so the order of answers and presses can be checked.
    names = ("1", "2")
    data = b"".join(key_request(names[i % 2]) for i in range(presses))
    t0 = time.monotonic()
    got, wrong, ended, before, sender_error = late_read(
        prog,
        start,
        deadline,
        data,
        lambda i, a: a[0] == "200" and a[2] == f"Button {names[i % 2]} pressed".encode(),
        presses,
    )
    elapsed = time.monotonic() - t0
    prog.wait_transmits(start + 2 * got)
    stream = prog.transmits_since(start)
    pressed = [k for k, what in stream if what == "press"]
    print(
        f"  {got} answers in {elapsed:.2f} s ({len(data)} bytes of requests); "
        f"{before // 2} keys pressed when the reader began"
    )
    res.check(
        not ended and not sender_error,
        f"the connection lasted ({ended or 'no end'}; sender: {sender_error or 'all sent'})",
    )
    res.check(
        got == presses and wrong == 0,
        f"as many answers as requests, each 200 for its key in order "
        f"({got} of {presses}, {wrong} not as expected)",
    )
    res.check(
        len(pressed) == got,
        f"as many presses at the stand-in as answers ({len(pressed)} presses, {got} answers)",
    )
    out_of_order = sum(1 for i, k in enumerate(pressed) if k != names[i % 2])
    res.check(
        out_of_order == 0 and len(stream) == 2 * len(pressed),
        f"the presses in the order sent, each with its release ({out_of_order} out of order)",
    )


def latereader_pages(prog, res, page, pages, deadline):
    """Pipelined page requests: every page answer whole, no reset."""
    data = f"GET / HTTP/1.1\r\nHost: {HOST}\r\n\r\n".encode() * pages
    t0 = time.monotonic()
    got, wrong, ended, _, sender_error = late_read(
        prog,
        prog.transmit_count(),
        deadline,
        data,
        lambda i, a: a[0] == "200" and a[2] == page,
        pages,
    )
    elapsed = time.monotonic() - t0
    print(
        f"  {got} page answers in {elapsed:.2f} s ({got * len(page) / elapsed / 1e6:.1f} MB/s of pages)"
    )
    res.check(
        not ended and not sender_error,
        f"no reset or close ({ended or 'none'}; sender: {sender_error or 'all sent'})",
    )
    res.check(
        got == pages and wrong == 0,
        f"every page answer complete ({got} of {pages}, {wrong} not the page)",
    )


def run_latereader(prog, res, presses, pages, limit):
    print(
        f"\n== latereader: {presses} pipelined key requests, then {pages} pipelined page "
        f"requests, each written by a sender while the reader starts 0.5 s late"
    )
    deadline = time.monotonic() + limit
    page = fetch_page(prog.port)
    prog.settle()
    latereader_keys(prog, res, presses, deadline)
    latereader_pages(prog, res, page, pages, deadline)


def run_turns(prog, res, taps, limit):
    print(f"\n== turns: {taps} pipelined taps from one client, another tapping every 20 ms")
    f = run_burst(prog.port, taps, 0.02, limit)
    print(f"  {format_figures(f)}")
    res.check(
        f["burst_ok"] == taps, f"the burst's {f['burst_ok']} of {taps} taps answered 200, in order"
    )
    res.check(
        f["other_ok"] == f["other_taps"] > 0,
        f"the other client's {f['other_ok']} of {f['other_taps']} taps answered 200 "
        f"(slowest {f['other_slowest_ms']:.0f} ms)",
    )
