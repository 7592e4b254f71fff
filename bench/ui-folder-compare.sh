#!/usr/bin/env bash
# Folder Compare drag pan in the difference view against two plain canvases doing the same
# drawing on every move, in headless Chromium against the real core's test bridge; the pair of
# 12 MP JPEGs is made once with ImageMagick under $VISTELO_BENCH_DATA/ui-folder-compare.
set -euo pipefail
. "$(dirname "$0")/lib/ui.sh"
need_core ui-folder-compare
data="$bench_data/ui-folder-compare"
mkdir -p "$data/a" "$data/b"
[ -s "$data/a/pair.jpg" ] || convert -size 4000x3000 gradient:red-blue -quality 90 "$data/a/pair.jpg"
[ -s "$data/b/pair.jpg" ] || convert -size 4000x3000 gradient:yellow-green -rotate 180 -quality 90 "$data/b/pair.jpg"
exec env VISTELO_BUILD_DIR="$build" VISTELO_BENCH_PAIR="$data" node "$root/bench/ui/folder_compare.mjs"
