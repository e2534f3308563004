#include "commands/commands.h"
#include "diagnostics.h"
#include "ssh_client.h"
#include "text_util.h"
#include "texts.h"

namespace orvo::commands {

std::string expand_placeholders(std::string command, const Connection& connection,
                                const Settings& settings) {
    // Table order matters: a value inserted by one replacement is seen by the later ones.
    replace_all(command, "${CONNECTION_HOST}", connection.host);
    replace_all(command, "${CONNECTION_PORT}", connection.port);
    replace_all(command, "${CONNECTION_USER}", connection.user);
    replace_all(command, "${CONNECTION_PASS}", connection.pass);
    replace_all(command, "${API_ORVO_SYSTEM_CORE_URL}", settings.core_api_url);
    replace_all(command, "${API_ORVO_SYSTEM_CORE_KEY}", settings.core_api_key);
    replace_all(command, "${API_SOCKET_SERVER_URL}", settings.socket_server_url);
    replace_all(command, "${API_SOCKET_SERVER_KEY}", settings.socket_server_key);
    return command;
}

void mask_keys(std::string& text, const Settings& settings) {
    replace_all(text, settings.core_api_key, "${API_ORVO_SYSTEM_CORE_KEY}");
    replace_all(text, settings.socket_server_key, "${API_SOCKET_SERVER_KEY}");
}

namespace {

CommandError logged(std::string text) {
    diag::err(text);
    return CommandError::message(std::move(text));
}

}  // namespace

std::expected<CommandResult, CommandError> send_ssh_command(AppState& state, const Settings& settings,
                                                            const std::string& command) {
    // Held for the whole remote command: commands never overlap and the session cannot be
    // replaced under one. Every libssh2 call below, the channel's free included, runs under it.
    auto guard = state.lock();
    if (!guard) return std::unexpected(std::move(guard.error()));
    auto& data = **guard;

    const std::string expanded =
        data.connection ? expand_placeholders(command, *data.connection, settings) : command;
    if (!data.session) return std::unexpected(CommandError::message(std::string(texts::kNoSession)));
    LIBSSH2_SESSION* session = data.session->raw();

    Channel channel(libssh2_channel_open_ex(session, "session", sizeof("session") - 1,
                                            LIBSSH2_CHANNEL_WINDOW_DEFAULT,
                                            LIBSSH2_CHANNEL_PACKET_DEFAULT, nullptr, 0));
    if (!channel)
        return std::unexpected(logged(std::string(texts::kFailedToCreateChannel) +
                                      ssh_error_description(session, libssh2_session_last_errno(session))));
    // Standard error is never read; left queued it would stall the channel once it fills
    // the window.
    libssh2_channel_handle_extended_data2(channel.get(), LIBSSH2_CHANNEL_EXTENDED_DATA_IGNORE);

    std::string shown = expanded;
    mask_keys(shown, settings);
    if (data.connection && !data.connection->pass.empty())
        replace_all(shown, data.connection->pass, "${CONNECTION_PASS}");
    diag::out(std::string(texts::kSendCommandPrefix) + shown + std::string(texts::kSendCommandSuffix));

    if (expanded.find('\0') != std::string::npos)
        return std::unexpected(logged(std::string(texts::kFailedToExec) + std::string(texts::kNulInCommand)));
    if (const int rc = libssh2_channel_process_startup(channel.get(), "exec", sizeof("exec") - 1,
                                                       expanded.data(),
                                                       static_cast<unsigned>(expanded.size()));
        rc != 0)
        return std::unexpected(
            logged(std::string(texts::kFailedToExec) + ssh_error_description(session, rc)));

    std::string output;
    if (const int rc = read_stdout(session, channel.get(), output); rc < 0)
        return std::unexpected(CommandError::io(ssh_error_message(session, rc)));

    int rc = libssh2_channel_close(channel.get());
    if (rc == 0) rc = libssh2_channel_wait_closed(channel.get());
    if (rc != 0)
        return std::unexpected(
            logged(std::string(texts::kFailedToCloseChannel) + ssh_error_description(session, rc)));

    const int status = libssh2_channel_get_exit_status(channel.get());
    if (status != 0)
        return std::unexpected(logged(std::string(texts::kExitedWithStatus) + std::to_string(status)));
    // A command ended by a signal reports status 0; that is not a success.
    if (const auto signal = exit_signal(session, channel.get()); !signal.empty())
        return std::unexpected(logged(std::string(texts::kTerminatedBySignal) + signal));

    repair_utf8(output);
    mask_keys(output, settings);
    return CommandResult{std::move(output), 0};
}

}  // namespace orvo::commands
