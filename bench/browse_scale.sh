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
. "$root/bench/lib/desktop.sh"
build=${VISTELO_BUILD_DIR:-$root/build}
[ -x "$build/vistelo-app" ] && [ -x "$build/vistelo-cli" ] && [ -x "$build/bench/browse_scale_tool" ] || {
  echo "bench browse_scale: build vistelo-app, vistelo-cli and browse_scale_tool first" >&2; exit 1; }
data=${VISTELO_BENCH_DATA:-${XDG_CACHE_HOME:-$HOME/.cache}/vistelo-bench}
work=$(mktemp -d "${TMPDIR:-/tmp}/vistelo-bench-browse_scale-XXXXXX")
trap 'rm -rf "$work"' EXIT
export NO_AT_BRIDGE=1 LANG=C.UTF-8 LANGUAGE=en_US
in_desktop 5400 /usr/bin/python3 "$root/bench/browse_scale/measure.py" "$build" "$root" "$work" "$data"
