/*
 * Requests a cancel by raising the state's cancel mark; a raise that fails is answered as no
 * command running.
 */
#include "commands/command_texts.h"
#include "commands/commands.h"

namespace orvo::commands {

std::expected<std::string, CommandError> cancel_ssh_command(AppState& state) {
    if (!state.cancel_mark().raise())
        return std::unexpected(CommandError::message(std::string(texts::kNoCommandRunning)));
    return std::string(texts::kCancelRequested);
}

}  // namespace orvo::commands
