#!/usr/bin/env bash
# Every test: C++ (ctest), the page (vitest, type check), short fuzz runs, end to end (the real window
# under Xvfb) and the Debian package check. Runs all suites, then fails if any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
failed=()

echo "== C++ tests"
ctest --test-dir "$build" --output-on-failure -j"$(( 2 * $(nproc) ))" || failed+=(cpp)

if [ -f ui/package.json ]; then
  echo "== page tests"
  npm --prefix ui test || failed+=(ui)
  npm --prefix ui run check || failed+=(ui-check)
fi

echo "== reliability (short fuzz runs)"
scripts/test-reliability.sh 20 || failed+=(reliability)

if [ -x scripts/test-e2e.sh ] && [ -f tests/e2e/package.json ]; then
  echo "== end-to-end tests"
  scripts/test-e2e.sh "$build" || failed+=(e2e)
fi

echo "== Debian package: install, start, remove"
scripts/test-package.sh "$build" || failed+=(package)

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
