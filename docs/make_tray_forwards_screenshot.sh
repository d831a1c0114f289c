#!/usr/bin/env bash
# Re-makes docs/tray-forwards.png: under a private Xvfb display with trayer as the system tray and
# a configuration folder of its own, three saved forwards, two of them started in one Ferrolink
# (db forwarding; web forwarding to a port where nothing listens, after one client), and the
# tray icon's menu with its Forwards menu open.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.inc.sh
install_missing xvfb trayer imagemagick x11-utils xdotool "${BUILD_PACKAGES[@]}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target ferrolink >/dev/null

display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 800x500x24 -nolisten tcp >/dev/null 2>&1 &
pids=($!)
work=$(mktemp -d)
# The programs first, the display last: none of them sees its display go.
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=$display QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME=$work/config
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
trayer --edge bottom --align left --widthtype request --height 30 --SetDockType true \
    --transparent false --tint 0x303030 >/dev/null 2>&1 &
pids+=($!)
sleep 1

# Ports free a moment ago; the last one has nobody listening.
read -r listen1 listen2 target closed < <(python3 -c '
import socket
s = [socket.socket() for _ in range(4)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')
python3 -c "
import socket, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', $target)); s.listen(); time.sleep(60)" &
pids+=($!)
build/ferrolink --save db --listen "127.0.0.1:$listen1" --to "127.0.0.1:$target"
build/ferrolink --save web --listen "127.0.0.1:$listen2" --to "127.0.0.1:$closed"
build/ferrolink --save dev --listen "127.0.0.1:0" --to "devbox.example:8000"
build/ferrolink --forward db --forward web --tray --hidden &
pids+=($!)
sleep 2
python3 -c "import socket, time; c = socket.create_connection(('127.0.0.1', $listen2)); time.sleep(1)"
sleep 11  # the notice of the failure goes

# The icon is the first of the bottom row; its menu opens upwards, Forwards its fifth item.
x=12 y=485
xdotool mousemove "$x" "$y" click 3
sleep 1
xdotool key Up Up Right
sleep 1
import -window root "$work/menu.png"
convert "$work/menu.png" -crop 340x190+0+312 +repage -strip docs/tray-forwards.png
echo "wrote docs/tray-forwards.png"
