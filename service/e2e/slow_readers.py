#!/usr/bin/env python3
"""Slow readers: N connections that each send one GET and then read its answer at RATE bytes/s.

    slow_readers.py HOST PORT TARGET N RATE SECONDS

Each socket asks for a small receive buffer, so the kernel holds little and the server sees a
reader that really is slow. A RATE of 0 never reads. Runs for SECONDS (bounded), then prints one line
"connections=N open=K bytes=B" and exits 0; a connection the server closed early counts as not open.
"""
import selectors
import socket
import sys
import time


def main():
    host, port, target = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    count, rate, seconds = int(sys.argv[4]), float(sys.argv[5]), float(sys.argv[6])
    request = f"GET {target} HTTP/1.1\r\nHost: {host}\r\n\r\n".encode()
    sel = selectors.DefaultSelector()
    socks = []
    for _ in range(count):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.settimeout(5)
        s.connect((host, port))
        s.sendall(request)
        s.setblocking(False)
        socks.append(s)
    received = {s: 0 for s in socks}
    open_socks = set(socks)
    start = time.monotonic()
    tick = 0.25
    while time.monotonic() - start < seconds and open_socks:
        allowance = int(rate * tick)
        for s in list(open_socks):
            if allowance == 0:  # a reader that never reads: only see whether the server closed
                try:
                    if s.recv(1, socket.MSG_PEEK) == b"":
                        open_socks.discard(s)
                except (BlockingIOError, OSError):
                    pass
                continue
            try:
                data = s.recv(allowance)
            except BlockingIOError:
                continue
            except OSError:
                open_socks.discard(s)
                continue
            if not data:
                open_socks.discard(s)
                continue
            received[s] += len(data)
        time.sleep(tick)
    print(f"connections={count} open={len(open_socks)} bytes={sum(received.values())}", flush=True)
    for s in socks:
        s.close()


if __name__ == "__main__":
    main()
