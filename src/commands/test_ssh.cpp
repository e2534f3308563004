#include "commands/commands.h"
#include "diagnostics.h"
#include "ssh_client.h"
#include "text_util.h"
#include "texts.h"

namespace orvo::commands {

namespace {

std::string logged(std::string text) {
    diag::err(text);
    return text;
}

}  // namespace

std::expected<std::string, std::string> test_ssh(const std::string& host, const std::string& port,
                                                 const std::string& user, const std::string& pass,
                                                 std::chrono::milliseconds limit) {
    // The test runs on the dispatching thread, so every wait is bounded by one deadline.
    const Deadline deadline(limit);
    auto opened = open_session(host, port, user, pass, deadline, OpenStyle::test_ssh);
    if (!opened) return std::unexpected(std::move(opened.error()));
    LIBSSH2_SESSION* session = (*opened)->raw();
    const auto failure = [&](std::string_view prefix, int rc) {
        if (rc == LIBSSH2_ERROR_TIMEOUT)
            return logged(std::string(texts::kTestTimedOut) + host + ":" + port +
                          std::string(texts::kWithin) + deadline.seconds_text() +
                          std::string(texts::kSeconds));
        return logged(std::string(prefix) + ssh_error_description(session, rc));
    };

    deadline.apply(session);
    Channel channel(libssh2_channel_open_ex(session, "session", sizeof("session") - 1,
                                            LIBSSH2_CHANNEL_WINDOW_DEFAULT,
                                            LIBSSH2_CHANNEL_PACKET_DEFAULT, nullptr, 0));
    if (!channel)
        return std::unexpected(failure(texts::kFailedToCreateChannel, libssh2_session_last_errno(session)));
    libssh2_channel_handle_extended_data2(channel.get(), LIBSSH2_CHANNEL_EXTENDED_DATA_IGNORE);

    deadline.apply(session);
    if (const int rc = libssh2_channel_process_startup(channel.get(), "exec", sizeof("exec") - 1,
                                                       texts::kTestCommand.data(),
                                                       static_cast<unsigned>(texts::kTestCommand.size()));
        rc != 0)
        return std::unexpected(failure(texts::kFailedToExec, rc));

    std::string output;
    if (const int rc = read_stdout(session, channel.get(), output, &deadline); rc < 0)
        return std::unexpected(failure(texts::kFailedToRead, rc));
    repair_utf8(output);
    diag::out(output);

    deadline.apply(session);
    if (const int rc = libssh2_channel_wait_closed(channel.get()); rc != 0)
        return std::unexpected(failure(texts::kFailedToCloseChannel, rc));
    if (const int status = libssh2_channel_get_exit_status(channel.get()); status != 0)
        diag::err_raw(std::string(texts::kExitedWithStatusDiag) + std::to_string(status));
    else if (const auto signal = exit_signal(session, channel.get()); !signal.empty())
        diag::err_raw(std::string(texts::kTerminatedBySignalDiag) + signal);
    return output;
}

}  // namespace orvo::commands
