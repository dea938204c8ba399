#!/bin/sh
# Draws the crowd window's shadow frame (picture 1403) with ImageMagick (run in
# this folder): the same soft black shadow as border_main.png, 46 pixels wide,
# around a clear inside of 500 by 313 pixels. The window scales it by 1.56 and
# 1.6645 to lie around the 780 by 521 crowd window.
set -e
cd "$(dirname "$0")"
convert -size 592x405 xc:none -fill black -draw "rectangle 40,40 551,364" \
  -channel A -blur 0x12 -evaluate multiply 0.48 +channel \
  \( -size 500x313 xc:black \) -geometry +46+46 -compose DstOut -composite \
  -depth 8 PNG32:border_crowd.png
