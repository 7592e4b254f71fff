#!/usr/bin/env bash
# Start-up figures of the desktop program, each against a baseline measured in the same run:
#   first-paint:   process start to the main page's first paint, vs a GTK window with a
#                  blank WebKit view (goal: ratio <= 1.5)
#   second-launch: start of a second process to its exit while the first runs, vs /bin/true
#                  (goal: under 2 x /bin/true + 10 ms)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VISTELO_BUILD_DIR:-$root/build}
[ -x "$build/vistelo" ] && [ -x "$build/bench/startup_blank_webkit" ] || {
  echo "bench startup: build vistelo and startup_blank_webkit first" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vistelo-bench-startup-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run" VISTELO_CACHE_DIR="$work/cache"
mkdir -p "$HOME" && mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1
measure=(/usr/bin/python3 "$root/bench/startup/measure.py" "$build/vistelo" "$build/bench/startup_blank_webkit")
if [ -z "${DISPLAY:-}" ]; then
  timeout 600 xvfb-run -a -s "-screen 0 1600x1000x24" "${measure[@]}"
else
  "${measure[@]}"
fi
