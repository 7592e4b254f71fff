#!/usr/bin/env bash
# Opening Browse's full-screen viewer on a 24 MP JPEG against a plain page drawing the same
# asset, in headless Chromium against the real core's test bridge; the JPEG is made once with
# ImageMagick under $VISTELO_BENCH_DATA/ui-fullscreen.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${VISTELO_BUILD_DIR:-$root/build}"
[ -d "$root/tests/e2e/ui/node_modules" ] || (cd "$root/tests/e2e/ui" && npm ci --no-audit --no-fund)
[ -x "$build/vistelo" ] || { echo "bench ui-fullscreen: $build/vistelo not built" >&2; exit 1; }
exec env VISTELO_BUILD_DIR="$build" node "$root/bench/ui/fullscreen_open.mjs"
