#pragma once
// The backend commands. Each lives in its own file beside this header; the dispatcher
// (src/bridge) decodes their arguments and answers their outcome.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "commands/limits.h"
#include "core/app_state.h"
#include "core/command_error.h"
#include "core/live_text.h"
#include "settings/settings.h"
#include "ssh/remote_files.h"

namespace orvo::commands {

// A running command's reads wait at most this long each, so a cancel is seen within it.
inline constexpr std::chrono::milliseconds kReadSlice{200};

// Success answer of send_ssh_command.
struct CommandResult {
    std::string output;  // the command's standard output, keys masked
    std::int32_t exit_status = 0;
};

std::string greet(const std::string& name);

// Answers the output of "ip addr show" or an error text.
std::expected<std::string, std::string> test_ssh(const std::string& host, const std::string& port,
                                                 const std::string& user, const std::string& pass,
                                                 std::chrono::milliseconds limit = kTestLimit);

std::expected<std::string, CommandError> connect(AppState& state, const std::string& host,
                                                 const std::string& port, const std::string& user,
                                                 const std::string& pass,
                                                 std::chrono::milliseconds limit = kConnectLimit,
                                                 std::chrono::milliseconds silence = kSilenceLimit);

// Key login: opens and keeps a session as connect does, logging in with the private key file
// `key_file` (OpenSSH or PEM format), decrypted with `passphrase` where it is encrypted.
std::expected<std::string, CommandError> connect_key(AppState& state, const std::string& host,
                                                     const std::string& port, const std::string& user,
                                                     const std::string& key_file, const std::string& passphrase,
                                                     std::chrono::milliseconds limit = kConnectLimit,
                                                     std::chrono::milliseconds silence = kSilenceLimit);

// Success answer of connect_agent: the answer text and the fingerprint of the agent's key
// that logged in, for the device book to offer first next time.
struct AgentLogin {
    std::string message;
    std::string identity;
};

// Agent login: as connect, with the keys of the SSH agent at SSH_AUTH_SOCK, the one with
// fingerprint `identity` first.
std::expected<AgentLogin, CommandError> connect_agent(AppState& state, const std::string& host,
                                                      const std::string& port, const std::string& user,
                                                      const std::string& identity,
                                                      std::chrono::milliseconds limit = kConnectLimit,
                                                      std::chrono::milliseconds silence = kSilenceLimit);

std::expected<std::string, CommandError> disconnect(AppState& state);

// The dead-link check of an idle session, called every few seconds by its user: sends a
// keepalive that needs an answer once every `interval`, and when the device has sent nothing
// since kKeepaliveCountMax of them went out, releases the session and answers the error
// "SSH session lost: …" (also when a keepalive cannot be sent). Answers "SSH session alive"
// otherwise, and at once while a command runs. Never waits for the device.
std::expected<std::string, CommandError> check_session(AppState& state,
                                                       std::chrono::seconds interval = kKeepaliveInterval);

// Logs in again to the device of the last connect, connect_key or connect_agent, the same
// way (password, key file and passphrase, or the agent with the key that worked first), and
// keeps the new session; answers as connect does. One attempt: retrying is the caller's.
std::expected<std::string, CommandError> reconnect(AppState& state, std::chrono::milliseconds limit = kConnectLimit,
                                                   std::chrono::milliseconds silence = kSilenceLimit);

// Replaces the known key of host and port with the one the device presents now, when its
// fingerprint is `fingerprint` ("SHA256:…"); answers "Host key trusted" or an error text.
// Handshake only: no authentication, and the stored session is not touched.
std::expected<std::string, CommandError> trust_host_key(const std::string& host, const std::string& port,
                                                        const std::string& fingerprint,
                                                        std::chrono::milliseconds limit = kConnectLimit);
// The same through the gateway kept by open_gateway, when one is open.
std::expected<std::string, CommandError> trust_host_key(AppState& state, const std::string& host,
                                                        const std::string& port, const std::string& fingerprint,
                                                        std::chrono::milliseconds limit = kConnectLimit);

// The lines of known_hosts recorded for host and port, as the host-key check finds them,
// and the name the file gives the device.
struct RecordedHostKeys {
    std::string name;                // "[host]:port", or the bare host for port 22
    std::vector<std::string> lines;  // in file order, as written
};
std::expected<RecordedHostKeys, CommandError> recorded_host_keys(const std::string& host, const std::string& port);

// Opens the session of a gateway and keeps it in the state: the next connect, connect_key,
// connect_agent and trust_host_key reach their host through a direct-tcpip channel of it.
// `method` is "password" (`secret` the password), "key" (`key_file`, `secret` its
// passphrase) or "agent" (`identity` offered first). The gateway's host key is checked as
// connect checks a device's. Answers "Gateway Session Created" and, for the agent, the
// fingerprint of the key that logged in.
struct GatewayLogin {
    std::string message;
    std::string identity;  // agent only
};
std::expected<GatewayLogin, CommandError> open_gateway(AppState& state, const std::string& host, const std::string& port,
                                                       const std::string& user, const std::string& method,
                                                       const std::string& secret, const std::string& key_file,
                                                       const std::string& identity,
                                                       std::chrono::milliseconds limit = kConnectLimit);

// open_gateway with its arguments in one record (reconnect opens a gateway again with it).
std::expected<GatewayLogin, CommandError> open_gateway_as(AppState& state, GatewaySpec spec,
                                                          std::chrono::milliseconds limit = kConnectLimit);

// Closes the gateway kept for the next connect; a session already opened through it keeps
// its own hold on it. Answers "Gateway Session Closed", also when none was open.
std::expected<std::string, CommandError> close_gateway(AppState& state);

// recorded_host_keys for a device reached through the gateway at gateway_host:gateway_port.
std::expected<RecordedHostKeys, CommandError> recorded_host_keys_via(const std::string& host, const std::string& port,
                                                                     const std::string& gateway_host,
                                                                     const std::string& gateway_port);

// The password of the connection for a session logged in by key or agent: what
// ${CONNECTION_PASS} and As root use. Answers "Connection password set".
std::expected<std::string, CommandError> set_connection_password(AppState& state, const std::string& password);

// The program's own ed25519 key in the application-data folder, made once (encrypted with
// `passphrase`); when it exists, the passphrase must open it.
struct OwnKey {
    std::string key_file;
    std::string public_key;   // the line of the .pub file
    std::string fingerprint;  // "SHA256:…"
};
std::expected<OwnKey, CommandError> create_own_key(const std::string& passphrase,
                                                   std::chrono::milliseconds limit = kConnectLimit);

// On a session logged in by password: appends the public key beside `key_file` to the
// device's ~/.ssh/authorized_keys (never twice), proves it with a key-only login over a
// second connection, and removes the line again when that fails.
struct KeyLoginSetUp {
    std::string message;
    std::string key_file;
    std::string fingerprint;
};
std::expected<KeyLoginSetUp, CommandError> set_up_key_login(AppState& state, const std::string& key_file,
                                                            const std::string& passphrase,
                                                            std::chrono::milliseconds limit = kConnectLimit,
                                                            std::chrono::milliseconds silence = kSilenceLimit);

std::expected<std::string, CommandError> login(AppState& state, const Settings& settings);

// With `live`, the output reaches `live` while the command runs and a success answers an
// empty `output`: the pieces already carried it.
std::expected<CommandResult, CommandError> send_ssh_command(AppState& state, const Settings& settings,
                                                            const std::string& command,
                                                            const LiveText& live = {},
                                                            std::chrono::milliseconds silence = kSilenceLimit);

// Raises the cancel mark of the running send_ssh_command. Never takes the state lock.
std::expected<std::string, CommandError> cancel_ssh_command(AppState& state);

// Placeholder expansion and key masking of send_ssh_command, exposed for its tests.
std::string expand_placeholders(std::string command, const Connection& connection,
                                const Settings& settings);
void mask_keys(std::string& text, const Settings& settings);
// The text with both access keys written as their placeholders, as command output is shown;
// the page masks a command with it before it keeps the command.
std::string mask_access_keys(std::string text, const Settings& settings);

// Files on the device (files_*.cpp). `method` is "" (SFTP, then SCP, then the shell: the
// first the device offers) or one of "sftp", "scp", "shell". Paths and names cross the bridge
// with bytes that are not UTF-8 written \xNN and a backslash \\ (files_common.h).
struct RemoteListing {
    std::string method;
    std::vector<RemoteEntry> entries;
};
std::expected<RemoteListing, CommandError> list_remote_files(AppState& state, const std::string& path,
                                                             const std::string& method,
                                                             const std::string& as_root = "false",
                                                             std::chrono::milliseconds silence = kSilenceLimit);

// A completed pull or push: the file is complete under its final name.
struct PullOutcome {
    std::string method;
    std::uint64_t bytes = 0;
    std::string sha256;           // of the bytes moved, taken while they moved
    bool device_checked = false;  // the device's sha256sum agreed (false: it has none)
    std::chrono::milliseconds duration{0};
};
// With `live`, progress events {"done":N,"total":M} reach it while the bytes move.
std::expected<PullOutcome, CommandError> pull_file(AppState& state, const std::string& remote_path,
                                                   const std::string& local_path, const std::string& method,
                                                   const std::string& as_root = "false", const LiveText& live = {},
                                                   std::chrono::milliseconds silence = kSilenceLimit);
// `as_root` "true" moves the bytes as root with sudo, over the shell (files_shell.h).
// `replace` "true" replaces an existing file (whose mode is kept), "false" refuses to.
std::expected<PullOutcome, CommandError> push_file(AppState& state, const std::string& local_path,
                                                   const std::string& remote_path, const std::string& method,
                                                   const std::string& replace, const std::string& as_root = "false",
                                                   const LiveText& live = {},
                                                   std::chrono::milliseconds silence = kSilenceLimit);

}  // namespace orvo::commands
