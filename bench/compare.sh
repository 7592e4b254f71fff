#!/usr/bin/env bash
# Cold and warm prepare_compare_pair on two 24 MP JPEGs against odiff (npm odiff-bin, installed
# on first use under $VISTELO_BENCH_DATA/odiff) and ImageMagick's compare. BENCH_RUNS sets the
# number of runs (median reported).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${VISTELO_BUILD_DIR:-$root/build}"
data="${VISTELO_BENCH_DATA:-${XDG_CACHE_HOME:-$HOME/.cache}/vistelo-bench}"
export VISTELO_BENCH_DATA="$data"
odiff_dir="$data/odiff"
if [ ! -x "$odiff_dir/node_modules/.bin/odiff" ]; then
  mkdir -p "$odiff_dir"
  (cd "$odiff_dir" && npm install --no-audit --no-fund --no-save odiff-bin@4.5.0 >/dev/null)
fi
# The package's own native binary, not its Node launcher, so odiff is timed without Node's start.
ODIFF_BIN=$(cd "$odiff_dir" && node -p "require('odiff-bin/binary.js').findBinary()")
export ODIFF_BIN
command -v compare >/dev/null || { echo "bench compare: ImageMagick compare missing (imagemagick)" >&2; exit 1; }
cmake --build "$build" --target bench_compare >/dev/null
exec "$build/bench/bench_compare"
