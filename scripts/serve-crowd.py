#!/usr/bin/env python3
"""Holds a crowd of useless clients on a running `quarn-profile serve` until
killed, for scripts/bench-serve.sh: each connection that the server closes is
opened again half a second later, so the crowd stays in place however long
the measure lasts.

    scripts/serve-crowd.py PORT TOKEN KIND COUNT

KIND is one of:
  silent      connections opened and left without a byte
  drip        a request begun and sent one byte every half second
  body        a request announcing a body of 1 MB and sending 2 bytes of it
  keepalive   one request answered, then the connection kept open and silent
"""
import socket
import sys
import threading
import time


def connection(port, token, kind):
    request = f"GET /api/query?token={token} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    while True:
        try:
            with socket.create_connection(("127.0.0.1", port)) as client:
                if kind == "drip":
                    for byte in request.encode():
                        client.sendall(bytes([byte]))
                        time.sleep(0.5)
                elif kind == "body":
                    client.sendall((request + "Content-Length: 1000000\r\n\r\nab").encode())
                elif kind == "keepalive":
                    client.sendall(f"GET /api/profile?token={token} HTTP/1.1\r\nHost: x\r\n\r\n"
                                   .encode())
                # Waits until the server closes the connection.
                while client.recv(65536):
                    pass
        except OSError:
            pass
        # A client that stalls comes back, but not at once.
        time.sleep(0.5)


def main():
    if len(sys.argv) != 5 or sys.argv[3] not in ("silent", "drip", "body", "keepalive"):
        sys.exit(__doc__)
    port, token, kind, count = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
    for _ in range(count):
        threading.Thread(target=connection, args=(port, token, kind), daemon=True).start()
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
