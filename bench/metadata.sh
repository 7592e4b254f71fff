#!/usr/bin/env bash
# One image's metadata record (format, size, colour type, file times) of a 24 MP and a 12 MP
# JPEG and of the 12 MP one as PNG against `vipsheader`, which reads the header alone; the
# inputs are made once with vips under $VISTELO_BENCH_DATA/rendition. BENCH_RUNS sets the rounds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${VISTELO_BUILD_DIR:-$root/build}"
for tool in vips vipsheader; do
  command -v "$tool" >/dev/null || { echo "bench metadata: $tool missing (libvips-tools)" >&2; exit 1; }
done
. "$root/bench/lib/photo.sh"
rendition_photos
[ -f "$data/12mp.png" ] || { vips copy "$data/12mp.jpg" "$data/12mp.part.png" && mv "$data/12mp.part.png" "$data/12mp.png"; }
cmake --build "$build" --target bench_metadata >/dev/null
exec "$build/bench/bench_metadata" "$data/24mp.jpg" "$data/12mp.jpg" "$data/12mp.png"
