#include "commands/command_texts.h"
#include "commands/commands.h"

namespace orvo::commands {

std::expected<std::string, CommandError> set_connection_password(AppState& state, const std::string& password) {
    if (password.empty()) return std::unexpected(CommandError::message(std::string(texts::kConnectionPasswordEmpty)));
    auto guard = state.lock();
    if (!guard) return std::unexpected(std::move(guard.error()));
    auto& data = **guard;
    if (!data.connection) return std::unexpected(CommandError::message(std::string(texts::kNoSession)));
    // A password login's own password is the one that let it in: it is not replaced.
    if (data.login_method.kind == LoginMethod::Kind::password)
        return std::unexpected(CommandError::message(std::string(texts::kSessionHasPassword)));
    data.connection->pass = password;
    return std::string(texts::kConnectionPasswordSet);
}

}  // namespace orvo::commands
