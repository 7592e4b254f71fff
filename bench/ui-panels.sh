#!/usr/bin/env bash
# Release-notes rendering of the update dialog against marked (bench/ui_panels/run.mjs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ -d "$root/tests/e2e/ui/node_modules" ] || (cd "$root/tests/e2e/ui" && npm ci --no-audit --no-fund)
# marked is a benchmark-only package: installed here on first use, never by setup.
[ -d "$root/bench/ui_panels/node_modules/marked" ] || (cd "$root/bench/ui_panels" && npm ci --no-audit --no-fund)
export VISTELO_BENCH_OUT="${VISTELO_BENCH_DATA:-${XDG_CACHE_HOME:-$HOME/.cache}/vistelo-bench}/ui-panels"
node "$root/bench/ui_panels/build.mjs"
exec node "$root/bench/ui_panels/run.mjs"
