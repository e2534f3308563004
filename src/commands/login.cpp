/*
 * Records the login in the shared state while holding its lock: sets the flag, copies the token
 * from the settings and returns it. A failed lock returns before anything has changed.
 */
#include "base/diagnostics.h"
#include "commands/command_texts.h"
#include "commands/commands.h"

namespace orvo::commands {

std::expected<std::string, CommandError> login(AppState& state, const Settings& settings) {
    diag::out(texts::kLoggingIn);
    auto guard = state.lock();
    if (!guard) return std::unexpected(std::move(guard.error()));
    auto& data = **guard;
    data.logged_in = true;
    data.token = settings.login_token;
    diag::err(std::string(texts::kLoggedInPrefix) + (data.logged_in ? "true" : "false"));
    return *data.token;
}

}  // namespace orvo::commands
