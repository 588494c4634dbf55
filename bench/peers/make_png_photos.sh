#!/bin/sh
# Makes COUNT three-megapixel (2000 × 1500) RGBA PNG "photos" in DIR from the JPEG photos of make_photos.sh in
# JPEG_DIR (photo_NN.jpg → png_NN.png), unless they exist already: the photo scaled to half size, with an alpha
# channel such as a cut-out or a vignetted export has (opaque in the middle, fading to fully transparent
# towards the corners, with a different centre per file). Saved by ImageMagick at its defaults (zlib level 7,
# adaptive row filters), as an editor would write them.
#   make_png_photos.sh DIR JPEG_DIR [COUNT]
set -eu
dir=$1
jpegs=$2
count=${3:-20}
mkdir -p "$dir"
im=/usr/bin/convert-im6.q16
[ -x "$im" ] || im=convert

make_one() {
    i=$1
    src=$(printf '%s/photo_%02d.jpg' "$jpegs" "$i")
    out=$(printf '%s/png_%02d.png' "$dir" "$i")
    [ -s "$out" ] && return 0
    # The mask is drawn at a tenth of the size and scaled up: as soft, and far quicker to blur.
    cx=$(( 70 + (i * 137) % 60 )); cy=$(( 55 + (i * 89) % 40 ))
    "$im" "$src" -resize 2000x1500\! \
        \( -size 200x150 xc:black -fill white -draw "ellipse $cx,$cy 90,65 0,360" -blur 0x12 -resize 2000x1500\! \) \
        -alpha off -compose copy_opacity -composite -depth 8 "PNG32:$out.tmp.png"
    mv "$out.tmp.png" "$out"
}

i=1
while [ "$i" -le "$count" ]; do
    make_one "$i" &
    [ $((i % 2)) -eq 0 ] && wait
    i=$((i + 1))
done
wait
