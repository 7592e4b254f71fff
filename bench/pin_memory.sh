#!/usr/bin/env bash
# Proportional memory (PSS) of vistelo-app and its WebKit processes: the main window alone, then
# the main window with ten pins of a 1280x800 PNG, each with its strip, in one Xvfb run.
# Goal: main plus ten pins at most twice the main window alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VISTELO_BUILD_DIR:-$root/build}
e2e=$root/tests/e2e/webdriver
[ -x "$build/vistelo-app" ] || { echo "bench pin_memory: build vistelo-app first" >&2; exit 1; }
grep -q "^VISTELO_TEST_BRIDGE:BOOL=ON" "$build/CMakeCache.txt" || {
  echo "bench pin_memory: needs a test build (the page is driven through WebDriver)" >&2; exit 1; }
[ -d "$e2e/node_modules" ] || { echo "bench pin_memory: run scripts/setup first" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vistelo-bench-pin-memory-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp"
cat > "$work/inner.sh" <<'INNER'
set -u
openbox >/dev/null 2>&1 & wm=$!
node "$BENCH/measure.mjs"
rc=$?
kill $wm 2>/dev/null
wait $wm 2>/dev/null
exit $rc
INNER
VISTELO_BUILD_DIR="$build" BENCH="$root/bench/pin_memory" TMPDIR="$work/tmp" \
  timeout 600 xvfb-run -a -s "-screen 0 1600x1000x24" bash "$work/inner.sh"
