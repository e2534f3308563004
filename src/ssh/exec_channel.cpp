/*
 * Runs one remote command over one libssh2 channel and carries its input, output and exit status.
 * A channel is started, then written to and read from, told that the input has ended, and at last
 * either finished for its status or abandoned. Standard error gathers in one string that reading,
 * waiting for a prompt and finishing all add to. Blocking mode and timeout belong to the session,
 * not the channel, so a method that changes them puts them back. run_captured shows the whole
 * sequence.
 */
#include "ssh/exec_channel.h"

#include <array>

#include "ssh/errors.h"
#include "ssh/remote_exec.h"

namespace orvo {

std::string ExecError::text() const { return ssh_error_description(code, message); }

// To be called right after the failing call, while the session's last error still belongs to
// `code`.
ExecError ExecChannel::failed(int code) const { return ExecError{code, ssh_error_message(session_, code)}; }

std::expected<ExecChannel, ExecError> ExecChannel::start(LIBSSH2_SESSION* session, std::string_view command) {
    // Refused before a channel is opened, so the session is left untouched; code and message are
    // made up here, not taken from libssh2.
    if (command.find('\0') != std::string_view::npos) return std::unexpected(ExecError{LIBSSH2_ERROR_INVAL, "NUL in command"});
    Channel channel(libssh2_channel_open_ex(session, "session", sizeof("session") - 1, LIBSSH2_CHANNEL_WINDOW_DEFAULT,
                                            LIBSSH2_CHANNEL_PACKET_DEFAULT, nullptr, 0));
    if (!channel) {
        // A failed open answers only a null pointer, so the reason has to be fetched from the
        // session at once.
        const int code = libssh2_session_last_errno(session);
        return std::unexpected(ExecError{code, ssh_error_message(session, code)});
    }
    // Keeps standard error apart as stream 1, which the reads of that stream below depend on.
    libssh2_channel_handle_extended_data2(channel.get(), LIBSSH2_CHANNEL_EXTENDED_DATA_NORMAL);
    // On failure the message is fetched while the result is built, before `channel` goes out of
    // scope and frees itself.
    if (const int rc = libssh2_channel_process_startup(channel.get(), "exec", sizeof("exec") - 1, command.data(),
                                                       static_cast<unsigned>(command.size()));
        rc != 0)
        return std::unexpected(ExecError{rc, ssh_error_message(session, rc)});
    return ExecChannel(session, std::move(channel));
}

// Expects the session in non-blocking mode, as read() sets it; in blocking mode it would wait for
// standard error that may never come.
void ExecChannel::drain_stderr() {
    std::array<char, 4096> buffer;
    // Standard error is small (a message, a prompt); a device that floods it is cut at 64 KiB.
    for (;;) {
        const ssize_t n = libssh2_channel_read_ex(channel_.get(), 1, buffer.data(), buffer.size());
        if (n <= 0) return;
        // The size is tested before appending, so the text can pass the limit by up to 4095 bytes.
        // Later bytes are still read, then dropped, so that they don't fill the channel's window.
        if (stderr_.size() < 64 * 1024) stderr_.append(buffer.data(), static_cast<std::size_t>(n));
        if (static_cast<std::size_t>(n) < buffer.size()) return;
    }
}

ssize_t ExecChannel::read(char* buffer, std::size_t size) {
    for (;;) {
        // Non-blocking peek at standard error first, so that a full window of it never stalls
        // standard output.
        libssh2_session_set_blocking(session_, 0);
        drain_stderr();
        // Blocking again before the real read, which then waits up to the session's timeout
        // instead of answering LIBSSH2_ERROR_EAGAIN at once.
        libssh2_session_set_blocking(session_, 1);
        const ssize_t n = libssh2_channel_read_ex(channel_.get(), 0, buffer, size);
        // Callers take 0 as the end of output, so an empty read before the channel's end of file
        // goes round again. Negative codes pass through unchanged.
        if (n != 0 || libssh2_channel_eof(channel_.get())) return n;
    }
}

bool ExecChannel::eof() const { return libssh2_channel_eof(channel_.get()) != 0; }

std::expected<int, ExecError> ExecChannel::wait_for_stderr(std::initializer_list<std::string_view> texts) {
    std::array<char, 4096> buffer;
    for (;;) {
        int index = 0;
        // Searches all that is kept, so a prompt split over two reads is found, and one that came
        // earlier is answered without reading. The order of `texts` decides, not the position:
        // with "a" and "b" sought in "b a", the answer is 0.
        for (const auto text : texts) {
            if (stderr_.find(text) != std::string::npos) return index;
            ++index;
        }
        if (libssh2_channel_eof(channel_.get())) return -1;
        const ssize_t n = libssh2_channel_read_ex(channel_.get(), 1, buffer.data(), buffer.size());
        if (n < 0) return std::unexpected(failed(static_cast<int>(n)));
        if (n == 0) {
            if (libssh2_channel_eof(channel_.get())) return -1;
            continue;
        }
        stderr_.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

// Keeps a later wait_for_stderr from matching the same prompt again. Dropping through "word:" in
// "x word: no" leaves " no"; if the text is absent, nothing changes.
void ExecChannel::drop_stderr_through(std::string_view text) {
    const auto at = stderr_.find(text);
    if (at != std::string::npos) stderr_.erase(0, at + text.size());
}

std::expected<void, ExecError> ExecChannel::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = libssh2_channel_write_ex(channel_.get(), 0, bytes.data(), bytes.size());
        if (n < 0) return std::unexpected(failed(static_cast<int>(n)));
        // libssh2 may accept only part: if 30000 of 100000 bytes are taken, the next round offers
        // the remaining 70000.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, ExecError> ExecChannel::send_eof() {
    if (const int rc = libssh2_channel_send_eof(channel_.get()); rc != 0) return std::unexpected(failed(rc));
    return {};
}

std::expected<int, ExecError> ExecChannel::finish(std::string* rest) {
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        // Going through read() collects standard error along the way, so neither stream stalls the
        // other. Output is read and thrown away when `rest` is null.
        const ssize_t n = read(buffer.data(), buffer.size());
        if (n < 0) return std::unexpected(failed(static_cast<int>(n)));
        if (n == 0) break;
        if (rest) rest->append(buffer.data(), static_cast<std::size_t>(n));
    }
    libssh2_session_set_blocking(session_, 1);
    for (;;) {
        const ssize_t n = libssh2_channel_read_ex(channel_.get(), 1, buffer.data(), buffer.size());
        if (n <= 0) break;
        if (stderr_.size() < 64 * 1024) stderr_.append(buffer.data(), static_cast<std::size_t>(n));
    }
    // Our side closes first, then waits for the device's close. The exit status is asked for after
    // that, because it can arrive later than the end of the output.
    int rc = libssh2_channel_close(channel_.get());
    if (rc == 0) rc = libssh2_channel_wait_closed(channel_.get());
    if (rc != 0) return std::unexpected(failed(rc));
    const int status = libssh2_channel_get_exit_status(channel_.get());
    // A command killed by a signal sends no exit status and libssh2 then reports 0; 143 keeps that
    // from passing as success.
    if (status == 0 && !exit_signal(session_, channel_.get()).empty()) return 128 + 15;
    return status;
}

void ExecChannel::abandon() {
    if (!channel_) return;
    // Destroyed after the reset below, so the short limit covers both the signal and the freeing
    // of the channel, and the former timeout then returns. A second call finds no channel and does
    // nothing.
    const SessionTimeout quick(session_, kCancelCloseLimitMs);
    libssh2_channel_signal_ex(channel_.get(), "TERM", 4);
    channel_.reset();
}

std::string ExecChannel::last_error_line() const {
    // Line ends go first, on a copy, or the last line would be empty: "a\nb\r\n" gives "b".
    std::string text = stderr_;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const auto cut = text.rfind('\n');
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

// An error here means the channel failed; a command that ran and exited non-zero is a normal
// result with that status. Each early return frees the channel through its owner.
std::expected<Captured, ExecError> run_captured(LIBSSH2_SESSION* session, std::string_view command,
                                                std::string_view input) {
    auto channel = ExecChannel::start(session, command);
    if (!channel) return std::unexpected(channel.error());
    if (!input.empty())
        if (auto wrote = channel->write(input); !wrote) return std::unexpected(wrote.error());
    // Sent even without input, so a command that reads its standard input to the end can finish.
    if (auto eof = channel->send_eof(); !eof) return std::unexpected(eof.error());
    Captured captured;
    auto status = channel->finish(&captured.out);
    if (!status) return std::unexpected(status.error());
    captured.exit_status = *status;
    captured.err = channel->stderr_text();
    return captured;
}

std::string shell_quote(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        // Nothing is special to the shell within single quotes except the quote itself, so that
        // one closes the word, adds an escaped quote and opens it again. Empty text gives '',
        // still one word.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

}  // namespace orvo
