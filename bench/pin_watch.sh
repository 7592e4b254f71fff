#!/usr/bin/env bash
# CPU of the pins' pointer watch: vistelo-app with ten pins of a 1280x800 PNG, the pointer at
# rest, over 60 s with their monitors running, against the same pins over 60 s with the
# monitors stopped, in one Xvfb run. Goal: the ten watchers add at most 0.6 s of CPU a minute.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VISTELO_BUILD_DIR:-$root/build}
e2e=$root/tests/e2e/webdriver
[ -x "$build/vistelo-app" ] && [ -x "$build/bench/pin_watch_floor" ] || { echo "bench pin_watch: build vistelo-app and pin_watch_floor first" >&2; exit 1; }
grep -q "^VISTELO_TEST_BRIDGE:BOOL=ON" "$build/CMakeCache.txt" || {
  echo "bench pin_watch: needs a test build (the page is driven through WebDriver)" >&2; exit 1; }
[ -d "$e2e/node_modules" ] || { echo "bench pin_watch: run scripts/setup first" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vistelo-bench-pins-XXXXXX")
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
VISTELO_BUILD_DIR="$build" BENCH="$root/bench/pin_watch" TMPDIR="$work/tmp" \
  timeout 600 xvfb-run -a -s "-screen 0 1600x1000x24" bash "$work/inner.sh"
