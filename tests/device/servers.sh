#!/usr/bin/env bash
# Starts (or stops) one of Debian's own SSH servers on 127.0.0.1 as a device for tests and
# benchmarks: its own config and host keys in STATE_DIR and a throwaway user of its own
# (never shared between runs: one run's stop would remove another's user). Needs root.
#   servers.sh start KIND STATE_DIR   prints "PORT USER PASSWORD" (also in STATE_DIR/endpoint)
#   servers.sh stop STATE_DIR         stops the server and removes its user
# KIND:
#   openssh          OpenSSH sshd, password login, Ed25519, ECDSA and RSA host keys (a stock device)
#   openssh-kbdint   the same through PAM: "keyboard-interactive" only, no "password"
#   openssh-rsa      OpenSSH sshd with only an RSA host key (signed with rsa-sha2-256/512)
#   openssh-keyonly  OpenSSH sshd with password logins off (PasswordAuthentication no): keys only
#   openssh-nofwd    a stock OpenSSH sshd that forwards nothing (AllowTcpForwarding no): a gateway
#                    that refuses
#   openssh-homekeys a stock OpenSSH sshd reading the user's own ~/.ssh/authorized_keys with
#                    StrictModes on, as a Debian install does
#   dropbear         Dropbear, password login, Ed25519, ECDSA and RSA host keys
#   dropbear-nopass  the same with password logins refused (it has no keyboard-interactive)
#   dropbear-rsa     Dropbear with only an RSA host key
# STATE_DIR also receives host_TYPE.pub for each host key, known_hosts (all of them, for
# OpenSSH's client), client_ed25519, a client key the server accepts, and server.log (sshd's
# debug log; SERVER_LOG_LEVEL=INFO for a quieter one, as the benchmarks use).
# A start that fails exits non-zero and prints why, with the server's log, on standard error.
#
# Parallel runs: each start makes a user of its own (name and password random), and tries
# again where another run holds the lock of the user database or took the port meanwhile
# (neither server can be handed a bound socket, so a port taken between picking and binding
# is picked anew).
set -euo pipefail
action=$1

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Runs a user-database tool again while another process holds its lock (exit 10 for useradd
# and userdel, 1 with "lock" for chpasswd), up to about ten seconds.
with_lock_retry() {
  local attempt out
  for attempt in $(seq 50); do
    if out=$("$@" 2>&1); then return 0; fi
    case "$out" in *lock*) sleep 0.2 ;; *) echo "$out" >&2; return 1 ;; esac
  done
  echo "$out" >&2
  return 1
}

# Reports a failed start with the server's own log, and cleans up.
# One attempt to start the server KIND on PORT (its PID file appears once it listens).
start_server() {
  local kind=$1 state=$2 port=$3 user=$4
  shift 4
  local key_types=("$@") type
  case "$kind" in
  openssh | openssh-kbdint | openssh-rsa | openssh-keyonly | openssh-nofwd | openssh-homekeys)
    local password=yes kbdint=no pam=no forwarding=yes keys_file=$state/authorized_keys strict=no
    [ "$kind" != openssh-kbdint ] || { password=no kbdint=yes pam=yes; }
    [ "$kind" != openssh-keyonly ] || password=no
    [ "$kind" != openssh-nofwd ] || forwarding=no
    [ "$kind" != openssh-homekeys ] || { keys_file=.ssh/authorized_keys; strict=yes; }
    mkdir -p -m 0755 /run/sshd
    cat > "$state/sshd_config" <<CFG
ListenAddress 127.0.0.1
Port $port
$(for type in "${key_types[@]}"; do echo "HostKey $state/host_$type"; done)
PidFile $state/server.pid
UsePAM $pam
PasswordAuthentication $password
KbdInteractiveAuthentication $kbdint
PubkeyAuthentication yes
AuthorizedKeysFile $keys_file
AllowTcpForwarding $forwarding
PermitRootLogin no
AllowUsers $user
MaxStartups 100:30:200
MaxSessions 100
PrintMotd no
StrictModes $strict
LogLevel ${SERVER_LOG_LEVEL:-DEBUG3}
CFG
    /usr/sbin/sshd -f "$state/sshd_config" -E "$state/server.log" || true
    ;;
  dropbear | dropbear-nopass | dropbear-rsa)
    local flags=()
    [ "$kind" != dropbear-nopass ] || flags+=(-s)
    # Dropbear reads its own key format and the user's authorized keys from their home.
    for type in "${key_types[@]}"; do
      dropbearconvert openssh dropbear "$state/host_$type" "$state/host_$type.dropbear" >/dev/null 2>&1
      flags+=(-r "$state/host_$type.dropbear")
    done
    install -d -m 0700 -o "$user" "/home/$user/.ssh"
    install -m 0600 -o "$user" "$state/authorized_keys" "/home/$user/.ssh/authorized_keys"
    dropbear -p "127.0.0.1:$port" -P "$state/server.pid" -w "${flags[@]}" \
      2>>"$state/server.log" || true
    ;;
  esac
  for _ in $(seq 50); do [ -s "$state/server.pid" ] && break; sleep 0.1; done
}

failed_start() {
  local kind=$1 state=$2 why=$3
  {
    echo "servers.sh: $kind did not start: $why"
    if [ -s "$state/server.log" ]; then
      echo "---- $state/server.log (last 40 lines)"
      tail -n 40 "$state/server.log"
      echo "----"
    fi
  } >&2
  stop "$state" >/dev/null 2>&1 || true
  exit 1
}

start() {
  local kind=$1 state=$2
  [ "$(id -u)" -eq 0 ] || { echo "servers.sh: needs root (an SSH server and a throwaway user)" >&2; exit 1; }
  case "$kind" in
  openssh | openssh-kbdint | openssh-rsa | openssh-keyonly | openssh-nofwd | openssh-homekeys | dropbear | \
    dropbear-nopass | dropbear-rsa) ;;
  *) echo "servers.sh: unknown server kind '$kind'" >&2; exit 2 ;;
  esac
  mkdir -p "$state" && chmod 755 "$state"
  local user pass port key_types=(ed25519 ecdsa rsa) type
  user=orvo$(head -c 5 /dev/urandom | od -An -tx1 | tr -d ' \n')
  pass=pw-$(head -c 6 /dev/urandom | od -An -tx1 | tr -d ' \n')
  with_lock_retry useradd --create-home --shell /bin/sh "$user" || failed_start "$kind" "$state" "useradd failed"
  echo "$user" > "$state/user"
  with_lock_retry chpasswd <<<"$user:$pass" || failed_start "$kind" "$state" "chpasswd failed"
  case "$kind" in *-rsa) key_types=(rsa) ;; esac
  for type in "${key_types[@]}"; do ssh-keygen -q -t "$type" -N '' -f "$state/host_$type" <<<y >/dev/null 2>&1; done
  ssh-keygen -q -t ed25519 -N '' -f "$state/client_ed25519" <<<y >/dev/null 2>&1 || true
  install -m 0644 "$state/client_ed25519.pub" "$state/authorized_keys"
  local attempt
  for attempt in 1 2 3 4 5; do
    port=$(free_port)
    start_server "$kind" "$state" "$port" "$user" "${key_types[@]}"
    [ -s "$state/server.pid" ] && break
    # Another process bound the port between picking and binding: pick another.
    grep -qi "address already in use" "$state/server.log" 2>/dev/null || break
    echo "servers.sh: port $port was taken meanwhile, trying another" >> "$state/server.log"
  done
  [ -s "$state/server.pid" ] || failed_start "$kind" "$state" "no PID file after 5 s"
  for type in "${key_types[@]}"; do echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$state/host_$type.pub")"; done \
    > "$state/known_hosts"
  echo "$port $user $pass" | tee "$state/endpoint"
}

stop() {
  local state=$1
  if [ -s "$state/server.pid" ]; then
    local daemon child
    daemon=$(cat "$state/server.pid")
    # The server's per-connection children outlive it: end them first, by PID.
    for child in $(ps -o pid= --ppid "$daemon" 2>/dev/null); do kill "$child" 2>/dev/null || true; done
    kill "$daemon" 2>/dev/null || true
    sleep 0.2
  fi
  if [ -s "$state/user" ]; then
    local user
    user=$(cat "$state/user")
    # Whatever the user still runs (a command left running on purpose) goes with it, by PID.
    local pid
    for pid in $(pgrep -u "$user" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
    with_lock_retry userdel --remove "$user" 2>/dev/null || true
  fi
  rm -rf "$state"
}

case "$action" in
start) start "$2" "$3" ;;
stop) stop "$2" ;;
*) echo "usage: $0 start KIND STATE_DIR | stop STATE_DIR" >&2; exit 2 ;;
esac
