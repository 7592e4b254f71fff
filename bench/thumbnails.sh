#!/usr/bin/env bash
# Cold and warm thumbnails against vipsthumbnail; inputs are generated once under
# $VISTELO_BENCH_DATA/thumbnails. BENCH_JPEG_COUNT / BENCH_PNG_COUNT shrink the set.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${VISTELO_BUILD_DIR:-$root/build}"
cmake --build "$build" --target bench_thumbnails >/dev/null
command -v vipsthumbnail >/dev/null || { echo "bench thumbnails: vipsthumbnail missing (libvips-tools)" >&2; exit 1; }
exec "$build/bench/bench_thumbnails"
