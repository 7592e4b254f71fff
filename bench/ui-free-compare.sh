#!/usr/bin/env bash
# Free Compare sync pan: frame intervals while dragging nine 12 MP JPEGs at zoom 4, against
# nine plain canvases redrawing the same pictures on every move, in headless Chromium against
# the real core's test bridge; the pictures are made once under $VISTELO_BENCH_DATA/ui-free-compare.
set -euo pipefail
. "$(dirname "$0")/lib/ui.sh"
need_core ui-free-compare
data="$bench_data/ui-free-compare"
mkdir -p "$data"
colours=(red orange yellow green cyan blue purple magenta gray)
for i in $(seq 0 8); do
  out="$data/pic-$i.jpg"
  [ -s "$out" ] || convert -size 4000x3000 "gradient:${colours[$i]}-white" -quality 90 "$out"
done
exec env VISTELO_BUILD_DIR="$build" VISTELO_BENCH_PICTURES="$data" node "$root/bench/ui/free_compare.mjs"
