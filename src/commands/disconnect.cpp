/*
 * Ends the stored SSH session on request while holding the state lock, and answers with a
 * confirmation text or an error.
 */
#include "base/diagnostics.h"
#include "commands/command_texts.h"
#include "commands/commands.h"
#include "ssh/errors.h"
#include "ssh/session.h"

namespace orvo::commands {

std::expected<std::string, CommandError> disconnect(AppState& state) {
    auto guard = state.lock();
    if (!guard) return std::unexpected(std::move(guard.error()));
    auto& data = **guard;
    if (!data.session) return std::unexpected(CommandError::message(std::string(texts::kNoSession)));
    LIBSSH2_SESSION* session = data.session->raw();
    const int rc = libssh2_session_disconnect_ex(session, SSH_DISCONNECT_BY_APPLICATION,
                                                 "some description", "");
    if (rc != 0) {
        // Nothing is reset on this path, so the stored session stays in place after a failed
        // disconnect.
        const std::string description = ssh_error_description(session, rc);
        diag::err(description);
        return std::unexpected(
            CommandError::message(std::string(texts::kFailedToDisconnect) + description));
    }
    // Through a gateway both hops close: the device's session (its tunnel with it) and the
    // gateway's.
    if (data.session->tunnelled()) {
        // The device's session goes first because its tunnel runs over the gateway's session; the
        // reverse order would pull the gateway from under it.
        data.session.reset();
        data.session_via.reset();
        data.gateway.reset();
        data.gateway_spec.reset();
    }
    diag::out(texts::kSessionDisconnected);
    return std::string(texts::kSessionDisconnected);
}

}  // namespace orvo::commands
