#pragma once
// The last step of every connect: the new session replaces the stored one.

#include <chrono>
#include <expected>
#include <memory>

#include "commands/limits.h"
#include "core/app_state.h"
#include "core/command_error.h"

namespace orvo::commands {

// Sets the open session's silence limit and keepalive, then stores it with the connection
// and the way it logged in, releasing the session stored before (no disconnect message).
// All network work is done before: the lock is taken only here, so a running command is not
// held up.
std::expected<void, CommandError> keep_session(AppState& state, std::unique_ptr<SshSession> session,
                                               Connection connection, LoginMethod method,
                                               std::chrono::milliseconds silence,
                                               std::chrono::seconds keepalive = kKeepaliveInterval);

}  // namespace orvo::commands
