#!/usr/bin/env bash
# Release-notes rendering of the update dialog against marked (bench/ui_panels/run.mjs).
set -euo pipefail
. "$(dirname "$0")/lib/ui.sh"
# marked is a benchmark-only package: installed here on first use, never by setup.
[ -d "$root/bench/ui_panels/node_modules/marked" ] || (cd "$root/bench/ui_panels" && npm ci --no-audit --no-fund)
export VISTELO_BENCH_OUT="$bench_data/ui-panels"
node "$root/bench/ui_panels/build.mjs"
exec node "$root/bench/ui_panels/run.mjs"
