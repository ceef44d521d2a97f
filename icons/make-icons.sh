#!/usr/bin/env bash
# Regenerates the committed icons from their drawing: a neon "M" on the game's background colour.
#   morvane.png  256 x 256, RGBA
#   morvane.ico  16 x 16 and 32 x 32, 32 bits per pixel, each image stored as PNG
# Needs ImageMagick (convert) and python3. Run from anywhere; writes next to this script.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

m="stroke-linejoin round stroke-linecap round polyline 56,196 56,64 128,140 200,64 200,196"
convert -size 256x256 xc:'#0B0C10' \
  \( -size 256x256 xc:none -fill none -stroke '#00E5FF' -strokewidth 22 -draw "$m" -blur 0x12 \) \
  -compose screen -composite \
  \( -size 256x256 xc:none -fill none -stroke '#00E5FF' -strokewidth 22 -draw "$m" \) -compose over -composite \
  \( -size 256x256 xc:none -fill none -stroke '#E8FDFF' -strokewidth 6 -draw "$m" \) -compose over -composite \
  -depth 8 -strip -define png:color-type=6 morvane.png
for size in 16 32; do
  convert morvane.png -resize "${size}x${size}" -depth 8 -strip -define png:color-type=6 "$work/$size.png"
done

# ImageMagick 6 stores small ICO images as bitmaps; the icon group wants PNG-stored images, so the
# container is written here around the two PNG files.
python3 - "$work/16.png" "$work/32.png" morvane.ico <<'PY'
import struct, sys
*pngs, out = sys.argv[1:]
images = [open(p, "rb").read() for p in pngs]
header = struct.pack("<HHH", 0, 1, len(images))
offset = len(header) + 16 * len(images)
entries, data = b"", b""
for png in images:
    width, height = struct.unpack(">II", png[16:24])
    entries += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(png), offset + len(data))
    data += png
open(out, "wb").write(header + entries + data)
PY
echo "wrote morvane.png and morvane.ico"
