#!/usr/bin/env bash
# Browse listing 10,000 images against a plain DOM list of the same scan, in headless Chromium
# against the real core's test bridge; the folder (hard links to one PNG) is made once under
# $VISTELO_BENCH_DATA/ui-browse.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${VISTELO_BUILD_DIR:-$root/build}"
[ -d "$root/tests/e2e/ui/node_modules" ] || (cd "$root/tests/e2e/ui" && npm ci --no-audit --no-fund)
[ -x "$build/vistelo" ] || { echo "bench ui-browse: $build/vistelo not built" >&2; exit 1; }
exec env VISTELO_BUILD_DIR="$build" node "$root/bench/ui/browse_list.mjs"
