/*
 * Runs one command on the open session and turns each way it can end into a result or an error
 * text. Under the state lock it checks the session, fills in the placeholders, sets up cancelling
 * and optional live output, and then hands over to run_remote_command. Live output is wound up
 * before the outcome is examined. Only exit status 0 without a signal counts as success, and keys
 * are masked in the output that is returned.
 */
#include "base/diagnostics.h"
#include "base/text_util.h"
#include "base/utf8.h"
#include "commands/command_texts.h"
#include "commands/commands.h"
#include "commands/live_output.h"
#include "ssh/remote_exec.h"
#include "ssh/session.h"

#include <optional>

namespace orvo::commands {

namespace {

CommandError logged(std::string text) { return CommandError::message(diag::logged(std::move(text))); }

std::string_view cancelled_text(const ExecFailure& failure) {
    switch (failure.stopped) {
        case Stopped::by_term:
            return failure.shell_only ? texts::kCommandCancelledShellByTerm : texts::kCommandCancelledByTerm;
        case Stopped::by_kill:
            return failure.shell_only ? texts::kCommandCancelledShellByKill : texts::kCommandCancelledByKill;
        case Stopped::ignored: return texts::kCommandCancelledIgnored;
        case Stopped::kill_not_sent: return texts::kCommandCancelledKillNotSent;
        case Stopped::not_signalled: break;
    }
    // not_signalled gets here through its break, so a cancelled command has a text even when no
    // signal was sent.
    return texts::kCommandCancelled;
}

}  // namespace

std::expected<CommandResult, CommandError> send_ssh_command(AppState& state, const Settings& settings,
                                                            const std::string& command,
                                                            const LiveText& live,
                                                            std::chrono::milliseconds silence) {
    // Held for the whole remote command: commands never overlap and the session cannot be
    // replaced under one. Every libssh2 call of the command, the channel's free included,
    // runs under it.
    auto guard = state.lock();
    if (!guard) return std::unexpected(std::move(guard.error()));
    auto& data = **guard;

    if (!data.session) return std::unexpected(CommandError::message(std::string(texts::kNoSession)));
    // A key or agent login has no password of its own: never send the placeholder empty.
    if (data.login_method.kind != LoginMethod::Kind::password && data.connection && data.connection->pass.empty() &&
        command.find("${CONNECTION_PASS}") != std::string::npos)
        return std::unexpected(CommandError::message(std::string(texts::kCommandNeedsPassword)));
    // This expanded text is what the device receives. Without a stored connection there is nothing
    // to fill in, and the command goes out as given.
    const std::string expanded =
        data.connection ? expand_placeholders(command, *data.connection, settings) : command;

    // Has to outlive the remote command, because pacing.cancelled below refers to it.
    const CancelMark::Running running(state.cancel_mark());
    std::optional<LiveOutput> live_output;
    if (live) live_output.emplace(settings, live);
    ReadPacing pacing;
    pacing.slice = kReadSlice;
    pacing.silence = silence;
    pacing.cancelled = [&running] { return running.cancelled(); };
    // Points into the optional itself, so live_output must stay in place until the command has
    // ended. It is null when the caller gave no live receiver.
    pacing.sink = live_output ? &*live_output : nullptr;

    ExecOptions options;
    options.pacing = &pacing;
    options.on_channel_open = [&] {
        // Masking works on a copy, since the device needs the real values and only the logged text
        // may hide them.
        std::string shown = expanded;
        mask_keys(shown, settings);
        // The check for an empty password keeps replace_all from being given an empty text to
        // search for.
        if (data.connection && !data.connection->pass.empty())
            replace_all(shown, data.connection->pass, "${CONNECTION_PASS}");
        diag::out(std::string(texts::kSendCommandPrefix) + shown + std::string(texts::kSendCommandSuffix));
    };
    auto ran = run_remote_command(data.session->raw(), expanded, options);
    if (live_output) {
        // Whatever is shown already stays shown; after a complete output the rest follows it
        // before the answer, also when the answer is an error.
        if (ran || ran.error().output_complete())
            live_output->finish();
        else
            live_output->cut_off();
    }
    if (!ran) {
        const ExecFailure& failure = ran.error();
        // Each case returns. A step added to ExecStep needs its own case here, because leaving the
        // switch would reach ran->exit_status below with no value in ran.
        switch (failure.step) {
            case ExecStep::open_channel:
                return std::unexpected(logged(std::string(texts::kFailedToCreateChannel) + failure.description()));
            case ExecStep::nul_in_command:
                return std::unexpected(logged(std::string(texts::kFailedToExec) + std::string(texts::kNulInCommand)));
            case ExecStep::exec:
                return std::unexpected(logged(std::string(texts::kFailedToExec) + failure.description()));
            // Passed on as an I/O error with the bare message, without the prefix and the logging
            // that the other steps get.
            case ExecStep::read: return std::unexpected(CommandError::io(failure.message));
            case ExecStep::cancelled: return std::unexpected(logged(std::string(cancelled_text(failure))));
            case ExecStep::close:
                return std::unexpected(logged(std::string(texts::kFailedToCloseChannel) + failure.description()));
        }
    }
    // A command that exits with 3 gives an error ending in "3". Its output is not part of that
    // error, so only live output can have shown it.
    if (ran->exit_status != 0)
        return std::unexpected(logged(std::string(texts::kExitedWithStatus) + std::to_string(ran->exit_status)));
    // A command ended by a signal reports status 0; that is not a success.
    if (!ran->exit_signal.empty())
        return std::unexpected(logged(std::string(texts::kTerminatedBySignal) + ran->exit_signal));

    std::string output = std::move(ran->output);
    // Repair comes before masking, so that the keys are looked for in the text exactly as it will
    // be returned.
    repair_utf8(output);
    mask_keys(output, settings);
    return CommandResult{std::move(output), 0};
}

}  // namespace orvo::commands
