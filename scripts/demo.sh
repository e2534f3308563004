#!/usr/bin/env bash
# make demo: a simulated Orvo device on 127.0.0.1 and the program pointed at it, with a
# throwaway application-data folder and keyring, so the demo never touches your own
# settings, known hosts or remembered password. The form comes up filled in: press Connect.
# Usage: scripts/demo.sh [PROGRAM]
set -euo pipefail
cd "$(dirname "$0")/.."
app=${1:-build/src/shell/orvo-support-app}
case "$app" in /*) ;; *) app="$(pwd)/$app" ;; esac
user=orvo
password=kelp

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "make demo: no display (DISPLAY or WAYLAND_DISPLAY); try: xvfb-run make demo" >&2
  exit 1
fi
if [ ! -x "$app" ]; then
  echo "make demo: $app is not built (make build)" >&2
  exit 1
fi

# A private session bus, so the demo's keyring is its own (the program keeps the password
# under one key, which would otherwise replace the one you use with real devices).
if [ -z "${ORVO_DEMO_BUS:-}" ]; then
  if command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
    ORVO_DEMO_BUS=private exec dbus-run-session -- "$0" "$app"
  fi
  # Without them: no session bus at all, and the password is typed, not remembered.
  export ORVO_DEMO_BUS=none
  export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/orvo-demo-no-bus
fi

work=$(mktemp -d /tmp/orvo-demo-XXXXXX)
sandbox="$work/device"
data="$work/data"
mkdir -p "$sandbox" "$data/com.velmora.orvo-support-app/data"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

/usr/bin/python3 tests/device/orvo_device.py --port 0 --user "$user" --password "$password" \
  --sandbox "$sandbox" --host-key "$work/device_host_key" >"$work/device.out" 2>&1 &
pids+=($!)
port=
for _ in $(seq 1 100); do
  port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$work/device.out")
  [ -n "$port" ] && break
  if ! kill -0 "${pids[0]}" 2>/dev/null; then
    cat "$work/device.out" >&2
    echo "make demo: the simulated device did not start" >&2
    exit 1
  fi
  sleep 0.1
done
[ -n "$port" ] || { echo "make demo: the simulated device did not report its port" >&2; exit 1; }

remembered=no
if [ "$ORVO_DEMO_BUS" = private ]; then
  # The keyring's own files go to the throwaway folder, not to your home.
  mkdir -p "$work/keyring/home" && mkdir -m 0700 "$work/keyring/run"
  printf 'orvo-demo' | HOME="$work/keyring/home" XDG_DATA_HOME="$work/keyring/home/data" \
    XDG_RUNTIME_DIR="$work/keyring/run" gnome-keyring-daemon --foreground --unlock --components=secrets \
    >/dev/null 2>&1 &
  pids+=($!)
  # Only once it owns the name; asking earlier would let the bus start a keyring of its own.
  for _ in $(seq 1 50); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
      # The program looks the password up under its own schema and key.
      printf '%s' "$password" | secret-tool store --label='Orvo demo device' \
        xdg:schema com.velmora.orvo-support-app.Secret key connection-password && remembered=yes
      break
    fi
    sleep 0.1
  done
fi

# The connection a technician would have used last time; the password is never in this file.
printf '{"connectionState":{"host":"127.0.0.1","port":"%s","user":"%s","pass":""},"updateConfigOnStart":true}' \
  "$port" "$user" >"$data/com.velmora.orvo-support-app/data/config.json"

pass_hint="(filled in from the demo's keyring)"
[ "$remembered" = yes ] || pass_hint="(type it)"
cat <<TEXT
Simulated Orvo device on 127.0.0.1:$port (commands run with /bin/sh in $sandbox).
The form is filled in; press Connect:
  Device Address   127.0.0.1
  Device SSH Port  $port
  Username         $user
  Password         $password  $pass_hint
Then pick "Network Diagnostics" > "#003:002 : Find Network Card Name on Linux" and press
Send command. The demo stops, and forgets everything, when the window is closed.
TEXT

# The built-in catalogue, unless ORVO_DOWNLOAD_BASE_URL names a download site.
XDG_DATA_HOME="$data" ORVO_DOWNLOAD_BASE_URL="${ORVO_DOWNLOAD_BASE_URL:-http://127.0.0.1:9}" \
  ORVO_DEVICE_HOST=127.0.0.1 "$app"
