#!/usr/bin/env bash
# Draws the plans of the simulator's office (anchorsim/sites/office.json): office_floor_0.png and
# office_floor_1.png, 1000 x 600 px for 20 m x 12 m (50 px per metre), two rooms split by a wall
# at x = 10 m with a door at y = 9 to 10 m, and the stairs along the east wall (x 18.5 to 19.5 m,
# y 2 to 8 m). Needs `gm` (Debian: graphicsmagick).
set -euo pipefail
cd "$(dirname "$0")"

font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
for level in 0 1; do
    grid=()
    for i in $(seq 1 19); do grid+=(-draw "line $((i * 50)),0 $((i * 50)),599"); done
    for i in $(seq 1 11); do grid+=(-draw "line 0,$((i * 50)) 999,$((i * 50))"); done
    labels=()
    if [ -f "$font" ]; then
        name=$([ "$level" = 0 ] && echo "Ground floor" || echo "First floor")
        labels+=(-font "$font" -pointsize 14 -draw "text 12,22 '$name, west room'"
                 -draw "text 512,22 'east room'" -draw "text 922,270 'stairs'")
        for i in 5 10 15; do labels+=(-draw "text $((i * 50 + 4)),592 '${i} m'"); done
    fi
    gm convert -size 1000x600 xc:white \
        -fill none -stroke '#d8dde2' -strokewidth 1 "${grid[@]}" \
        -stroke '#404850' -strokewidth 4 -draw "rectangle 2,2 997,597" \
        -draw "line 500,2 500,450" -draw "line 500,500 500,597" \
        -stroke '#808890' -strokewidth 2 -draw "rectangle 925,100 975,400" \
        -draw "line 925,150 975,150" -draw "line 925,200 975,200" -draw "line 925,250 975,250" \
        -draw "line 925,300 975,300" -draw "line 925,350 975,350" \
        -stroke none -fill '#404850' "${labels[@]}" \
        -depth 8 +profile '*' -strip -define png:exclude-chunk=date,time \
        "PNG:office_floor_$level.png.new"
    mv "office_floor_$level.png.new" "office_floor_$level.png"
    gm identify "office_floor_$level.png"
done
