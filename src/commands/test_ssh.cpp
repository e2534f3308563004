/*
 * Tries out a login by opening a session of its own, running a fixed command there and returning
 * what it prints. It takes no application state, so a session in use elsewhere is not touched.
 * Output and failures of the command also go to the diagnostics. A non-zero exit status or a
 * signal is only noted there, and the caller still gets the output as a success.
 */
#include "base/diagnostics.h"
#include "base/utf8.h"
#include "commands/command_texts.h"
#include "commands/commands.h"
#include "ssh/remote_exec.h"
#include "ssh/session.h"
#include "ssh/ssh_texts.h"

namespace orvo::commands {

std::expected<std::string, std::string> test_ssh(const std::string& host, const std::string& port,
                                                 const std::string& user, const std::string& pass,
                                                 std::chrono::milliseconds limit) {
    // The test runs on the dispatching thread, so every wait is bounded by one deadline.
    const Deadline deadline(limit);
    // Opening and running share the deadline: with a limit of 10 seconds, an opening that takes 4
    // leaves 6 for the command.
    auto opened = open_session(host, port, user, pass, deadline, OpenStyle::test_ssh);
    if (!opened) return std::unexpected(std::move(opened.error()));

    ExecOptions options;
    options.deadline = &deadline;
    auto ran = run_remote_command((*opened)->raw(), texts::kTestCommand, options);
    if (!ran) {
        ExecFailure& failure = ran.error();
        if (failure.step == ExecStep::close) {
            // The output was complete before the channel failed to close.
            repair_utf8(failure.output);
            diag::out(failure.output);
        }
        // Checked ahead of the step, so a timeout reads the same wherever it struck.
        if (failure.code == LIBSSH2_ERROR_TIMEOUT)
            return std::unexpected(diag::logged(std::string(texts::kTestTimedOut) + host + ":" + port +
                                                std::string(texts::kWithin) + deadline.seconds_text() +
                                                std::string(texts::kSeconds)));
        // The last branch covers the exec step and also any step not named here, such as
        // nul_in_command.
        const std::string_view prefix = failure.step == ExecStep::open_channel ? texts::kFailedToCreateChannel
                                        : failure.step == ExecStep::read       ? texts::kFailedToRead
                                        : failure.step == ExecStep::close      ? texts::kFailedToCloseChannel
                                                                               : texts::kFailedToExec;
        return std::unexpected(diag::logged(std::string(prefix) + failure.description()));
    }
    repair_utf8(ran->output);
    diag::out(ran->output);
    if (ran->exit_status != 0)
        diag::err_raw(std::string(texts::kExitedWithStatusDiag) + std::to_string(ran->exit_status));
    else if (!ran->exit_signal.empty())
        diag::err_raw(std::string(texts::kTerminatedBySignalDiag) + ran->exit_signal);
    // The move is needed because a member of ran, unlike a plain local, would otherwise be copied.
    return std::move(ran->output);
}

}  // namespace orvo::commands
