#!/usr/bin/env bash
# Draws floor_plan_demo_6x6.png: a 600 x 600 px plan of a 6 m x 6 m room, one grid line per metre
# (100 px), with the metre marks along the top and left edges. Needs `gm` (Debian: graphicsmagick).
set -euo pipefail
cd "$(dirname "$0")"

draw=()
for i in 1 2 3 4 5; do
    p=$((i * 100))
    draw+=(-draw "line $p,0 $p,599" -draw "line 0,$p 599,$p")
done
# Labels need a TrueType font; DejaVu comes with most Debian installs (fonts-dejavu-core).
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
labels=()
[ -f "$font" ] && labels+=(-font "$font" -draw "text 4,14 '0'")
for i in 1 2 3 4 5; do
    [ -f "$font" ] || break
    p=$((i * 100))
    labels+=(-draw "text $((p + 4)),14 '${i} m'" -draw "text 4,$((p + 14)) '${i} m'")
done

gm convert -size 600x600 xc:white \
    -fill none -stroke '#b0b8c0' -strokewidth 1 "${draw[@]}" \
    -stroke '#404850' -strokewidth 2 -draw "rectangle 1,1 598,598" \
    -stroke none -fill '#404850' -pointsize 12 "${labels[@]}" \
    -depth 8 +profile '*' -strip -define png:exclude-chunk=date,time \
    PNG:floor_plan_demo_6x6.png.new
mv floor_plan_demo_6x6.png.new floor_plan_demo_6x6.png
gm identify floor_plan_demo_6x6.png
