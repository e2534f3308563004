#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <optional>

#include "commands/command_texts.h"
#include "commands/commands.h"
#include "ssh/errors.h"
#include "ssh/session.h"
#include "ssh/ssh_texts.h"

namespace orvo::commands {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kTickTolerance{100};

// When the device's last bytes arrived, as the kernel saw them: replies that nobody has read
// yet count too, so the check needs no read through libssh2 while the session is idle.
std::optional<Clock::time_point> last_heard(int socket, Clock::time_point now) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
    return now - std::chrono::milliseconds(info.tcpi_last_data_recv);
}

std::string seconds_text(std::chrono::seconds seconds) { return std::to_string(seconds.count()); }

}  // namespace

std::expected<std::string, CommandError> check_session(AppState& state, std::chrono::seconds interval) {
    auto attempt = state.try_lock();
    // A running command holds the lock, and its own reads give up on a silent device.
    if (!attempt) return std::string(texts::kSessionAlive);
    if (!*attempt) return std::unexpected(std::move(attempt->error()));
    auto& data = ***attempt;
    if (!data.session) return std::unexpected(CommandError::message(std::string(texts::kNoSession)));

    const auto now = Clock::now();
    auto& sent = data.keepalives_sent;  // the last kKeepaliveCountMax, oldest first
    // Through a gateway the socket is the tunnel's: the pump notes when the device's bytes came.
    const auto heard = data.session->tunnelled() ? data.session->last_received() : last_heard(data.session->socket(), now);
    // The kernel keeps that time in clock ticks (up to 10 ms): a reply that came within a tick
    // of its keepalive must not look older than it.
    const auto unanswered = std::count_if(sent.begin(), sent.end(), [&](Clock::time_point at) {
        return !heard || at > *heard + kTickTolerance;
    });
    const auto lose = [&](std::string why) {
        // The connection and its login method stay, for reconnect.
        data.session.reset();
        data.session_via.reset();
        sent.clear();
        return std::unexpected(CommandError::message(std::string(texts::kSessionLost) + why));
    };
    // Counted when the next keepalive is due, so that the last one sent had its interval to
    // be answered too.
    if (!sent.empty() && now - sent.back() < interval) return std::string(texts::kSessionAlive);
    if (unanswered >= kKeepaliveCountMax) {
        const std::string where = data.connection ? data.connection->host + ":" + data.connection->port : "the device";
        return lose(where + std::string(texts::kKeepalivesUnanswered) + std::to_string(kKeepaliveCountMax) +
                    std::string(texts::kKeepalivesIn) + seconds_text(interval * kKeepaliveCountMax) +
                    std::string(texts::kSeconds));
    }
    LIBSSH2_SESSION* raw = data.session->raw();
    // Our clock decides when one is due; libssh2's own whole-second timer must not skip it.
    libssh2_keepalive_config(raw, 1, 1);
    int next = 0;
    const int rc = libssh2_keepalive_send(raw, &next);
    libssh2_keepalive_config(raw, 1, 0);
    if (rc != 0 && rc != LIBSSH2_ERROR_EAGAIN) return lose(ssh_error_description(raw, rc));
    sent.push_back(now);
    if (static_cast<int>(sent.size()) > kKeepaliveCountMax) sent.erase(sent.begin());
    return std::string(texts::kSessionAlive);
}

std::expected<std::string, CommandError> reconnect(AppState& state, std::chrono::milliseconds limit,
                                                   std::chrono::milliseconds silence) {
    std::optional<Connection> connection;
    LoginMethod method;
    std::optional<GatewaySpec> gateway;
    {
        auto guard = state.lock();
        if (!guard) return std::unexpected(std::move(guard.error()));
        connection = (*guard)->connection;
        method = (*guard)->login_method;
        gateway = (*guard)->session_gateway;
    }
    if (!connection) return std::unexpected(CommandError::message(std::string(texts::kNothingToReconnect)));
    // The gateway first, when the lost session went through one; a direct session is not sent
    // through a gateway opened meanwhile.
    if (gateway) {
        if (auto opened = open_gateway_as(state, *gateway, limit); !opened) return std::unexpected(std::move(opened.error()));
    } else if (auto closed = close_gateway(state); !closed) {
        return std::unexpected(std::move(closed.error()));
    }
    const Connection& c = *connection;
    std::expected<std::string, CommandError> answer;
    switch (method.kind) {
    case LoginMethod::Kind::key:
        answer = connect_key(state, c.host, c.port, c.user, method.key_file, method.passphrase, limit, silence);
        break;
    case LoginMethod::Kind::agent: {
        auto agent = connect_agent(state, c.host, c.port, c.user, method.identity, limit, silence);
        if (!agent) return std::unexpected(std::move(agent.error()));
        answer = std::move(agent->message);
        break;
    }
    case LoginMethod::Kind::password:
        return connect(state, c.host, c.port, c.user, c.pass, limit, silence);
    }
    // A key or agent session keeps the password of the connection it was given.
    if (answer && !c.pass.empty()) {
        auto guard = state.lock();
        if (!guard) return std::unexpected(std::move(guard.error()));
        if ((*guard)->connection) (*guard)->connection->pass = c.pass;
    }
    return answer;
}

}  // namespace orvo::commands
