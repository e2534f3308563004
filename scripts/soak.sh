#!/usr/bin/env bash
# Soak of the backend through the headless tool (see tests/soak/soak.py):
#   scripts/soak.sh [BUILD_DIR] [--commands N] [--cycles N]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
exec /usr/bin/python3 tests/soak/soak.py --bridge "$build/src/orvo-bridge" "$@"
