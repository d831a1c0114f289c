#!/usr/bin/env bash
# Instruction profile of Ferrolink under one load, with valgrind's callgrind (instruction counts
# are repeatable on these shared machines, where times are not).
#   bench/profile.sh rate    nginx behind Ferrolink, wrk with Connection: close for 10 s
#   bench/profile.sh rtt     64-byte round trips, 20000 of them
#   bench/profile.sh stream  one iperf3 stream for 5 s
#   bench/profile.sh calls   the system calls of one connection: the rate load (wrk, 50 at once,
#                            5 s) under strace -c, each call's count divided by the connections
#                            (strace slows each call, so the table repaints more often for each
#                            connection than it would: the futex calls are the raster engine's
#                            worker threads of those paints)
# Prints the top of callgrind_annotate (the full profile stays in build/profile-LOAD.out), or for
# calls the table of calls.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.inc.sh
load=${1:-rate}
install_missing "${BUILD_PACKAGES[@]}" valgrind python3 iperf3 nginx-light wrk strace
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERROLINK_ASSERTS=OFF >/dev/null
cmake --build build --target ferrolink_bench_driver ferrolink_pingpong ferrolink_blast >/dev/null

run=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill -- -"$p" 2>/dev/null || true; done; rm -rf "$run"; }
trap cleanup EXIT
port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
target=$(port); listen=$(port)

case $load in
rate | calls)
    sed -e "s|@LISTEN@|$target|; s|@RUN@|$run|g; s|@WWW@|$PWD/bench/www|; s|@WORKER_CONNECTIONS@|4096|" bench/conf/nginx.conf >"$run/nginx.conf"
    setsid nginx -c "$run/nginx.conf" -p "$run" & pids+=($!) ;;
rtt) setsid build/ferrolink_pingpong server "$target" & pids+=($!) ;;
stream) setsid iperf3 -s -p "$target" >/dev/null & pids+=($!) ;;
*) echo "usage: bench/profile.sh rate|rtt|stream|calls" >&2; exit 2 ;;
esac

if [[ $load == calls ]]; then
    QT_QPA_PLATFORM=offscreen setsid build/ferrolink_bench_driver "$listen" "$target" \
        >"$run/driver.log" 2>&1 &
    driver=$!; pids+=($driver)
    for _ in $(seq 100); do grep -q ready "$run/driver.log" 2>/dev/null && break; sleep 0.1; done
    grep -q ready "$run/driver.log" || { echo "the driver did not start" >&2; exit 1; }
    # -f with -p: every thread of the driver, not only the main one
    strace -c -f -q -o "$run/strace.txt" -p "$driver" &
    tracer=$!
    sleep 1  # time to attach to every thread
    kill -0 "$tracer"  # still running: it has attached
    wrk -t2 -c50 -d5s -H "Connection: close" "http://127.0.0.1:$listen/small.html" >"$run/wrk.txt"
    kill -INT "$tracer"; wait "$tracer" || true
    grep -E 'requests in|Requests/sec|errors' "$run/wrk.txt"
    requests=$(awk '/requests in/ { print $1 }' "$run/wrk.txt")
    # strace -c: % time, seconds, usecs/call, calls, [errors], syscall
    awk -v n="$requests" '
        /^[ ]*[0-9.]+ +[0-9.]+ +[0-9]+ +[0-9]+/ {
            if ($NF == "total") next
            calls = $4; name = $NF; total += calls; count[name] = calls
        }
        END {
            printf "%-16s %10s %10s\n", "call", "calls", "per conn"
            for (name in count) printf "%-16s %10d %10.2f\n", name, count[name], count[name] / n | "sort -k3 -nr"
            close("sort -k3 -nr")
            printf "%-16s %10d %10.2f\n", "all", total, total / n
        }' "$run/strace.txt"
    exit 0
fi

out=build/profile-$load.out
QT_QPA_PLATFORM=offscreen setsid valgrind --tool=callgrind --callgrind-out-file="$out" \
    build/ferrolink_bench_driver "$listen" "$target" >"$run/driver.log" 2>"$run/valgrind.log" &
vg=$!; pids+=($vg)
for _ in $(seq 600); do grep -q ready "$run/driver.log" 2>/dev/null && break; sleep 0.2; done
grep -q ready "$run/driver.log" || { echo "the driver did not start" >&2; exit 1; }
callgrind_control -z "$vg" >/dev/null   # count the load only, not the start-up

case $load in
rate) wrk -t1 -c10 -d10s -H "Connection: close" "http://127.0.0.1:$listen/small.html" | grep -E 'Requests/sec|errors' ;;
rtt) build/ferrolink_pingpong client "$listen" 20000 ;;
stream) iperf3 -c 127.0.0.1 -p "$listen" -t 5 | grep -E 'sender|receiver' ;;
esac

callgrind_control -d "$vg" >/dev/null
kill -- -"$vg" 2>/dev/null || true
wait "$vg" 2>/dev/null || true
last=$(ls -S "$out"* | head -1)  # the dump of the load, not the short rest after it
callgrind_annotate --inclusive=yes "$last" 2>/dev/null | sed -n '1,80p'
