#!/usr/bin/env bash
# Devices for the file transfers, on top of servers.sh's OpenSSH sshd (needs root):
#   file_servers.sh start KIND STATE_DIR   prints "PORT USER PASSWORD"
#   file_servers.sh stop STATE_DIR
# KIND:
#   openssh         a stock device: SFTP, scp, the shell's tools
#   no-sftp         sshd in a private mount namespace where /usr/lib/openssh/sftp-server is
#                   /dev/null: no SFTP subsystem, but scp
#   no-sftp-no-scp  the same with /usr/bin/scp hidden too: the shell alone
#   busybox         as no-sftp-no-scp, for a user whose shell and PATH reach only BusyBox's
#                   applets (in /var/tmp/orvo-busybox-USER)
# With SUDO=password or SUDO=nopasswd the user may also run anything as root with sudo, after
# its password or without one (a sudoers file of its own, removed by stop).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
action=$1

wait_port() {
  local port=$1
  for _ in $(seq 100); do
    /usr/bin/python3 -c "import socket,sys; s=socket.socket(); sys.exit(s.connect_ex(('127.0.0.1',$port)))" && return 0
    sleep 0.1
  done
  return 1
}

start() {
  local kind=$1 state=$2 port user pass
  read -r port user pass < <("$here/servers.sh" start openssh "$state")
  case "${SUDO:-}" in
  password) echo "$user ALL=(ALL) ALL" > "/etc/sudoers.d/orvo-$user" ;;
  nopasswd) echo "$user ALL=(ALL) NOPASSWD: ALL" > "/etc/sudoers.d/orvo-$user" ;;
  esac
  [ -z "${SUDO:-}" ] || { chmod 0440 "/etc/sudoers.d/orvo-$user"; echo "/etc/sudoers.d/orvo-$user" > "$state/sudoers"; }
  # servers.sh's sshd offers no SFTP subsystem; a stock device does.
  echo "Subsystem sftp /usr/lib/openssh/sftp-server" >> "$state/sshd_config"
  local hide=()
  case "$kind" in
  openssh) ;;
  no-sftp) hide=(/usr/lib/openssh/sftp-server) ;;
  no-sftp-no-scp) hide=(/usr/lib/openssh/sftp-server /usr/bin/scp) ;;
  busybox)
    hide=(/usr/lib/openssh/sftp-server /usr/bin/scp)
    # Outside STATE_DIR, whose parents the user may not be allowed to enter.
    local applets=/var/tmp/orvo-busybox-$user
    echo "$applets" > "$state/applets"
    mkdir -p -m 0755 "$applets"
    busybox --install -s "$applets"
    ln -sf /bin/busybox "$applets/sh"
    usermod -s "$applets/sh" "$user"
    echo "SetEnv PATH=$applets" >> "$state/sshd_config"
    ;;
  *) echo "file_servers.sh: unknown kind '$kind'" >&2; stop "$state"; exit 2 ;;
  esac
  # The first sshd gives way to one with the subsystem, which sees the hidden tools.
  kill "$(cat "$state/server.pid")"
  for _ in $(seq 50); do [ -e "$state/server.pid" ] && kill -0 "$(cat "$state/server.pid")" 2>/dev/null || break; sleep 0.1; done
  rm -f "$state/server.pid"
  local mounts=""
  for path in "${hide[@]}"; do mounts+="mount --bind /dev/null $path && "; done
  unshare -m --propagation private sh -c "${mounts}exec /usr/sbin/sshd -f '$state/sshd_config' -E '$state/server.log'"
  wait_port "$port" || { echo "file_servers.sh: sshd did not come back (see $state/server.log)" >&2; exit 1; }
  echo "$port $user $pass"
}

stop() {
  local state=$1
  [ ! -s "$state/sudoers" ] || rm -f "$(cat "$state/sudoers")"
  [ ! -s "$state/applets" ] || rm -rf "$(cat "$state/applets")"
  "$here/servers.sh" stop "$state"
}

case "$action" in
start) start "$2" "$3" ;;
stop) stop "$2" ;;
*) echo "usage: $0 start KIND STATE_DIR | stop STATE_DIR" >&2; exit 2 ;;
esac
