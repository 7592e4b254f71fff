#!/usr/bin/env bash
# Proportional memory (PSS) of vistelo-app and its WebKit processes: the main window alone, then
# the main window with ten pins of a 1280x800 PNG, each with its strip, in one Xvfb run.
# Goal: main plus ten pins at most twice the main window alone.
set -euo pipefail
. "$(dirname "$0")/lib/desktop.sh"
desktop_bench pin_memory
