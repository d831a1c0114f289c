#!/usr/bin/env bash
# Re-makes docs/options.png: starts Ferrolink with forwarding options under a private Xvfb
# display, opens Forwarding Options from the window menu (Alt+Space, then O) as a user does,
# takes the dialog's picture with ImageMagick, and ends both processes.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.inc.sh
install_missing xvfb imagemagick x11-utils xdotool "${BUILD_PACKAGES[@]}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target ferrolink >/dev/null

display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 900x700x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
app_pid=
cleanup() { [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null; kill "$xvfb_pid" 2>/dev/null; }
trap cleanup EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

build/ferrolink --max-connections 200 --max-per-client 4 --limit 10M --proxy-protocol v2 &
app_pid=$!
find_window() { xwininfo -root -tree 2>/dev/null | awk -v name="\"$1\"" '$0 ~ name {print $1; exit}'; }
window=
for _ in $(seq 100); do
    window=$(find_window Ferrolink)
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "Ferrolink's window did not appear" >&2; exit 1; }
sleep 0.5
xdotool windowfocus "$window"
xdotool key alt+space
sleep 0.3
xdotool key o
dialog=
for _ in $(seq 50); do
    dialog=$(find_window "Forwarding Options")
    [ -n "$dialog" ] && break
    sleep 0.1
done
[ -n "$dialog" ] || { echo "the Forwarding Options dialog did not appear" >&2; exit 1; }
sleep 0.5  # let the first paint finish
import -window "$dialog" docs/options.png
echo "wrote docs/options.png"
