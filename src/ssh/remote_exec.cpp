#include "ssh/remote_exec.h"

#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include "ssh/channel_io.h"
#include "ssh/errors.h"
#include "ssh/session.h"
#include "ssh/ssh_texts.h"

namespace orvo {

std::string ExecFailure::description() const { return ssh_error_description(code, message); }

namespace {

// How the command ended, as the device reported it when it closed the channel.
struct Ending {
    int exit_status = 0;
    std::string exit_signal;
};

// What Abort came to: the signal that stopped the command, or how it ended by itself.
struct Abort {
    Stopped stopped = Stopped::not_signalled;
    std::optional<Ending> by_itself;
};

// Reads what the command still sends until its end of file, for at most `ms`, keeping it as
// the read loop does: whether it ended meanwhile. A failed read is no end.
bool reads_to_end(LIBSSH2_SESSION* session, LIBSSH2_CHANNEL* channel, std::string& out, const ReadPacing& pacing,
                  long ms) {
    ReadPacing grace = pacing;
    grace.cancelled = nullptr;
    grace.silence = std::chrono::milliseconds(ms) + pacing.slice;
    grace.until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    return read_stdout_paced(session, channel, out, grace).end == ReadEnd::eof;
}

// After the end of file: closes the channel, waiting for the device's close at most the short
// limit, and answers the exit status or signal it reported (nullopt when it did not close).
std::optional<Ending> ending(LIBSSH2_SESSION* session, LIBSSH2_CHANNEL* channel) {
    const SessionTimeout quick(session, kCancelCloseLimitMs);
    int rc = libssh2_channel_close(channel);
    if (rc == 0) rc = libssh2_channel_wait_closed(channel);
    if (rc != 0) return std::nullopt;
    Ending ended{libssh2_channel_get_exit_status(channel), {}};
    if (ended.exit_status == 0) ended.exit_signal = exit_signal(session, channel);
    return ended;
}

// Tells from what the device reports whether the command ended on the signal sent (or on
// TERM, before the KILL that followed it took effect) or by itself.
Abort judged(LIBSSH2_SESSION* session, LIBSSH2_CHANNEL* channel, Stopped sent) {
    auto ended = ending(session, channel);
    if (!ended) return {sent, std::nullopt};  // it ended; how, the device did not say in time
    if (ended->exit_signal == "TERM") return {Stopped::by_term, std::nullopt};
    if (ended->exit_signal == "KILL" && sent == Stopped::by_kill) return {Stopped::by_kill, std::nullopt};
    return {sent, std::move(ended)};
}

// Sends the command TERM (OpenSSH delivers it to the command's process group), then KILL
// when it has not ended soon after; what it prints meanwhile joins its output. Closes the
// channel of a command that ended; leaves any other to the caller.
Abort stop_command(LIBSSH2_SESSION* session, LIBSSH2_CHANNEL* channel, std::string& out, const ReadPacing& pacing) {
    const SessionTimeout restore(session, kCancelCloseLimitMs);
    if (libssh2_channel_signal_ex(channel, "TERM", 4) != 0) {
        // The request may fail for a command that has just ended and closed its side.
        if (libssh2_channel_eof(channel)) return judged(session, channel, Stopped::not_signalled);
        return {Stopped::not_signalled, std::nullopt};
    }
    if (reads_to_end(session, channel, out, pacing, kTermGraceMs)) return judged(session, channel, Stopped::by_term);
    libssh2_session_set_timeout(session, kCancelCloseLimitMs);
    if (libssh2_channel_signal_ex(channel, "KILL", 4) != 0) return {Stopped::kill_not_sent, std::nullopt};
    if (reads_to_end(session, channel, out, pacing, kKillGraceMs)) return judged(session, channel, Stopped::by_kill);
    return {Stopped::ignored, std::nullopt};
}

// Dropbear runs an exec request's command under a shell and signals that shell alone.
bool signals_shell_only(LIBSSH2_SESSION* session) {
    const char* banner = libssh2_session_banner_get(session);
    return banner && std::string_view(banner).starts_with("SSH-2.0-dropbear");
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
                const Abort abort = stop_command(session, channel.get(), outcome.output, *options.pacing);
                if (abort.by_itself) {
                    // It ended before the signal could end it: as if Abort had not been pressed.
                    outcome.exit_status = abort.by_itself->exit_status;
                    outcome.exit_signal = abort.by_itself->exit_signal;
                    return outcome;
                }
                close_quickly(session, channel);
                ExecFailure failure{ExecStep::cancelled, 0, {}, {}, abort.stopped};
                failure.shell_only = signals_shell_only(session);
                return std::unexpected(std::move(failure));
            }
            case ReadEnd::time_up: break;  // no limit was set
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
