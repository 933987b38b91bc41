#!/usr/bin/env python3
"""An attempt to make an answered tap press again: a phone taps (GET /cdu/key with its page
id and seq) and is answered; then another client sends taps of an unknown key under many new
page ids (they press nothing) and taps that press keys under many more page ids (past the
program's memory of pages, if asked); then the phone sends the retry of its answered tap and
the same seq with another key. Loopback only; every socket operation times out.

The program must answer the retry as the first time (200) without pressing again, refuse the
same seq naming another key (409), and refuse the pressing taps of new pages it has no room
for (503) rather than forget the phone's page. The presses themselves are counted by the
caller, at the stand-in or the recording library: the phone's key must be pressed once.

Prints one line of figures:
  first=200 retry=200 retry_body_same=1 other_key=409 unknown=404:N pressing=200:N,503:M
and exits 0 when the answers are as they must be, else 1.

Usage: tap_eviction.py PORT [--unknown N] [--pressing N] [--key NAME] [--other NAME]
"""

import argparse
import sys
import time

from loopback_client import Reader, cdu_key_request, connect

PHONE_PAGE = "phone-evict"


class Tapper:
    """One keep-alive client of /cdu/key; a connection the program closes is opened again."""

    def __init__(self, port, limit):
        self.port = port
        self.limit = limit
        self.sock = None
        self.reader = None

    def tap(self, name, page, seq):
        """(status, body) of one tap, or (None, what went wrong)."""
        for _ in range(2):
            try:
                if self.sock is None:
                    self.sock = connect(self.port, timeout=self.limit)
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


def run_eviction(port, unknown, pressing, key="EXEC", other="CLR", limit=60.0):
    """Runs the attempt; returns a dict of what came back (statuses by kind, seconds)."""
    t0 = time.monotonic()
    phone = Tapper(port, limit)
    hostile = Tapper(port, limit)
    f = {"first": phone.tap(key, PHONE_PAGE, 1)}
    tally = {"unknown": {}, "pressing": {}}
    for i in range(unknown):
        status, _ = hostile.tap("NOSUCHKEY", f"unknown-{i}", 1)
        tally["unknown"][status] = tally["unknown"].get(status, 0) + 1
    for i in range(pressing):
        # Keys other than the phone's, so that the phone's presses can be told apart.
        status, _ = hostile.tap(other, f"pressing-{i}", 1)
        tally["pressing"][status] = tally["pressing"].get(status, 0) + 1
    f["retry"] = phone.tap(key, PHONE_PAGE, 1)
    f["other_key"] = phone.tap(other, PHONE_PAGE, 1)
    phone.close()
    hostile.close()
    f["tally"] = tally
    f["seconds"] = time.monotonic() - t0
    return f


def as_expected(f):
    """Whether the answers are what they must be (the presses are the caller's to count)."""
    first, retry, other = f["first"], f["retry"], f["other_key"]
    return (
        first[0] == "200"
        and retry == first
        and other[0] == "409"
        and set(f["tally"]["unknown"]) == {"404"}
        and set(f["tally"]["pressing"]) <= {"200", "503"}
    )


def format_figures(f):
    def counts(kind):
        return ",".join(f"{k}:{n}" for k, n in sorted(f["tally"][kind].items(), key=str))

    return (
        f"first={f['first'][0]} retry={f['retry'][0]} "
        f"retry_body_same={int(f['retry'][1] == f['first'][1])} other_key={f['other_key'][0]} "
        f"unknown={counts('unknown')} pressing={counts('pressing')} seconds={f['seconds']:.1f}"
    )


def main():
    ap = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    ap.add_argument("port", type=int)
    ap.add_argument("--unknown", type=int, default=300, help="taps of an unknown key")
    ap.add_argument("--pressing", type=int, default=300, help="taps that press a key")
    ap.add_argument("--key", default="EXEC", help="the phone's key")
    ap.add_argument("--other", default="CLR", help="the other client's key")
    ap.add_argument("--limit", type=float, default=60.0, help="seconds a socket may wait")
    args = ap.parse_args()
    f = run_eviction(args.port, args.unknown, args.pressing, args.key, args.other, args.limit)
    print(format_figures(f))
    return 0 if as_expected(f) else 1


if __name__ == "__main__":
    sys.exit(main())
