#!/usr/bin/env bash
# Browse listing 10,000 images against a plain DOM list of the same scan, and Browse's drag pan
# at zoom 4 against one plain canvas, in headless Chromium against the real core's test bridge;
# the folders (hard links to one PNG; one half-transparent PNG) are made under
# $VISTELO_BENCH_DATA/ui-browse.
set -euo pipefail
. "$(dirname "$0")/lib/ui.sh"
need_core ui-browse
export VISTELO_BUILD_DIR="$build" VISTELO_BENCH_DATA="$bench_data"
node "$root/bench/ui/browse_list.mjs"
exec node "$root/bench/ui/browse_pan.mjs"
