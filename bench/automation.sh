#!/usr/bin/env bash
# A warm `vistelo-cli snapshot` against the running desktop program (queued, answered by the
# page's executor without workspace work), start to exit, beside the same command against the
# stand-in that acknowledges at once (the floor), in the same run. Goal: ratio <= 1.5.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VISTELO_BUILD_DIR:-$root/build}
[ -x "$build/vistelo" ] && [ -x "$build/vistelo-cli" ] && [ -x "$build/bench/helpers/cli_fake_ack" ] || {
  echo "bench automation: build vistelo, vistelo-cli and cli_fake_ack first" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vistelo-bench-automation-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run" VISTELO_CACHE_DIR="$work/cache"
mkdir -p "$HOME" && mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1
measure=(/usr/bin/python3 "$root/bench/automation/measure.py" "$build/vistelo" "$build/vistelo-cli"
         "$build/bench/helpers/cli_fake_ack" "$work")
if [ -z "${DISPLAY:-}" ]; then
  timeout 600 xvfb-run -a -s "-screen 0 1600x1000x24" "${measure[@]}"
else
  "${measure[@]}"
fi
