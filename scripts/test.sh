#!/usr/bin/env bash
# Every test: C++ (ctest), the page (vitest, type check), short fuzz runs, end to end (the real window
# under Xvfb) and the Debian package check. Runs all suites, then fails if any failed.
# At the end it prints how many tests were skipped (ctest, the page's and the end-to-end
# suites); with CI=true or ORVO_FAIL_ON_SKIP=1 (.ci/run) a skip fails the run as well.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
failed=()
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

echo "== C++ tests"
ctest --test-dir "$build" --output-on-failure -j"$(( 2 * $(nproc) ))" 2>&1 | tee "$logs/cpp" || failed+=(cpp)

if [ -f ui/package.json ]; then
  echo "== page tests"
  npm --prefix ui test 2>&1 | tee "$logs/ui" || failed+=(ui)
  npm --prefix ui run check || failed+=(ui-check)
fi

echo "== reliability (short fuzz runs)"
scripts/test-reliability.sh 20 || failed+=(reliability)

if [ -x scripts/test-e2e.sh ] && [ -f tests/e2e/package.json ]; then
  echo "== end-to-end tests"
  scripts/test-e2e.sh "$build" 2>&1 | tee "$logs/e2e" || failed+=(e2e)
fi

echo "== Debian package: install, start, remove"
scripts/test-package.sh "$build" || failed+=(package)

# ctest marks each skipped entry "***Skipped"; Vitest sums them up as "N skipped" on its
# Tests line, node's runner as "skipped N" or "# skip N" (its todo tests count as skipped too).
strip() { sed 's/\x1b\[[0-9;]*m//g' "$1" 2>/dev/null; }
cpp_skipped=$(strip "$logs/cpp" | grep -c '\*\*\*Skipped')
ui_skipped=$(strip "$logs/ui" | sed -n 's/^ *Tests .* \([0-9][0-9]*\) skipped.*/\1/p' | awk '{n+=$1} END {print n+0}')
e2e_skipped=$(strip "$logs/e2e" | sed -En 's/^[^ ]* (skip|skipped|todo) ([0-9]+)$/\2/p' | awk '{n+=$1} END {print n+0}')
skipped=$((cpp_skipped + ui_skipped + e2e_skipped))
echo "skipped tests: $skipped (C++ $cpp_skipped, page $ui_skipped, end to end $e2e_skipped)"
if [ "$skipped" -gt 0 ] && { [ "${CI:-}" = true ] || [ "${ORVO_FAIL_ON_SKIP:-}" = 1 ]; }; then
  strip "$logs/cpp" | sed -n '/The following tests did not run/,/^$/p'
  failed+=(skipped)
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
