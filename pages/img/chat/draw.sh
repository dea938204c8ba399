#!/bin/sh
# Draws the chat window's pictures with ImageMagick (run in this folder).
# Each is drawn at 4x and scaled down for smooth edges.
set -e
cd "$(dirname "$0")"

# icon NAME COLOUR SIZE DRAW... : a transparent square icon.
icon() {
  name=$1; col=$2; size=$3; shift 3
  big=$((size * 4))
  convert -size ${big}x${big} xc:none -stroke "$col" -fill none -strokewidth 6 \
    "$@" -resize ${size}x${size} "$name"
}

# Title bar (white on the blue skin)
icon ic_close.png white 16 -draw "line 16,16 48,48" -draw "line 48,16 16,48"
icon ic_min.png white 16 -draw "line 14,40 50,40"
icon ic_menu.png white 16 -draw "line 12,18 52,18" -draw "line 12,32 52,32" -draw "line 12,46 52,46"
icon ic_skin.png white 16 -draw "roundrectangle 10,14 54,50 6,6" -fill white -draw "circle 24,26 28,26" \
  -draw "polyline 12,48 28,34 38,42 46,36 54,44"

# Conversation tools (dark blue on the light band)
B='#1d6fb3'
icon ic_audio.png "$B" 18 -draw "roundrectangle 26,8 46,40 10,10" -draw "arc 16,20 56,52 0,180" \
  -draw "line 36,52 36,62" -draw "line 26,62 46,62"
icon ic_video.png "$B" 18 -draw "roundrectangle 6,18 48,54 6,6" -draw "polygon 50,30 66,20 66,52 50,42"
icon ic_file.png "$B" 18 -draw "polyline 14,6 40,6 56,22 56,66 14,66 14,6" -draw "polyline 40,6 40,22 56,22" \
  -draw "line 24,38 46,38" -draw "line 24,50 46,50"
icon ic_setup.png "$B" 18 -draw "circle 36,26 36,12" -draw "arc 10,44 62,92 180,360"
icon ic_history.png "$B" 18 -draw "circle 36,36 36,8" -draw "polyline 36,18 36,36 50,44"

# Input tools (grey blue)
G='#5b6b7a'
icon ic_emotion.png "$G" 16 -draw "circle 32,32 32,6" -fill "$G" -draw "circle 23,26 26,26" \
  -draw "circle 41,26 44,26" -fill none -draw "arc 18,24 46,48 20,160"
icon ic_image.png "$G" 16 -draw "roundrectangle 6,10 58,54 6,6" -fill "$G" -draw "circle 20,24 24,24" \
  -fill none -draw "polyline 8,50 26,34 38,44 46,36 58,48"
icon ic_snapshot.png "$G" 16 -draw "polyline 18,4 18,46 60,46" -draw "polyline 4,18 46,18 46,60"
icon ic_quickreply.png "$G" 16 -draw "roundrectangle 6,8 58,44 8,8" -draw "polyline 18,44 14,58 30,44"

# Emoticons: round faces, 24 x 24.
face() {
  name=$1; bg=$2; shift 2
  convert -size 96x96 xc:none -fill "$bg" -stroke '#c8901a' -strokewidth 4 -draw "circle 48,48 48,6" \
    -fill '#4a2c0a' -stroke none "$@" -resize 24x24 "$name"
}
face 400.gif '#ffd54a' -draw "circle 34,40 34,47" -draw "circle 62,40 62,47" \
  -fill none -stroke '#4a2c0a' -strokewidth 5 -draw "arc 28,44 68,72 20,160"
face 401.gif '#ffd54a' -draw "circle 34,40 34,47" -draw "circle 62,40 62,47" \
  -draw "path 'M 26,56 Q 48,84 70,56 Z'"
face 402.gif '#ffd54a' -draw "circle 34,40 34,47" -draw "circle 62,40 62,47" \
  -fill none -stroke '#4a2c0a' -strokewidth 5 -draw "arc 30,62 66,84 200,340"
face 403.gif '#ffd54a' -fill none -stroke '#4a2c0a' -strokewidth 5 -draw "arc 24,34 44,50 200,340" \
  -draw "circle 62,42 62,48" -draw "arc 30,50 66,74 20,160"
face 404.gif '#ffd54a' -draw "circle 34,40 34,47" -draw "circle 62,40 62,47" \
  -fill '#e5484d' -draw "ellipse 48,66 9,8 0,360"
face 405.gif '#ffd54a' -fill '#e5484d' -draw "path 'M 34,46 L 22,34 Q 28,26 34,34 Q 40,26 46,34 Z'" \
  -draw "path 'M 62,46 L 50,34 Q 56,26 62,34 Q 68,26 74,34 Z'" \
  -fill none -stroke '#4a2c0a' -strokewidth 5 -draw "arc 30,50 66,76 20,160"

# Received picture still on its way, and a picture that never came.
convert -size 160x120 xc:'#eef3f8' -fill none -stroke '#b7c6d4' -strokewidth 6 \
  -draw "arc 56,36 104,84 0,270" -resize 80x60 479.gif
convert -size 160x120 xc:'#f5eeee' -fill none -stroke '#c9a3a3' -strokewidth 6 \
  -draw "roundrectangle 40,24 120,96 8,8" -draw "line 56,40 104,80" -draw "line 104,40 56,80" \
  -resize 80x60 img_notfound.png

# System line icons: done, note, warning (14 x 14).
sysicon() {
  convert -size 56x56 xc:none -fill "$2" -stroke none -draw "circle 28,28 28,2" \
    -stroke white -strokewidth 6 -fill none "$3" "$4" -resize 14x14 "$1"
}
sysicon 500.png '#2a9d55' -draw "polyline 15,29 25,39 42,19"
convert -size 56x56 xc:none -fill '#2b8fdc' -draw "circle 28,28 28,2" -fill white \
  -draw "circle 28,16 28,20" -draw "rectangle 25,24 31,44" -resize 14x14 501.png
convert -size 56x56 xc:none -fill '#e5484d' -draw "circle 28,28 28,2" -fill white \
  -draw "rectangle 25,11 31,34" -draw "circle 28,42 28,46" -resize 14x14 502.png

# Bubble arrows of the mobile layout: peer (points left), self (points right).
convert -size 40x32 xc:none -fill white -draw "polygon 40,0 0,16 40,32" -resize 10x8 1519.png
convert -size 40x32 xc:none -fill '#d6ecff' -draw "polygon 0,0 40,16 0,32" -resize 10x8 1521.png

# Skins: 278 is the plain band repeated across; 1485 holds three 430-wide pictures.
convert -size 8x58 gradient:'#2f97e3'-'#1d6fb3' \( -size 8x30 xc:'#eaf3fb' \) -append 278.png
band() {
  convert -size 430x58 gradient:"$1"-"$2" \( -size 430x30 xc:"$3" \) -append "$4"
}
band '#37b59a' '#1f7f7a' '#e8f6f3' /tmp/palvo_skin_a.png
band '#8a63d2' '#5a3e9e' '#f0ecf9' /tmp/palvo_skin_b.png
band '#f08a5d' '#c0504d' '#fbefe9' /tmp/palvo_skin_c.png
convert /tmp/palvo_skin_a.png /tmp/palvo_skin_b.png /tmp/palvo_skin_c.png +append -quality 90 1485.jpg
rm -f /tmp/palvo_skin_a.png /tmp/palvo_skin_b.png /tmp/palvo_skin_c.png
