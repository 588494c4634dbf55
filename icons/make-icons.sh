#!/usr/bin/env bash
# Draws the application mark with ImageMagick and writes every icon size the app and its package use:
# a rounded indigo tile, two light crop corners, and a gold "V".
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

S=1024
convert -size ${S}x${S} gradient:'#3f3a78'-'#1c1a33' "$tmp/bg.png"
convert -size ${S}x${S} xc:none -fill white -draw "roundrectangle 48,48 975,975 210,210" "$tmp/mask.png"
convert "$tmp/bg.png" "$tmp/mask.png" -alpha off -compose CopyOpacity -composite "$tmp/tile.png"
convert "$tmp/tile.png" \
  -fill none -stroke '#e8e6f5' -strokewidth 44 -draw "stroke-linecap round stroke-linejoin round polyline 250,420 250,250 420,250" \
  -draw "stroke-linecap round stroke-linejoin round polyline 604,774 774,774 774,604" \
  -stroke '#e2b93b' -strokewidth 96 -draw "stroke-linecap round stroke-linejoin round polyline 352,372 512,676 672,372" \
  -depth 8 "$tmp/mark.png"

resize() { convert "$tmp/mark.png" -filter Lanczos -resize "$1x$1" -strip PNG32:"$2"; }
resize 32 32x32.png
resize 128 128x128.png
resize 256 128x128@2x.png
resize 256 256x256.png
resize 512 512x512.png
resize 512 icon.png
convert "$tmp/mark.png" -filter Lanczos -define icon:auto-resize=256,128,64,48,32,16 icon.ico
# No .icns: ImageMagick has no writer for it and the Linux build does not use one.
cp 256x256.png ../ui/public/icon.png
echo "icons written"
