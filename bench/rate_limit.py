#!/usr/bin/env python3
"""Measures how close a limited stream keeps to --limit through the real program.

Starts ferrolink offscreen with --limit RATE (and --start), a target on 127.0.0.1 that sends
without pause (or reads, for the other way), and a client that reads (or sends) through it for
the given seconds; prints the rate measured at the receiver against RATE, each way. Every
process is started here and ended by its PID.

    bench/rate_limit.py BUILD_DIR [--rate 512k,10M] [--seconds 10] [--warmup 1]
"""
import argparse
import os
import socket
import subprocess
import sys
import threading
import time

UNITS = {"k": 1000, "m": 1000**2, "g": 1000**3}


def parse_rate(text):
    unit = UNITS.get(text[-1].lower(), 1)
    return int(text[:-1] if unit != 1 else text) * unit


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, deadline):
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def measure(binary, rate_text, seconds, warmup, to_client):
    rate = parse_rate(rate_text)
    target = socket.socket()
    target.bind(("127.0.0.1", 0))
    target.listen(4)
    listen_port = free_port()
    proc = subprocess.Popen(
        [binary, "-platform", "offscreen", "--listen", f"127.0.0.1:{listen_port}",
         "--to", f"127.0.0.1:{target.getsockname()[1]}", "--limit", rate_text, "--start"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    stop = threading.Event()
    try:
        if not wait_for_port(listen_port, time.monotonic() + 20):
            raise RuntimeError("ferrolink did not listen")
        target.settimeout(30)
        target.accept()[0].close()  # the look whether it listens came through as a client
        client = socket.create_connection(("127.0.0.1", listen_port), timeout=30)
        server, _ = target.accept()
        sender, receiver = (server, client) if to_client else (client, server)
        receiver.settimeout(30)
        block = b"x" * 65536

        def send():
            try:
                while not stop.is_set():
                    sender.sendall(block)
            except OSError:
                pass

        thread = threading.Thread(target=send, daemon=True)
        thread.start()
        # The warm-up (a second by default) fills the buffers and spends the bucket's burst; the
        # rate is what the receiver gets after it, over the given seconds. With --warmup 0 the
        # burst counts too.
        start = time.monotonic()
        while time.monotonic() - start < warmup:
            receiver.recv(1 << 20)
        count = 0
        start = time.monotonic()
        while (now := time.monotonic()) - start < seconds:
            count += len(receiver.recv(1 << 20))
        measured = count / (now - start)
        stop.set()
        for s in (client, server):
            s.close()
        thread.join(5)
        return rate, measured
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
        target.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--rate", default="512k,10M")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--warmup", type=float, default=1)
    args = parser.parse_args()
    binary = os.path.join(args.build, "ferrolink")
    print("| --limit | way | bytes/s asked | bytes/s measured | measured / asked |")
    print("|---|---|---|---|---|")
    for rate_text in args.rate.split(","):
        for to_client in (True, False):
            rate, measured = measure(binary, rate_text, args.seconds, args.warmup, to_client)
            way = "target to client" if to_client else "client to target"
            print(f"| {rate_text} | {way} | {rate} | {measured:.0f} | {measured / rate:.4f} |",
                  flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
