#!/usr/bin/env bash
# Re-draws the program's pictures (icon, hand cursor, banner) with ImageMagick.
# The results are committed; run this only to change them.
set -euo pipefail
cd "$(dirname "$0")"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
font_plain=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf

# Icon: two arrows passing each other on a teal tile. icon.svg is the source; each size is
# rendered from it with librsvg (the window uses 16, 24, 32, 64 and 128; the desktop's icon theme
# gets them all and the SVG itself).
command -v rsvg-convert >/dev/null || { source ../scripts/deps.inc.sh; install_missing librsvg2-bin; }
for s in 16 24 32 48 64 128 256; do rsvg-convert --width $s --height $s icon.svg -o icon$s.png; done
cp icon64.png icon32@2x.png  # the About box's 32-pixel icon on a screen that scales by 2

# Pointing hand, 32x32, index finger up with its tip at (5,0).
convert -size 32x32 xc:none -stroke black -strokewidth 1 -fill white \
    -draw 'polygon 3,2 5,0 7,2 7,12 9,11 11,11 12,12 14,11 16,11 17,12 19,12 21,14 21,22 19,27 17,30 7,30 5,27 1,20 0,16 1,15 3,16 3,2' \
    -stroke black -draw 'line 11,12 11,17' -draw 'line 16,12 16,17' \
    hand.png

# Banner, 609x86, and banner@2x.png, the same drawing at twice the size, which Qt shows on a
# screen that scales by 2: an advertisement for Skylark Notes, a note-taking program of our own.
banner() {
    local s=$1 out=$2
    # A line drawn by its fill alone is one pixel wide; at a larger scale a stroke widens it.
    local line_stroke=()
    [ "$s" -gt 1 ] && line_stroke=(-stroke '#1b3b6f' -strokewidth "$s")
    convert -size $((609 * s))x$((86 * s)) gradient:'#1b3b6f'-'#2d7dd2' \
        -fill '#ffffff22' -draw "circle $((560 * s)),$((10 * s)) $((610 * s)),$((60 * s))" \
        -draw "circle $((500 * s)),$((95 * s)) $((540 * s)),$((130 * s))" \
        -fill '#f9c74f' \
        -draw "polygon $((22 * s)),$((20 * s)) $((52 * s)),$((12 * s)) $((60 * s)),$((42 * s)) $((30 * s)),$((50 * s))" \
        -fill '#1b3b6f' "${line_stroke[@]}" \
        -draw "line $((30 * s)),$((24 * s)) $((52 * s)),$((18 * s))" \
        -draw "line $((32 * s)),$((32 * s)) $((54 * s)),$((26 * s))" \
        -draw "line $((34 * s)),$((40 * s)) $((50 * s)),$((35 * s))" \
        -stroke none \
        -font "$font" -pointsize $((28 * s)) -fill white -annotate +$((78 * s))+$((42 * s)) 'Skylark Notes 3' \
        -font "$font_plain" -pointsize $((14 * s)) -fill '#e0ecff' \
        -annotate +$((80 * s))+$((66 * s)) 'Every note, sketch and link in one notebook.' \
        -font "$font" -pointsize $((13 * s)) -fill '#f9c74f' -annotate +$((480 * s))+$((40 * s)) 'Free 30-day trial' \
        "$out"
}
banner 1 banner.png
banner 2 banner@2x.png
