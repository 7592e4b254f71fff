# Sourced by the benchmarks that drive the desktop programs under Xvfb.

# in_desktop SECONDS CMD...: CMD in an Xvfb display of its own (1600x1000) with openbox as its
# window manager, stopped after SECONDS; answers CMD's status.
in_desktop() {
  local seconds=$1
  shift
  timeout "$seconds" xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
    openbox >/dev/null 2>&1 & wm=$!
    "$@"
    rc=$?
    kill $wm 2>/dev/null
    wait $wm 2>/dev/null
    exit $rc' in_desktop "$@"
}

# desktop_bench NAME checks a test build and the WebDriver packages, then runs
# bench/NAME/measure.mjs in its own desktop.
desktop_bench() {
  local name=$1
  local root build e2e  # work stays global: the exit trap reads it after the function returns
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  build=${VISTELO_BUILD_DIR:-$root/build}
  e2e=$root/tests/e2e/webdriver
  [ -x "$build/vistelo-app" ] || { echo "bench $name: build vistelo-app first" >&2; exit 1; }
  grep -q "^VISTELO_TEST_BRIDGE:BOOL=ON" "$build/CMakeCache.txt" || {
    echo "bench $name: needs a test build (the page is driven through WebDriver)" >&2; exit 1; }
  [ -d "$e2e/node_modules" ] || { echo "bench $name: run scripts/setup first" >&2; exit 1; }
  work=$(mktemp -d "${TMPDIR:-/tmp}/vistelo-bench-$name-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/tmp"
  in_desktop 600 env VISTELO_BUILD_DIR="$build" TMPDIR="$work/tmp" node "$root/bench/$name/measure.mjs"
}
