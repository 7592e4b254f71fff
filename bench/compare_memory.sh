#!/usr/bin/env bash
# The resident set of the program behind its test bridge after Folder Compare has gone through a
# few thousand pictures (VISTELO_BENCH_PICTURES, 3000 unless given; JPEGs of 1 to 6 MP, a new
# file for every picture), against the pixels its two compare caches hold then. The pictures
# are hard links to JPEGs made once with ImageMagick under $VISTELO_BENCH_DATA/compare_memory.
set -euo pipefail
. "$(dirname "$0")/lib/ui.sh"
need_core compare_memory
data="$bench_data/compare_memory"
mkdir -p "$data"
sizes=(1200x800 1280x960 1400x1050 1600x1067 1700x1275 1920x1080 2000x1500 2048x1365 2200x1650 2400x1600
  2560x1440 2592x1944 2800x2100 3000x2000)
colours=(red orange yellow green cyan blue purple magenta gray teal navy olive maroon coral)
for i in "${!sizes[@]}"; do
  out="$data/base-$i.jpg"
  [ -s "$out" ] || /usr/bin/convert -size "${sizes[$i]}" "gradient:${colours[$i]}-white" -quality 90 "$out"
done
exec env VISTELO_BUILD_DIR="$build" VISTELO_BENCH_DATA="$bench_data" node "$root/bench/compare_memory/measure.mjs"
