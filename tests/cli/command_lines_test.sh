#!/usr/bin/env bash
# Both programs' command lines, run with no display at all (as over SSH or in a package
# build): --help and --version answer at once; a refused command line gets one error line
# and the usage on standard error and status 2.
# Usage: command_lines_test.sh APP BRIDGE VERSION (or ORVO_APP, ORVO_BRIDGE, ORVO_VERSION set)
set -uo pipefail
app=${1:-$ORVO_APP} bridge=${2:-$ORVO_BRIDGE} version=${3:-$ORVO_VERSION}
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
failures=0

# program | arguments | status | first line of standard output | first line of standard error
cases=(
  "$app|--version|0|orvo-support-app $version|"
  "$bridge|--version|0|orvo-bridge $version|"
  "$app|--help|0|usage: orvo-support-app [--automation] [GTK-OPTION...]|"
  "$bridge|--help|0|usage: orvo-bridge [--sequential] < calls.jsonl|"
  "$bridge|--sequential --help|0|usage: orvo-bridge [--sequential] < calls.jsonl|"
  "$app|--class=orvo --name orvo --version|0|orvo-support-app $version|"
  "$app|--bogus|2||orvo-support-app: unknown option '--bogus'"
  "$app|--bogus --help|2||orvo-support-app: unknown option '--bogus'"
  "$app|--automation=yes|2||orvo-support-app: option '--automation' takes no value"
  "$app|--class|2||orvo-support-app: option '--class' needs a value"
  "$app|--display=:0|2||orvo-support-app: unknown option '--display'"
  "$app|somefile|2||orvo-support-app: unexpected argument 'somefile'"
  "$bridge|-x|2||orvo-bridge: unknown option '-x'"
  "$bridge|--sequential extra|2||orvo-bridge: unexpected argument 'extra'"
  # GTK's options pass the check and reach GTK, which then finds no display.
  "$app|--class=orvo --g-fatal-warnings --automation|1||orvo-support-app: running the application failed: cannot open a display: set DISPLAY (X11) or WAYLAND_DISPLAY to a running display"
)

for case in "${cases[@]}"; do
  IFS='|' read -r program args want_status want_out want_err <<<"$case"
  # shellcheck disable=SC2086
  env -u DISPLAY -u WAYLAND_DISPLAY "$program" $args >"$out" 2>"$err" </dev/null
  status=$?
  got_out=$(head -n 1 "$out") got_err=$(head -n 1 "$err")
  problem=
  [ "$status" = "$want_status" ] || problem+=" status $status (want $want_status);"
  [ "$got_out" = "$want_out" ] || problem+=" stdout '$got_out' (want '$want_out');"
  [ "$got_err" = "$want_err" ] || problem+=" stderr '$got_err' (want '$want_err');"
  if [ "$status" = 2 ]; then
    # One error line, then the usage and nothing else.
    usage=$("$program" --help | head -n 1)
    [ "$(sed -n 2p "$err")" = "$usage" ] && [ "$(wc -l <"$err")" = 2 ] || problem+=" stderr is not error + usage;"
  fi
  if [ -n "$problem" ]; then
    echo "FAIL: $(basename "$program") $args:$problem"
    failures=$((failures + 1))
  fi
done

# --version's second line names the libssh2 built in and where it came from.
for program in "$app" "$bridge"; do
  second=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --version | sed -n 2p)
  [[ "$second" =~ ^libssh2\ 1\.[0-9.]+\ \((Debian\ [^,]+,\ static|system|/.+)\)$ ]] ||
    { echo "FAIL: $(basename "$program") --version names no libssh2: '$second'"; failures=$((failures + 1)); }
done

# --help lists every option the program accepts.
for option in --automation --help --version --class; do
  "$app" --help | grep -q -- "$option" || { echo "FAIL: orvo-support-app --help omits $option"; failures=$((failures + 1)); }
done
for option in --sequential --help --version; do
  "$bridge" --help | grep -q -- "$option" || { echo "FAIL: orvo-bridge --help omits $option"; failures=$((failures + 1)); }
done

[ "$failures" = 0 ] && echo "command lines: ${#cases[@]} cases passed"
exit $((failures > 0))
