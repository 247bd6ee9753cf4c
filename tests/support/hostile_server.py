#!/usr/bin/env python3
"""A serial server that misbehaves, for the tests of the network links.

Listens on a free loopback port, prints "port N" and serves one way of misbehaving:

  close-at-request  every connection is closed as soon as a request arrives (raw TCP)
  sb-flood          an RFC 2217 subnegotiation that is never closed (IAC SB COM-PORT ...)
  iac-flood         escaped 0xFF bytes (IAC IAC) instead of the answer to the negotiation
  data-flood        at the first request, line data without any CR (raw TCP)

The floods send up to 1 GiB in pieces and print "sent N" once the client has closed the
connection (or everything went out), then end.
"""
import socket
import sys

FLOOD_TOTAL = 1 << 30
PIECE = 64 * 1024


def flood(conn, piece):
    sent = 0
    try:
        while sent < FLOOD_TOTAL:
            sent += conn.send(piece)
    except OSError:
        pass
    print("sent %d" % sent, flush=True)


def main():
    mode = sys.argv[1]
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    print("port %d" % server.getsockname()[1], flush=True)
    while True:
        conn, _ = server.accept()
        conn.settimeout(30)
        if mode == "close-at-request":
            try:
                conn.recv(4096)
            except OSError:
                pass
            conn.close()
            continue
        if mode == "sb-flood":
            conn.sendall(bytes([255, 250, 44]))
            flood(conn, b"A" * PIECE)
        elif mode == "iac-flood":
            flood(conn, bytes([255]) * PIECE)
        elif mode == "data-flood":
            conn.recv(4096)
            flood(conn, b"0" * PIECE)
        conn.close()
        return


if __name__ == "__main__":
    main()
