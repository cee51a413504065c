#!/usr/bin/python3
"""Waits until "/ws/angles" streams a tag whose position changes, as a user watching the map
would see it move; prints the seconds since START (a Unix time) and exits 0.

Usage: first_moving_tag.py BASE_PORT START [TIMEOUT_S]
Only the Python standard library: the server is polled until it answers, then one websocket
client (RFC 6455, text frames from the server are unmasked) reads the messages.
"""
import base64
import json
import os
import socket
import struct
import sys
import time


def connect(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=5)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f"GET /ws/angles HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                  f"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                  "Sec-WebSocket-Version: 13\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = sock.recv(1)
        if not chunk:
            raise ConnectionError("closed during the upgrade")
        head += chunk
    if b" 101 " not in head.split(b"\r\n", 1)[0]:
        raise ConnectionError(head.split(b"\r\n", 1)[0].decode(errors="replace"))
    return sock


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def messages(sock):
    while True:
        b0, b1 = read_exact(sock, 2)
        length = b1 & 0x7F
        if length == 126:
            length = struct.unpack("!H", read_exact(sock, 2))[0]
        elif length == 127:
            length = struct.unpack("!Q", read_exact(sock, 8))[0]
        payload = read_exact(sock, length)
        if b0 & 0x0F == 0x1:
            yield payload.decode()
        elif b0 & 0x0F == 0x8:
            return


def main():
    port, start = int(sys.argv[1]), float(sys.argv[2])
    deadline = time.time() + (float(sys.argv[3]) if len(sys.argv) > 3 else 600)
    first_seen = {}
    while time.time() < deadline:
        try:
            sock = connect(port)
        except OSError:
            time.sleep(0.2)
            continue
        try:
            for text in messages(sock):
                for record in json.loads(text):
                    where = (round(record["x"], 3), round(record["y"], 3))
                    tag = record["beaconId"]
                    if tag not in first_seen:
                        first_seen[tag] = where
                    elif first_seen[tag] != where:
                        print(f"{time.time() - start:.1f}")
                        return 0
                if time.time() > deadline:
                    break
        except (OSError, ValueError):
            time.sleep(0.2)
        finally:
            sock.close()
    print("timeout", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
