# Sourced by the UI benchmarks: sets root, build and bench_data, and installs the page test
# packages on first use; need_core NAME stops when the core the page runs against is not built.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="${VISTELO_BUILD_DIR:-$root/build}"
bench_data="${VISTELO_BENCH_DATA:-${XDG_CACHE_HOME:-$HOME/.cache}/vistelo-bench}"
[ -d "$root/tests/e2e/ui/node_modules" ] || (cd "$root/tests/e2e/ui" && npm ci --no-audit --no-fund)
need_core() {
  [ -x "$build/vistelo" ] || { echo "bench $1: $build/vistelo not built" >&2; exit 1; }
}
