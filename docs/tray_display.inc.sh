# Sourced by the tray's screenshot scripts: a private Xvfb display (800x500) with trayer as the
# system tray along its bottom edge, a scratch folder in $work, and a cleanup on exit that ends
# every PID added to pids, the programs first and the display last (none of them sees its
# display go). DISPLAY and QT_QPA_PLATFORM are exported.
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
