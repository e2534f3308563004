#!/usr/bin/env bash
# make demo: a simulated Orvo device on 127.0.0.1 and the program pointed at it.
# Usage: scripts/demo.sh [PROGRAM]
set -euo pipefail
cd "$(dirname "$0")/.."
app=${1:-build/src/shell/orvo-support-app}
user=orvo
password=kelp

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "make demo: no display (DISPLAY or WAYLAND_DISPLAY); try: xvfb-run make demo" >&2
  exit 1
fi

sandbox=$(mktemp -d /tmp/orvo-demo-device-XXXXXX)
out="$sandbox.out"
device_pid=
cleanup() {
  if [ -n "$device_pid" ]; then kill "$device_pid" 2>/dev/null || true; wait "$device_pid" 2>/dev/null || true; fi
  rm -rf "$sandbox" "$out"
}
trap cleanup EXIT INT TERM

/usr/bin/python3 tests/device/orvo_device.py --port 0 --user "$user" --password "$password" \
  --sandbox "$sandbox" >"$out" 2>&1 &
device_pid=$!
port=
for _ in $(seq 1 100); do
  port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$out")
  [ -n "$port" ] && break
  if ! kill -0 "$device_pid" 2>/dev/null; then cat "$out" >&2; echo "make demo: the simulated device did not start" >&2; exit 1; fi
  sleep 0.1
done
[ -n "$port" ] || { echo "make demo: the simulated device did not report its port" >&2; exit 1; }

cat <<TEXT
Simulated Orvo device running (commands run in $sandbox). Type into the form:
  Device Address   127.0.0.1
  Device SSH Port  $port
  Username         $user
  Password         $password
The device stops when the program's window is closed.
TEXT

ORVO_DEVICE_HOST=127.0.0.1 ORVO_DEFAULT_PASS="$password" "$app"
