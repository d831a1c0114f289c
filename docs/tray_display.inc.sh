# Sourced by the tray's screenshot scripts from the top of the tree: installs what is missing and
# builds Ferrolink, then a private Xvfb display (800x500) with trayer as the system tray along its
# bottom edge, a scratch folder in $work, and a cleanup on exit that ends every PID added to pids,
# the programs first and the display last (none of them sees its display go). DISPLAY and
# QT_QPA_PLATFORM are exported; free_ports N prints N ports of 127.0.0.1 free a moment ago.
source scripts/deps.inc.sh
install_missing xvfb trayer imagemagick x11-utils xdotool "${BUILD_PACKAGES[@]}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target ferrolink >/dev/null

free_ports() {
    python3 -c '
import socket, sys
s = [socket.socket() for _ in range(int(sys.argv[1]))]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])' "$1"
}

display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 800x500x24 -nolisten tcp >/dev/null 2>&1 &
pids=($!)
work=$(mktemp -d)
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=$display QT_QPA_PLATFORM=xcb
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
trayer --edge bottom --align left --widthtype request --height 30 --SetDockType true \
    --transparent false --tint 0x303030 >/dev/null 2>&1 &
pids+=($!)
sleep 1
