#!/usr/bin/env python3
"""Ferrolink against socat, rinetd and HAProxy on 127.0.0.1, in one run.

Rows: a direct connection, Ferrolink (the real main window, offscreen, through
bench/forward_driver), socat, rinetd, HAProxy in mode tcp, and HAProxy with splice, each peer
at its defaults; and, in the throughput columns only, socat and HAProxy with buffers as large
as Ferrolink's or larger (socat-bigbuf: -b 4194304, what Ferrolink read at once before its
reads were bounded by the slice, 512 KiB; haproxy-bigbuf: tune.bufsize 1048576), so that a
lead that comes from the buffer size shows as such.
Columns:
  - single-stream throughput, client to target (iperf3) and target to client
    (bench/blast, a stream that ends when the target closes), and 8 parallel streams (iperf3,
    client to target), Gbit/s;
  - connection rate: nginx serving a small file, wrk with "Connection: close" and
    50 connections, requests per second, and the forwarder's CPU time (user + system) per
    connection while it ran, microseconds;
  - round-trip time of 64-byte messages on one connection (bench/pingpong), median and
    99th percentile, microseconds;
  - peak resident memory of the forwarder process (VmHWM, MiB) and its CPU seconds
    (user + system, its children included) per GB forwarded in the throughput tests.
A second table: the connection rate and the round trip again, with 1,000 idle pairs held
open through the forwarder (client connections from here to the target, opened before the
measurement and closed after it), and each figure's ratio to the same figure with none
open, measured by the same forwarder process just before (the ratio of the two medians shown
beside it). The targets (nginx, the echo
server of bench/pingpong) wait with epoll, so what changes is the forwarder's. socat (a
process for each connection) and haproxy-splice (HAProxy's engine again) have no such row.
A third table:
  - small messages (phase "msg"): 50 connections to the echo server of bench/pingpong,
    each with one 64-byte message in flight (sent, echoed, the next sent), and again with 16
    in flight on each (one more sent for each that comes back), messages per second
    (bench/msgload, which counts only the messages that came back whole and checks every
    byte); haproxy-splice has no such figures (a small message is never spliced);
  with a ratio row "ferrolink / peer" for each peer and one against the best peer in each
  column.
A fourth table, round trips beside streams (phase "mixed"): while 1, 2 and 4 streams, target
to client (bench/blast), go through the forwarder, the median and 99th percentile of 64-byte
round trips on another connection through the same forwarder (bench/pingpong), microseconds,
and the streams' throughput added up, Gbit/s; and a fifth, the same with the idle pairs held
open through the forwarder (the rows that hold them). The target serves each connection in a
process of its own (pingpong forkserver), so that the round trips do not wait for the streams
at the target, and the streams' ends run at the lowest priority, so that the cores go to the
forwarder first (the streams are slower than in the throughput columns: the round trips'
wake-ups take the cores from them). Both with ratio rows against direct and each peer, and one
against the best peer in each column.
Every figure is the median of the repetitions. Every process is started here and ended
here by its PID (its process group); every load is bounded in time.

Options: --quick (one short repetition), --only=ROW,ROW (limits the rows),
--baseline=DIR (adds the driver built in DIR as the row "ferrolink-base"),
--phase=stream,rate,rtt,idle,msg,mixed (limits the phases; "idle" alone runs the connection
rate and the round trip with none and with the idle pairs, for the rows that hold them),
--probe (adds, to the connection rate and the small messages only, the rows probe-epoll and
probe-uring: the bare forwarder of bench/forward_probe.cpp waiting with epoll and with io_uring,
what a connection and a message cost at the least in each),
--calls (the system calls of each connection too, counted with perf stat on the forwarder
while wrk runs; not for socat, whose connections are processes of their own; perf's own cost
falls on the conn/s of such a run),
--slice=BYTES[,BYTES] (the ferrolink row moves at most BYTES a direction in one turn of its loop
instead of its own slice, and after a comma that much while small messages move: the
measurement that sized them),
--pairs=N (the number of idle pairs, 1,000 unless told; 10,000 need a limit of open
descriptors of 21,024 for a forwarder, which this script raises where it may: the soft limit
up to the hard one, and the hard one as root with the capability to; where it cannot, each
forwarder holds what it can and says so under the table).
"""
import json
import os
import re
import resource
import select
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build")
CONF = os.path.join(ROOT, "bench", "conf")
QUICK = "--quick" in sys.argv[1:]
ONLY = next((a.split("=", 1)[1].split(",") for a in sys.argv[1:] if a.startswith("--only=")), None)
# --baseline=DIR adds a row "ferrolink-base": the driver built in DIR (another commit's build),
# so that a change is measured against what it replaces in the same run.
BASELINE = next((a.split("=", 1)[1] for a in sys.argv[1:] if a.startswith("--baseline=")), None)
ALL_PHASES = ["stream", "rate", "rtt", "idle", "msg", "mixed"]
PHASES = set(next((a.split("=", 1)[1].split(",") for a in sys.argv[1:]
                   if a.startswith("--phase=")), ALL_PHASES))
PROBE = "--probe" in sys.argv[1:]
CALLS = "--calls" in sys.argv[1:]
PROBE_ROWS = ("probe-epoll", "probe-uring")
# The peers again with buffers as large as Ferrolink's: in the throughput columns only.
BIGBUF_ROWS = ("socat-bigbuf", "haproxy-bigbuf")
PAIRS = int(next((a.split("=", 1)[1] for a in sys.argv[1:] if a.startswith("--pairs=")), 1000))
# --slice=BYTES[,BYTES]: the ferrolink row (not the baseline) moves at most this much a direction
# in one turn of its loop, instead of its own slice, and after a comma this much while small
# messages move: the measurement that sizes the slices.
SLICE = next((a.split("=", 1)[1] for a in sys.argv[1:] if a.startswith("--slice=")), None)
REPS = 1 if QUICK else 3
SECS = 2 if QUICK else 5
PINGS = 3000 if QUICK else 20000
# With idle pairs open a round trip may take ten times as long: fewer of them, still plenty
# for a median.
IDLE_PINGS = 1000 if QUICK else 5000
# The rows that hold idle pairs.
IDLE_ROWS = ("direct", "ferrolink", "ferrolink-base", "rinetd", "haproxy")
# Small messages: MSG_CONNECTIONS connections to the echo server, each with 1 or 16 messages
# of MSG_SIZE bytes in flight, counted for MSG_SECS after half a second of warm-up. Not through
# haproxy-splice: a small message is never spliced, so it is the haproxy row again.
MSG_CONNECTIONS = 50
MSG_DEPTHS = (1, 16)
MSG_SIZE = 64
MSG_SECS = 2 if QUICK else 3
MSG_ROWS = ("direct", "ferrolink", "ferrolink-base", "socat", "rinetd", "haproxy") + PROBE_ROWS
# Round trips beside streams: this many blast streams, target to client, through the same
# forwarder as the round trips, one count after the other.
MIXED_STREAMS = (1, 2, 4)
# The peers of the "best peer" ratio, and the figures where lower is better.
PEERS = ("socat", "rinetd", "haproxy", "haproxy-splice") + BIGBUF_ROWS
LOWER_IS_BETTER = {"rtt50", "rtt99", "rss", "cpu", "cpu_conn", "calls_conn"} | {
    f"mixed{n}{idle}_{p}" for n in MIXED_STREAMS for idle in ("", "_idle") for p in ("50", "99")}
CLK_TCK = os.sysconf("SC_CLK_TCK")

RUN = tempfile.mkdtemp(prefix="ferrolink-bench-")
PROCESSES = []


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, deadline=10.0):
    end = time.time() + deadline
    while time.time() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on port {port}")


def start(args, **kwargs):
    """Starts a process in a group of its own, so that it ends with every child it forks. Its
    output goes nowhere unless `stdout` says where."""
    kwargs.setdefault("stdout", subprocess.DEVNULL)
    proc = subprocess.Popen(args, start_new_session=True, stderr=subprocess.DEVNULL, **kwargs)
    PROCESSES.append(proc)
    return proc


def stop(proc):
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
    if proc in PROCESSES:
        PROCESSES.remove(proc)


def fill(template, name, **values):
    with open(os.path.join(CONF, template)) as f:
        text = f.read()
    for key, value in values.items():
        text = text.replace(f"@{key}@", str(value))
    path = os.path.join(RUN, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def start_forwarder(name, target):
    """Starts forwarder `name` towards 127.0.0.1:target; returns (process, port)."""
    port = free_port()
    if name in ("ferrolink", "ferrolink-base"):
        build = BUILD if name == "ferrolink" else BASELINE
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        if SLICE and name == "ferrolink":
            env["FERROLINK_BENCH_SLICE"] = SLICE
        proc = start([os.path.join(build, "ferrolink_bench_driver"), str(port), str(target)],
                     env=env)
    elif name.startswith("socat"):
        buffer = ["-b4194304"] if name == "socat-bigbuf" else []
        proc = start(["socat"] + buffer + [f"TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr,fork",
                                           f"TCP:127.0.0.1:{target}"])
    elif name == "rinetd":
        conf = fill("rinetd.conf", f"rinetd-{port}.conf", LISTEN=port, TARGET=target)
        proc = start(["rinetd", "-f", "-c", conf])
    elif name.startswith("haproxy"):
        splice = "option splice-auto" if name == "haproxy-splice" else ""
        tune = "tune.bufsize 1048576" if name == "haproxy-bigbuf" else ""
        conf = fill("haproxy.cfg", f"haproxy-{port}.cfg", LISTEN=port, TARGET=target, SPLICE=splice,
                    TUNE=tune, MAXCONN=haproxy_maxconn())
        proc = start(["haproxy", "-db", "-f", conf])
    elif name in PROBE_ROWS:
        proc = start([os.path.join(BUILD, "ferrolink_forward_probe"), name.split("-")[1],
                      str(port), str(target)])
    else:
        raise ValueError(name)
    wait_port(port)
    return proc, port


def descriptors_needed():
    """What a forwarder holding the idle pairs needs: two descriptors a pair, and room for the
    measurements' connections and its own."""
    return 2 * PAIRS + 1024


def descriptor_limit(which=0):
    """The soft (0) or hard (1) limit of open descriptors; "no limit" as a large number."""
    limit = resource.getrlimit(resource.RLIMIT_NOFILE)[which]
    return 1 << 30 if limit == resource.RLIM_INFINITY else limit


def haproxy_maxconn():
    """HAProxy's maxconn: room for the idle pairs and the measurements beside them, as far as
    the hard limit of descriptors allows (HAProxy raises its own soft limit to what its maxconn
    needs, two descriptors a connection and a few, and does not start if it cannot)."""
    return min(max(4000, PAIRS + 512), (descriptor_limit(1) - 64) // 2)


def raise_descriptor_limit():
    """Raises this process's limit of open descriptors, which the processes it starts inherit,
    so that a forwarder can hold the idle pairs (two descriptors each) and this process their
    client ends: the hard limit where it is too low and this process may raise it (as root
    with the capability to), then the soft one up to what is needed or to the hard one.
    Returns the soft limit."""
    need = descriptors_needed()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < need:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (need, need))
            soft, hard = need, need
        except (ValueError, OSError):
            pass  # not allowed: the soft limit goes up to the hard one below
    if soft != resource.RLIM_INFINITY and soft < need:
        soft = need if hard == resource.RLIM_INFINITY else min(need, hard)
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
    return descriptor_limit()


def established(port):
    """The number of established TCP connections on 127.0.0.1 whose local port is `port`: at
    a target, the connections it holds. Slow (the system's whole table of connections)."""
    out = subprocess.run(["ss", "-Htn", "state", "established", f"( sport = :{port} )"],
                         capture_output=True, text=True, timeout=30).stdout
    return len(out.splitlines())


def closed_by_peer(sock):
    """True if the other end has closed `sock` (it has nothing else to read from an idle
    pair). Asks poll, not select, which takes no descriptor above 1023."""
    poller = select.poll()
    poller.register(sock, select.POLLIN)
    if not poller.poll(0):
        return False
    try:
        return sock.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


class EchoTarget:
    """The echo server of bench/pingpong: a pair reaches it when a byte comes back."""

    def __init__(self, port):
        self.port = port

    def count(self):
        return established(self.port)

    def settled_count(self):
        return self.count()

    def confirm(self, sock, expected, end):
        """"held", "closed" (the forwarder closed the client) or "timeout"."""
        del expected
        sock.settimeout(max(0.01, end - time.time()))
        try:
            sock.sendall(b"i")
            return "held" if sock.recv(1) == b"i" else "closed"
        except socket.timeout:
            return "timeout"
        except OSError:
            return "closed"

    def held(self, socks, base):
        """The pairs that still echo. A byte goes out on every pair before any echo is awaited,
        so that a forwarder whose loop turn costs what is open (rinetd) passes them on in a
        few turns instead of one turn each."""
        del base
        end = time.time() + max(10, len(socks) * 0.01)
        sent = []
        for sock in socks:
            try:
                sock.settimeout(max(0.01, end - time.time()))
                sock.sendall(b"i")
                sent.append(sock)
            except OSError:
                pass  # closed by the forwarder, or no room: not held
        count = 0
        for sock in sent:
            sock.settimeout(max(0.01, end - time.time()))
            try:
                count += sock.recv(1) == b"i"
            except OSError:
                pass
        return count


class WebTarget:
    """nginx: its own count of the connections it holds (stub_status at /status)."""

    def __init__(self, port):
        self.port = port

    def count(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
            s.sendall(b"GET /status HTTP/1.0\r\n\r\n")
            data = b""
            while chunk := s.recv(4096):
                data += chunk
        match = re.search(rb"Active connections:\s*(\d+)", data)
        return int(match.group(1)) - 1  # less the one asking

    def settled_count(self):
        """The count once the connections of the last measurement are gone (bounded)."""
        last, end = self.count(), time.time() + 10
        while time.time() < end:
            time.sleep(0.05)
            now = self.count()
            if now == last:
                break
            last = now
        return last

    def confirm(self, sock, expected, end):
        while time.time() < end:
            if self.count() >= expected:
                return "held"
            if closed_by_peer(sock):
                return "closed"
            time.sleep(0.0005)
        return "timeout"

    def held(self, socks, base):
        del socks
        return self.count() - base


def open_pairs(port, target, proc):
    """Opens PAIRS client connections to `port`, each once the target holds the one before it
    (a listener with a short backlog drops the handshakes of a burst, which then wait a
    second or more to be sent again), while the forwarder `proc` (None: none) stays up.
    A client that the forwarder closes at once is replaced by another; one that reaches the
    target in no 5 seconds ends the opening. Returns (sockets, base, closed, seconds): the
    clients held, the target's count before, the clients closed at once, the time taken."""
    begin = time.time()
    # each pair waits for the one before it, and a forwarder whose loop turn costs what is open
    # takes longer for each (rinetd: 240 s for 9,093 of 10,000, each confirmed by an echo)
    end = begin + max(120, PAIRS * 0.05)
    base = target.settled_count()
    socks, closed = [], 0
    try:
        while len(socks) < PAIRS and time.time() < end and closed <= PAIRS // 2:
            if proc is not None and proc.poll() is not None:
                break
            s = socket.socket()
            s.settimeout(max(0.1, end - time.time()))
            try:
                s.connect(("127.0.0.1", port))
            except OSError:
                s.close()
                break
            outcome = target.confirm(s, base + len(socks) + 1, min(end, time.time() + 5))
            if outcome == "held":
                socks.append(s)
                continue
            s.close()
            if outcome == "timeout":
                break
            closed += 1
    except BaseException:
        close_pairs(socks, None, 0)
        raise
    return socks, base, closed, time.time() - begin


def close_pairs(socks, target, base):
    """Closes the client ends and waits (bounded) until the target holds no more than `base`."""
    for s in socks:
        s.close()
    end = time.time() + 30
    while target is not None and target.count() > base and time.time() < end:
        time.sleep(0.1)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime, stime, cutime, cstime: fields 14 to 17 of stat, 12 to 15 after the name
    return sum(int(x) for x in fields[11:15]) / CLK_TCK


def count_calls(pid):
    """Starts counting the system calls of process `pid` (every thread it has); returns what
    ends the count and gives it."""
    out = os.path.join(RUN, f"calls-{pid}.csv")
    perf = subprocess.Popen(["perf", "stat", "-x,", "-e", "raw_syscalls:sys_enter", "-p", str(pid),
                             "-o", out], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.2)  # attached

    def done():
        perf.send_signal(signal.SIGINT)
        perf.wait(timeout=10)
        with open(out) as f:
            for line in f:
                if "raw_syscalls:sys_enter" in line:
                    return int(line.split(",")[0])
        return None
    return done


def peak_rss_mib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass  # the process has ended
    return float("nan")


def iperf(port, streams=1):
    """One iperf3 run, client to target: (Gbit/s, bytes)."""
    args = ["iperf3", "-c", "127.0.0.1", "-p", str(port), "-t", str(SECS), "-J"]
    if streams > 1:
        args += ["-P", str(streams)]
    # iperf3 now and then fails a test at its start (its server still busy with the last one):
    # such a run is made again, up to twice, and an error that stays ends the benchmark with
    # iperf3's own words.
    for attempt in range(3):
        out = subprocess.run(args, capture_output=True, text=True, timeout=SECS + 30).stdout
        result = json.loads(out)
        if "sum_received" in result.get("end", {}):
            received = result["end"]["sum_received"]
            return received["bits_per_second"] / 1e9, received["bytes"]
        print(f"    iperf3 on port {port}: {result.get('error', 'no result')}"
              + (", once more" if attempt < 2 else ""), file=sys.stderr, flush=True)
        time.sleep(1)
    raise RuntimeError(f"iperf3 on port {port}: {result.get('error', 'no result')}")


def blast(port):
    # the last line: the first says when the sink started counting
    out = subprocess.run([os.path.join(BUILD, "ferrolink_blast"), "sink", str(port), str(SECS)],
                         capture_output=True, text=True, timeout=SECS + 30).stdout
    out = out.splitlines()[-1].split()
    return float(out[0]), int(out[1])


def wrk(port):
    out = subprocess.run(["wrk", "-t2", "-c50", f"-d{SECS}s", "-H", "Connection: close",
                          f"http://127.0.0.1:{port}/small.html"],
                         capture_output=True, text=True, timeout=SECS + 30).stdout
    match = re.search(r"Requests/sec:\s+([\d.]+)", out)
    return float(match.group(1)) if match else 0.0


def pingpong(port, count=PINGS, seconds=None):
    """Median and 99th percentile of `count` round trips (or as many as `seconds` allow), µs.
    The client's complaint, if it has one, goes to stderr."""
    args = [os.path.join(BUILD, "ferrolink_pingpong"), "client", str(port), str(count)]
    if seconds is not None:
        args.append(str(seconds))
    run = subprocess.run(args, capture_output=True, text=True, timeout=120)
    if run.returncode != 0 and run.stderr:
        print(f"    {run.stderr.strip()}", file=sys.stderr, flush=True)
    out = run.stdout.split()
    return float(out[0]), float(out[1])


def msgload(port, depth):
    """Messages per second through `port` to the echo server: MSG_CONNECTIONS connections,
    `depth` messages in flight on each; None (and why, on stderr) if the load failed."""
    args = [os.path.join(BUILD, "ferrolink_msgload"), str(port), str(MSG_CONNECTIONS), str(depth),
            str(MSG_SIZE), str(MSG_SECS)]
    try:
        out = subprocess.run(args, capture_output=True, text=True, timeout=MSG_SECS + 60)
    except subprocess.TimeoutExpired:
        print("    msgload did not end in time", file=sys.stderr, flush=True)
        return None
    if out.returncode != 0:
        print(f"    {out.stderr.strip()}", file=sys.stderr, flush=True)
        return None
    return float(out.stdout.split()[0])


def mixed(port, streams):
    """Round trips beside streams, through the same forwarder to the forking target: starts
    `streams` blast sinks, each counting for SECS after a warm-up second, and once all of
    them count, runs 64-byte round trips on another connection for half a second less.
    Returns (RTT median µs, RTT p99 µs, the streams' Gbit/s added up), or None if any of it
    failed."""
    # The streams' ends run at the lowest priority (the target's, pingpong forkserver, lowers
    # its own): on a machine of few cores, six busy processes would otherwise share them, and a
    # round trip would wait for the scheduler more than for the forwarder.
    sink = ["nice", "-n", "19", os.path.join(BUILD, "ferrolink_blast"), "sink", str(port),
            str(SECS)]
    sinks = [start(sink, stdout=subprocess.PIPE, text=True) for _ in range(streams)]
    try:
        end = time.time() + 10
        for proc in sinks:  # each says "counting" when its warm-up second is over
            readable, _, _ = select.select([proc.stdout], [], [], max(0.0, end - time.time()))
            if not readable or proc.stdout.readline().strip() != "counting":
                print("    a stream did not start", file=sys.stderr, flush=True)
                return None
        rtt50, rtt99 = pingpong(port, 10**6, SECS - 0.5)
        gbits = 0.0
        for proc in sinks:
            proc.wait(timeout=SECS + 30)
            gbits += float(proc.stdout.read().split()[0])
        return rtt50, rtt99, gbits
    except (subprocess.SubprocessError, IndexError, ValueError):
        print("    the round trips or a stream failed", file=sys.stderr, flush=True)
        return None
    finally:
        for proc in sinks:
            stop(proc)
            proc.stdout.close()


def median(values):
    return statistics.median(values)


def main():
    if PHASES - set(ALL_PHASES):
        sys.exit("bench.py: --phase= takes " + ", ".join(ALL_PHASES))
    phases = set(PHASES)
    idle = "idle" in phases
    if idle and not phases & {"rate", "rtt"}:
        phases |= {"rate", "rtt"}  # the figures with none open, to compare with
    # The round trips beside streams are measured with the idle pairs open too.
    hold_pairs = idle or "mixed" in phases
    short_of_descriptors = None  # the limit, if it is below what a forwarder needs
    if hold_pairs:
        limit = raise_descriptor_limit()
        if limit < PAIRS + 1024:
            print(f"no idle pairs: the limit of open descriptors, {limit}, is below "
                  f"{PAIRS + 1024}, what this script needs to hold their client ends",
                  file=sys.stderr)
            idle = hold_pairs = False
        elif limit < descriptors_needed():
            # the direct row still holds them all; each forwarder holds what it can
            short_of_descriptors = limit
            print(f"the limit of open descriptors, {limit}, is below the {descriptors_needed()} "
                  f"that a forwarder holding {PAIRS} pairs needs, and cannot be raised "
                  f"(--pairs={(limit - 1024) // 2} is the most that fit)", file=sys.stderr)

    # The targets, each for the whole run.
    iperf_port, web_port, echo_port, blast_port, fork_port = (free_port() for _ in range(5))
    start(["iperf3", "-s", "-p", str(iperf_port)])
    start([os.path.join(BUILD, "ferrolink_blast"), "source", str(blast_port)])
    www = os.path.join(ROOT, "bench", "www")
    nginx_conf = fill("nginx.conf", "nginx.conf", LISTEN=web_port, RUN=RUN, WWW=www,
                      WORKER_CONNECTIONS=max(4096, PAIRS + 1024))
    start(["nginx", "-c", nginx_conf, "-p", RUN])
    start([os.path.join(BUILD, "ferrolink_pingpong"), "server", str(echo_port)])
    # the round trips beside streams: a process for each connection at the target
    start([os.path.join(BUILD, "ferrolink_pingpong"), "forkserver", str(fork_port)])
    for port in (iperf_port, web_port, echo_port, blast_port, fork_port):
        wait_port(port)

    rows = ["direct", "ferrolink", "socat", "socat-bigbuf", "rinetd", "haproxy",
            "haproxy-splice", "haproxy-bigbuf"]
    if BASELINE:
        rows.insert(2, "ferrolink-base")
    if PROBE:
        rows += PROBE_ROWS
    if PHASES == {"idle"}:
        rows = [row for row in rows if row in IDLE_ROWS]
    if ONLY:
        rows = [row for row in rows if row in ONLY]
    idle_rows = [row for row in rows if row in IDLE_ROWS] if hold_pairs else []
    results = {row: {} for row in rows}
    samples = {row: {} for row in rows}
    cpu = {row: 0.0 for row in rows}
    forwarded = {row: 0 for row in rows}
    not_held = {}  # (row, measurement): why its figures with idle pairs are missing
    failed = {}  # (row, measurement): the repetitions in which it failed
    closed_at_once = {}  # row: [(measurement, clients the forwarder closed as they came)]

    def figure(value):
        return value[0] if isinstance(value, tuple) else value  # a round trip's median

    def hold(target, row, proc, port, measures, name, none):
        """The measures again with PAIRS idle pairs open through `row`: opened before them and
        closed after them. `none` holds the figures just measured with none open: each
        measure's ratio to its figure is kept too."""
        socks, base, closed, secs = open_pairs(port, target, proc)
        try:
            print(f"    {row}: {len(socks)} idle pairs open in {secs:.1f} s"
                  + (f", {closed} clients closed at once" if closed else ""),
                  file=sys.stderr, flush=True)
            if closed:
                closed_at_once.setdefault(row, []).append((name, closed))
            ended = proc is not None and proc.poll() is not None
            if len(socks) < PAIRS:
                not_held[(row, name)] = (f"held {len(socks)} of {PAIRS} pairs"
                                         + (", then ended" if ended else ""))
                return
            values = []
            for key, none_key, measure in measures:
                try:
                    values.append((key, none_key, measure(port)))
                except (subprocess.SubprocessError, IndexError, ValueError):
                    values.append((key, none_key, None))
            ended = proc is not None and proc.poll() is not None
            after = 0 if ended else target.held(socks, base)
            if ended:
                not_held[(row, name)] = f"ended while holding {PAIRS} pairs"
            elif after < PAIRS:
                not_held[(row, name)] = f"{after} of {PAIRS} pairs left after it"
            elif any(value is None for _, _, value in values):
                not_held[(row, name)] = f"the measurement failed with {PAIRS} pairs open"
            else:
                for key, none_key, value in values:
                    samples[row].setdefault(key, []).append(value)
                    if figure(none[none_key]):
                        samples[row].setdefault(key + "_ratio", []).append(
                            figure(value) / figure(none[none_key]))
        finally:
            close_pairs(socks, target, base)

    def phase(target, measures, idle_measures=(), holder=None, name="", phase_rows=None):
        """Starts every forwarder (of `phase_rows`, all unless told) towards one target, then
        runs the repetitions in turns, so that a change in the machine's load falls on every
        row alike. A measure that returns None as its figure failed: the repetition is noted
        and left out. With `idle_measures`, each row's measures are followed at once by those
        with idle pairs open (through the same forwarder process), so that the two are taken
        under the same load."""
        if phase_rows is None:  # the probes measure the connection rate and the messages only
            phase_rows = [row for row in rows if (name == "conn/s" or row not in PROBE_ROWS)
                          and row not in BIGBUF_ROWS]
        phase_rows = [row for row in rows if row in phase_rows]
        running = {row: (None, target) if row == "direct" else start_forwarder(row, target)
                   for row in phase_rows}
        before = {row: cpu_seconds(p.pid) for row, (p, _) in running.items() if p}
        peak = {}  # a forwarder's peak memory before it first held the pairs
        for rep in range(REPS):
            print(f"  repetition {rep + 1} of {REPS}", file=sys.stderr, flush=True)
            for row in phase_rows:
                proc, port = running[row]
                none = {}
                for key, measure in measures:
                    started = cpu_seconds(proc.pid) if proc else 0.0
                    end_count = (count_calls(proc.pid)
                                 if CALLS and key == "rate" and proc and row != "socat" else None)
                    value, nbytes = measure(port)
                    calls = end_count() if end_count else None
                    if value is None:
                        failed.setdefault((row, key), []).append(rep + 1)
                        continue
                    samples[row].setdefault(key, []).append(value)
                    if key == "rate" and proc and value:
                        # The forwarder's CPU over the connections wrk made (one a request)
                        samples[row].setdefault("cpu_conn", []).append(
                            (cpu_seconds(proc.pid) - started) / (value * SECS) * 1e6)
                        if calls:
                            samples[row].setdefault("calls_conn", []).append(
                                calls / (value * SECS))
                    forwarded[row] += nbytes
                    none[key] = value
                if idle_measures and row in idle_rows and (row, name) not in not_held:
                    if proc and row not in peak:
                        peak[row] = peak_rss_mib(proc.pid)
                    hold(holder, row, proc, port, idle_measures, name, none)
        for row, (p, _) in running.items():
            if p:
                cpu[row] += cpu_seconds(p.pid) - before[row]
                now = peak_rss_mib(p.pid)
                results[row]["rss"] = max(results[row].get("rss", 0.0), peak.get(row, now))
                if row in peak:
                    results[row]["rss_idle"] = max(results[row].get("rss_idle", 0.0), now)
                stop(p)

    if "stream" in phases:
        print("throughput ...", file=sys.stderr, flush=True)
        stream_rows = [row for row in rows if row not in PROBE_ROWS]
        phase(iperf_port, [("up", lambda port: iperf(port)),
                           ("p8", lambda port: iperf(port, streams=8))], phase_rows=stream_rows)
        phase(blast_port, [("down", blast)], phase_rows=stream_rows)
        for row in rows:
            if row != "direct" and forwarded[row]:
                results[row]["cpu"] = cpu[row] / (forwarded[row] / 1e9)
    if "rate" in phases:
        print("connection rate ...", file=sys.stderr, flush=True)
        phase(web_port, [("rate", lambda port: (wrk(port), 0))],
              [("rate_idle", "rate", wrk)] if idle else (), WebTarget(web_port), "conn/s")
    if "rtt" in phases:
        print("round trips ...", file=sys.stderr, flush=True)
        phase(echo_port, [("rtt", lambda port: (pingpong(port), 0))],
              [("rtt_idle", "rtt", lambda port: pingpong(port, IDLE_PINGS))] if idle else (),
              EchoTarget(echo_port), "RTT")
    if "msg" in phases:
        print("small messages ...", file=sys.stderr, flush=True)
        phase(echo_port, [(f"msg{depth}", lambda port, depth=depth: (msgload(port, depth), 0))
                          for depth in MSG_DEPTHS], phase_rows=MSG_ROWS)
    if "mixed" in phases:
        print("round trips beside streams ...", file=sys.stderr, flush=True)
        phase(fork_port,
              [(f"mixed{n}", lambda port, n=n: (mixed(port, n), 0)) for n in MIXED_STREAMS],
              [(f"mixed{n}_idle", f"mixed{n}", lambda port, n=n: mixed(port, n))
               for n in MIXED_STREAMS] if hold_pairs else (), EchoTarget(fork_port), "mixed")
    for row in rows:
        r, s = results[row], samples[row]
        for key in ("up", "down", "p8", "rate", "cpu_conn", "calls_conn", "rate_idle"):
            if key in s:
                r[key] = median(s[key])
        for key, out in (("rtt", "rtt50"), ("rtt_idle", "rtt50_idle")):
            if key in s:
                r[out] = median([x[0] for x in s[key]])
        if "rtt" in s:
            r["rtt99"] = median([x[1] for x in s["rtt"]])
        for depth in MSG_DEPTHS:
            if f"msg{depth}" in s:
                r[f"msg{depth}"] = median(s[f"msg{depth}"])
        for n in MIXED_STREAMS:
            for held in ("", "_idle"):
                key = f"mixed{n}{held}"
                if key in s and (held == "" or (row, "mixed") not in not_held):
                    for i, part in enumerate(("50", "99", "gbit")):
                        r[f"{key}_{part}"] = median([x[i] for x in s[key]])
        # The ratio of the two medians shown beside it, so that the three always agree.
        for none, held, out in (("rate", "rate_idle", "rate_ratio"),
                                ("rtt50", "rtt50_idle", "rtt_ratio")):
            if r.get(none) and held in r:
                r[out] = r[held] / r[none]
        for name, keys in (("conn/s", ("rate_idle", "rate_ratio")),
                           ("RTT", ("rtt50_idle", "rtt_ratio"))):
            if (row, name) in not_held:
                for key in keys:
                    r.pop(key, None)

    def cell(row, key, fmt):
        return fmt.format(results[row][key]) if key in results[row] else "–"

    def print_table(columns, table_rows):
        print("| | " + " | ".join(c[1] for c in columns) + " |")
        print("|---" * (len(columns) + 1) + "|")
        for row in table_rows:
            print(f"| {row} | " + " | ".join(cell(row, key, fmt) for key, _, fmt in columns) + " |")

    def print_ratios(columns, peers, best=False):
        """The rows "ferrolink / peer" under a table; with `best`, one more against the best
        peer in each column (the highest figure, or the lowest where lower is better), named."""
        if "ferrolink" not in results:
            return
        mine = results["ferrolink"]
        for peer in peers:
            if peer not in results:
                continue
            cells = []
            for key, _, _ in columns:
                theirs = results[peer].get(key)
                cells.append(f"{mine[key] / theirs:.2f}" if key in mine and theirs else "–")
            print(f"| ferrolink / {peer} | " + " | ".join(cells) + " |")
        if not best:
            return
        cells = []
        for key, _, _ in columns:
            theirs = [(results[peer][key], peer) for peer in PEERS
                      if peer in results and results[peer].get(key)]
            if key not in mine or not theirs:
                cells.append("–")
                continue
            value, peer = (min if key in LOWER_IS_BETTER else max)(theirs)
            cells.append(f"{mine[key] / value:.2f} ({peer})")
        print("| ferrolink / best peer | " + " | ".join(cells) + " |")

    def present(columns, table_rows):
        return [c for c in columns if any(c[0] in results[row] for row in table_rows)]

    columns = present([("up", "1 stream c→t Gbit/s", "{:.2f}"),
                       ("down", "1 stream t→c Gbit/s", "{:.2f}"),
                       ("p8", "8 streams Gbit/s", "{:.2f}"), ("rate", "conn/s", "{:.0f}"),
                       ("cpu_conn", "CPU µs/conn", "{:.0f}"),
                       ("calls_conn", "system calls/conn", "{:.1f}"),
                       ("rtt50", "RTT median µs", "{:.1f}"), ("rtt99", "RTT p99 µs", "{:.1f}"),
                       ("rss", "peak RSS MiB", "{:.1f}"), ("cpu", "CPU s/GB", "{:.2f}")], rows)
    # Only the peak memory without the phases of this table: it goes with the next one.
    rss_alone = [key for key, _, _ in columns] == ["rss"]
    print(f"\nFerrolink and its peers on 127.0.0.1, median of {REPS} x {SECS} s "
          f"({os.cpu_count()} cores, {time.strftime('%Y-%m-%d')})")
    if columns and not rss_alone:
        print()
        print_table(columns, rows)
        print_ratios(columns, ("ferrolink-base", "socat", "rinetd", "haproxy") + BIGBUF_ROWS,
                     best=True)
        each = [(name, [f"{a / b:.2f}" for a, b in zip(samples["ferrolink"][key],
                                                         samples["direct"][key]) if b])
                for key, name in (("up", "1 stream c→t"), ("down", "1 stream t→c"))
                if key in samples.get("ferrolink", {}) and key in samples.get("direct", {})]
        if each:
            print("\nferrolink / direct in each repetition: "
                  + "; ".join(f"{name} " + ", ".join(ratios) for name, ratios in each))
        print("\nHigher is better for throughput and conn/s; lower for RTT, RSS and CPU. "
              "A ratio above 1 means more of that figure than the peer; the best peer is the "
              "best figure among " + ", ".join(PEERS) + ", named in brackets.")

    def idle_notes():
        n = f"{PAIRS:,}"
        if short_of_descriptors:
            print(f"- the limit of open descriptors was {short_of_descriptors:,}, below the "
                  f"{descriptors_needed():,} that a forwarder holding {n} pairs needs, and this "
                  "process could not raise it: --pairs="
                  f"{(short_of_descriptors - 1024) // 2} is the most that fit")
        for (row, name), why in not_held.items():
            print(f"- {row}, {name}: {why}")
        for row, counts in closed_at_once.items():
            print(f"- {row} closed new clients at once while the pairs were opened: "
                  + ", ".join(f"{n} ({name})" for name, n in counts))

    if idle and idle_rows:
        n = f"{PAIRS:,}"
        columns = [("rate", "conn/s", "{:.0f}"), ("rate_idle", f"conn/s, {n} idle", "{:.0f}"),
                   ("rate_ratio", f"conn/s {n} idle / none", "{:.2f}"),
                   ("rtt50", "RTT median µs", "{:.1f}"),
                   ("rtt50_idle", f"RTT median µs, {n} idle", "{:.1f}"),
                   ("rtt_ratio", f"RTT {n} idle / none", "{:.2f}"),
                   ("rss_idle", f"peak RSS MiB, {n} idle", "{:.1f}")]
        print(f"\nWith {n} idle pairs held open through the forwarder, against none open "
              f"(median of {REPS}; RTT of {IDLE_PINGS} round trips with the pairs open)\n")
        print_table(columns, idle_rows)
        print(f"\nEach ratio is the median with {n} idle pairs open over the median with none "
              "beside it, each repetition's two figures measured one after the other by the same "
              "forwarder process: 1 is no change; an RTT ratio above 1 is slower, a conn/s ratio "
              "below 1 is slower. The direct row holds the idle connections at the target itself.")
        if "mixed" not in phases:
            idle_notes()

    c = MSG_CONNECTIONS
    columns = present([(f"msg{depth}", f"msg/s, {c} conn × {depth} in flight", "{:.0f}")
                       for depth in MSG_DEPTHS]
                      + ([("rss", "peak RSS MiB", "{:.1f}")] if rss_alone else []), rows)
    if any(key != "rss" for key, _, _ in columns):
        print(f"\nSmall messages ({MSG_SIZE} bytes, echoed, on {c} connections at once, "
              f"{MSG_SECS} s), median of {REPS}\n")
        print_table(columns, [row for row in rows if row not in PROBE_ROWS
                              or any(key.startswith("msg") for key in results[row])])
        print_ratios(columns, ("ferrolink-base", "socat", "rinetd", "haproxy"), best=True)
        print("\nHigher is better; the best peer is the best figure among "
              + ", ".join(PEERS) + ", named in brackets.")

    for held, title in (("", ""), ("_idle", f", with {PAIRS:,} idle pairs held open through "
                                             "the forwarder")):
        columns = present([column for n in MIXED_STREAMS for column in (
            (f"mixed{n}{held}_50", f"RTT median µs beside {n}", "{:.1f}"),
            (f"mixed{n}{held}_99", f"RTT p99 µs beside {n}", "{:.1f}"),
            (f"mixed{n}{held}_gbit", f"{n} t→c Gbit/s", "{:.2f}"))], rows)
        if not columns:
            continue
        print(f"\n{MSG_SIZE}-byte round trips on one connection beside "
              + ", ".join(map(str, MIXED_STREAMS)) + " streams, target to client, through the "
              f"same forwarder{title} ({SECS} s each), median of {REPS}\n")
        print_table(columns, [row for row in rows if any(key in results[row]
                                                          for key, _, _ in columns)])
        print_ratios(columns, ("direct", "ferrolink-base", "socat", "rinetd", "haproxy",
                               "haproxy-splice"), best=True)
        print("\nLower is better for RTT, higher for Gbit/s (the streams' throughput added up); "
              "the best peer is the best figure among " + ", ".join(PEERS)
              + ", named in brackets.")
    if idle_rows and "mixed" in phases:
        idle_notes()
    for (row, key), reps in failed.items():
        print(f"- {row}, {key}: failed in repetition " + ", ".join(map(str, reps))
              + " (left out of the median)")

if __name__ == "__main__":
    try:
        main()
    finally:
        for proc in list(PROCESSES):
            stop(proc)
        subprocess.run(["rm", "-rf", RUN])
