#!/usr/bin/env python3
"""The attack on the program's memory of taps, with a phone tapping from another address.
A phone on 127.0.0.2 taps (GET /cdu/key with its page id and seq) and is answered. Then
another client, from its own loopback addresses (127.0.0.1, or 127.0.1.1 and on), taps an
unknown key under many new page ids (they press nothing), presses a key under more new
page ids than the memory holds, and taps all its pages again, round after round; the phone
meanwhile loads its page anew now and then (a new page id) and taps. Last the phone sends
the retry of its first tap and the same seq with another key. Loopback only; every socket
operation times out, and the counts bound the run.

The program must answer every tap of the phone's new pages 200 (never "Too many phones"),
answer the retry as the first time (200) without pressing again, refuse the same seq naming
another key (409), and press every pressing tap of the other client: each address holds a
share of the memory, and its own oldest pages give way, never the phone's. The presses are
counted by the caller, at the stand-in or the recording library: the phone's key must be
pressed once, its new pages' key once per page.

Prints one line of figures:
  first=200 retry=200 retry_body_same=1 other_key=409 unknown=404:N pressing=200:N
  retaps=200:N phone_pages=200:N phone_worst_ms=T seconds=S
and exits 0 when the answers are as they must be, else 1.

Usage: tap_eviction.py PORT [--unknown N] [--pressing N] [--rounds N] [--phone-pages N]
       [--addresses N] [--key NAME] [--other NAME] [--phone-key NAME]
"""

import argparse
import sys
import time

from loopback_client import Reader, cdu_key_request, connect

PHONE_PAGE = "phone-evict"
PHONE_ADDRESS = "127.0.0.2"


def other_addresses(count):
    """The other client's addresses: 127.0.0.1 alone, or 127.0.1.1 and on."""
    if count == 1:
        return ["127.0.0.1"]
    return [f"127.0.{1 + i // 254}.{1 + i % 254}" for i in range(count)]


class Tapper:
    """One keep-alive client of /cdu/key from address source (None: the system's choice); a
    connection the program closes is opened again."""

    def __init__(self, port, limit, source=None):
        self.port = port
        self.limit = limit
        self.source = source
        self.sock = None
        self.reader = None

    def tap(self, name, page, seq):
        """(status, body) of one tap, or (None, what went wrong)."""
        for _ in range(2):
            try:
                if self.sock is None:
                    self.sock = connect(self.port, timeout=self.limit, source=self.source)
                    self.reader = Reader(self.sock)
                self.sock.sendall(cdu_key_request(name, page, seq))
                a = self.reader.answer()
                if a is not None:
                    if b"Connection: close" in a[1]:
                        self.close()
                    return a[0], a[2]
            except OSError as e:
                what = str(e)
            else:
                what = "closed"
            self.close()
        return None, what.encode()

    def close(self):
        if self.sock is not None:
            self.sock.close()
        self.sock = self.reader = None


def run_eviction(
    port,
    unknown,
    pressing,
    key="EXEC",
    other="CLR",
    limit=60.0,
    rounds=2,
    phone_pages=8,
    addresses=1,
    phone_key="MENU",
):
    """Runs the attack; returns a dict of what came back (statuses by kind, seconds)."""
    t0 = time.monotonic()
    phone = Tapper(port, limit, PHONE_ADDRESS)
    hostile = [Tapper(port, limit, a) for a in other_addresses(addresses)]
    f = {"first": phone.tap(key, PHONE_PAGE, 1)}
    tally = {"unknown": {}, "pressing": {}, "retaps": {}, "phone_pages": {}}
    phone_ms = []

    def count(kind, status):
        tally[kind][status] = tally[kind].get(status, 0) + 1

    # The other client's taps, in order: (kind, key, page, seq). Its pages go round its
    # addresses, so that each address fills its share.
    plan = [("unknown", "NOSUCHKEY", f"unknown-{i}", 1) for i in range(unknown)]
    plan += [("pressing", other, f"pressing-{i}", 1) for i in range(pressing)]
    for r in range(rounds):
        plan += [("retaps", other, f"pressing-{i}", 2 + r) for i in range(pressing)]
    # The phone loads a new page and taps, phone_pages times spread over the attack.
    every = max(1, len(plan) // max(1, phone_pages))
    pages = 0
    for n, (kind, name, page, seq) in enumerate(plan):
        status, _ = hostile[int(page.rsplit("-", 1)[1]) % len(hostile)].tap(name, page, seq)
        count(kind, status)
        if (n + 1) % every == 0 and pages < phone_pages:
            t = time.monotonic()
            status, _ = phone.tap(phone_key, f"phone-reload-{pages}", 1)
            phone_ms.append((time.monotonic() - t) * 1000)
            count("phone_pages", status)
            pages += 1
    f["retry"] = phone.tap(key, PHONE_PAGE, 1)
    f["other_key"] = phone.tap(other, PHONE_PAGE, 1)
    phone.close()
    for h in hostile:
        h.close()
    f["tally"] = tally
    f["planned"] = {
        "unknown": unknown,
        "pressing": pressing,
        "retaps": rounds * pressing,
        "phone_pages": min(phone_pages, len(plan)),
    }
    f["phone_worst_ms"] = max(phone_ms, default=0.0)
    f["seconds"] = time.monotonic() - t0
    return f


def as_expected(f):
    """Whether the answers are what they must be (the presses are the caller's to count)."""
    first, retry, other = f["first"], f["retry"], f["other_key"]
    want = {"unknown": "404", "pressing": "200", "retaps": "200", "phone_pages": "200"}
    return (
        first[0] == "200"
        and retry == first
        and other[0] == "409"
        and all(
            f["tally"][kind] == ({status: f["planned"][kind]} if f["planned"][kind] else {})
            for kind, status in want.items()
        )
    )


def format_figures(f):
    def counts(kind):
        return ",".join(f"{k}:{n}" for k, n in sorted(f["tally"][kind].items(), key=str)) or "-"

    return (
        f"first={f['first'][0]} retry={f['retry'][0]} "
        f"retry_body_same={int(f['retry'][1] == f['first'][1])} other_key={f['other_key'][0]} "
        f"unknown={counts('unknown')} pressing={counts('pressing')} "
        f"retaps={counts('retaps')} phone_pages={counts('phone_pages')} "
        f"phone_worst_ms={f['phone_worst_ms']:.1f} seconds={f['seconds']:.1f}"
    )


def main():
    ap = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    ap.add_argument("port", type=int)
    ap.add_argument("--unknown", type=int, default=300, help="taps of an unknown key")
    ap.add_argument("--pressing", type=int, default=300, help="new pages that press a key")
    ap.add_argument("--rounds", type=int, default=2, help="rounds of taps again on those pages")
    ap.add_argument("--phone-pages", type=int, default=8, help="new pages the phone taps")
    ap.add_argument("--addresses", type=int, default=1, help="the other client's addresses")
    ap.add_argument("--key", default="EXEC", help="the phone's first key")
    ap.add_argument("--other", default="CLR", help="the other client's key")
    ap.add_argument("--phone-key", default="MENU", help="the key of the phone's new pages")
    ap.add_argument("--limit", type=float, default=60.0, help="seconds a socket may wait")
    args = ap.parse_args()
    f = run_eviction(
        args.port,
        args.unknown,
        args.pressing,
        args.key,
        args.other,
        args.limit,
        args.rounds,
        args.phone_pages,
        args.addresses,
        args.phone_key,
    )
    print(format_figures(f))
    return 0 if as_expected(f) else 1


if __name__ == "__main__":
    sys.exit(main())
