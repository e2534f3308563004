#!/usr/bin/env bash
# End-to-end tests: the real program under a private Xvfb, driven over WebDriver by the
# Node tests in tests/e2e (each test file starts and stops its own display, bus, keyring
# and driver). Usage: scripts/test-e2e.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
case "$build" in /*) ;; *) build="$(pwd)/$build" ;; esac
app="$build/src/shell/orvo-support-app"
if [ ! -x "$app" ]; then
  echo "test-e2e: $app is not built (make build)" >&2
  exit 1
fi
cd tests/e2e
export ORVO_APP="$app"
# One file at a time: each runs a whole desktop of its own on a 2-core machine.
exec node --test --test-concurrency=1 --test-timeout=180000 ./*.test.mjs
