#!/usr/bin/env bash
# Auto-pin latency: another program takes CLIPBOARD ownership of a 1920x1080 PNG; time until
# the pin is mapped with its picture drawn, against a floor GTK program that maps a window
# with the clipboard image on the owner change, in one Xvfb run. Goal: ours minus the 180 ms
# settle at most 2x the floor. Also what listening for copies costs in PSS while nothing is
# copied (the pin page loaded ahead), in one process with auto-pin switched on and off three
# times: at most 30 MiB.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib/desktop.sh"
build=${VISTELO_BUILD_DIR:-$root/build}
[ -x "$build/vistelo-app" ] || { echo "bench autopin: build vistelo-app first" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vistelo-bench-autopin-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run" VISTELO_CACHE_DIR="$work/cache"
mkdir -p "$HOME" && mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1 LANG=C.UTF-8 LANGUAGE=en_US
in_desktop 600 /usr/bin/python3 "$root/bench/autopin/measure.py" "$build" "$root" "$work"
