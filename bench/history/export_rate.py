#!/usr/bin/python3
"""The CSV export's rate through the real server: a history file of one tag with ROWS rows, read
whole by curl from "/api/history.csv" over 127.0.0.1, RUNS times; prints MB/s per run, the median,
and a reference of fixed work (hashing 256 MB) measured in the same run.

  bench/history/export_rate.py --server build/server/server --rows 1000000 --runs 3
"""
import argparse
import hashlib
import os
import shutil
import signal
import socket
import sqlite3
import statistics
import subprocess
import tempfile
import time
import urllib.request

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(server, folder, port):
    env = dict(os.environ, AOA_SERVER_PORT=str(port))
    process = subprocess.Popen([server], cwd=folder, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    for _ in range(600):
        try:
            urllib.request.urlopen(f"http://127.0.0.1:{port}/time", timeout=1).read()
            return process
        except OSError:
            time.sleep(0.1)
    process.kill()
    raise RuntimeError("the server did not answer")


def stop(process):
    process.send_signal(signal.SIGTERM)
    process.wait(timeout=60)


def fill(path, rows):
    db = sqlite3.connect(path)
    # Within the retention, so that the pruner leaves the rows alone.
    start_ms = int(time.time() * 1000) - rows * 100 - 3_600_000
    db.execute("BEGIN")
    db.executemany(
        "INSERT INTO positions(tag, time, x, y, z, anchors) VALUES(?, ?, ?, ?, ?, 4)",
        (("FACE00000009", start_ms + i * 100, 1.0 + (i % 500) / 100, 2.5 + (i % 77) / 1000, 0.25)
         for i in range(rows)))
    db.execute("INSERT OR REPLACE INTO tags(tag, first, last) VALUES(?, ?, ?)",
               ("FACE00000009", start_ms, start_ms + (rows - 1) * 100))
    db.commit()
    db.close()


def reference_seconds():
    block = b"\x5a" * (1 << 20)
    begin = time.perf_counter()
    digest = hashlib.sha256()
    for _ in range(256):
        digest.update(block)
    return time.perf_counter() - begin


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    server = os.path.abspath(args.server)
    root = tempfile.mkdtemp(prefix="export-rate-")
    try:
        folder = os.path.join(root, "run", "server")
        os.makedirs(folder)
        os.symlink(os.path.join(SOURCE, "public"), os.path.join(folder, "public"))
        shutil.copytree(os.path.join(SOURCE, "floor_plans"), os.path.join(folder, "floor_plans"))
        port = free_port()
        stop(start(server, folder, port))
        fill(os.path.join(folder, "history.sqlite"), args.rows)
        process = start(server, folder, port)
        rates = []
        try:
            for _ in range(args.runs):
                begin = time.perf_counter()
                out = subprocess.run(
                    ["curl", "-sS", "-o", "/dev/null", "-w", "%{size_download}",
                     f"http://127.0.0.1:{port}/api/history.csv?tag=FACE00000009"],
                    check=True, capture_output=True, text=True).stdout
                seconds = time.perf_counter() - begin
                size = int(out)
                rates.append(size / seconds / 1e6)
                print(f"run: {size / 1e6:.1f} MB in {seconds:.2f} s = {rates[-1]:.2f} MB/s")
        finally:
            stop(process)
        print(f"median: {statistics.median(rates):.2f} MB/s over {args.runs} runs, "
              f"{args.rows} rows")
        print(f"reference: sha256 of 256 MB in {reference_seconds():.3f} s")
        print(f"load: {os.getloadavg()[0]:.2f}")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
