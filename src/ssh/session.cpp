/*
 * Opens an SSH session in layers, each building on the one below: open_session logs in on what
 * open_verified answers, which checks the host key of what open_handshake answers, which runs
 * libssh2 over the socket from connect_carrier. One Deadline goes down through the layers and is
 * applied to the session before the handshake and again before the login, so time lost early
 * shortens the later steps. Failures come back up as finished texts, and a session already made is
 * destroyed on the way by its unique_ptr.
 */
#include "ssh/session.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include <sys/socket.h>

#include "base/diagnostics.h"
#include "ssh/errors.h"
#include "ssh/gateway.h"
#include "ssh/known_hosts.h"
#include "ssh/login.h"
#include "ssh/ssh_texts.h"
#include "ssh/tcp.h"

namespace orvo {

void init_ssh_library() {
    static std::once_flag once;
    std::call_once(once, [] { libssh2_init(0); });
}

SshSession::SshSession(LIBSSH2_SESSION* session, int socket) : session_(session), socket_(socket) {}

SshSession::~SshSession() {
    // The connection ends here in any case. Shut first, so that freeing a channel whose close
    // the device has not answered (a command left running after the silence limit) sees the
    // connection gone instead of waiting the session's timeout for that close, once more.
    ::shutdown(socket_, SHUT_RDWR);
    // Freed while the descriptor is still open: libssh2 may use the socket here, and a number
    // closed earlier could already belong to another connection of the process.
    libssh2_session_free(session_);
    ::close(socket_);
}

void SshSession::carry_through(std::shared_ptr<void> carrier,
                               std::shared_ptr<std::atomic<std::int64_t>> last_received) {
    carrier_ = std::move(carrier);
    last_received_ = std::move(last_received);
}

// Empty for a direct connection, which has no counter. The writer has to store the steady clock's
// own tick count since its epoch, because a count in another unit would compile and give a wrong
// time.
std::optional<std::chrono::steady_clock::time_point> SshSession::last_received() const {
    if (!last_received_) return std::nullopt;
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(last_received_->load()));
}

std::string gateway_entry_name(const std::string& host, std::uint16_t port, const std::string& gateway_host,
                               std::uint16_t gateway_port) {
    // The port is written even when it is 22: host "cam", port 22, through "gw", port 2222, gives
    // "[cam]:22@[gw]:2222". Naming both hops keeps equal private addresses behind different
    // gateways apart.
    return known_hosts::recorded_name("[" + host + "]:" + std::to_string(port) + "@[" + gateway_host +
                                      "]:" + std::to_string(gateway_port));
}

// The clock starts at construction, so whatever the caller does before the first libssh2 call
// already uses up the limit.
Deadline::Deadline(std::chrono::milliseconds limit)
    : limit_(limit), end_(std::chrono::steady_clock::now() + limit) {}

void Deadline::apply(LIBSSH2_SESSION* session) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end_ - std::chrono::steady_clock::now());
    // libssh2 takes a timeout of 0 as no timeout at all, hence the floor of 1. With a 10 s limit
    // and 3.2 s used this sets 6800; once 50 ms past the end, -50 becomes 1 and the next wait
    // fails quickly.
    libssh2_session_set_timeout(session, std::max<long>(static_cast<long>(left.count()), 1));
}

std::chrono::milliseconds Deadline::left() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
}

std::string Deadline::seconds_text() const {
    const auto ms = limit_.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000);
    // Adding 1000 and dropping the first digit keeps the leading zeros of the fraction: 1050 ms
    // gives "1." and "050", trimmed to "1.05". The trimming stops before the dot because the
    // remainder is not zero here.
    std::string text = std::to_string(ms / 1000) + "." + std::to_string(1000 + ms % 1000).substr(1);
    while (text.back() == '0') text.pop_back();
    return text;
}

namespace {

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

}  // namespace

namespace {

// The connection under a session: a TCP connection, or a tunnel through a gateway.
struct Carrier {
    TcpConnection tcp;
    std::string known_as;
    // Null for a direct connection, which is how open_handshake knows that there is nothing to
    // carry.
    std::shared_ptr<void> keeper;
    std::shared_ptr<std::atomic<std::int64_t>> last_received;
};

// Both ways end in the same Carrier, so the handshake does not need to know which was taken. A
// tunnel is handed the deadline itself; the time tcp_connect takes counts too, since the end is
// fixed.
std::expected<Carrier, std::string> connect_carrier(const std::string& address, const Deadline& deadline,
                                                    Gateway* via) {
    if (!via) {
        auto tcp = tcp_connect(address);
        if (!tcp) return std::unexpected(std::string(texts::kFailedToConnect) + tcp.error());
        // Built before the move in the next statement empties tcp.
        std::string name = known_hosts::entry_name(tcp->host, tcp->port);
        return Carrier{std::move(*tcp), std::move(name), nullptr, nullptr};
    }
    auto endpoint = parse_endpoint(address);
    if (!endpoint) return std::unexpected(std::string(texts::kFailedToConnect) + endpoint.error());
    auto tunnel = via->open_tunnel(endpoint->host, endpoint->port, deadline);
    // Passed up without the prefix the other two failures get, so the gateway's text has to be
    // complete by itself.
    if (!tunnel) return std::unexpected(std::move(tunnel.error()));
    std::string name = gateway_entry_name(endpoint->host, endpoint->port, via->host(), via->port());
    return Carrier{TcpConnection{tunnel->socket, std::move(endpoint->host), endpoint->port}, std::move(name),
                   std::move(tunnel->keeper), std::move(tunnel->last_received)};
}

}  // namespace

std::expected<Handshake, std::string> open_handshake(const std::string& host, const std::string& port,
                                                     const Deadline& deadline, OpenStyle style, Gateway* via) {
    init_ssh_library();
    const std::string address = host + ":" + port;

    auto carrier = connect_carrier(address, deadline, via);
    if (!carrier) return std::unexpected(diag::logged(std::move(carrier.error())));
    auto* tcp = &carrier->tcp;
    // Holds the socket until the SshSession takes it over, so that a failed session creation still
    // closes it.
    Fd socket(tcp->socket);
    if (style == OpenStyle::test_ssh) diag::out(texts::kConnectedToServer);

    LIBSSH2_SESSION* raw = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
    // With no session there is no libssh2 error to ask for, so a placeholder code and text fill
    // the description.
    if (!raw)
        return std::unexpected(diag::logged(
            std::string(texts::kFailedToCreateSession) +
            ssh_error_description(std::numeric_limits<int>::min(), "no other error listed")));
    auto session = std::make_unique<SshSession>(raw, socket.release());
    if (carrier->keeper) session->carry_through(std::move(carrier->keeper), std::move(carrier->last_received));

    // Has to come before the handshake, where the host key type is negotiated: a device with
    // several keys could otherwise present one of a type that known_hosts does not hold for it.
    prefer_known_key_types_named(raw, carrier->known_as);
    // Without a timeout set before the handshake a silent peer would block forever.
    deadline.apply(raw);
    // tcp->socket is still the plain number; the session owns it by now, so the error returns
    // below close it.
    if (const int rc = libssh2_session_handshake(raw, tcp->socket); rc != 0) {
        if (rc == LIBSSH2_ERROR_TIMEOUT)
            return std::unexpected(diag::logged(std::string(texts::kHandshakeTimedOut) + address +
                                               std::string(texts::kWithin) + deadline.seconds_text() +
                                               std::string(texts::kSeconds)));
        return std::unexpected(
            diag::logged(std::string(texts::kHandshakeFailed) + ssh_error_description(raw, rc)));
    }
    return Handshake{std::move(session), std::move(tcp->host), tcp->port, std::move(carrier->known_as)};
}

std::expected<Handshake, std::string> open_verified(const std::string& host, const std::string& port,
                                                    const Deadline& deadline, OpenStyle style, Gateway* via) {
    auto handshake = open_handshake(host, port, deadline, style, via);
    if (!handshake) return std::unexpected(std::move(handshake.error()));
    // The host and port for messages. Through a gateway this differs from known_as, the name under
    // which the key is looked up.
    const std::string where = handshake->host + ":" + std::to_string(handshake->port);
    if (auto verified = verify_host_key_named(handshake->session->raw(), handshake->known_as, where); !verified)
        return std::unexpected(diag::logged(std::move(verified.error())));
    return handshake;
}

std::string login_timeout_text(const std::string& host, const std::string& port, const Deadline& deadline) {
    // Already logged here, so open_session returns it without logging it again.
    return diag::logged(std::string(texts::kAuthTimedOut) + host + ":" + port + std::string(texts::kWithin) +
                        deadline.seconds_text() + std::string(texts::kSeconds));
}

std::expected<std::unique_ptr<SshSession>, std::string> open_session(
    const std::string& host, const std::string& port, const std::string& user,
    const std::string& pass, const Deadline& deadline, OpenStyle style, Gateway* via) {
    auto handshake = open_verified(host, port, deadline, style, via);
    if (!handshake) return std::unexpected(std::move(handshake.error()));
    auto session = std::move(handshake->session);
    LIBSSH2_SESSION* raw = session->raw();

    // Checked before log_in, so such a name or password is never sent.
    if (has_nul(user) || has_nul(pass)) {
        if (style == OpenStyle::connect) return std::unexpected(std::string(texts::kNulInAuth));
        return std::unexpected(diag::logged(std::string(texts::kFailedToAuthenticate) +
                                           ssh_error_description(LIBSSH2_ERROR_INVAL, texts::kNulInAuth)));
    }
    // Applied afresh because the session still has the timeout computed before the handshake: if
    // that took 4 s of 10 s, the login gets about 6 s.
    deadline.apply(raw);
    if (auto logged_in = log_in(raw, user, pass); !logged_in) {
        const LoginFailure& failure = logged_in.error();
        // Tested before the style, so a timeout reads the same for both styles.
        if (failure.code == LIBSSH2_ERROR_TIMEOUT) return std::unexpected(login_timeout_text(host, port, deadline));
        if (style == OpenStyle::connect) return std::unexpected(failure.message);
        return std::unexpected(diag::logged(std::string(texts::kFailedToAuthenticate) +
                                           ssh_error_description(failure.code, failure.message)));
    }
    diag::out(texts::kAuthenticated);
    return session;
}

}  // namespace orvo
