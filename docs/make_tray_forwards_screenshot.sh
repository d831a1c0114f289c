#!/usr/bin/env bash
# Re-makes docs/tray-forwards.png: under a private Xvfb display with trayer as the system tray and
# a configuration folder of its own, three saved forwards, two of them started in one Ferrolink
# (db forwarding; web forwarding to a port where nothing listens, after one client), and the
# tray icon's menu with its Forwards menu open.
set -euo pipefail
cd "$(dirname "$0")/.."
source docs/tray_display.inc.sh
export XDG_CONFIG_HOME=$work/config

# Ports free a moment ago; the last one has nobody listening.
read -r listen1 listen2 target closed < <(free_ports 4)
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
