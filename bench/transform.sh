#!/usr/bin/env bash
# A 90-degree save of a 24 MP JPEG against `vips rot` at the same quality and sampling; the
# input is generated once under $VISTELO_BENCH_DATA/transform. BENCH_RUNS sets the run count.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${VISTELO_BUILD_DIR:-$root/build}"
export VISTELO_BENCH_DATA="${VISTELO_BENCH_DATA:-${XDG_CACHE_HOME:-$HOME/.cache}/vistelo-bench}"
command -v vips >/dev/null || { echo "bench transform: vips missing (libvips-tools)" >&2; exit 1; }
cmake --build "$build" --target bench_transform >/dev/null
exec "$build/bench/bench_transform"
