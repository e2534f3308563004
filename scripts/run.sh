#!/usr/bin/env bash
# Starts the program (make run). Usage: scripts/run.sh [PROGRAM]
set -euo pipefail
cd "$(dirname "$0")/.."
app=${1:-build/src/shell/orvo-support-app}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "make run: no display. The program is a desktop window and needs DISPLAY (X11) or" >&2
  echo "WAYLAND_DISPLAY; run it from a desktop session, or under a virtual one: xvfb-run make run" >&2
  exit 1
fi
if [ ! -x "$app" ]; then
  echo "make run: $app is not built (make build)" >&2
  exit 1
fi
exec "$app"
