#!/bin/sh
# Makes COUNT camera-size (4000 × 3000) JPEG "photos" in DIR with ImageMagick, unless they exist already.
# No photo collection is installed here, so each is generated: a fractal plasma (different seed and colours per
# file) for large soft shapes, a diagonal colour gradient for lighting, and Gaussian noise for sensor grain —
# content that compresses like a photograph, not like a flat or periodic test pattern. Saved the way a camera
# would: 4:2:0, quality 92.
# With PNG_DIR, also COUNT three-megapixel (2000 × 1500) RGBA PNGs made from them (photo_NN.jpg → png_NN.png):
# the photo at half size with an alpha channel such as a cut-out or a vignetted export has (opaque in the
# middle, fading to fully transparent towards the corners, a different centre per file), saved by ImageMagick
# at its defaults (zlib level 7, adaptive row filters) as an editor would write them.
#   make_photos.sh DIR [COUNT] [WATERMARK.png] [PNG_DIR]
set -eu
dir=$1
count=${2:-20}
wm=${3:-}
pngs=${4:-}
mkdir -p "$dir"
im=/usr/bin/convert-im6.q16
[ -x "$im" ] || im=convert

make_one() {
    i=$1
    out=$(printf '%s/photo_%02d.jpg' "$dir" "$i")
    [ -s "$out" ] && return 0
    c1=$(printf '#%02x%02x%02x' $(( (i * 53) % 200 + 30 )) $(( (i * 97) % 180 + 40 )) $(( (i * 31) % 220 + 20 )))
    c2=$(printf '#%02x%02x%02x' $(( (i * 71) % 150 + 100 )) $(( (i * 13) % 160 + 80 )) $(( (i * 41) % 120 + 60 )))
    angle=$(( (i * 37) % 360 ))
    "$im" -seed "$i" -size 1000x750 plasma:fractal -blur 0x1 -resize 4000x3000\! \
        \( -size 3000x4000 gradient:"$c1-$c2" -rotate "$angle" -gravity center -extent 4000x3000 \) \
        -compose softlight -composite -attenuate 0.35 +noise Gaussian \
        -sampling-factor 2x2 -quality 92 "$out.tmp.jpg"
    mv "$out.tmp.jpg" "$out"
}

make_png() {
    i=$1
    src=$(printf '%s/photo_%02d.jpg' "$dir" "$i")
    out=$(printf '%s/png_%02d.png' "$pngs" "$i")
    [ -s "$out" ] && return 0
    # The mask is drawn at a tenth of the size and scaled up: as soft, and far quicker to blur.
    cx=$(( 70 + (i * 137) % 60 )); cy=$(( 55 + (i * 89) % 40 ))
    "$im" "$src" -resize 2000x1500\! \
        \( -size 200x150 xc:black -fill white -draw "ellipse $cx,$cy 90,65 0,360" -blur 0x12 -resize 2000x1500\! \) \
        -alpha off -compose copy_opacity -composite -depth 8 "PNG32:$out.tmp.png"
    mv "$out.tmp.png" "$out"
}

# Runs `$1 i` for i = 1..count, two at a time.
in_pairs() {
    i=1
    while [ "$i" -le "$count" ]; do
        "$1" "$i" &
        [ $((i % 2)) -eq 0 ] && wait
        i=$((i + 1))
    done
    wait
}

in_pairs make_one
if [ -n "$pngs" ]; then
    mkdir -p "$pngs"
    in_pairs make_png
fi

# The watermark: an RGBA logo, 1600 × 534, with soft and hard alpha edges; the workloads scale it to 30 % of
# the base width (1200 px on a 4000-px photo).
if [ -n "$wm" ] && [ ! -s "$wm" ]; then
    "$im" -size 1600x534 xc:none -fill 'rgba(255,255,255,0.9)' -stroke 'rgba(20,20,20,1)' -strokewidth 8 \
        -draw 'roundrectangle 10,10 1590,524 60,60' -fill 'rgba(200,30,30,1)' -stroke none \
        -draw 'circle 267,267 267,60' -fill 'rgba(20,40,160,0.8)' \
        -draw 'polygon 560,440 700,90 840,440' -draw 'rectangle 900,90 980,440' -draw 'ellipse 1250,265 200,175 0,360' \
        -channel A -blur 0x2 +channel -depth 8 "PNG32:$wm"
fi
