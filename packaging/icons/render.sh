#!/usr/bin/env bash
# Renders the program's icon at the sizes a desktop asks for, next to the drawing. Run it after
# changing tubrika.svg and commit the pictures: the build itself needs no SVG renderer.
# Needs rsvg-convert (librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "hicolor/${size}x${size}/apps"
  rsvg-convert -w "$size" -h "$size" tubrika.svg -o "hicolor/${size}x${size}/apps/tubrika.png"
done
