#!/usr/bin/env bash
# UI bundle size and boot time in headless Chromium against a blank page (bench/ui/boot.mjs).
set -euo pipefail
. "$(dirname "$0")/lib/ui.sh"
[ -f "$root/ui/dist/index.html" ] || (cd "$root/ui" && npm run build --silent)
exec node "$root/bench/ui/boot.mjs"
