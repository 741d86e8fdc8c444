#!/usr/bin/env bash
# Draws the PNG icons from the same shapes as org.brisvel.Brisvel.svg (Debian's ImageMagick
# cannot read SVG). Run it again after changing the SVG; the PNGs are kept in the repository.
set -euo pipefail
cd "$(dirname "$0")"
for size in 32 48 64 128 256; do
    mkdir -p "${size}x${size}"
    scale=$(awk "BEGIN { print $size / 32 }")
    convert -size "${size}x${size}" xc:none \
        -draw "scale $scale,$scale
               stroke '#3c3c5a' stroke-width 1.5 stroke-linejoin miter
               fill '#faf6e1' rectangle 2.5,7.5 29.5,25.5
               fill none polyline 2.5,7.5 16,18 29.5,7.5" \
        -define png:exclude-chunks=date,time -strip "PNG32:${size}x${size}/org.brisvel.Brisvel.png"
done
