#!/usr/bin/env bash
# Launch to picture on screen for a 640x427 JPEG, a 24 MP JPEG, a 12 MP PNG and a 24 MP TIFF (LZW)
# given on the command line, against eog, feh and a blank WebKit view showing the file in an <img>
# (not the TIFF, which a web view cannot draw), interleaved, medians of 5, with PSS over every
# process of each program when its picture shows; the first screen of thumbnails of 2,000 JPEGs
# against geeqie and qimgv; the Right-key step through 12-24 MP photos; the nine-photo board drawn, its PSS
# and the PSS once cleared. Inputs are made once with vips under $VISTELO_BENCH_DATA/open.
# VISTELO_BENCH_OPEN_ONLY=launch,thumbnails,steps picks parts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib/desktop.sh"
build=${VISTELO_BUILD_DIR:-$root/build}
[ -x "$build/vistelo" ] && [ -x "$build/vistelo-cli" ] && [ -x "$build/bench/startup_blank_webkit" ] || {
  echo "bench open: build vistelo, vistelo-cli and startup_blank_webkit first" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vistelo-bench-open-XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR="$work/run" VISTELO_BENCH_DATA="${VISTELO_BENCH_DATA:-$work/data}"
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1 LANG=C.UTF-8 LANGUAGE=en_US
in_desktop 3000 /usr/bin/python3 "$root/bench/open/measure.py" "$root" "$build" "$work"
