#!/usr/bin/env bash
# A folder of 1,000, 10,000 and 50,000 small JPEGs (160x120) opened in Browse, against geeqie's
# icon view and qimgv's folder grid, in one Xvfb + openbox run: 3 interleaved runs, medians, a
# fresh HOME for every start. First thumbnails: launch until four separate thumbnails show in
# the X server's screen pixels; PSS of the program and every process below it at that moment;
# for ours also `vistelo-cli show --image` on the middle file while thumbnails are made.
# VISTELO_BENCH_SIZES (e.g. 1000,10000), VISTELO_BENCH_RUNS and VISTELO_BENCH_TIMEOUT (seconds
# to wait for thumbnails, default 60) narrow a run. The folders are made under
# $VISTELO_BENCH_DATA/browse_scale.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VISTELO_BUILD_DIR:-$root/build}
[ -x "$build/vistelo-app" ] && [ -x "$build/vistelo-cli" ] && [ -x "$build/bench/browse_scale_tool" ] || {
  echo "bench browse_scale: build vistelo-app, vistelo-cli and browse_scale_tool first" >&2; exit 1; }
data=${VISTELO_BENCH_DATA:-${XDG_CACHE_HOME:-$HOME/.cache}/vistelo-bench}
work=$(mktemp -d "${TMPDIR:-/tmp}/vistelo-bench-browse_scale-XXXXXX")
trap 'rm -rf "$work"' EXIT
# WebKit composites as on a user's desktop (see bench/autopin.sh).
export NO_AT_BRIDGE=1 LANG=C.UTF-8 LANGUAGE=en_US
cat > "$work/inner.sh" <<'INNER'
set -u
openbox >/dev/null 2>&1 & wm=$!
/usr/bin/python3 "$ROOT/bench/browse_scale/measure.py" "$BUILD" "$ROOT" "$WORK" "$DATA"; rc=$?
kill $wm 2>/dev/null
exit $rc
INNER
ROOT="$root" BUILD="$build" WORK="$work" DATA="$data" timeout 5400 xvfb-run -a -s "-screen 0 1600x1000x24" \
  bash "$work/inner.sh"
