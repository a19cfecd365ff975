#!/usr/bin/env bash
# Renders the application icon (parlix.svg) to the committed PNG sizes of the
# hicolor theme and to the Windows icon. Needs rsvg-convert (librsvg2-bin) and
# ImageMagick; run it after changing the SVG.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
sizes=(16 32 48 64 128 256)
pngs=()
for s in "${sizes[@]}"; do
  out="$here/icons/hicolor/${s}x${s}/apps/parlix.png"
  mkdir -p "$(dirname "$out")"
  rsvg-convert -w "$s" -h "$s" "$here/parlix.svg" -o "$out"
  pngs+=("$out")
done
# Windows: one .ico with every size, 32-bit colour, largest first.
convert "${pngs[@]}" -reverse "$here/../windows/parlix.ico"
