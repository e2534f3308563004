#include "ssh/session.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include <sys/socket.h>

#include "base/diagnostics.h"
#include "ssh/errors.h"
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
    libssh2_session_free(session_);
    ::close(socket_);
}

Deadline::Deadline(std::chrono::milliseconds limit)
    : limit_(limit), end_(std::chrono::steady_clock::now() + limit) {}

void Deadline::apply(LIBSSH2_SESSION* session) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end_ - std::chrono::steady_clock::now());
    libssh2_session_set_timeout(session, std::max<long>(static_cast<long>(left.count()), 1));
}

std::string Deadline::seconds_text() const {
    const auto ms = limit_.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000);
    std::string text = std::to_string(ms / 1000) + "." + std::to_string(1000 + ms % 1000).substr(1);
    while (text.back() == '0') text.pop_back();
    return text;
}

namespace {

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

}  // namespace

std::expected<Handshake, std::string> open_handshake(const std::string& host, const std::string& port,
                                                     const Deadline& deadline, OpenStyle style) {
    init_ssh_library();
    const std::string address = host + ":" + port;

    auto tcp = tcp_connect(address);
    if (!tcp) return std::unexpected(diag::logged(std::string(texts::kFailedToConnect) + tcp.error()));
    Fd socket(tcp->socket);
    if (style == OpenStyle::test_ssh) diag::out(texts::kConnectedToServer);

    LIBSSH2_SESSION* raw = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
    if (!raw)
        return std::unexpected(diag::logged(
            std::string(texts::kFailedToCreateSession) +
            ssh_error_description(std::numeric_limits<int>::min(), "no other error listed")));
    auto session = std::make_unique<SshSession>(raw, socket.release());

    prefer_known_key_types(raw, tcp->host, tcp->port);
    // Without a timeout set before the handshake a silent peer would block forever.
    deadline.apply(raw);
    if (const int rc = libssh2_session_handshake(raw, tcp->socket); rc != 0) {
        if (rc == LIBSSH2_ERROR_TIMEOUT)
            return std::unexpected(diag::logged(std::string(texts::kHandshakeTimedOut) + address +
                                               std::string(texts::kWithin) + deadline.seconds_text() +
                                               std::string(texts::kSeconds)));
        return std::unexpected(
            diag::logged(std::string(texts::kHandshakeFailed) + ssh_error_description(raw, rc)));
    }
    return Handshake{std::move(session), std::move(tcp->host), tcp->port};
}

std::expected<Handshake, std::string> open_verified(const std::string& host, const std::string& port,
                                                    const Deadline& deadline, OpenStyle style) {
    auto handshake = open_handshake(host, port, deadline, style);
    if (!handshake) return std::unexpected(std::move(handshake.error()));
    if (auto verified = verify_host_key(handshake->session->raw(), handshake->host, handshake->port); !verified)
        return std::unexpected(diag::logged(std::move(verified.error())));
    return handshake;
}

std::string login_timeout_text(const std::string& host, const std::string& port, const Deadline& deadline) {
    return diag::logged(std::string(texts::kAuthTimedOut) + host + ":" + port + std::string(texts::kWithin) +
                        deadline.seconds_text() + std::string(texts::kSeconds));
}

std::expected<std::unique_ptr<SshSession>, std::string> open_session(
    const std::string& host, const std::string& port, const std::string& user,
    const std::string& pass, const Deadline& deadline, OpenStyle style) {
    auto handshake = open_verified(host, port, deadline, style);
    if (!handshake) return std::unexpected(std::move(handshake.error()));
    auto session = std::move(handshake->session);
    LIBSSH2_SESSION* raw = session->raw();

    if (has_nul(user) || has_nul(pass)) {
        if (style == OpenStyle::connect) return std::unexpected(std::string(texts::kNulInAuth));
        return std::unexpected(diag::logged(std::string(texts::kFailedToAuthenticate) +
                                           ssh_error_description(LIBSSH2_ERROR_INVAL, texts::kNulInAuth)));
    }
    deadline.apply(raw);
    if (auto logged_in = log_in(raw, user, pass); !logged_in) {
        const LoginFailure& failure = logged_in.error();
        if (failure.code == LIBSSH2_ERROR_TIMEOUT) return std::unexpected(login_timeout_text(host, port, deadline));
        if (style == OpenStyle::connect) return std::unexpected(failure.message);
        return std::unexpected(diag::logged(std::string(texts::kFailedToAuthenticate) +
                                           ssh_error_description(failure.code, failure.message)));
    }
    diag::out(texts::kAuthenticated);
    return session;
}

}  // namespace orvo
