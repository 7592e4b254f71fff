#!/usr/bin/env bash
# UI bundle size and boot time in headless Chromium against a blank page (bench/ui/boot.mjs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ -d "$root/tests/e2e/ui/node_modules" ] || (cd "$root/tests/e2e/ui" && npm ci --no-audit --no-fund)
[ -f "$root/ui/dist/index.html" ] || (cd "$root/ui" && npm run build --silent)
exec node "$root/bench/ui/boot.mjs"
