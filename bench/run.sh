#!/usr/bin/env bash
# Runs every benchmark and prints one table (see bench/README.md for how to read it).
#   bench/run.sh BUILD_DIR
# Environment: BENCH_PAIRS (measured pairs per figure, default 12, at least 10),
# BENCH_WARMUP (default 2), BENCH_ONLY (any of "backend logins files console ui payload", default all).
# Needs root for the private sshd (tests/device/servers.sh); everything it starts listens on
# 127.0.0.1 or on a private X display, and is stopped by PID on the way out.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
servers=$root/tests/device/servers.sh
file_servers=$root/tests/device/file_servers.sh
build=$(cd "${1:-build}" && pwd)
pairs=${BENCH_PAIRS:-12}
warmup=${BENCH_WARMUP:-2}
only=${BENCH_ONLY:-backend logins files console ui payload}

work=$(mktemp -d /tmp/orvo-bench.XXXXXX)
# The throwaway user reads its authorized key from the sshd state folder inside.
chmod 755 "$work"
xvfb_pid=
rows=$work/rows
: > "$rows"

cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  if [ -f "$work/sshd/server.pid" ]; then "$servers" stop "$work/sshd" >/dev/null 2>&1 || true; fi
  if [ -f "$work/gateway/server.pid" ]; then "$servers" stop "$work/gateway" >/dev/null 2>&1 || true; fi
  if [ -f "$work/files/server.pid" ]; then "$file_servers" stop "$work/files" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

need() { [ -x "$1" ] || { echo "bench: $1 is missing: build first (make build)" >&2; exit 1; }; }
skip() { echo "| $1 | $2 | not run: $3 | | skipped |" >> "$rows"; }

echo "bench: load before: $(cut -d' ' -f1-3 /proc/loadavg) (the ratios absorb noise; run on a quiet machine)" >&2

# 1-6: the backend against a private OpenSSH sshd.
if [[ " $only " == *" backend "* ]]; then
  need "$build/bench/orvo-backend-bench"
  if [ "$(id -u)" -ne 0 ]; then
    skip 1-6 "backend against OpenSSH" "needs root for the private sshd"
  else
    read -r port user pass < <(SERVER_LOG_LEVEL=INFO "$servers" start openssh "$work/sshd")
    mkdir -p "$work/backend-home"
    echo "bench: backend (1-6), about 3 minutes" >&2
    ORVO_BENCH_PASS=$pass XDG_DATA_HOME=$work/backend-home HOME=$work/backend-home \
      "$build/bench/orvo-backend-bench" --port "$port" --user "$user" --state "$work/sshd" \
      --pairs "$pairs" --warmup "$warmup" >> "$rows"
    "$servers" stop "$work/sshd" >/dev/null
  fi
fi

# 23-24: key login, directly and through a gateway (orvo-bridge against OpenSSH's client).
if [[ " $only " == *" logins "* ]]; then
  if [ ! -x "$build/src/orvo-bridge" ]; then
    skip 23-24 "key login, directly and through a gateway" "the program was not built"
  elif [ "$(id -u)" -ne 0 ]; then
    skip 23-24 "key login, directly and through a gateway" "needs root for the private sshd"
  else
    read -r port user _ < <(SERVER_LOG_LEVEL=INFO "$servers" start openssh "$work/sshd")
    read -r gw_port gw_user _ < <(SERVER_LOG_LEVEL=INFO "$servers" start openssh "$work/gateway")
    echo "bench: logins (23-24), about a minute" >&2
    node "$here/logins_bench.mjs" --build "$build" --port "$port" --user "$user" --state "$work/sshd" \
      --gateway-port "$gw_port" --gateway-user "$gw_user" --gateway-state "$work/gateway" \
      --pairs "$pairs" --warmup "$warmup" >> "$rows"
    "$servers" stop "$work/gateway" >/dev/null
    "$servers" stop "$work/sshd" >/dev/null
  fi
fi

# 17-21: moving files (orvo-bridge against a stock OpenSSH device with its SFTP server; 21 in the real window).
if [[ " $only " == *" files "* ]]; then
  if [ ! -x "$build/src/orvo-bridge" ] || [ ! -x "$build/bench/orvo-sftp-floor" ]; then
    skip 17-21 "moving files" "the program was not built"
  elif [ "$(id -u)" -ne 0 ]; then
    skip 17-21 "moving files" "needs root for the private sshd"
  else
    read -r port user pass < <("$file_servers" start openssh "$work/files")
    echo "bench: files (17-21), about 8 minutes" >&2
    ORVO_BENCH_PASS=$pass node "$here/files_bench.mjs" --build "$build" --port "$port" --user "$user" \
      --state "$work/files" --pairs "$pairs" --warmup "$warmup" >> "$rows"
    if [ -x "$build/src/shell/orvo-support-app" ]; then
      echo "bench: files in the window (21), about 4 minutes" >&2
      ORVO_BENCH_PASS=$pass ORVO_APP="$build/src/shell/orvo-support-app" node "$here/files_window_bench.mjs" \
        --build "$build" --port "$port" --user "$user" --pairs "$pairs" --warmup "$warmup" >> "$rows"
    else
      skip 21 "progress in the window" "the window program was not built"
    fi
    "$file_servers" stop "$work/files" >/dev/null
  fi
fi

# 10-16: the console's rhythm (orvo-bridge against OpenSSH), results in the real window, saving one,
# a long History list.
if [[ " $only " == *" console "* ]]; then
  if [ ! -x "$build/src/orvo-bridge" ] || [ ! -x "$build/src/shell/orvo-support-app" ]; then
    skip 10-16, 22 "console rhythm, results, live output, saving and history, first openings" "the program was not built"
  elif [ "$(id -u)" -ne 0 ]; then
    skip 10-16, 22 "console rhythm, results, live output, saving and history, first openings" "needs root for the private sshd"
  else
    read -r port user pass < <(SERVER_LOG_LEVEL=INFO "$servers" start openssh "$work/sshd")
    echo "bench: console (10-16, 22), about 10 minutes" >&2
    ORVO_BENCH_PASS=$pass ORVO_APP="$build/src/shell/orvo-support-app" \
      node "$here/console_bench.mjs" --build "$build" --port "$port" --user "$user" --state "$work/sshd" \
      --pairs "$pairs" --warmup "$warmup" >> "$rows"
    "$servers" stop "$work/sshd" >/dev/null
  fi
fi

# 7-8: the window program and the reference window under Xvfb.
if [[ " $only " == *" ui "* ]]; then
  app=$build/src/shell/orvo-support-app
  if [ ! -x "$build/bench/orvo-ui-bench" ] || [ ! -x "$app" ]; then
    skip 7-8 "window start-up and memory" "the window program was not built"
  else
    exec 5> "$work/display"
    Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    exec 5>&-
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
    display=:$(head -n1 "$work/display")
    home=$work/ui-home
    mkdir -p "$home"
    echo "bench: window (7-8) on $display, about 2 minutes" >&2
    # A clean, equal environment for both windows; a private session bus; the catalogue
    # download pointed at a closed local port so that nothing leaves the machine.
    env -i PATH=/usr/bin:/bin HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
      XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run" DISPLAY="$display" \
      WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1 ORVO_DOWNLOAD_BASE_URL=http://127.0.0.1:9 \
      ${ORVO_UI_BENCH_SNAPSHOTS:+ORVO_UI_BENCH_SNAPSHOTS=$ORVO_UI_BENCH_SNAPSHOTS} \
      dbus-run-session -- "$build/bench/orvo-ui-bench" --pairs "$pairs" --warmup "$warmup" \
      "$app" -- "$build/bench/orvo-ref-window" > "$work/ui.out" 2> "$work/ui.log" \
      || { cat "$work/ui.log" >&2; exit 1; }
    # Helpers started on the private bus (the accessibility registry) share its output.
    grep '^| ' "$work/ui.out" >> "$rows"
    grep '^round' "$work/ui.log" >&2 || true
    kill "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
  fi
fi

# 9: the page's payload.
if [[ " $only " == *" payload "* ]]; then
  if [ -d "$root/ui/dist" ]; then
    node "$here/payload.mjs" "$root/ui/dist" >> "$rows"
  else
    skip 9 "page payload" "ui/dist is missing (make ui)"
  fi
fi

{
  echo
  echo "Orvo Support App benchmarks — $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $pairs pairs after $warmup warm-up"
  echo
  echo "| # | what (ours / reference) | median (min–max) | target | verdict |"
  echo "|---|---|---|---|---|"
  cat "$rows"
} | tee "$build/bench-results.md"
