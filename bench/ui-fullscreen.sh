#!/usr/bin/env bash
# Opening Browse's full-screen viewer on a 24 MP JPEG against a plain page drawing the same
# asset, in headless Chromium against the real core's test bridge; the JPEG is made once with
# ImageMagick under $VISTELO_BENCH_DATA/ui-fullscreen.
set -euo pipefail
. "$(dirname "$0")/lib/ui.sh"
need_core ui-fullscreen
exec env VISTELO_BUILD_DIR="$build" VISTELO_BENCH_DATA="$bench_data" node "$root/bench/ui/fullscreen_open.mjs"
