#!/usr/bin/env bash
# Runs a command with a private D-Bus session and an unlocked gnome-keyring (Secret
# Service) in a throwaway HOME. Usage: with-keyring.sh COMMAND [ARGS...]
set -euo pipefail
scratch=$(mktemp -d /tmp/orvo-keyring-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch XDG_DATA_HOME=$scratch/data XDG_RUNTIME_DIR=$scratch/run
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
exec dbus-run-session -- bash -c '
  eval "$(printf test | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
  "$@"; status=$?
  # The daemon detached; end it by the PID it reported so nothing outlives the test.
  [ -n "${GNOME_KEYRING_PID:-}" ] && kill "$GNOME_KEYRING_PID" 2>/dev/null
  exit $status' keyring "$@"
