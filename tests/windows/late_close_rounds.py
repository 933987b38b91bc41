#!/usr/bin/env python3
"""Rounds of a connection that a 405 ends, each followed at once by a tap on a new
connection, against the program at HOST:PORT (loopback only). WinSock may still deliver a
close notification for the ended connection after its handle value has gone to the new
one; a server that takes that for the new connection's close drops the tap unanswered.

Each round: connection A sends "PUT / HTTP/1.1" and reads its 405; connection B opens,
A closes, and B sends GET /PB_EXEC? a moment later (as a phone does), then must read
"HTTP/1.1 200". Prints how many rounds got their answer; exits 0 only when all did.
Bounded: every socket call times out and the whole run stops after DEADLINE_S.

Usage: late_close_rounds.py HOST PORT [ROUNDS]
"""

import ipaddress
import socket
import sys
import time

SOCKET_TIMEOUT_S = 3.0
DEADLINE_S = 90.0
# The gap between B's connect and its request, long enough for a late notification to land
# in between (under Wine most rounds lose their tap with 20 ms when the server is wrong).
TAP_DELAY_S = 0.02


def status_line(sock):
    """The answer's first line, "closed" when the server closed first, or the error."""
    data = b""
    try:
        while b"\r\n" not in data:
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
    except OSError as e:
        return f"error: {e}"
    return data.split(b"\r\n")[0].decode(errors="replace") or "closed"


def one_round(host, port):
    """(True, "") when B's tap was answered 200, else (False, what happened)."""
    with socket.create_connection((host, port), timeout=SOCKET_TIMEOUT_S) as a:
        a.sendall(b"PUT / HTTP/1.1\r\nHost: corvanel\r\n\r\n")
        first = status_line(a)
        if not first.startswith("HTTP/1.1 405"):
            return False, f"PUT got {first!r}"
        b = socket.create_connection((host, port), timeout=SOCKET_TIMEOUT_S)
    with b:
        time.sleep(TAP_DELAY_S)
        try:
            b.sendall(b"GET /PB_EXEC? HTTP/1.1\r\nHost: corvanel\r\n\r\n")
        except OSError as e:
            return False, f"tap not sent: {e}"
        second = status_line(b)
    if second.startswith("HTTP/1.1 200"):
        return True, ""
    return False, f"tap got {second!r}"


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__.split("\n\n")[-1])
    host, port = sys.argv[1], int(sys.argv[2])
    rounds = int(sys.argv[3]) if len(sys.argv) == 4 else 50
    if not ipaddress.ip_address(host).is_loopback:
        sys.exit(f"{host} is not a loopback address")
    answered = 0
    deadline = time.monotonic() + DEADLINE_S
    for n in range(1, rounds + 1):
        if time.monotonic() > deadline:
            print(f"stopped after {DEADLINE_S:.0f} s, before round {n}")
            break
        try:
            ok, what = one_round(host, port)
        except OSError as e:
            ok, what = False, f"error: {e}"
        answered += ok
        if not ok:
            print(f"round {n}: {what}")
    print(f"answered {answered} of {rounds}")
    sys.exit(0 if answered == rounds else 1)


if __name__ == "__main__":
    main()
