#!/usr/bin/env bash
# CPU of the pins' pointer watch: vistelo-app with ten pins of a 1280x800 PNG, the pointer at
# rest, over 60 s with their monitors running, against the same pins over 60 s with the
# monitors stopped, in one Xvfb run. Goal: the ten watchers add at most 0.6 s of CPU a minute.
set -euo pipefail
. "$(dirname "$0")/lib/desktop.sh"
desktop_bench pin_watch
