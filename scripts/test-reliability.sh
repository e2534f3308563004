#!/usr/bin/env bash
# The short reliability runs for `make test`: each fuzz target for a bounded time (the fault,
# race and secrets tests run with ctest and the end-to-end suite). Longer runs: `make fuzz`,
# `make soak`.
#   scripts/test-reliability.sh [FUZZ_SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
exec fuzz/run.sh "${1:-20}"
