"""Hostile request heads against a running tickora_server, as a table: each case is sent on a
fresh connection and must get the status it names, exactly one answer, and the connection closed
or kept as it says.
    python3 hostile_requests.py PORT
"""
import socket
import sys
import time

HOST = b"Host: q\r\n"
Q = b"/d/quotes.csv?s=BOBJ"
FAR = b"Fri, 31 Dec 9999 23:59:59 GMT"

# (label, bytes sent, status, whether the server closes the connection after its answer)
CASES = [
    ("plain HTTP/1.1", b"GET " + Q + b" HTTP/1.1\r\n" + HOST + b"\r\n", 200, False),
    ("HTTP/1.0 without Host", b"GET " + Q + b" HTTP/1.0\r\n\r\n", 200, True),
    ("one leading CRLF", b"\r\nGET " + Q + b" HTTP/1.1\r\n" + HOST + b"\r\n", 200, False),
    ("one leading LF", b"\nGET " + Q + b" HTTP/1.0\r\n\r\n", 200, True),
    ("two leading CRLFs", b"\r\n\r\nGET " + Q + b" HTTP/1.0\r\n\r\n", 400, True),
    ("HTTP/1.2 served as 1.1", b"GET " + Q + b" HTTP/1.2\r\n" + HOST + b"\r\n", 200, False),
    ("HTTP/1.9 without Host", b"GET " + Q + b" HTTP/1.9\r\n\r\n", 400, True),
    ("HTTP/2.0", b"GET " + Q + b" HTTP/2.0\r\n" + HOST + b"\r\n", 400, True),
    ("HTTP/1.1 without Host", b"GET " + Q + b" HTTP/1.1\r\n\r\n", 400, True),
    ("two Host lines", b"GET " + Q + b" HTTP/1.1\r\n" + HOST + HOST + b"\r\n", 400, True),
    ("two Host lines in HTTP/1.0", b"GET " + Q + b" HTTP/1.0\r\n" + HOST + b"host: r\r\n\r\n", 400, True),
    ("absolute form, other Host", b"GET http://quote.example:80" + Q + b" HTTP/1.1\r\nHost: elsewhere\r\n\r\n",
     200, False),
    ("userinfo in the target", b"GET http://u:p@quote.example" + Q + b" HTTP/1.0\r\n\r\n", 400, True),
    ("userinfo without password", b"GET http://u@quote.example" + Q + b" HTTP/1.1\r\n" + HOST + b"\r\n", 400,
     True),
    ("Transfer-Encoding xchunked, a request behind it",
     b"GET " + Q + b" HTTP/1.1\r\n" + HOST + b"Transfer-Encoding: xchunked\r\n\r\nGET " + Q + b" HTTP/1.1\r\n"
     + HOST + b"\r\n", 400, True),
    ("Transfer-Encoding chunked, odd case",
     b"GET " + Q + b" HTTP/1.1\r\n" + HOST + b"tRaNsFeR-eNcOdInG: CHUNKED\r\n\r\n0\r\n\r\n", 400, True),
    ("Transfer-Encoding empty", b"GET " + Q + b" HTTP/1.1\r\n" + HOST + b"Transfer-Encoding:\r\n\r\n", 400, True),
    ("Transfer-Encoding on POST", b"POST " + Q + b" HTTP/1.1\r\n" + HOST + b"Transfer-Encoding: chunked\r\n\r\n",
     400, True),
    ("Content-Length 0", b"GET " + Q + b" HTTP/1.1\r\n" + HOST + b"Content-Length: 0\r\n\r\n", 200, False),
    ("Content-Length 5", b"GET " + Q + b" HTTP/1.1\r\n" + HOST + b"Content-Length: 5\r\n\r\nhello", 400, True),
    ("Content-Length 0 and 5",
     b"GET " + Q + b" HTTP/1.1\r\n" + HOST + b"Content-Length: 0\r\nContent-Length: 5\r\n\r\nhello", 400, True),
    ("Content-Length not a number", b"GET " + Q + b" HTTP/1.1\r\n" + HOST + b"Content-Length: x\r\n\r\n", 400,
     True),
    ("POST with a body", b"POST " + Q + b" HTTP/1.1\r\n" + HOST + b"Content-Length: 2\r\n\r\nhi", 405, True),
    ("POST without a body", b"POST " + Q + b" HTTP/1.1\r\n" + HOST + b"\r\n", 405, False),
    ("folded header", b"GET " + Q + b" HTTP/1.1\r\n" + HOST + b"X-A: 1\r\n  2\r\n\r\n", 400, True),
    ("blank before the colon", b"GET " + Q + b" HTTP/1.1\r\nHost : q\r\n\r\n", 400, True),
    ("bare CR in a field", b"GET " + Q + b" HTTP/1.1\r\n" + HOST + b"X-A: 1\r2\r\n\r\n", 400, True),
    ("NUL in a field", b"GET " + Q + b" HTTP/1.1\r\n" + HOST + b"X-A: \x00\r\n\r\n", 400, True),
    ("control byte in the target", b"GET /d/quotes.csv?s=BO\x01BJ HTTP/1.0\r\n\r\n", 400, True),
    ("two blanks in the request line", b"GET  " + Q + b" HTTP/1.0\r\n\r\n", 400, True),
    ("asterisk form", b"GET * HTTP/1.1\r\n" + HOST + b"\r\n", 400, True),
    ("authority form", b"CONNECT q:80 HTTP/1.1\r\n" + HOST + b"\r\n", 405, False),
    ("head over 8 KiB", b"GET " + Q + b" HTTP/1.1\r\n" + HOST + b"X-A: " + b"a" * 9000 + b"\r\n\r\n", 431, True),
    ("far If-Modified-Since",
     b"GET /table.csv?s=BOBJ HTTP/1.1\r\n" + HOST + b"If-Modified-Since: " + FAR + b"\r\n\r\n", 200, False),
    ("If-Modified-Since tomorrow",
     b"GET /table.csv?s=BOBJ HTTP/1.1\r\n" + HOST + b"If-Modified-Since: "
     + time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime(time.time() + 86400)).encode() + b"\r\n\r\n",
     200, False),
    ("If-Modified-Since in the year 1000",
     b"GET /table.csv?s=BOBJ HTTP/1.1\r\n" + HOST + b"If-Modified-Since: Mon, 01 Jan 1000 00:00:00 GMT\r\n\r\n",
     200, False),
    ("If-Modified-Since day 99",
     b"GET /table.csv?s=BOBJ HTTP/1.1\r\n" + HOST + b"If-Modified-Since: Sat, 99 Dec 2001 99:99:99 GMT\r\n\r\n",
     200, False),
    ("If-Modified-Since now",
     b"GET /table.csv?s=BOBJ HTTP/1.1\r\n" + HOST + b"If-Modified-Since: "
     + time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime()).encode() + b"\r\n\r\n", 304, False),
]


def read_answer(sock):
    """Reads one answer (head and Content-Length body); returns (status, rest of the bytes)."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise RuntimeError("connection closed before a whole answer: %r" % data[:200])
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    status = int(lines[0].split(b" ")[1])
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise RuntimeError("body cut short")
        rest += chunk
    return status, rest[length:]


def closed_after(sock, rest):
    """Whether the server closes the connection (and sends nothing more) within 2 s."""
    if rest:
        raise RuntimeError("a second answer: %r" % rest[:200])
    deadline = time.monotonic() + 2
    while time.monotonic() < deadline:
        sock.settimeout(max(0.05, deadline - time.monotonic()))
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            return False
        except ConnectionResetError:
            return True
        if not chunk:
            return True
        raise RuntimeError("a second answer: %r" % chunk[:200])
    return False


def main():
    port = int(sys.argv[1])
    failures = 0
    for label, request, status, closes in CASES:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as sock:
            try:
                sock.sendall(request)
                got, rest = read_answer(sock)
                got_closed = closed_after(sock, rest)
            except (RuntimeError, OSError) as error:
                print("FAIL: %s: %s" % (label, error))
                failures += 1
                continue
        if (got, got_closed) != (status, closes):
            print("FAIL: %s: %d %s, expected %d %s" % (label, got, "closed" if got_closed else "kept", status,
                                                     "closed" if closes else "kept"))
            failures += 1
    print("%d hostile requests, %d failed" % (len(CASES), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
