#!/usr/bin/env python3
"""Clients that hold server connections without moving, for the e2e tests.

  slow_clients.py noread PORT N    N connections that each ask for the upload
                                   page with a tiny receive window and never
                                   read the answer
  slow_clients.py trickle PORT N   N connections that each POST a form body
                                   declared 100 MB long, one byte a second

Prints "ready" once every connection has sent its request, then holds them
(trickle keeps dripping) until it is killed.
"""
import socket
import sys
import time


def connect(port, small_window):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if small_window:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 536)
    s.connect(("127.0.0.1", port))
    return s


def main():
    mode, port, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    held = []
    for _ in range(n):
        if mode == "noread":
            s = connect(port, True)
            s.sendall(b"GET /upload?lang=en HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
        else:
            s = connect(port, False)
            s.sendall(
                b"POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % port
                + b"Content-Type: multipart/form-data; boundary=BB\r\nContent-Length: 100000000\r\n\r\n"
                + b'--BB\r\nContent-Disposition: form-data; name="files"; filename="slow.bin"\r\n\r\n'
            )
        held.append(s)
    print("ready", flush=True)
    while True:
        time.sleep(1)
        if mode == "trickle":
            for s in held:
                try:
                    s.send(b"x")
                except OSError:
                    pass


if __name__ == "__main__":
    main()
