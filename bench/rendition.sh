#!/usr/bin/env bash
# Screen-sized pictures of a 24 MP and a 12 MP JPEG for a 1600x1000 box against `djpeg -scale`
# at the same DCT step; the inputs (noisy photo-like colour) are made once with vips under
# $VISTELO_BENCH_DATA/rendition. BENCH_RUNS sets the rounds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${VISTELO_BUILD_DIR:-$root/build}"
for tool in vips djpeg; do
  command -v "$tool" >/dev/null || { echo "bench rendition: $tool missing (libvips-tools, libjpeg-turbo-progs)" >&2; exit 1; }
done
. "$root/bench/lib/photo.sh"
rendition_photos
cmake --build "$build" --target bench_rendition >/dev/null
exec "$build/bench/bench_rendition" "$data/24mp.jpg" "$data/12mp.jpg"
