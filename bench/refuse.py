#!/usr/bin/env python3
"""A flood of refused clients beside an allowed pair: the round trip of 64-byte messages through
Ferrolink (the real main window, bench/forward_driver.cpp, allowed clients "127.0.0.1") with no
flood and while clients from 127.0.0.2 connect RATE a second (5,000 unless told; 0: as fast as
one thread can), each turned away with a reset; and the same straight to the echo server, to tell what the busier machine costs.
Runs REPS rounds, interleaved, and prints the medians, their ratios, the refusals per second the
flood reached, and the driver's open descriptors before and after.

    python3 bench/refuse.py [REPS [RATE]]    (after building ferrolink_bench_driver and
                                       ferrolink_pingpong in build/, or in the folder that
                                       FERROLINK_BUILD names)
"""
import errno
import os
import socket
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("FERROLINK_BUILD") or os.path.join(ROOT, "build")
REPS = int(sys.argv[1]) if len(sys.argv) > 1 else 3
# The flood's pace: refused clients a second (0: as fast as one thread connects).
RATE = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
PINGS = 20000


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pingpong(port):
    out = subprocess.run([os.path.join(BUILD, "ferrolink_pingpong"), "client", str(port),
                          str(PINGS)], capture_output=True, text=True, timeout=120).stdout.split()
    return float(out[0])


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def main():
    echo_port = free_port()
    echo = subprocess.Popen([os.path.join(BUILD, "ferrolink_pingpong"), "server",
                             str(echo_port)])
    driver = subprocess.Popen([os.path.join(BUILD, "ferrolink_bench_driver"), "0",
                               str(echo_port), "127.0.0.1"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL,
                              env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    try:
        port = int(driver.stdout.readline().split()[1])
        before = descriptors(driver.pid)
        # Round trips through Ferrolink and, to tell what the busier machine costs, straight to
        # the echo server; each with no flood and beside one, in turns.
        quiet = {"direct": [], "ferrolink": []}
        flooded = {"direct": [], "ferrolink": []}
        rates = []
        for _ in range(REPS):
            for row, target in (("direct", echo_port), ("ferrolink", port)):
                quiet[row].append(pingpong(target))
                stop = threading.Event()
                count = [0]

                def flood():
                    began = time.monotonic()
                    while not stop.is_set():
                        if RATE and count[0] > (time.monotonic() - began) * RATE:
                            time.sleep(0.001)
                            continue
                        with socket.socket() as s:
                            s.bind(("127.0.0.2", 0))
                            try:
                                s.connect(("127.0.0.1", port))
                            except OSError as e:
                                if e.errno != errno.ECONNRESET:
                                    raise
                            count[0] += 1
                thread = threading.Thread(target=flood)
                began = time.monotonic()
                thread.start()
                flooded[row].append(pingpong(target))
                stop.set()
                thread.join()
                rates.append(count[0] / (time.monotonic() - began))
        time.sleep(0.5)
        after = descriptors(driver.pid)
    finally:
        driver.terminate()
        echo.terminate()
        driver.wait()
        echo.wait()

    def med(values):
        return sorted(values)[len(values) // 2]
    print(f"| | RTT median µs | RTT median µs beside {med(rates):.0f} refused clients/s | ratio |")
    print("|---|---|---|---|")
    for row in ("direct", "ferrolink"):
        ratio = med([f / q for f, q in zip(flooded[row], quiet[row])])
        print(f"| {row} | {med(quiet[row]):.1f} | {med(flooded[row]):.1f} | {ratio:.2f} |")
    print(f"driver descriptors before {before}, after {after}")


if __name__ == "__main__":
    main()
