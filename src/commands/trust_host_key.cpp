#include "commands/command_texts.h"
#include "commands/commands.h"
#include "commands/keep_session.h"
#include "ssh/gateway.h"
#include "ssh/known_hosts.h"
#include "ssh/session.h"

namespace orvo::commands {

std::expected<std::string, CommandError> trust_host_key(AppState& state, const std::string& host,
                                                        const std::string& port, const std::string& fingerprint,
                                                        std::chrono::milliseconds limit) {
    // Behind a gateway the key is read through it, and kept under the gateway's name for it.
    auto route = current_route(state);
    if (!route) return std::unexpected(std::move(route.error()));
    // Handshake only: the key is read before any authentication, so nothing is sent to a key
    // nobody has confirmed. The probe session is released on return.
    auto handshake = open_handshake(host, port, Deadline(limit), OpenStyle::connect, route->gateway.get());
    if (!handshake) return std::unexpected(CommandError::message(std::move(handshake.error())));
    const std::string where = handshake->host + ":" + std::to_string(handshake->port);
    auto key = presented_key(handshake->session->raw(), where);
    if (!key) return std::unexpected(CommandError::message(std::move(key.error())));

    // The device may have changed again since the key was shown, or someone may be in between.
    const std::string presented = known_hosts::fingerprint(key->blob);
    if (presented != fingerprint)
        return std::unexpected(CommandError::message(
            std::string(texts::kHostKeyNotTrusted) + where + std::string(texts::kHostKeyNowPresents) + key->type +
            " " + presented + std::string(texts::kHostKeyNotConfirmed)));

    if (auto trusted = orvo::trust_host_key_named(handshake->known_as, *key); !trusted)
        return std::unexpected(CommandError::message(std::move(trusted.error())));
    return std::string(texts::kHostKeyTrusted);
}

std::expected<std::string, CommandError> trust_host_key(const std::string& host, const std::string& port,
                                                        const std::string& fingerprint,
                                                        std::chrono::milliseconds limit) {
    AppState direct;
    return trust_host_key(direct, host, port, fingerprint, limit);
}

}  // namespace orvo::commands
