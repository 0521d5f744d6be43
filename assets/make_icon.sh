#!/usr/bin/env bash
# Regenerates icon.png and white.png with ImageMagick. The icon is a glowing waveform on a dark
# rounded square; thick strokes and strong contrast keep it legible down to 16 pixels.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# One period of a sine: few bends, so it still reads as a wave at 16 pixels.
wave=$(python3 -c '
import math
pts = []
for i in range(0, 177):
    x = 40 + i
    t = i / 176
    y = 128 - 62 * math.sin(2 * math.pi * t)
    pts.append(f"{x:.1f},{y:.1f}")
print(" ".join(pts))')

convert -size 256x256 xc:none -fill white -draw "roundrectangle 8,8 247,247 52,52" "$tmp/mask.png"
convert -size 256x256 gradient:'#1b2246'-'#060814' "$tmp/bg.png"
convert -size 256x256 xc:none -fill none -stroke '#00b4f0' -strokewidth 26 \
  -draw "polyline $wave" -blur 0x9 "$tmp/glow.png"
convert -size 256x256 xc:none -fill none -stroke '#38e8ff' -strokewidth 16 \
  -draw "stroke-linecap round stroke-linejoin round polyline $wave" "$tmp/trace.png"
convert -size 256x256 xc:none -fill none -stroke '#f2feff' -strokewidth 6 \
  -draw "stroke-linecap round stroke-linejoin round polyline $wave" "$tmp/core.png"
convert "$tmp/bg.png" "$tmp/glow.png" -composite \
  "$tmp/trace.png" -composite "$tmp/core.png" -composite \
  "$tmp/mask.png" -alpha off -compose CopyOpacity -composite \
  -strip -define png:color-type=6 -define png:bit-depth=8 PNG32:icon.png

convert -size 1x1 xc:white -strip -define png:color-type=2 -define png:bit-depth=8 PNG24:white.png
