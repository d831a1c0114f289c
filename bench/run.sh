#!/usr/bin/env bash
# Benchmarks Ferrolink against socat, rinetd and HAProxy on 127.0.0.1, in one run, and prints
# one table, and a second one with 1,000 idle pairs held open through each forwarder (see
# bench/bench.py for what is measured).
#   bench/run.sh           every figure the median of 3 repetitions (about 10 minutes)
#   bench/run.sh --quick   one short repetition, for a quick look
#   --only=ferrolink,rinetd  limits the rows (for profiling work)
#   --baseline=DIR           adds a row for the driver built in DIR (another commit, same run)
#   --phase=idle             only the connection rate and the round trip, with none and with
#                            the idle pairs open (--phase=stream,rate,rtt,idle: any of them)
#   --pairs=N                N idle pairs instead of 1,000
# The idle pairs need about two descriptors each in the forwarder: bench.py raises its own
# soft limit of open files (up to the hard limit), which the processes it starts inherit.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.inc.sh

install_missing "${BUILD_PACKAGES[@]}" python3 iperf3 socat rinetd haproxy nginx-light wrk iproute2
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target ferrolink_bench_driver ferrolink_pingpong ferrolink_blast ferrolink_msgload >/dev/null
exec python3 bench/bench.py "$@"
