#pragma once
// The session opening sequence shared by `connect` and `test_ssh`, and the error
// descriptions embedded in their texts.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <libssh2.h>

namespace orvo {

// Initialises libssh2 once per process. Every session opening calls it before touching the
// library; concurrent first calls wait for the one that initialises (libssh2_init itself is
// not thread-safe). Later calls do nothing.
void init_ssh_library();

// Owns one libssh2 session and its connected socket. Releasing it frees the session and
// closes the socket; no disconnect message is sent.
class SshSession {
public:
    SshSession(LIBSSH2_SESSION* session, int socket);
    ~SshSession();
    SshSession(const SshSession&) = delete;
    SshSession& operator=(const SshSession&) = delete;

    LIBSSH2_SESSION* raw() const { return session_; }

private:
    LIBSSH2_SESSION* session_;
    int socket_;
};

struct ChannelFree {
    void operator()(LIBSSH2_CHANNEL* channel) const { libssh2_channel_free(channel); }
};
using Channel = std::unique_ptr<LIBSSH2_CHANNEL, ChannelFree>;

// A time limit across several blocking libssh2 calls: each call gets what is left.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit);
    // Sets the session's timeout of blocking calls to the time left (at least 1 ms).
    void apply(LIBSSH2_SESSION* session) const;
    std::chrono::milliseconds limit() const { return limit_; }
    // "10" for a 10 s limit; used in timeout texts.
    std::string seconds_text() const;

private:
    std::chrono::milliseconds limit_;
    std::chrono::steady_clock::time_point end_;
};

// The socket error description for an operating-system error number:
// Os { code: N, kind: K, message: "M" }.
std::string os_error_description(int code);
// Error { kind: K, message: "M" } for errors that carry no number.
std::string simple_error_description(std::string_view kind, std::string_view message);

// libssh2's message for `code`: the session's last error message when it belongs to that
// code, else a fixed text per code.
std::string ssh_error_message(LIBSSH2_SESSION* session, int code);
// Error { code: Session(N), msg: "M" }.
std::string ssh_error_description(LIBSSH2_SESSION* session, int code);
std::string ssh_error_description(int code, std::string_view message);

// A connected TCP socket with the host and port it was reached by.
struct TcpConnection {
    int socket = -1;
    std::string host;
    std::uint16_t port = 0;
};

// Opens a TCP connection to the address text "host:port"; on failure answers the socket
// error description.
std::expected<TcpConnection, std::string> tcp_connect(const std::string& address);

// The known-hosts file in the application-data folder.
std::filesystem::path known_hosts_path();

// Trust on first use: records the session's host key for host and port when none is known,
// refuses a key that differs from the known one (of any key type).
std::expected<void, std::string> verify_host_key(LIBSSH2_SESSION* session, const std::string& host,
                                                 std::uint16_t port);

enum class OpenStyle {
    connect,   // authentication failures answer libssh2's message alone, silently
    test_ssh,  // "Connected to the server!" and described authentication failures
};

// Steps 1 to 7 of opening a session: TCP connection, libssh2 session, handshake, host-key
// check, password authentication, "Authenticated!". Handshake and authentication share
// `deadline`. Failure texts are answered complete and, where due, written to standard error.
std::expected<std::unique_ptr<SshSession>, std::string> open_session(
    const std::string& host, const std::string& port, const std::string& user,
    const std::string& pass, const Deadline& deadline, OpenStyle style);

// Reads channel stream 0 until end of file or a read of no bytes, appending to `out`.
// Answers 0 or libssh2's negative error code. With a deadline, each read gets the time left.
int read_stdout(LIBSSH2_SESSION* session, LIBSSH2_CHANNEL* channel, std::string& out,
                const Deadline* deadline = nullptr);

// The name of the signal that ended the channel's command, or empty.
std::string exit_signal(LIBSSH2_SESSION* session, LIBSSH2_CHANNEL* channel);

}  // namespace orvo
