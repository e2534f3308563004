#!/usr/bin/env bash
# Builds the Debian package and checks it the way a distribution would: lintian (no error or
# warning), the AppStream metadata, the desktop entry, the manual pages, and a copyright file
# that names every npm package whose code is in the embedded page. Then installs it, starts the
# installed program under a private Xvfb until its window appears, closes it and removes the
# package again. Usage:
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

# lintian: errors (E) and warnings (W) fail; infos and pedantic notes do not.
lintian_out=$(lintian --tag-display-limit 0 "$deb" 2>&1) || true
if grep -E '^[EW]: ' <<<"$lintian_out" >&2; then
  echo "FAIL: lintian reports errors or warnings on the package" >&2
  exit 1
fi
echo "package: lintian clean (no E or W)"

scripts/check-page-licences.sh

as_root dpkg -i "$deb" >/dev/null
app_id=com.velmora.orvo-support-app
for f in /usr/bin/orvo-support-app /usr/bin/orvo-bridge \
         /usr/share/applications/$app_id.desktop /usr/share/metainfo/$app_id.metainfo.xml \
         /usr/share/man/man1/orvo-support-app.1.gz /usr/share/man/man1/orvo-bridge.1.gz \
         /usr/share/doc/orvo-support-app/copyright /usr/share/doc/orvo-support-app/changelog.gz \
         /usr/share/icons/hicolor/32x32/apps/$app_id.png; do
  [ -e "$f" ] || { echo "FAIL: $f is not installed" >&2; exit 1; }
done

# The installed metadata as software centres and menus read it. The one info appstreamcli
# gives (cid-contains-hyphen) is about the application's fixed identifier.
appstreamcli validate --no-net "/usr/share/metainfo/$app_id.metainfo.xml" >"$work/appstream.txt" 2>&1 || {
  cat "$work/appstream.txt" >&2; echo "FAIL: appstreamcli validate" >&2; exit 1; }
if grep -E '^[EW]: ' "$work/appstream.txt" >&2; then echo "FAIL: appstreamcli reports errors or warnings" >&2; exit 1; fi
desktop_out=$(desktop-file-validate "/usr/share/applications/$app_id.desktop" 2>&1) || true
if [ -n "$desktop_out" ]; then echo "$desktop_out" >&2; echo "FAIL: desktop-file-validate is not silent" >&2; exit 1; fi
for page in orvo-support-app orvo-bridge; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then echo "$warnings" >&2; echo "FAIL: man $page warns" >&2; exit 1; fi
done
# Without a display, as in a package build or over SSH.
# The first line names the program and its version (the second, the libssh2 built in).
version=$(env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/orvo-support-app --version | head -n 1)
[ "$version" = "$(basename "$deb" | sed -E 's/^orvo-support-app_([^_]+)_.*/orvo-support-app \1/')" ] || {
  echo "FAIL: the installed program's --version says '$version'" >&2; exit 1; }
echo "package: AppStream metadata, desktop entry and manual pages valid; $version"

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
