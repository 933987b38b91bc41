"""Runs that check the CDU's taps (GET /cdu/key) against a busy or hostile network, each with
a program of its own:

  eviction  another client flooding the memory of taps with pages, from one address or
            sixteen, cannot keep a phone on another address out, nor make its answered tap
            press again or pass for another key (tap_eviction.py);
  flood     a client taps as fast as it can for a while with an event stream open: the
            program's memory stays flat, and the screen shows the last tap within a tick.
"""

import select
import threading
import time

from loopback_client import Program, cdu_key_request, connect, wait_until
from stress_streams import TICK_MS, EventStream, cdu_screen, scratchpad_of
from tap_eviction import as_expected, format_figures, run_eviction

# The stand-in's scratchpad after DEL, the flood's last tap.
FINAL_PAD = "DELETE"


def run_eviction_case(exe, res, unknown, pressing, rounds, phone_pages, address_counts, limit):
    for addresses in address_counts:
        print(
            f"\n== eviction: a phone on 127.0.0.2 taps; then from {addresses} other address(es) "
            f"{unknown} taps of an unknown key, {pressing} pressing taps under new page ids "
            f"and {rounds} rounds of taps again on them, while the phone taps {phone_pages} "
            f"new pages; then the phone's retry and the same seq with another key"
        )
        prog = Program(exe)
        prog.start()
        try:
            start = prog.transmit_count()
            f = run_eviction(
                prog.port,
                unknown,
                pressing,
                "EXEC",
                "CLR",
                limit,
                rounds,
                phone_pages,
                addresses,
                "MENU",
            )
            planned = f["planned"]
            presses_due = 1 + planned["phone_pages"] + planned["pressing"] + planned["retaps"]
            prog.wait_transmits(start + 2 * presses_due)
            presses = [k for k, what in prog.transmits_since(start) if what == "press"]
            print(f"  {format_figures(f)}")
            print(
                f"  presses: EXEC {presses.count('EXEC')}, MENU {presses.count('MENU')}, "
                f"CLR {presses.count('CLR')}"
            )
            res.check(
                presses.count("EXEC") == 1,
                f"the phone's answered tap pressed once ({presses.count('EXEC')})",
            )
            res.check(
                as_expected(f),
                f"every new page of the phone answered 200 ({f['tally']['phone_pages']}), the "
                f"retry as the first time ({f['retry'][0]}), the other key 409 "
                f"({f['other_key'][0]}), unknown keys 404, every pressing tap 200",
            )
            res.check(
                presses.count("MENU") == planned["phone_pages"],
                f"each new page of the phone pressed once ({presses.count('MENU')})",
            )
            res.check(
                presses.count("CLR") == planned["pressing"] + planned["retaps"],
                f"each pressing tap of the other client pressed once ({presses.count('CLR')})",
            )
        finally:
            code = prog.stop()
        res.check(code == 0, f"SIGTERM ended the eviction program with exit code {code}")


def flood_key(n):
    """The key of tap n (from 0): 15 letters typed, then 15 CLR taking them back, and again,
    so every tap changes the screen. (The cycle shares no large factor with the program's
    turn of 32 answers or a write of taps, so the screens taken between turns differ.)"""
    cycle, at = divmod(n, 30)
    return chr(ord("A") + (30 * cycle + at) % 26) if at < 15 else "CLR"


class Flooder:
    """One connection that pipelines taps of one page as fast as the program takes them, and
    reads the answers as they come: a sender and a reader thread."""

    BATCH = 250  # taps per write

    def __init__(self, port, seconds):
        self.sock = connect(port, timeout=30)
        self.seconds = seconds
        self.deadline = time.monotonic() + seconds + 30
        self.sent = 0
        self.answered = 0
        self.wrong = 0
        self.last_seq = 0
        self.t_last = None  # when the answer to the last tap came
        self.error = None
        self.sender = threading.Thread(target=self._send, daemon=True)
        self.reader = threading.Thread(target=self._read, daemon=True)

    def _send(self):
        deadline = time.monotonic() + self.seconds
        try:
            while time.monotonic() < deadline:
                batch = b"".join(
                    cdu_key_request(flood_key(i), "flood", i + 1)
                    for i in range(self.sent, self.sent + self.BATCH)
                )
                self.sock.sendall(batch)
                self.sent += self.BATCH
            # The last tap's mark: DEL, which no other tap sends, shows "DELETE".
            self.sock.sendall(cdu_key_request("DEL", "flood", self.sent + 1))
            self.sent += 1
        except OSError as e:
            self.error = f"sending: {e}"

    def _read(self):
        # Answers are counted off the bytes, not parsed one by one, so the client keeps up:
        # each body is one JSON object, the only "}" of its answer.
        tail = b""
        try:
            while self.sender.is_alive() or self.answered < self.sent:
                if time.monotonic() > self.deadline:
                    self.error = self.error or "answers missing after the time limit"
                    return
                if not select.select([self.sock], [], [], 0.2)[0]:
                    continue  # the sender may have ended meanwhile
                data = self.sock.recv(1 << 20)
                if not data:
                    self.error = self.error or "closed by the program"
                    return
                data = tail + data
                cut = data.rfind(b"}") + 1
                whole, tail = data[:cut], data[cut:]
                self.answered += whole.count(b"}")
                self.wrong += whole.count(b"HTTP/1.1 ") - whole.count(b"HTTP/1.1 200 OK")
                last = whole.rfind(b'"seq":')
                if last >= 0:
                    self.last_seq = int(whole[last + 6 :].split(b"}")[0].split(b",")[0])
            self.t_last = time.monotonic()
        except OSError as e:
            self.error = self.error or f"reading: {e}"

    def run(self):
        self.sender.start()
        self.reader.start()
        self.sender.join(self.seconds + 30)
        self.reader.join(30)
        self.sock.close()


def run_flood(exe, res, seconds, limit):
    print(
        f"\n== flood: one client pipelines taps that change the left CDU's screen for "
        f"{seconds:.0f} s, an event stream open"
    )
    prog = Program(exe, quiet=True)
    prog.start()
    samples = []
    sampling = threading.Event()
    try:
        if not res.check(
            wait_until(lambda: (cdu_screen(prog.port) or {}).get("link") == "connected", 10, 0.1),
            "the stand-in's left CDU is connected",
        ):
            return
        time.sleep(1.0)
        rss_idle = prog.rss_kib()
        stream = EventStream(prog.port)
        stream.read_until(lambda: stream.events >= 1, 5)
        seen = []  # (time, scratchpad) of each event of the stream

        def read_stream():
            while not sampling.is_set():
                if stream.read(0.05):
                    seen.append((time.monotonic(), stream.scratchpad()))

        def sample():
            while not sampling.is_set():
                samples.append(prog.rss_kib())
                sampling.wait(0.1)

        threads = [threading.Thread(target=read_stream), threading.Thread(target=sample)]
        for th in threads:
            th.start()
        flooder = Flooder(prog.port, seconds)
        t0 = time.monotonic()
        flooder.run()
        elapsed = time.monotonic() - t0
        final = FINAL_PAD
        # The screen after the last tap: polled on a connection of its own, and the stream.
        t_screen = None
        deadline = time.monotonic() + min(10, limit)
        while time.monotonic() < deadline:
            if scratchpad_of(cdu_screen(prog.port)) == final:
                t_screen = time.monotonic()
                break
            time.sleep(0.002)
        wait_until(lambda: any(pad == final for _, pad in seen), 5)
        sampling.set()
        for th in threads:
            th.join(5)
        stream.close()
        t_last = flooder.t_last
        in_stream = [t for t, pad in seen if pad == final]
        lag_screen = (t_screen - t_last) * 1000 if t_screen and t_last else None
        lag_stream = (in_stream[0] - t_last) * 1000 if in_stream and t_last else None
        peak = max(samples, default=0)
        third = max(1, len(samples) // 3)
        print(
            f"  {flooder.answered} of {flooder.sent} taps answered in {elapsed:.1f} s "
            f"({flooder.answered / elapsed:.0f}/s), {flooder.wrong} not 200; the stream carried "
            f"{len(seen)} events; the last tap (DEL) leaves {final!r}"
        )
        print(
            f"  resident memory: {rss_idle} KiB idle before, {peak} KiB at most during the flood "
            f"({len(samples)} samples every 0.1 s), most in the first third "
            f"{max(samples[:third], default=0)} KiB, in the last third "
            f"{max(samples[-third:], default=0)} KiB"
        )
        print(
            f"  screen lag after the last tap's answer: /cdu/screen "
            f"{'%.0f ms' % lag_screen if lag_screen is not None else 'never'}, the stream "
            f"{'%.0f ms' % lag_stream if lag_stream is not None else 'never'} "
            f"(goal: within one tick, {TICK_MS} ms)"
        )
        res.check(
            flooder.error is None and flooder.answered == flooder.sent and flooder.wrong == 0,
            f"every tap answered 200 ({flooder.answered} of {flooder.sent}; "
            f"{flooder.error or 'no error'})",
        )
        res.check(
            flooder.last_seq == flooder.sent,
            f"the last answer is the last tap's ({flooder.last_seq})",
        )
        res.check(peak < 5 * 1024, f"peak resident memory under 5 MiB ({peak} KiB)")
        res.check(
            max(samples[-third:], default=0) <= max(samples[:third], default=0) + 512,
            "resident memory flat while the flood lasts (last third within 512 KiB of the first)",
        )
        res.check(
            lag_screen is not None
            and lag_stream is not None
            and max(lag_screen, lag_stream) < 1000,
            "the screen and the stream show the last tap within a second",
        )
    finally:
        sampling.set()
        code = prog.stop()
    res.check(code == 0, f"SIGTERM ended the flood program with exit code {code}")
