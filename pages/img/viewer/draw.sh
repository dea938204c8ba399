#!/bin/sh
# Draws the image viewer's and the notice window's pictures with ImageMagick
# (run in this folder). Each is drawn at 4x and scaled down for smooth edges.
set -e
cd "$(dirname "$0")"

# Paging arrows: a white chevron on a dark translucent disc, 48 by 48.
arrow() {
  convert -size 192x192 xc:none -fill 'rgba(0,0,0,0.55)' -draw "circle 96,96 96,6" \
    -stroke white -strokewidth 14 -fill none -draw "polyline $2" -resize 48x48 "$1"
}
arrow arrow_left.png "112,50 66,96 112,142"
arrow arrow_right.png "80,50 126,96 80,142"

# Close: a white cross on the dark disc, 64 by 64.
convert -size 256x256 xc:none -fill 'rgba(0,0,0,0.55)' -draw "circle 128,128 128,8" \
  -stroke white -strokewidth 16 -draw "line 84,84 172,172" -draw "line 172,84 84,172" -resize 64x64 close.png

# The notice's OK button (1384): a white tick on the blue disc, 48 by 48.
convert -size 192x192 xc:none -fill '#1d6fb3' -draw "circle 96,96 96,6" \
  -stroke white -strokewidth 16 -fill none -draw "polyline 52,100 84,132 142,66" -resize 48x48 ok_1384.png

# The notice's border (1610): a soft shadow around a 292 by 336 window at 51,54.
convert -size 394x444 xc:none -fill 'rgba(0,0,0,0.35)' -draw "roundrectangle 43,46 351,398 10,10" \
  -blur 0x12 -fill 'rgba(29,111,179,1)' -draw "roundrectangle 49,52 344,391 4,4" border_1610.png
