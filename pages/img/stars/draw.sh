#!/bin/sh
# Draws the eleven steps of a twinkling star (pictures 1530 to 1540) with
# ImageMagick (run in this folder): a golden five-pointed star whose glow and
# long cross rays swell and fade once over the eleven steps. Each is drawn
# at 240 by 240 and scaled down to 60 by 60 for smooth edges.
set -e
cd "$(dirname "$0")"

for i in 0 1 2 3 4 5 6 7 8 9 10; do
  # s: how bright this step is, 0.25 to 1 and back.
  eval "$(awk -v i="$i" 'BEGIN {
    pi = 3.14159265; s = 0.625 - 0.375 * cos(2 * pi * i / 11)
    c = 120; R = 52 + 18 * s; r = R * 0.42; star = ""
    for (k = 0; k < 10; k++) {
      a = -pi / 2 + k * pi / 5; d = (k % 2) ? r : R
      star = star sprintf("%.1f,%.1f ", c + d * cos(a), c + d * sin(a))
    }
    L = 60 + 58 * s; w = 5 + 4 * s
    printf "STAR=\"%s\"; RAYH=\"%.1f,%.1f %.1f,%.1f %.1f,%.1f %.1f,%.1f\"; RAYV=\"%.1f,%.1f %.1f,%.1f %.1f,%.1f %.1f,%.1f\"; ", star,
      c - L, c, c, c - w, c + L, c, c, c + w,  c, c - L, c + w, c, c, c + L, c - w, c
    printf "GLOW=%d; GLOWA=%.2f; RAYA=%.2f\n", 40 + 40 * s, 0.25 + 0.45 * s, 0.35 + 0.6 * s
  }')"
  convert -size 240x240 xc:none \
    -fill "rgba(255,220,120,$GLOWA)" -draw "circle 120,120 120,$((120 - GLOW))" -blur 0x18 \
    -fill "rgba(255,250,220,$RAYA)" -draw "polygon $RAYH" -draw "polygon $RAYV" \
    -fill '#ffd23f' -stroke '#f5a300' -strokewidth 4 -draw "polygon $STAR" \
    -stroke none -fill 'rgba(255,255,240,0.85)' -draw "circle 112,110 112,100" \
    -resize 60x60 -depth 8 "PNG32:$((1530 + i)).png"
done
