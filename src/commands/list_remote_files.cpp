/*
 * Lists a folder on the device over the stored session, through SFTP or the device's shell.
 * Arguments are checked and the path decoded before the state is locked; the lock is then held
 * until the answer is ready. Methods are tried in the order given: an SFTP that cannot be opened
 * gives way to the next one, whereas a failed listing ends the search.
 */
#include "base/diagnostics.h"
#include "commands/commands.h"
#include "commands/files_common.h"
#include "commands/files_shell.h"
#include "commands/command_texts.h"
#include "commands/files_texts.h"
#include "ssh/channel_io.h"
#include "ssh/session.h"
#include "ssh/sftp_files.h"

namespace orvo::commands {

std::expected<RemoteListing, CommandError> list_remote_files(AppState& state, const std::string& path,
                                                             const std::string& method, const std::string& as_root,
                                                             std::chrono::milliseconds silence) {
    if (method == method_name(Method::scp)) return std::unexpected(CommandError::message(std::string(texts::kScpCannotList)));
    auto methods = transfer_methods(method, as_root);
    if (!methods) return std::unexpected(std::move(methods.error()));
    auto folder = unescape_path(path);
    if (!folder) return std::unexpected(std::move(folder.error()));

    auto guard = state.lock();
    if (!guard) return std::unexpected(std::move(guard.error()));
    auto& data = **guard;
    if (!data.session) return std::unexpected(CommandError::message(std::string(texts::kNoSession)));
    LIBSSH2_SESSION* session = data.session->raw();
    const SessionTimeout limit(session, static_cast<long>(silence.count()));
    remove_leftovers(data);
    auto root = root_password(data, as_root);
    if (!root) return std::unexpected(std::move(root.error()));
    const DeviceShell shell(session, *root);
    const auto failed = [&](const RemoteError& error) {
        return std::unexpected(CommandError::message(
            diag::logged(std::string(texts::kCannotList) + escape_name(*folder) + ": " + error.text)));
    };
    for (const Method m : *methods) {
        // SCP has no listing, so within a list of several methods it is passed over, not refused.
        if (m == Method::scp) continue;
        if (m == Method::sftp) {
            auto sftp = open_sftp(data);
            if (!sftp) {
                // With a single method there is nothing to fall back on, so the reason SFTP did
                // not open becomes the answer.
                if (methods->size() == 1)
                    return std::unexpected(CommandError::message(diag::logged(std::string(texts::kNoSftp) + sftp.error().text)));
                continue;
            }
            // Once SFTP is open its error is final: a missing folder is not looked up again
            // through the shell.
            auto entries = sftp->list(*folder);
            if (!entries) return failed(entries.error());
            return RemoteListing{"sftp", std::move(*entries)};
        }
        auto entries = shell_list(shell, *folder);
        if (!entries) return failed(entries.error());
        return RemoteListing{"shell", std::move(*entries)};
    }
    return std::unexpected(CommandError::message(std::string(texts::kScpCannotList)));
}

}  // namespace orvo::commands
