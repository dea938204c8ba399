#!/bin/sh
# Draws the menu items' pictures with ImageMagick (run in this folder): each
# at 64 by 64 and scaled down to 16 by 16 for smooth edges.
set -e
cd "$(dirname "$0")"

small() { convert -size 64x64 xc:none "$@" -resize 16x16 "$OUT"; }

# A person: head and shoulders in the given colour.
person() {
  OUT=$1 small -fill "$2" -draw "circle 32,20 32,6" -draw "roundrectangle 10,36 54,62 14,14"
}
person 1597.png '#2f8f3a'   # friends, contacts
person 1596.png '#303030'   # the blacklist

# Home page: a house with a red roof.
OUT=1598.png small -fill '#d9482b' -draw "polygon 4,30 32,6 60,30" \
  -fill '#f0c060' -draw "rectangle 12,30 52,60" -fill '#7a4a1a' -draw "rectangle 27,40 37,60"

# Gifts: a red box tied with a yellow ribbon.
OUT=1599.png small -fill '#d8283a' -draw "rectangle 6,22 58,60" \
  -fill '#f5c518' -draw "rectangle 28,22 36,60" -draw "rectangle 6,34 58,40" \
  -draw "ellipse 24,16 10,7 0,360" -draw "ellipse 40,16 10,7 0,360"

# VIP: a golden crown.
OUT=1600.png small -fill '#e0a800' -draw "polygon 6,54 6,18 20,34 32,10 44,34 58,18 58,54"

# Memo: a sheet with a pencil across it.
OUT=1601.png small -fill white -stroke '#606060' -strokewidth 3 -draw "rectangle 10,6 46,58" \
  -stroke '#9a9a9a' -draw "line 16,18 40,18" -draw "line 16,28 40,28" -draw "line 16,38 32,38" \
  -stroke none -fill '#f0a020' -draw "polygon 30,50 54,18 62,24 38,56" -fill '#404040' -draw "polygon 30,50 38,56 28,60"

# View: a magnifier.
OUT=1603.png small -fill none -stroke '#2060b0' -strokewidth 8 -draw "circle 26,26 26,8" \
  -stroke '#404040' -strokewidth 10 -draw "line 40,40 58,58"

# Upload to the album: a picture frame with an arrow going up.
OUT=1604.png small -fill '#e8f0ff' -stroke '#4070c0' -strokewidth 4 -draw "rectangle 4,24 60,60" \
  -stroke none -fill '#50a050' -draw "polygon 8,56 24,38 36,50 44,42 56,56" \
  -fill '#d04020' -draw "polygon 32,2 46,18 38,18 38,30 26,30 26,18 18,18"

# The stars: a yellow star.
OUT=1605.png small -fill '#f5c518' -stroke '#c08a00' -strokewidth 2 \
  -draw "polygon 32,4 40,24 62,24 44,38 51,60 32,46 13,60 20,38 2,24 24,24"
