#!/usr/bin/env bash
# Re-draws the program's pictures (icon, hand cursor, banner) with ImageMagick.
# The results are committed; run this only to change them.
set -euo pipefail
cd "$(dirname "$0")"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
font_plain=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf

# Icon: two arrows passing each other on a teal tile. icon.svg is the source; each size is
# rendered from it with librsvg (the window uses 16, 24, 32 and 128; the desktop's icon theme
# gets them all and the SVG itself).
command -v rsvg-convert >/dev/null || { source ../scripts/deps.inc.sh; install_missing librsvg2-bin; }
for s in 16 24 32 48 64 128 256; do rsvg-convert --width $s --height $s icon.svg -o icon$s.png; done

# Pointing hand, 32x32, index finger up with its tip at (5,0).
convert -size 32x32 xc:none -stroke black -strokewidth 1 -fill white \
    -draw 'polygon 3,2 5,0 7,2 7,12 9,11 11,11 12,12 14,11 16,11 17,12 19,12 21,14 21,22 19,27 17,30 7,30 5,27 1,20 0,16 1,15 3,16 3,2' \
    -stroke black -draw 'line 11,12 11,17' -draw 'line 16,12 16,17' \
    hand.png

# Banner, 609x86: an advertisement for Skylark Notes, a note-taking program of our own.
convert -size 609x86 gradient:'#1b3b6f'-'#2d7dd2' \
    -fill '#ffffff22' -draw 'circle 560,10 610,60' -draw 'circle 500,95 540,130' \
    -fill '#f9c74f' -draw 'polygon 22,20 52,12 60,42 30,50' \
    -fill '#1b3b6f' -draw 'line 30,24 52,18' -draw 'line 32,32 54,26' -draw 'line 34,40 50,35' \
    -font "$font" -pointsize 28 -fill white -annotate +78+42 'Skylark Notes 3' \
    -font "$font_plain" -pointsize 14 -fill '#e0ecff' \
    -annotate +80+66 'Every note, sketch and link in one notebook.' \
    -font "$font" -pointsize 13 -fill '#f9c74f' -annotate +480+40 'Free 30-day trial' \
    banner.png
