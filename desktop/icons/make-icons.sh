#!/usr/bin/env bash
# Draws the program's icon with ImageMagick and writes every picture of this folder: the PNGs,
# the Windows icon (32, 16, 24, 48, 64 and 256 pixels, 32 bits, in that order) and the macOS
# icon. The pictures are committed; run this again only to change the drawing.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
convert=/usr/bin/convert  # ImageMagick itself, whatever stands in front of it on PATH

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The drawing, at 1024 pixels: a dark rounded square holding three nested rings and a core.
"$convert" -size 1024x1024 xc:none \
  -fill '#17142a' -draw 'roundrectangle 40,40 984,984 200,200' \
  -fill none -stroke '#6b4ee6' -strokewidth 64 -draw 'circle 512,512 512,164' \
  -stroke '#9a82ff' -strokewidth 56 -draw 'circle 512,512 512,286' \
  -stroke '#c9bbff' -strokewidth 48 -draw 'circle 512,512 512,400' \
  -stroke none -fill '#f1ecff' -draw 'circle 512,512 512,462' \
  "$work/master.png"

# PNG without time stamps or text chunks, so that drawing twice gives the same bytes.
picture() {
  "$convert" "$work/master.png" -filter Lanczos -resize "$1x$1" -strip \
    -define png:exclude-chunks=date,time,tEXt,zTXt,iTXt,bKGD \
    -define png:color-type=6 -define png:bit-depth=8 "PNG32:$2"
}

for size in 16 24 32 48 64 128 256 512 1024; do picture "$size" "$work/$size.png"; done
cp "$work/32.png" 32x32.png
cp "$work/128.png" 128x128.png
cp "$work/256.png" 128x128@2x.png

"$convert" "$work/32.png" "$work/16.png" "$work/24.png" "$work/48.png" "$work/64.png" \
  "$work/256.png" icon.ico

# icns: "icns", the file length, then per picture a four-letter type, its length and its PNG.
be32() { printf "\\x$(printf %02x $(($1 >> 24 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 & 255)))"; }
entries=(icp4:16 icp5:32 ic11:32 ic12:64 ic07:128 ic13:256 ic08:256 ic14:512 ic09:512)
: >"$work/body"
for entry in "${entries[@]}"; do
  type=${entry%%:*}
  file="$work/${entry##*:}.png"
  length=$(($(stat -c %s "$file") + 8))
  { printf '%s' "$type"; be32 "$length"; cat "$file"; } >>"$work/body"
done
{ printf 'icns'; be32 $(($(stat -c %s "$work/body") + 8)); cat "$work/body"; } >icon.icns

ls -l 32x32.png 128x128.png 128x128@2x.png icon.ico icon.icns
