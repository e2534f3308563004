#include "ssh/remote_exec.h"

#include <utility>

#include "ssh/channel_io.h"
#include "ssh/errors.h"
#include "ssh/session.h"
#include "ssh/ssh_texts.h"

namespace orvo {

std::string ExecFailure::description() const { return ssh_error_description(code, message); }

std::expected<ExecOutcome, ExecFailure> run_remote_command(LIBSSH2_SESSION* session,
                                                           std::string_view command,
                                                           const ExecOptions& options) {
    const auto limit = [&] {
        if (options.deadline) options.deadline->apply(session);
    };
    // The message is taken at once: freeing the channel may replace the session's last error.
    const auto failed = [&](ExecStep step, int code, std::string output = {}) {
        return std::unexpected(ExecFailure{step, code, ssh_error_message(session, code), std::move(output)});
    };

    limit();
    Channel channel(libssh2_channel_open_ex(session, "session", sizeof("session") - 1,
                                            LIBSSH2_CHANNEL_WINDOW_DEFAULT,
                                            LIBSSH2_CHANNEL_PACKET_DEFAULT, nullptr, 0));
    if (!channel) return failed(ExecStep::open_channel, libssh2_session_last_errno(session));
    // Standard error is never read; left queued it would stall the channel once it fills
    // the window.
    libssh2_channel_handle_extended_data2(channel.get(), LIBSSH2_CHANNEL_EXTENDED_DATA_IGNORE);
    if (options.on_channel_open) options.on_channel_open();

    if (command.find('\0') != std::string_view::npos)
        return std::unexpected(ExecFailure{ExecStep::nul_in_command, LIBSSH2_ERROR_INVAL, {}, {}});
    limit();
    if (const int rc = libssh2_channel_process_startup(channel.get(), "exec", sizeof("exec") - 1,
                                                       command.data(),
                                                       static_cast<unsigned>(command.size()));
        rc != 0)
        return failed(ExecStep::exec, rc);

    ExecOutcome outcome;
    if (!options.pacing) {
        if (const int rc = read_stdout(session, channel.get(), outcome.output, options.deadline); rc < 0)
            return failed(ExecStep::read, rc);
    } else {
        const ReadOutcome read = read_stdout_paced(session, channel.get(), outcome.output, *options.pacing);
        switch (read.end) {
            case ReadEnd::eof: break;
            case ReadEnd::failed: return failed(ExecStep::read, read.code);
            case ReadEnd::silent:
                // Counted by the loop itself, in the words libssh2 uses for the same limit.
                return std::unexpected(ExecFailure{ExecStep::read, LIBSSH2_ERROR_TIMEOUT,
                                                   std::string(texts::kSocketTimedOut), {}});
            case ReadEnd::cancelled: {
                // libssh2 1.10 cannot signal the remote process: closing the channel is all
                // there is. The device answers a close at once; the short limit keeps a
                // device that does not from holding the session.
                const SessionTimeout quick(session, kCancelCloseLimitMs);
                libssh2_channel_close(channel.get());
                channel.reset();
                return std::unexpected(ExecFailure{ExecStep::cancelled, 0, {}, {}});
            }
        }
    }

    limit();
    int rc = libssh2_channel_close(channel.get());
    if (rc == 0) rc = libssh2_channel_wait_closed(channel.get());
    if (rc != 0) return failed(ExecStep::close, rc, std::move(outcome.output));

    outcome.exit_status = libssh2_channel_get_exit_status(channel.get());
    // A command ended by a signal reports status 0; the signal is what tells.
    if (outcome.exit_status == 0) outcome.exit_signal = exit_signal(session, channel.get());
    return outcome;
}

}  // namespace orvo
