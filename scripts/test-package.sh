#!/usr/bin/env bash
# Builds the Debian package, installs it, starts the installed program under a private Xvfb
# until its window appears, closes it and removes the package again. Usage:
#   scripts/test-package.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/orvo-support-app_*_amd64.deb | head -n 1)
echo "package: $deb ($(du -k "$deb" | cut -f1) KiB)"

work=$(mktemp -d)
xvfb_pid= app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  if dpkg-query -W -f='${Status}' orvo-support-app 2>/dev/null | grep -q 'install ok installed'; then
    as_root dpkg -r orvo-support-app >/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

as_root dpkg -i "$deb" >/dev/null
for f in /usr/bin/orvo-support-app /usr/bin/orvo-bridge \
         /usr/share/applications/com.velmora.orvo-support-app.desktop \
         /usr/share/icons/hicolor/32x32/apps/com.velmora.orvo-support-app.png; do
  [ -e "$f" ] || { echo "FAIL: $f is not installed" >&2; exit 1; }
done

# The installed program starts and shows its window.
exec 3<> "$work/displayfd"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/displayfd" ] && break; sleep 0.05; done
display=":$(head -n 1 "$work/displayfd")"
mkdir -p "$work/home" "$work/data"
HOME="$work/home" XDG_DATA_HOME="$work/data" DISPLAY="$display" \
  ORVO_DOWNLOAD_BASE_URL=http://127.0.0.1:9 WEBKIT_DISABLE_DMABUF_RENDERER=1 \
  /usr/bin/orvo-support-app >"$work/app.log" 2>&1 &
app_pid=$!
shown=
for _ in $(seq 100); do
  if DISPLAY="$display" xwininfo -root -tree 2>/dev/null | grep -q '"Orvo Support App"'; then shown=1; break; fi
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$shown" ]; then
  echo "FAIL: the installed program showed no window" >&2
  cat "$work/app.log" >&2
  exit 1
fi
kill "$app_pid"; wait "$app_pid" 2>/dev/null || true; app_pid=

as_root dpkg -r orvo-support-app >/dev/null
[ ! -e /usr/bin/orvo-support-app ] || { echo "FAIL: the program stayed after dpkg -r" >&2; exit 1; }
echo "package: installed, started and removed cleanly"
