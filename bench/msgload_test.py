#!/usr/bin/env python3
"""Checks bench/msgload against echo servers that misbehave on purpose, on 127.0.0.1 at ports
the system chooses: it counts the messages that came back whole, and no others, and ends with
status 1 on bytes changed, doubled or crossed between connections, or on a connection closed.

    python3 bench/msgload_test.py    (after building ferrolink_msgload in build/)

The suite runs it with FERROLINK_MSGLOAD naming the build's ferrolink_msgload.
"""
import os
import socket
import subprocess
import threading
import time
import unittest

MSGLOAD = os.environ.get("FERROLINK_MSGLOAD") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "build", "ferrolink_msgload")


class EchoServer:
    """Accepts `count` connections, then serves them each in a thread with `serve(index,
    conn, server)`; every connection is closed when the test ends."""

    def __init__(self, serve, count):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.serve, self.count = serve, count
        self.conns, self.echoed = [], 0
        self.lock = threading.Lock()
        self.threads = [threading.Thread(target=self.accept, daemon=True)]
        self.threads[0].start()

    def accept(self):
        self.listener.settimeout(10)
        for index in range(self.count):
            conn, _ = self.listener.accept()
            conn.settimeout(10)
            self.conns.append(conn)
            thread = threading.Thread(target=self.run, args=(index, conn), daemon=True)
            self.threads.append(thread)
            thread.start()

    def run(self, index, conn):
        try:
            self.serve(index, conn, self)
        except OSError:
            pass  # the client has gone

    def close(self):
        self.listener.close()
        for conn in self.conns:
            conn.close()


def run_msgload(port, connections, depth, seconds=1):
    return subprocess.run([MSGLOAD, str(port), str(connections), str(depth), "64", str(seconds)],
                          capture_output=True, text=True, timeout=30)


def echo_in_pieces(index, conn, server):
    """A correct echo that returns what it reads 7 bytes at a time, each piece sent alone."""
    del index
    while data := conn.recv(4096):
        for i in range(0, len(data), 7):
            conn.sendall(data[i:i + 7])
        with server.lock:
            server.echoed += len(data)


def change_byte(index, conn, server):
    """Echoes, but the 1,000th byte of the stream comes back changed."""
    del index, server
    offset = 0
    while data := conn.recv(4096):
        if offset <= 999 < offset + len(data):
            data = bytearray(data)
            data[999 - offset] ^= 0x40
        offset += len(data)
        conn.sendall(bytes(data))


def double_byte(index, conn, server):
    """Echoes, but the 100th byte of the stream comes back twice."""
    del index, server
    offset = 0
    while data := conn.recv(4096):
        if offset <= 99 < offset + len(data):
            at = 99 - offset
            data = data[:at + 1] + data[at:]
            offset -= 1
        offset += len(data)
        conn.sendall(data)


def close_after_ten(index, conn, server):
    """Echoes ten messages, then closes."""
    del index, server
    left = 640
    while left and (data := conn.recv(left)):
        conn.sendall(data)
        left -= len(data)
    conn.close()


class MsgLoadTest(unittest.TestCase):
    def check(self, serve, connections, depth):
        server = EchoServer(serve, connections)
        try:
            return server, run_msgload(server.port, connections, depth)
        finally:
            server.close()

    def test_counts_the_messages_echoed_in_pieces(self):
        for depth in (1, 16):
            server, out = self.check(echo_in_pieces, 5, depth)
            self.assertEqual(out.returncode, 0, out.stderr)
            rate, messages = out.stdout.split()
            self.assertGreater(int(messages), 0)
            self.assertLessEqual(int(messages), server.echoed // 64)
            self.assertGreater(float(rate), 0)

    def test_counts_whole_messages_only(self):
        """Five and a half messages come back inside the counted second (the warm-up is half a
        second), then nothing: five are counted."""
        def serve(index, conn, server):
            del index, server
            data = b""
            while len(data) < 16 * 64:
                data += conn.recv(16 * 64 - len(data))
            time.sleep(max(0.0, begin + 1.0 - time.monotonic()))
            conn.sendall(data[:5 * 64 + 40])
            while conn.recv(4096):
                pass

        begin = time.monotonic()
        server, out = self.check(serve, 1, 16)
        del server
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout.split()[1], "5")

    def test_a_changed_byte_ends_the_run(self):
        _, out = self.check(change_byte, 3, 16)
        self.assertEqual(out.returncode, 1)
        self.assertIn("byte 999 came back changed", out.stderr)

    def test_a_doubled_byte_ends_the_run(self):
        _, out = self.check(double_byte, 1, 4)
        self.assertEqual(out.returncode, 1)
        # the byte after it differs, unless the whole echo is seen first to be a byte too long
        self.assertRegex(out.stderr, "byte 100 came back changed|more came back than was sent")

    def test_bytes_of_another_connection_end_the_run(self):
        """Two connections, each echoed to the other."""
        ready = threading.Barrier(2, timeout=10)

        def crossed(index, conn, server):
            ready.wait()
            other = server.conns[1 - index]
            while data := conn.recv(4096):
                other.sendall(data)

        _, out = self.check(crossed, 2, 1)
        self.assertEqual(out.returncode, 1)
        self.assertIn("came back changed", out.stderr)

    def test_a_closed_connection_ends_the_run(self):
        _, out = self.check(close_after_ten, 2, 1)
        self.assertEqual(out.returncode, 1)
        # The next message may reach the server before it closes: its close is a reset then.
        self.assertRegex(out.stderr,
                         "(closed by the other end|Connection reset by peer) after 640 bytes")


if __name__ == "__main__":
    unittest.main()
