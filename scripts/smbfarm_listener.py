"""Misbehaving peers for a test farm: one process serves every "silent" and
"garbage" endpoint of a farm.

silent:  accepts and reads, never sends a byte, closes only when the peer does.
garbage: accepts, waits briefly for the client's first bytes, answers with a
         few hundred bytes of plain text that are not an SMB frame, closes.

Usage: smbfarm_listener.py READY_FD ENDPOINTS   (JSON [[kind, address, port], ...])
"OK" is written to READY_FD once every socket listens (or a message on failure).
Runs until SIGTERM or SIGINT.
"""

import json
import os
import selectors
import signal
import socket
import sys
import time

GARBAGE_BODY = (
    "This port is served by a test peer that does not speak SMB. "
    "A client should see at once that this reply is not an SMB2 frame: "
    "its first byte is not a NetBIOS session message type, and the rest is text. "
).encode("ascii")
GARBAGE = (
    b"HTTP/1.1 400 Bad Request\r\n"
    b"Content-Type: text/plain\r\n"
    b"Connection: close\r\n"
    b"Content-Length: " + str(len(GARBAGE_BODY)).encode("ascii") + b"\r\n\r\n" + GARBAGE_BODY
)
FIRST_BYTES_WAIT = 1.0   # how long garbage waits for the client to speak first
DRAIN_WAIT = 2.0         # how long garbage reads after answering, so close sends no RST
MAX_CONNECTIONS = 512    # silent connections are held open; the oldest go past this


class Connection:
    def __init__(self, sock, kind):
        self.sock = sock
        self.kind = kind
        self.opened = time.monotonic()
        self.answered_at = None


def serve(endpoints, ready_fd):
    sel = selectors.DefaultSelector()
    try:
        for kind, address, port in endpoints:
            if kind not in ("silent", "garbage"):
                raise ValueError("unknown kind %r" % kind)
            lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            lsock.bind((address, port))
            lsock.listen(64)
            lsock.setblocking(False)
            sel.register(lsock, selectors.EVENT_READ, ("listen", kind))
    except (OSError, ValueError) as e:
        os.write(ready_fd, ("cannot listen: %s" % e).encode("utf-8", "replace"))
        os.close(ready_fd)
        return 1
    os.write(ready_fd, b"OK")
    os.close(ready_fd)

    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(1))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(1))
    connections = {}

    def close(conn):
        sel.unregister(conn.sock)
        conn.sock.close()
        del connections[conn.sock]

    def answer(conn):
        try:
            conn.sock.sendall(GARBAGE)
            conn.sock.shutdown(socket.SHUT_WR)
        except OSError:
            close(conn)
            return
        conn.answered_at = time.monotonic()

    while not stopping:
        for key, _ in sel.select(timeout=0.1):
            tag = key.data
            if tag[0] == "listen":
                try:
                    sock, _ = key.fileobj.accept()
                except OSError:
                    continue
                sock.setblocking(False)
                conn = Connection(sock, tag[1])
                connections[sock] = conn
                sel.register(sock, selectors.EVENT_READ, ("conn", conn))
                if len(connections) > MAX_CONNECTIONS:
                    close(min(connections.values(), key=lambda c: c.opened))
                continue
            conn = tag[1]
            if conn.sock not in connections:
                continue  # closed earlier in this round
            try:
                data = conn.sock.recv(65536)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                data = b""
            if not data:
                close(conn)
            elif conn.kind == "garbage" and conn.answered_at is None:
                answer(conn)
        now = time.monotonic()
        for conn in list(connections.values()):
            if conn.kind != "garbage":
                continue
            if conn.answered_at is None and now - conn.opened >= FIRST_BYTES_WAIT:
                answer(conn)
            elif conn.answered_at is not None and now - conn.answered_at >= DRAIN_WAIT:
                close(conn)
    return 0


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: smbfarm_listener.py READY_FD ENDPOINTS\n")
        return 2
    return serve(json.loads(argv[2]), int(argv[1]))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
