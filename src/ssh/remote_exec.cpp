#include "ssh/remote_exec.h"

#include <array>
#include <chrono>
#include <utility>

#include "ssh/channel_io.h"
#include "ssh/errors.h"
#include "ssh/session.h"
#include "ssh/ssh_texts.h"

namespace orvo {

std::string ExecFailure::description() const { return ssh_error_description(code, message); }

namespace {

// Reads and drops what the command still sends until its end of file, for at most `ms`:
// whether it ended meanwhile.
bool ends_within(LIBSSH2_SESSION* session, LIBSSH2_CHANNEL* channel, long ms) {
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::milliseconds(ms);
    std::array<char, 16 * 1024> sink;
    while (!libssh2_channel_eof(channel)) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - clock::now()).count();
        if (left <= 0) return false;
        libssh2_session_set_timeout(session, static_cast<long>(left));
        const ssize_t n = libssh2_channel_read_ex(channel, 0, sink.data(), sink.size());
        if (n < 0) return false;
    }
    return true;
}

// Sends the command TERM (OpenSSH delivers it to the command's process group), then KILL
// when it has not ended soon after. Leaves the channel to be closed by the caller.
Stopped stop_command(LIBSSH2_SESSION* session, LIBSSH2_CHANNEL* channel) {
    const SessionTimeout restore(session, kCancelCloseLimitMs);
    if (libssh2_channel_signal_ex(channel, "TERM", 4) != 0) return Stopped::not_signalled;
    if (ends_within(session, channel, kTermGraceMs)) return Stopped::by_term;
    libssh2_session_set_timeout(session, kCancelCloseLimitMs);
    if (libssh2_channel_signal_ex(channel, "KILL", 4) != 0) return Stopped::ignored;
    if (ends_within(session, channel, kKillGraceMs)) return Stopped::by_kill;
    return Stopped::ignored;
}

// Closes and frees the channel of a command that may not have ended, waiting for the
// device's close at most the short limit. Freeing closes it: a close of its own first would
// wait the limit twice, since a close that ran out is tried again by the free.
void close_quickly(LIBSSH2_SESSION* session, Channel& channel) {
    const SessionTimeout quick(session, kCancelCloseLimitMs);
    channel.reset();
}

}  // namespace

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
                // The command is left running on the device (callers rely on that), so its
                // channel is not signalled; the short close keeps the answer from waiting for
                // the command's end. Counted by the loop itself, in the words libssh2 uses for
                // the same limit.
                close_quickly(session, channel);
                return std::unexpected(ExecFailure{ExecStep::read, LIBSSH2_ERROR_TIMEOUT,
                                                   std::string(texts::kSocketTimedOut), {}});
            case ReadEnd::cancelled: {
                const Stopped stopped = stop_command(session, channel.get());
                close_quickly(session, channel);
                return std::unexpected(ExecFailure{ExecStep::cancelled, 0, {}, {}, stopped});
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
