#pragma once
// One SSH session to a device: opening it (TCP, handshake, host key, password) and the
// time limit shared by several blocking libssh2 calls.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <libssh2.h>

namespace orvo {

class Gateway;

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
    int socket() const { return socket_; }

    // A session whose socket is one end of a gateway's tunnel: `carrier` keeps the tunnel
    // open for as long as the session lives, and `last_received` is when the device's bytes
    // last came through it (steady-clock ticks).
    void carry_through(std::shared_ptr<void> carrier, std::shared_ptr<std::atomic<std::int64_t>> last_received);
    bool tunnelled() const { return carrier_ != nullptr; }
    std::optional<std::chrono::steady_clock::time_point> last_received() const;

private:
    LIBSSH2_SESSION* session_;
    int socket_;
    // Released after the session and its socket: the tunnel closes once nothing uses it.
    std::shared_ptr<void> carrier_;
    std::shared_ptr<std::atomic<std::int64_t>> last_received_;
};

// A time limit across several blocking libssh2 calls: each call gets what is left.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit);
    // Sets the session's timeout of blocking calls to the time left (at least 1 ms).
    void apply(LIBSSH2_SESSION* session) const;
    std::chrono::milliseconds limit() const { return limit_; }
    // What is left of the limit (negative once past).
    std::chrono::milliseconds left() const;
    // "10" for a 10 s limit; used in timeout texts.
    std::string seconds_text() const;

private:
    std::chrono::milliseconds limit_;
    std::chrono::steady_clock::time_point end_;
};

enum class OpenStyle {
    connect,   // authentication failures answer libssh2's message alone, silently
    test_ssh,  // "Connected to the server!" and described authentication failures
};

// A session right after the handshake, before any authentication, with the host and port
// its TCP connection reached.
struct Handshake {
    std::unique_ptr<SshSession> session;
    std::string host;
    std::uint16_t port = 0;
    // The name of its host key in known_hosts: "[host]:port" (or the bare host for port 22),
    // "[host]:port@[gateway host]:gateway port" through a gateway.
    std::string known_as;
};

// The known_hosts name of a device reached through a gateway, in lower case.
std::string gateway_entry_name(const std::string& host, std::uint16_t port, const std::string& gateway_host,
                               std::uint16_t gateway_port);

// Steps 1 to 5 of opening a session, without the host-key check: TCP connection, libssh2
// session and handshake within `deadline`, with the failure texts of open_session.
// With `via`, the connection is a tunnel through that gateway instead of a TCP connection.
std::expected<Handshake, std::string> open_handshake(const std::string& host, const std::string& port,
                                                     const Deadline& deadline, OpenStyle style,
                                                     Gateway* via = nullptr);

// open_handshake followed by the host-key check (step 6): a session ready for any login.
std::expected<Handshake, std::string> open_verified(const std::string& host, const std::string& port,
                                                    const Deadline& deadline, OpenStyle style,
                                                    Gateway* via = nullptr);

// "Authentication timed out: no answer from HOST:PORT within N seconds", also written to
// standard error.
std::string login_timeout_text(const std::string& host, const std::string& port, const Deadline& deadline);

// Steps 1 to 7 of opening a session: TCP connection, libssh2 session, handshake, host-key
// check, password authentication, "Authenticated!". Handshake and authentication share
// `deadline`. Failure texts are answered complete and, where due, written to standard error.
std::expected<std::unique_ptr<SshSession>, std::string> open_session(
    const std::string& host, const std::string& port, const std::string& user,
    const std::string& pass, const Deadline& deadline, OpenStyle style, Gateway* via = nullptr);

}  // namespace orvo
