#!/usr/bin/env bash
# Secrets never appear in the clear: the headless tool runs connect, commands that use every
# placeholder, failures, the connection test and login against the simulated device with
# distinctive password, keys and token; then its diagnostics, its answers and every file it
# wrote are searched for them.
#   secrets_test.sh ORVO_BRIDGE DEVICE_SCRIPT (or ORVO_BRIDGE and ORVO_DEVICE_SCRIPT set)
set -euo pipefail
bridge=${1:-$ORVO_BRIDGE}
device_script=${2:-$ORVO_DEVICE_SCRIPT}
tmp=$(mktemp -d /tmp/orvo-secrets-XXXXXX)
device_pid=
cleanup() {
  [ -n "$device_pid" ] && kill "$device_pid" 2>/dev/null && wait "$device_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

pass='Pw-7f3a9c-never-shown'
core_key='CoreKey-0d9b1e77a2c4-never-shown'
socket_key='SocketKey-5e83f0aa19d2-never-shown'
token='Tok-c41e9b02'

/usr/bin/python3 "$device_script" --port 0 --user orvo --password "$pass" --sandbox "$tmp/sandbox" \
  --host-key "$tmp/host_key" > "$tmp/device.out" 2> "$tmp/device.err" &
device_pid=$!
for _ in $(seq 100); do grep -q '^PORT ' "$tmp/device.out" && break; sleep 0.1; done
port=$(awk '/^PORT /{print $2}' "$tmp/device.out")
[ -n "$port" ] || { echo "the simulated device did not start"; cat "$tmp/device.err"; exit 1; }

endpoint() { printf '{"host":"127.0.0.1","port":"%s","user":"orvo","pass":"%s"}' "$port" "$1"; }
cat > "$tmp/calls.jsonl" <<CALLS
{"id":"connect-wrong","cmd":"connect","args":$(endpoint wrong-password)}
{"id":"connect","cmd":"connect","args":$(endpoint "$pass")}
{"id":"keys","cmd":"send_ssh_command","args":{"command":"echo \${API_ORVO_SYSTEM_CORE_KEY} \${API_SOCKET_SERVER_KEY}"}}
{"id":"sudo","cmd":"send_ssh_command","args":{"command":"echo \${CONNECTION_PASS} | cat > seen; echo fed"}}
{"id":"failing","cmd":"send_ssh_command","args":{"command":"test \${CONNECTION_PASS} = x || exit 3"}}
{"id":"nul","cmd":"send_ssh_command","args":{"command":"echo \${CONNECTION_PASS}\u0000"}}
{"id":"test-wrong","cmd":"test_ssh","args":$(endpoint wrong-password)}
{"id":"test","cmd":"test_ssh","args":$(endpoint "$pass")}
{"id":"login","cmd":"login","args":{}}
{"id":"disconnect","cmd":"disconnect","args":{}}
{"id":"after","cmd":"send_ssh_command","args":{"command":"echo \${CONNECTION_PASS}"}}
CALLS

export XDG_DATA_HOME="$tmp/data" HOME="$tmp/home"
export ORVO_CORE_API_KEY="$core_key" ORVO_SOCKET_SERVER_KEY="$socket_key" ORVO_LOGIN_TOKEN="$token"
export ORVO_DEFAULT_PASS="$pass"
"$bridge" --sequential < "$tmp/calls.jsonl" > "$tmp/answers.jsonl" 2> "$tmp/diagnostics.txt"

failed=0
expect() {  # expect DESCRIPTION COMMAND...
  if ! "${@:2}"; then echo "FAIL: $1"; failed=1; fi
}
absent() {  # absent SECRET FILE...
  ! grep -rqaF -- "$1" "${@:2}"
}

# The calls did use the secrets.
expect "the device received the password" test "$(cat "$tmp/sandbox/seen")" = "$pass"
expect "the keys went out and came back masked" \
  grep -qF '"stdout":"${API_ORVO_SYSTEM_CORE_KEY} ${API_SOCKET_SERVER_KEY}\n"' "$tmp/answers.jsonl"
expect "eleven answers" test "$(wc -l < "$tmp/answers.jsonl")" -eq 11
expect "the data folder was written (known hosts)" test -s "$tmp/data/com.velmora.orvo-support-app/known_hosts"

for secret in "$pass" "$core_key" "$socket_key" "$token"; do
  expect "no secret in diagnostics: ${secret:0:8}…" absent "$secret" "$tmp/diagnostics.txt"
  expect "no secret in written files: ${secret:0:8}…" absent "$secret" "$tmp/data"
done
for secret in "$pass" "$core_key" "$socket_key"; do
  expect "no secret in answers: ${secret:0:8}…" absent "$secret" "$tmp/answers.jsonl"
done
# The token is login's own answer, and nowhere else.
expect "the token only in login's answer" \
  test "$(grep -aF -- "$token" "$tmp/answers.jsonl")" = "{\"id\":\"login\",\"ok\":\"$token\"}"

if [ "$failed" -ne 0 ]; then
  echo "--- diagnostics"; cat "$tmp/diagnostics.txt"; echo "--- answers"; cut -c1-300 "$tmp/answers.jsonl"
  exit 1
fi
echo "no secret in the clear: $(wc -l < "$tmp/diagnostics.txt") diagnostic lines, $(wc -l < "$tmp/answers.jsonl") answers, $(find "$tmp/data" -type f | wc -l) files"
