"""Fault runs that send requests the program must refuse or read past.

  faults   random bytes, oversized requests and broken request lines: the program answers
           each as it should, keeps serving, and its resident memory after the run is
           within 1 MiB of before;
  getbody  a GET with a body presses only its own key; a body past the limit gets 413.
"""

import random
import socket
import time

from loopback_client import (
    HOST,
    MAX_REQUEST_BYTES,
    STATUSES,
    Reader,
    connect,
    key_request,
    settle_connections,
    tap,
)

FAULT_KINDS = ("random", "oversized", "broken line")

BROKEN_LINES = [
    b"GET  / HTTP/1.1",
    b"GET / HTTP/1.1 ",
    b"GET /",
    b"GET",
    b" GET / HTTP/1.1",
    b"GET / HTTP/2.0",
    b"GET / http/1.1",
    b"G(T / HTTP/1.1",
    b"GET /a\tb HTTP/1.1",
    b"GET / HTTP/1.",
    b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03",
    b"GET /\x00 HTTP/1.1",
    b"GET /PB_EXEC?\x7f HTTP/1.1",
]


def random_bytes(rng):
    n = rng.choice((1, 7, 64, 512, 4096, 20000))
    return rng.randbytes(n)


def fault_data(kind, rng):
    """The bytes one fault connection of this kind sends."""
    if kind == "random":
        return random_bytes(rng)
    if kind == "oversized":
        pad = rng.choice((16400, 20000, 65536))
        return b"GET /PB_EXEC? HTTP/1.1\r\nX-Fill: " + b"a" * pad + b"\r\n\r\n"
    return rng.choice(BROKEN_LINES) + b"\r\nHost: x\r\n\r\nGET /PB_EXEC? HTTP/1.1\r\n\r\n"


def send_and_read_to_close(port, data):
    """Sends data on a new connection, shuts the sending side and reads until the program
    closes; returns (answers, whether it ended with a reset)."""
    with connect(port) as s:
        try:
            s.sendall(data)
            s.shutdown(socket.SHUT_WR)
        except OSError:
            pass  # the server may close while we still write (431 or 413)
        return Reader(s).until_close()


def unexpected_answers(kind, codes):
    """What is wrong with the answers to one fault connection of this kind, if anything."""
    wrong = []
    if any(c not in STATUSES for c in codes):
        wrong.append(f"{kind}: answers {codes}")
    if kind == "oversized" and codes != ["431"]:
        wrong.append(f"oversized: answers {codes}")
    if kind == "broken line" and codes != ["400"]:
        wrong.append(f"broken line: answers {codes}")
    return wrong


def run_faults(prog, res, count, limit):
    print(
        f"\n== faults: {count} connections sending random bytes, oversized requests "
        f"and broken request lines"
    )
    rng = random.Random(7)
    # Warm up with the kinds of traffic that follow, so what the program allocates once
    # (buffers, the allocator's arenas) is in the figure before.
    for _ in range(50):
        tap(prog.port, "EXEC")
    time.sleep(0.3)
    rss_before = prog.rss_kib()
    kinds = {k: 0 for k in FAULT_KINDS}
    tally = {k: {} for k in kinds}  # kind -> what came back -> how often
    unexpected = []
    served_between = 0
    taps_between = 0
    deadline = time.monotonic() + limit
    t0 = time.monotonic()
    for i in range(count):
        if time.monotonic() > deadline:
            break
        kind = FAULT_KINDS[i % 3]
        data = fault_data(kind, rng)
        try:
            answers, reset = send_and_read_to_close(prog.port, data)
        except OSError as e:
            answers, reset = [], True
            unexpected.append(f"{kind}: {e}")
        kinds[kind] += 1
        codes = [a[0] for a in answers]
        seen = ("+".join(codes) or "no answer") + (", then reset" if reset else "")
        tally[kind][seen] = tally[kind].get(seen, 0) + 1
        unexpected += unexpected_answers(kind, codes)
        if i % 25 == 0:
            taps_between += 1
            if tap(prog.port, "EXEC")[0] == "200":
                served_between += 1
    elapsed = time.monotonic() - t0
    time.sleep(0.3)
    rss_after = prog.rss_kib()
    print(
        f"  {sum(kinds.values())} fault connections in {elapsed:.2f} s: "
        + ", ".join(f"{n} {k}" for k, n in kinds.items())
    )
    for kind, seen in tally.items():
        most = sorted(seen.items(), key=lambda x: -x[1])[:6]
        print(f"  {kind}: " + ", ".join(f"{n} x {what}" for what, n in most))
    print(
        f"  resident memory: {rss_before} KiB before, {rss_after} KiB after "
        f"({rss_after - rss_before:+d} KiB)"
    )
    res.check(not unexpected, f"only the expected answers ({unexpected[:3]})")
    res.check(
        served_between == taps_between,
        f"kept serving: {served_between} of {taps_between} taps in between answered 200",
    )
    res.check(abs(rss_after - rss_before) <= 1024, "resident memory within 1 MiB of before")


def getbody_pieces(prog, res):
    """A GET with a body, sent in one write, in two and a byte at a time: only its own key
    is pressed, and a request behind the body is the next one served."""
    inner = key_request("L2") + key_request("EXEC")
    head = (
        f"GET /PB_L1? HTTP/1.1\r\nHost: {HOST}\r\nContent-Length: {len(inner)}\r\n\r\n"
    ).encode()
    # (name, pieces the request is sent in)
    cases = [
        ("body in the same write", [head + inner]),
        ("body in a later write", [head, inner]),
        ("body a byte at a time", [head] + [inner[i : i + 1] for i in range(len(inner))]),
    ]
    for name, pieces in cases:
        start = prog.transmit_count()
        answers, reset = [], False
        try:
            with connect(prog.port) as s:
                for p in pieces:
                    s.sendall(p)
                r = Reader(s)
                a = r.answer()
                answers.append(a)
                # A request behind the body is the next one served.
                s.sendall(key_request("CLR"))
                answers.append(r.answer())
                s.shutdown(socket.SHUT_WR)
                more, reset = r.until_close()
                answers += more
        except OSError as e:
            answers.append((None, str(e).encode(), b""))
        prog.settle(3)
        pressed = [k for k, what in prog.transmits_since(start) if what == "press"]
        got = [(a[0], a[2].decode("latin-1")) if a else None for a in answers]
        res.check(
            got == [("200", "Button L1 pressed"), ("200", "Button CLR pressed")]
            and pressed == ["L1", "CLR"]
            and not reset,
            f"{name}: answers {got}, presses {pressed}",
        )


def getbody_limit(prog, res):
    """The body counts against the request limit (header and body together)."""

    def head_for(length):
        return (
            f"GET /PB_L1? HTTP/1.1\r\nHost: {HOST}\r\nContent-Length: {length:05d}\r\n\r\n".encode()
        )

    fits = MAX_REQUEST_BYTES - len(head_for(0))
    # (name, Content-Length, status expected, presses expected)
    limits = [
        ("header and body exactly at the limit", fits, "200", ["L1"]),
        ("one byte past the limit", fits + 1, "413", []),
        ("a body of 20000 bytes", 20000, "413", []),
        ("a body of 99999 bytes, announced only", 99999, "413", []),
    ]
    for name, length, status, presses in limits:
        start = prog.transmit_count()
        body = b"x" * min(length, 20000)
        sent_body = body if status == "200" or length <= 20000 else b""
        try:
            answers, reset = send_and_read_to_close(prog.port, head_for(length) + sent_body)
        except OSError as e:
            answers, reset = [], str(e)
        prog.settle(3)
        pressed = [k for k, what in prog.transmits_since(start) if what == "press"]
        codes = [a[0] for a in answers]
        res.check(
            codes == [status] and pressed == presses,
            f"{name} (Content-Length {length}): answers {codes}"
            f"{', then reset' if reset else ''}, presses {pressed}",
        )


def run_getbody(prog, res):
    print("\n== getbody: GET requests carrying a body")
    prog.settle()
    settle_connections(prog)
    getbody_pieces(prog, res)
    getbody_limit(prog, res)
