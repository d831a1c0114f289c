#!/usr/bin/env bash
# Benchmarks Ferrolink against socat, rinetd and HAProxy on 127.0.0.1, in one run, and prints
# one table, a second one with 1,000 idle pairs held open through each forwarder, a third with
# small messages, and two with round trips beside streams, without and with the idle pairs (see
# bench/bench.py for what is measured).
#   bench/run.sh           every figure the median of 3 repetitions (about 15 minutes)
#   bench/run.sh --quick   one short repetition, for a quick look
#   --only=ferrolink,rinetd  limits the rows (for profiling work)
#   --baseline=DIR           adds a row for the driver built in DIR (another commit, same run)
#   --phase=idle             only the connection rate and the round trip, with none and with
#                            the idle pairs open (--phase=stream,rate,rtt,idle,msg,mixed: any
#                            of them)
#   --phase=msg              only the small messages: 50 connections with 1, then 16, 64-byte
#                            messages in flight on each, messages per second
#   --phase=mixed            only the round trips beside 1, 2 and 4 streams through the same
#                            forwarder, without and with the idle pairs open: RTT median and
#                            p99, and the streams' Gbit/s
#   --pairs=N                N idle pairs instead of 1,000
#   --slice=BYTES[,BYTES]    the ferrolink row moves at most BYTES a direction in one turn of
#                            its loop, instead of its own slice, and after a comma this much
#                            while small messages move (how the slices were sized)
#   --calls                  counts each forwarder's system calls per connection (perf stat)
#   --probe                  adds to the connection rate and the small messages a bare
#                            forwarder waiting with epoll and with io_uring
#                            (bench/forward_probe.cpp; installs liburing-dev)
# The idle pairs need about two descriptors each in the forwarder: bench.py raises its own
# limit of open files, which the processes it starts inherit (the soft one up to the hard one,
# and the hard one too where it may: as root).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.inc.sh

install_missing "${BUILD_PACKAGES[@]}" python3 iperf3 socat rinetd haproxy nginx-light wrk iproute2
targets=(ferrolink_bench_driver ferrolink_pingpong ferrolink_blast ferrolink_msgload)
if [[ " $* " == *" --calls "* ]]; then
    install_missing linux-perf
fi
if [[ " $* " == *" --probe "* ]]; then
    install_missing pkg-config liburing-dev
    targets+=(ferrolink_forward_probe)
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERROLINK_ASSERTS=OFF >/dev/null
cmake --build build --target "${targets[@]}" >/dev/null
exec python3 bench/bench.py "$@"
