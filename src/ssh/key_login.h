#pragma once
// Logging in with a private key file or with the keys of the desktop's SSH agent.

#include <memory>
#include <string>
#include <expected>

#include "ssh/session.h"

namespace orvo {

// Opens a session (TCP, handshake, host-key check) and logs in with the private key file
// `key_file`, decrypted with `passphrase` where it is encrypted. The file is looked at
// first, so that an unreadable file, a public key, a PuTTY key, a file that is no key and an
// encrypted key without a passphrase are answered before the device is contacted. Failure
// texts are those of `connect`; the passphrase never appears in any.
std::expected<std::unique_ptr<SshSession>, std::string> open_session_with_key(
    const std::string& host, const std::string& port, const std::string& user, const std::string& key_file,
    const std::string& passphrase, std::chrono::milliseconds limit, Gateway* via = nullptr);

// A session opened with one of the agent's keys, and that key's fingerprint ("SHA256:…").
struct AgentSession {
    std::unique_ptr<SshSession> session;
    std::string identity;
};

// At most this many keys are offered on one connection: OpenSSH's sshd drops a connection
// after MaxAuthTries (6 by default) failures, and the program cannot read the device's
// value. The rest are offered over fresh connections.
inline constexpr std::size_t kAgentKeysPerConnection = 5;

// Opens a session and logs in with the keys of the SSH agent at SSH_AUTH_SOCK: the key with
// fingerprint `remembered` first (when the agent holds it), then the others in the agent's
// order, kAgentKeysPerConnection per connection. Each connection has `limit` for its
// handshake and logins.
std::expected<AgentSession, std::string> open_session_with_agent(const std::string& host, const std::string& port,
                                                                 const std::string& user,
                                                                 const std::string& remembered,
                                                                 std::chrono::milliseconds limit,
                                                                 Gateway* via = nullptr);

}  // namespace orvo
