#include "ssh/key_login.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/diagnostics.h"
#include "ssh/errors.h"
#include "ssh/key_file.h"
#include "ssh/known_hosts_file.h"
#include "ssh/ssh_texts.h"

namespace orvo {

namespace {

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

bool offers(std::string_view methods, std::string_view method) {
    for (std::size_t start = 0; start <= methods.size();) {
        const std::size_t comma = std::min(methods.find(',', start), methods.size());
        if (methods.substr(start, comma - start) == method) return true;
        start = comma + 1;
    }
    return false;
}

enum class KeyLoginsAccepted { yes, already_in };

// Asks the device which methods it accepts; answers already_in for a device that let the
// user in without any, an error text for one that does not take public keys.
std::expected<KeyLoginsAccepted, std::string> ask_for_key_logins(LIBSSH2_SESSION* session, const std::string& user,
                                                                 const std::string& host, const std::string& port,
                                                                 const Deadline& deadline) {
    deadline.apply(session);
    const char* methods = libssh2_userauth_list(session, user.data(), static_cast<unsigned>(user.size()));
    if (!methods) {
        if (libssh2_userauth_authenticated(session)) return KeyLoginsAccepted::already_in;
        const int code = libssh2_session_last_errno(session);
        if (code == LIBSSH2_ERROR_TIMEOUT) return std::unexpected(login_timeout_text(host, port, deadline));
        return std::unexpected(ssh_error_message(session, code != 0 ? code : LIBSSH2_ERROR_AUTHENTICATION_FAILED));
    }
    if (!offers(methods, "publickey"))
        return std::unexpected(std::string(texts::kNoKeyLogins) + methods + std::string(texts::kNoKeyLoginsEnd));
    return KeyLoginsAccepted::yes;
}

// A session whose device takes key logins, the device's key checked; already_in where the
// device let the user in without any.
struct KeyLoginStart {
    std::unique_ptr<SshSession> session;
    bool already_in = false;
};

std::expected<KeyLoginStart, std::string> open_for_key_logins(const std::string& host, const std::string& port,
                                                              const std::string& user, const Deadline& deadline,
                                                              Gateway* via) {
    auto handshake = open_verified(host, port, deadline, OpenStyle::connect, via);
    if (!handshake) return std::unexpected(std::move(handshake.error()));
    KeyLoginStart start{std::move(handshake->session)};
    auto accepted = ask_for_key_logins(start.session->raw(), user, host, port, deadline);
    if (!accepted) return std::unexpected(std::move(accepted.error()));
    start.already_in = *accepted == KeyLoginsAccepted::already_in;
    if (start.already_in) diag::out(texts::kAuthenticated);
    return start;
}

bool refused(int rc) { return rc == LIBSSH2_ERROR_AUTHENTICATION_FAILED || rc == LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED; }

struct AgentDeleter {
    void operator()(LIBSSH2_AGENT* agent) const {
        libssh2_agent_disconnect(agent);
        libssh2_agent_free(agent);
    }
};
using AgentPtr = std::unique_ptr<LIBSSH2_AGENT, AgentDeleter>;

// The agent of SSH_AUTH_SOCK, connected and its keys listed, for one session.
std::expected<AgentPtr, std::string> open_agent(LIBSSH2_SESSION* session) {
    const char* socket = std::getenv("SSH_AUTH_SOCK");
    if (!socket || !*socket) return std::unexpected(std::string(texts::kNoAgent));
    AgentPtr agent(libssh2_agent_init(session));
    if (!agent)
        return std::unexpected(std::string(texts::kAgentUnreachable) + socket + ": " +
                               ssh_error_message(session, libssh2_session_last_errno(session)));
    if (int rc = libssh2_agent_connect(agent.get()); rc != 0)
        return std::unexpected(std::string(texts::kAgentUnreachable) + socket + ": " + ssh_error_message(session, rc));
    if (int rc = libssh2_agent_list_identities(agent.get()); rc != 0)
        return std::unexpected(std::string(texts::kAgentUnreachable) + socket + ": " + ssh_error_message(session, rc));
    return agent;
}

// The agent's keys as (fingerprint, identity) in the agent's order; the identities belong to
// `agent` and live as long as it does.
std::vector<std::pair<std::string, libssh2_agent_publickey*>> agent_keys(LIBSSH2_AGENT* agent) {
    std::vector<std::pair<std::string, libssh2_agent_publickey*>> keys;
    libssh2_agent_publickey* previous = nullptr;
    libssh2_agent_publickey* identity = nullptr;
    while (libssh2_agent_get_identity(agent, &identity, previous) == 0) {
        keys.emplace_back(known_hosts::fingerprint(std::string_view(reinterpret_cast<const char*>(identity->blob),
                                                                    identity->blob_len)),
                          identity);
        previous = identity;
    }
    return keys;
}

// The fingerprints in the order they are offered: the remembered one first, each once.
std::vector<std::string> offer_order(const std::vector<std::pair<std::string, libssh2_agent_publickey*>>& keys,
                                     const std::string& remembered) {
    std::vector<std::string> order;
    for (const auto& [fingerprint, identity] : keys)
        if (!remembered.empty() && fingerprint == remembered) order.push_back(fingerprint);
    for (const auto& [fingerprint, identity] : keys)
        if (std::find(order.begin(), order.end(), fingerprint) == order.end()) order.push_back(fingerprint);
    return order;
}

}  // namespace

std::expected<std::unique_ptr<SshSession>, std::string> open_session_with_key(
    const std::string& host, const std::string& port, const std::string& user, const std::string& key_file,
    const std::string& passphrase, std::chrono::milliseconds limit, Gateway* via) {
    if (has_nul(user) || has_nul(key_file) || has_nul(passphrase)) return std::unexpected(std::string(texts::kNulInAuth));
    auto key = inspect_key_file(key_file);
    if (!key) return std::unexpected(std::move(key.error()));
    if (key->encrypted && passphrase.empty())
        return std::unexpected(std::string(texts::kKeyFile) + key_file + std::string(texts::kKeyNeedsPassphrase));

    const Deadline deadline(limit);
    auto start = open_for_key_logins(host, port, user, deadline, via);
    if (!start) return std::unexpected(std::move(start.error()));
    auto session = std::move(start->session);
    if (start->already_in) return session;
    LIBSSH2_SESSION* raw = session->raw();

    deadline.apply(raw);
    // Without the public key libssh2 derives it from the private one; with OpenSSH 8.2 and
    // later an RSA key signs with rsa-sha2-512 or -256, as the device announces.
    const int rc = libssh2_userauth_publickey_fromfile_ex(raw, user.data(), static_cast<unsigned>(user.size()),
                                                          nullptr, key_file.c_str(),
                                                          key->encrypted ? passphrase.c_str() : nullptr);
    if (rc == 0) {
        diag::out(texts::kAuthenticated);
        return session;
    }
    if (rc == LIBSSH2_ERROR_TIMEOUT) return std::unexpected(login_timeout_text(host, port, deadline));
    if (rc == LIBSSH2_ERROR_FILE) {
        // The file was looked at already: an encrypted key that cannot be read was given the
        // wrong passphrase; a plain one is of a kind libssh2 cannot use.
        if (key->encrypted) return std::unexpected(std::string(texts::kKeyWrongPassphrase) + key_file);
        return std::unexpected(std::string(texts::kKeyFile) + key_file + std::string(texts::kKeyFileUnusable) +
                               ssh_error_message(raw, rc));
    }
    if (refused(rc))
        return std::unexpected(std::string(texts::kKeyRefused) + key_file + std::string(texts::kForUser) + user);
    return std::unexpected(ssh_error_message(raw, rc));
}

std::expected<AgentSession, std::string> open_session_with_agent(const std::string& host, const std::string& port,
                                                                 const std::string& user,
                                                                 const std::string& remembered,
                                                                 std::chrono::milliseconds limit, Gateway* via) {
    if (has_nul(user)) return std::unexpected(std::string(texts::kNulInAuth));
    if (const char* socket = std::getenv("SSH_AUTH_SOCK"); !socket || !*socket)
        return std::unexpected(std::string(texts::kNoAgent));

    std::vector<std::string> order;  // known after the first connection has listed the keys
    for (std::size_t next = 0;;) {
        const Deadline deadline(limit);
        auto start = open_for_key_logins(host, port, user, deadline, via);
        if (!start) return std::unexpected(std::move(start.error()));
        auto session = std::move(start->session);
        if (start->already_in) return AgentSession{std::move(session), {}};
        LIBSSH2_SESSION* raw = session->raw();
        auto agent = open_agent(raw);
        if (!agent) return std::unexpected(std::move(agent.error()));
        const auto keys = agent_keys(agent->get());
        if (order.empty()) {
            order = offer_order(keys, remembered);
            if (order.empty()) return std::unexpected(std::string(texts::kAgentEmpty));
        }
        for (std::size_t offered = 0; offered < kAgentKeysPerConnection && next < order.size(); ++next) {
            const auto found = std::find_if(keys.begin(), keys.end(),
                                            [&](const auto& key) { return key.first == order[next]; });
            // A key removed from the agent meanwhile is skipped.
            if (found == keys.end()) continue;
            ++offered;
            deadline.apply(raw);
            const int rc = libssh2_agent_userauth(agent->get(), user.c_str(), found->second);
            if (rc == 0) {
                diag::out(texts::kAuthenticated);
                return AgentSession{std::move(session), order[next]};
            }
            if (rc == LIBSSH2_ERROR_TIMEOUT) return std::unexpected(login_timeout_text(host, port, deadline));
            if (!refused(rc)) return std::unexpected(ssh_error_message(raw, rc));
        }
        if (next >= order.size())
            return std::unexpected(std::string(texts::kAgentRefused) + std::to_string(order.size()) +
                                   std::string(texts::kAgentRefusedMid) + user);
    }
}

}  // namespace orvo
