#!/usr/bin/env bash
# Starts (or stops) a private OpenSSH sshd on 127.0.0.1 for the benchmarks: its own config,
# host key and a throwaway user. Needs root. Usage:
#   bench/sshd.sh start STATE_DIR   prints "PORT USER PASSWORD"
#   bench/sshd.sh stop STATE_DIR    stops the daemon and removes the user
# STATE_DIR also receives known_hosts (the host key for the OpenSSH references) and
# client_ed25519, a client key the daemon accepts: the fresh-ssh references log in with it,
# which is faster than a password typed by sshpass and so the stricter reference.
set -euo pipefail
action=$1 state=$2
user=orvobench
pass=bench-$(head -c 6 /dev/urandom | od -An -tx1 | tr -d ' \n')

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

case "$action" in
start)
  [ "$(id -u)" -eq 0 ] || { echo "bench/sshd.sh: needs root (sshd and a throwaway user)" >&2; exit 1; }
  mkdir -p "$state" && chmod 755 "$state"
  mkdir -p -m 0755 /run/sshd
  id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/sh "$user"
  echo "$user:$pass" | chpasswd
  ssh-keygen -q -t ed25519 -N '' -f "$state/host_ed25519" <<<y >/dev/null 2>&1 || true
  ssh-keygen -q -t ed25519 -N '' -f "$state/client_ed25519" <<<y >/dev/null 2>&1 || true
  install -m 0644 "$state/client_ed25519.pub" "$state/authorized_keys"
  port=$(free_port)
  echo "[127.0.0.1]:$port $(cat "$state/host_ed25519.pub")" > "$state/known_hosts"
  cat > "$state/sshd_config" <<CFG
ListenAddress 127.0.0.1
Port $port
HostKey $state/host_ed25519
PidFile $state/sshd.pid
UsePAM no
PasswordAuthentication yes
PubkeyAuthentication yes
AuthorizedKeysFile $state/authorized_keys
KbdInteractiveAuthentication no
PermitRootLogin no
AllowUsers $user
MaxStartups 100:30:200
MaxSessions 100
PrintMotd no
StrictModes no
CFG
  /usr/sbin/sshd -f "$state/sshd_config"
  for _ in $(seq 50); do [ -s "$state/sshd.pid" ] && break; sleep 0.1; done
  echo "$port $user $pass" | tee "$state/endpoint"
  ;;
stop)
  if [ -s "$state/sshd.pid" ]; then
    daemon=$(cat "$state/sshd.pid")
    # The daemon's per-connection children outlive it: end them first, by PID.
    for child in $(ps -o pid= --ppid "$daemon" 2>/dev/null); do kill "$child" 2>/dev/null || true; done
    kill "$daemon" 2>/dev/null || true
    sleep 0.2
  fi
  id "$user" >/dev/null 2>&1 && userdel --remove "$user" 2>/dev/null || true
  rm -rf "$state"
  ;;
*) echo "usage: $0 start|stop STATE_DIR" >&2; exit 2 ;;
esac
