#!/usr/bin/env bash
# Free Compare sync pan: frame intervals while dragging nine 12 MP JPEGs at zoom 4, against
# nine plain canvases redrawing the same pictures on every move, in headless Chromium against
# the real core's test bridge; the pictures are made once under $VISTELO_BENCH_DATA/ui-free-compare.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${VISTELO_BUILD_DIR:-$root/build}"
[ -d "$root/tests/e2e/ui/node_modules" ] || (cd "$root/tests/e2e/ui" && npm ci --no-audit --no-fund)
[ -x "$build/vistelo" ] || { echo "bench ui-free-compare: $build/vistelo not built" >&2; exit 1; }
data="${VISTELO_BENCH_DATA:-$HOME/.cache/vistelo-bench}/ui-free-compare"
mkdir -p "$data"
colours=(red orange yellow green cyan blue purple magenta gray)
for i in $(seq 0 8); do
  out="$data/pic-$i.jpg"
  [ -s "$out" ] || convert -size 4000x3000 "gradient:${colours[$i]}-white" -quality 90 "$out"
done
exec env VISTELO_BUILD_DIR="$build" VISTELO_BENCH_PICTURES="$data" node "$root/bench/ui/free_compare.mjs"
