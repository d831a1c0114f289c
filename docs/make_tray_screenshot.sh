#!/usr/bin/env bash
# Re-makes docs/tray.png: under a private Xvfb display with trayer as the system tray, three
# Ferrolinks in the tray (not forwarding; forwarding; forwarding to a port where nothing listens,
# after one client), the last one's menu, then its tooltip, side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
source docs/tray_display.inc.sh

# Ports free a moment ago; the last one has nobody listening.
read -r listen1 listen2 listen3 closed < <(free_ports 4)
# The first icon goes rightmost: the failing one, whose menu opens over empty space.
build/ferrolink --listen "127.0.0.1:$listen1" --to "127.0.0.1:$closed" --start --tray --hidden &
pids+=($!)
sleep 1
build/ferrolink --listen "127.0.0.1:$listen2" --to "127.0.0.1:$listen1" --start --tray --hidden &
pids+=($!)
sleep 1
build/ferrolink --listen "127.0.0.1:$listen3" --to "127.0.0.1:$closed" --tray --hidden &
pids+=($!)
sleep 1
python3 -c "import socket, time; c = socket.create_connection(('127.0.0.1', $listen1)); time.sleep(1)"
sleep 11  # the notice of the failure goes

# The icons are 30 pixels apart from the left edge of the bottom row: the third is the failing one.
x=$((3 * 30 - 34)) y=485
xdotool mousemove "$x" "$y" click 3
sleep 1
import -window root "$work/menu.png"
xdotool key Escape mousemove 300 300
sleep 0.5
# A tooltip shows after the pointer has moved over the icon, not merely arrived there.
xdotool mousemove "$((x + 1))" "$((y + 1))"
sleep 0.3
xdotool mousemove "$x" "$y"
sleep 3
import -window root "$work/tip.png"
convert "$work/menu.png" -crop 220x150+0+350 +repage "$work/menu-part.png"
convert "$work/tip.png" -crop 590x150+0+350 +repage "$work/tip-part.png"
convert -background black "$work/menu-part.png" \( -size 20x150 xc:black \) "$work/tip-part.png" \
    +append -strip docs/tray.png
echo "wrote docs/tray.png"
