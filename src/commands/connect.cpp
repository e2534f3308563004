#include "commands/command_texts.h"
#include "commands/commands.h"
#include "commands/files_common.h"
#include "ssh/session.h"

namespace orvo::commands {

std::expected<std::string, CommandError> connect(AppState& state, const std::string& host,
                                                 const std::string& port, const std::string& user,
                                                 const std::string& pass,
                                                 std::chrono::milliseconds limit,
                                                 std::chrono::milliseconds silence) {
    // All network work happens before the lock is taken, so a running command is not held up.
    auto opened = open_session(host, port, user, pass, Deadline(limit), OpenStyle::connect);
    if (!opened) return std::unexpected(CommandError::message(std::move(opened.error())));
    auto session = std::move(*opened);
    libssh2_session_set_timeout(session->raw(), static_cast<long>(silence.count()));
    libssh2_keepalive_config(session->raw(), 1, kKeepaliveInterval);

    auto guard = state.lock();
    if (!guard) return std::unexpected(std::move(guard.error()));  // releases the new session
    auto& data = **guard;
    // The previous session is freed here, without a disconnect message.
    data.session = std::move(session);
    data.connection = Connection{host, port, user, pass};
    // Partial files a dropped transfer left on this device go now.
    files_connected(data);
    return std::string(texts::kSessionCreated);
}

}  // namespace orvo::commands
