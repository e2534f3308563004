#pragma once
// The one way a command runs on the device: open a channel on the session, drop standard
// error, start the command, read its standard output to the end, close the channel, and
// collect its exit status or signal. The callers turn a failure into their own text.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <libssh2.h>

#include "ssh/channel_io.h"

namespace orvo {

class Deadline;

// The step at which a remote command failed.
enum class ExecStep {
    open_channel,
    nul_in_command,  // the command text holds a NUL byte and cannot be sent
    exec,
    read,
    cancelled,  // the caller's cancel mark was seen while the output was read
    close,
};

// What Abort did to the command on the device. A command that ended by itself meanwhile (the
// device reports its exit status, or a signal other than the ones sent) is no cancel at all:
// it is answered as it ended.
enum class Stopped {
    not_signalled,  // the signal request could not be sent; only the channel was closed
    by_term,        // the command ended on TERM
    by_kill,        // it ended only on KILL
    ignored,        // it did not end on either; the channel was closed
    kill_not_sent,  // it did not end on TERM and the KILL request could not be sent
};

struct ExecFailure {
    ExecStep step;
    int code = 0;         // libssh2's error code
    std::string message;  // libssh2's message for `code`, taken when the step failed
    std::string output;   // what had been read when the close step failed, else empty
    Stopped stopped = Stopped::not_signalled;  // for a cancelled command
    // The device delivers a signal to the command's shell alone (Dropbear), not to its
    // process group: what the shell started may go on after the shell has ended.
    bool shell_only = false;
    bool output_complete() const { return step == ExecStep::close; }

    // Error { code: Session(N), msg: "M" }.
    std::string description() const;
};

struct ExecOutcome {
    std::string output;       // standard output as received (not yet repaired to UTF-8)
    int exit_status = 0;
    std::string exit_signal;  // the signal that ended the command, or empty
};

struct ExecOptions {
    // Bounds every wait on the device; without one each wait has the session's timeout.
    const Deadline* deadline = nullptr;
    // Without a deadline: reads the output in short waits (see ReadPacing), so that the
    // command can be cancelled and its output passed on while it runs.
    const ReadPacing* pacing = nullptr;
    // Called once the channel is open, just before the command is started.
    std::function<void()> on_channel_open;
};

// How long closing a cancelled or silent command's channel may take, and freeing it after
// that: a device closes a channel only once its command has ended.
inline constexpr long kCancelCloseLimitMs = 400;
// How long a cancelled command is given to end after TERM, then after KILL; what it prints
// meanwhile is kept.
inline constexpr long kTermGraceMs = 600;
inline constexpr long kKillGraceMs = 500;

// Runs `command` on `session`. The caller holds whatever serialises use of the session.
std::expected<ExecOutcome, ExecFailure> run_remote_command(LIBSSH2_SESSION* session,
                                                           std::string_view command,
                                                           const ExecOptions& options = {});

}  // namespace orvo
