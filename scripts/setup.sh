#!/usr/bin/env bash
# Installs what the build and the tests need when it is missing: Debian packages and the
# npm packages of the page and of the end-to-end tests. Idempotent and non-interactive;
# works as root or through sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build (dpkg-dev: libssh2 from Debian 13's source package where the system's is older)
  g++ cmake ninja-build make pkg-config dpkg-dev debian-archive-keyring
  libssh2-1-dev libssl-dev zlib1g-dev nlohmann-json3-dev libasio-dev libbrotli-dev libsecret-1-dev
  libwebkit2gtk-4.1-dev libgtest-dev
  # page
  nodejs npm
  # simulated device, the field's servers, benchmarks
  python3-asyncssh openssh-server openssh-client dropbear-bin sshpass
  # files on the device: a BusyBox-only user, sudo with and without a password
  busybox sudo
  # the exported Ansible files, run against two simulated devices
  ansible-core
  # end-to-end: display, driver, keyring, clipboard, window inspection
  xvfb xauth webkit2gtk-driver dbus dbus-x11 gnome-keyring libsecret-tools xclip x11-utils
  # end-to-end: a desktop drag (a small GTK drag source, the pointer moved by XTEST)
  xdotool python3-gi gir1.2-gtk-3.0
  # end-to-end under Wayland: a headless compositor
  weston
  # package checks: lintian, AppStream metadata, desktop entry
  lintian appstream desktop-file-utils
  # fuzzing
  clang-16 libclang-rt-16-dev
)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${packages[@]}"; do
  # nodejs/npm may come from elsewhere; a working command is enough.
  case "$p" in nodejs) command -v node >/dev/null && continue ;; npm) command -v npm >/dev/null && continue ;; esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -q
  as_root apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm packages, reinstalled only when the lockfile changed since the last install.
for dir in ui tests/e2e; do
  [ -f "$dir/package-lock.json" ] || continue
  stamp="$dir/node_modules/.orvo-lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    echo "setup: npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund)
    mkdir -p "$dir/node_modules" && cp "$dir/package-lock.json" "$stamp"
  fi
done
