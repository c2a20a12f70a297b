#!/usr/bin/python3
"""The project's own HTTP server for faults that no stock server gives (the download tests say when they use it).

  fault_server.py <port> <file> <mode> [n]

Every answer is for the one file. Modes:
  drop <n>   a whole answer (200) is cut after n bytes of data; ranged requests (206) are answered whole
  stall <n>  after n bytes of data nothing more is sent, the connection kept open
  nolength   200 without Content-Length, the end of the data marked by closing the connection
"""
import re
import socket
import sys
import threading
import time


def handle(conn, data, mode, n):
    request = b""
    while b"\r\n\r\n" not in request:
        chunk = conn.recv(4096)
        if not chunk:
            return
        request += chunk
    match = re.search(rb"(?im)^range:\s*bytes=(\d+)-", request)
    start = int(match.group(1)) if match else None
    if mode == "nolength":
        conn.sendall(b"HTTP/1.0 200 OK\r\nConnection: close\r\n\r\n" + data)
        return
    if start is not None and mode == "drop" and start > 0:
        body = data[start:]
        conn.sendall(b"HTTP/1.1 206 Partial Content\r\nContent-Length: %d\r\nContent-Range: bytes %d-%d/%d\r\n"
                     b"Connection: close\r\n\r\n" % (len(body), start, len(data) - 1, len(data)) + body)
        return
    if start is not None:
        body = data[start:]
        head = (b"HTTP/1.1 206 Partial Content\r\nContent-Length: %d\r\nContent-Range: bytes %d-%d/%d\r\n"
                b"Connection: close\r\n\r\n" % (len(body), start, len(data) - 1, len(data)))
    else:
        body = data
        head = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(data)
    conn.sendall(head)
    if mode == "drop":
        conn.sendall(body[:n])
        return
    if mode == "stall":
        conn.sendall(body[:n])
        time.sleep(3600)
    conn.sendall(body)


def serve(conn, data, mode, n):
    try:
        handle(conn, data, mode, n)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    port, path, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    n = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    with open(path, "rb") as f:
        data = f.read()
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, data, mode, n), daemon=True).start()


if __name__ == "__main__":
    main()
