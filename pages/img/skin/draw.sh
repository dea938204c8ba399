#!/bin/sh
# Draws the main window's two built-in backgrounds with ImageMagick (run in
# this folder): 604 (skin 0, morning sky) and 1454 (skin 1, evening hills),
# both the size of the main window. Drawn at 2x and scaled down.
set -e
cd "$(dirname "$0")"

# 604: a blue sky, lighter towards the bottom, with soft clouds of light.
convert -size 542x1032 gradient:'#2f7be5'-'#e9f2fc' \
  \( -size 542x1032 xc:none -fill 'rgba(255,255,255,0.22)' \
     -draw "circle 120,170 120,80" -draw "circle 420,120 420,60" -draw "circle 330,300 330,250" \
     -draw "ellipse 160,560 260,70 0,360" -draw "ellipse 420,720 220,60 0,360" -blur 0x24 \) \
  -composite \
  \( -size 542x1032 xc:none -fill 'rgba(255,255,255,0.35)' \
     -draw "circle 80,420 80,408" -draw "circle 470,460 470,450" -draw "circle 250,90 250,82" \
     -draw "circle 500,300 500,294" -draw "circle 40,260 40,254" -blur 0x3 \) \
  -composite -resize 271x516 -quality 88 604.jpg

# 1454: a warm evening sky over two rows of hills.
convert -size 542x1032 gradient:'#e8874a'-'#fbe9cf' \
  \( -size 542x1032 xc:none -fill 'rgba(255,244,214,0.9)' -draw "circle 380,250 380,200" -blur 0x6 \) -composite \
  \( -size 542x1032 xc:none -fill 'rgba(176,96,72,0.55)' \
     -draw "path 'M 0,620 Q 120,520 250,600 T 542,560 L 542,1032 L 0,1032 Z'" -blur 0x2 \) -composite \
  \( -size 542x1032 xc:none -fill 'rgba(110,62,60,0.7)' \
     -draw "path 'M 0,760 Q 180,640 330,740 T 542,700 L 542,1032 L 0,1032 Z'" -blur 0x2 \) -composite \
  -resize 271x516 -quality 88 1454.jpg
