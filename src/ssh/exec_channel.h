#pragma once
// A command on the device that the program talks with both ways: its standard input is
// written by the program, its standard output is read as data, and its standard error is
// kept (the device's own words for a failure; sudo's prompt). The file transfers of the
// shell and "as root" paths run over it; run_remote_command stays the way typed commands run.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include <libssh2.h>

#include "ssh/channel_io.h"

namespace orvo {

struct ExecError {
    int code = 0;         // libssh2's error code
    std::string message;  // its message
    std::string text() const;
};

class ExecChannel {
public:
    // Opens a session channel and starts `command` (which must hold no NUL).
    static std::expected<ExecChannel, ExecError> start(LIBSSH2_SESSION* session, std::string_view command);

    ExecChannel(ExecChannel&&) noexcept = default;
    ExecChannel& operator=(ExecChannel&&) noexcept = default;

    // One read of standard output: bytes read, 0 at its end, or libssh2's negative code
    // (LIBSSH2_ERROR_TIMEOUT when nothing came within the session's timeout). Standard error
    // that arrives meanwhile is kept.
    ssize_t read(char* buffer, std::size_t size);
    // Reads standard error until one of `texts` appears in what is kept of it, the output
    // ends (-1) or a wait fails; answers the index of the one found. Standard output is left
    // queued meanwhile.
    std::expected<int, ExecError> wait_for_stderr(std::initializer_list<std::string_view> texts);
    // Drops what standard error held up to the end of `text`'s first occurrence.
    void drop_stderr_through(std::string_view text);
    // Writes all of `bytes` to standard input.
    std::expected<void, ExecError> write(std::string_view bytes);
    std::expected<void, ExecError> send_eof();
    // Reads what is left (standard output into `rest` unless null), waits for the close and
    // answers the exit status (128 + number for a signal where the device names none).
    std::expected<int, ExecError> finish(std::string* rest = nullptr);
    // Closes the channel without waiting long for the command's end.
    void abandon();

    const std::string& stderr_text() const { return stderr_; }
    // The standard error cut down to its last line, as a device's message is shown.
    std::string last_error_line() const;
    bool eof() const;

private:
    ExecChannel(LIBSSH2_SESSION* session, Channel channel) : session_(session), channel_(std::move(channel)) {}
    ExecError failed(int code) const;
    void drain_stderr();

    LIBSSH2_SESSION* session_ = nullptr;
    Channel channel_;
    std::string stderr_;
};

struct Captured {
    int exit_status = 0;
    std::string out;
    std::string err;
};

// Runs `command` with `input` on its standard input, and collects both outputs.
std::expected<Captured, ExecError> run_captured(LIBSSH2_SESSION* session, std::string_view command,
                                                std::string_view input = {});

// A text as one word of the device's POSIX shell, never interpreted by it: 'it'\''s'.
std::string shell_quote(std::string_view text);

}  // namespace orvo
