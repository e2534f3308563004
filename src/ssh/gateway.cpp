#include "ssh/gateway.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "ssh/errors.h"
#include "ssh/ssh_texts.h"
#include "ssh/tcp.h"

namespace orvo {

namespace {

// What waits in each direction of one link before the pump stops taking more from that side:
// the channel's window and the socket pair's buffers hold the rest back.
constexpr std::size_t kBuffer = 256 * 1024;
constexpr int kPollMs = 100;
// A closing channel whose close the gateway never answers is left to the session's end.
constexpr std::chrono::seconds kCloseLimit{5};

std::int64_t now_ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

}  // namespace

struct Gateway::Link {
    LIBSSH2_CHANNEL* channel = nullptr;
    Fd local;  // the pump's end of the socket pair
    std::string to_socket;
    std::string to_channel;
    bool local_eof = false;   // the device session's end closed its writing side
    bool remote_eof = false;  // the channel ended
    bool shut_written = false;
    bool eof_sent = false;
    std::atomic<bool> released{false};
    std::shared_ptr<std::atomic<std::int64_t>> last_received = std::make_shared<std::atomic<std::int64_t>>(0);
    std::chrono::steady_clock::time_point closing_since{};
};

namespace {

// Held by the device session through its tunnel: when released, the pump closes the channel.
struct TunnelKeeper {
    TunnelKeeper(std::shared_ptr<Gateway> g, std::shared_ptr<Gateway::Link> l)
        : gateway(std::move(g)), link(std::move(l)) {}
    TunnelKeeper(const TunnelKeeper&) = delete;
    TunnelKeeper& operator=(const TunnelKeeper&) = delete;
    std::shared_ptr<Gateway> gateway;
    std::shared_ptr<Gateway::Link> link;
    ~TunnelKeeper() {
        link->released = true;
        // The pump looks at its links again within its poll interval; waking it is quicker.
        if (gateway) gateway->wake();
    }
};

}  // namespace

std::shared_ptr<Gateway> Gateway::start(std::unique_ptr<SshSession> session, std::string host, std::uint16_t port) {
    std::shared_ptr<Gateway> gateway(new Gateway(std::move(session), std::move(host), port));
    gateway->pump_ = std::thread([raw = gateway.get()] { raw->pump(); });
    return gateway;
}

Gateway::Gateway(std::unique_ptr<SshSession> session, std::string host, std::uint16_t port)
    : session_(std::move(session)), host_(std::move(host)), port_(port),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // The pump serves every channel from one thread: no call may wait for the gateway.
    libssh2_session_set_blocking(session_->raw(), 0);
}

Gateway::~Gateway() {
    stop_ = true;
    wake();
    if (pump_.joinable()) pump_.join();
    LIBSSH2_SESSION* raw = session_->raw();
    // The end: a short wait for the goodbye, then the session goes whatever the gateway does.
    libssh2_session_set_blocking(raw, 1);
    libssh2_session_set_timeout(raw, 1000);
    for (auto& link : links_)
        if (link->channel) libssh2_channel_free(link->channel);
    libssh2_session_disconnect_ex(raw, SSH_DISCONNECT_BY_APPLICATION, "gateway closed", "");
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void Gateway::wake() {
    if (wake_fd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
}

void Gateway::cut() {
    cut_ = true;
    std::lock_guard lock(links_mutex_);
    for (auto& link : links_) ::shutdown(link->local.fd, SHUT_RDWR);
}

std::expected<Gateway::Tunnel, std::string> Gateway::open_tunnel(const std::string& target_host,
                                                                  std::uint16_t target_port,
                                                                  const Deadline& deadline) {
    const std::string target = target_host + ":" + std::to_string(target_port);
    std::lock_guard opening(open_mutex_);
    LIBSSH2_CHANNEL* channel = nullptr;
    for (;;) {
        int rc = 0;
        std::string message;
        int directions = 0;
        {
            std::lock_guard lock(session_mutex_);
            LIBSSH2_SESSION* raw = session_->raw();
            channel = libssh2_channel_direct_tcpip_ex(raw, target_host.c_str(), target_port, "127.0.0.1", 0);
            if (!channel) {
                rc = libssh2_session_last_errno(raw);
                if (rc != LIBSSH2_ERROR_EAGAIN) message = ssh_error_message(raw, rc);
            }
            directions = libssh2_session_block_directions(raw);
        }
        if (channel) break;
        if (cut_) return std::unexpected(std::string(texts::kFailedToConnect) + std::string(texts::kGatewayPrefix) +
                                         where() + std::string(texts::kGatewayCut));
        if (rc != LIBSSH2_ERROR_EAGAIN) {
            if (message.find("administratively prohibited") != std::string::npos)
                return std::unexpected(std::string(texts::kFailedToConnect) + std::string(texts::kGatewayPrefix) +
                                       where() + std::string(texts::kGatewayRefusedForward) + target +
                                       std::string(texts::kGatewayForwardingOff));
            return std::unexpected(std::string(texts::kFailedToConnect) + std::string(texts::kGatewayPrefix) + where() +
                                   std::string(texts::kGatewayCouldNotReach) + target + ": " + message);
        }
        const auto left = deadline.left();
        if (left.count() <= 0)
            return std::unexpected(std::string(texts::kFailedToConnect) + std::string(texts::kGatewayPrefix) + where() +
                                   std::string(texts::kGatewayNoAnswer) + target + std::string(texts::kWithin) +
                                   deadline.seconds_text() + std::string(texts::kSeconds));
        pollfd wait{session_->socket(), 0, 0};
        wait.events = static_cast<short>(((directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) ? POLLOUT : 0) | POLLIN);
        ::poll(&wait, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
    }

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        const int err = errno;
        std::lock_guard lock(session_mutex_);
        libssh2_session_set_blocking(session_->raw(), 1);
        libssh2_session_set_timeout(session_->raw(), 1000);
        libssh2_channel_free(channel);
        libssh2_session_set_blocking(session_->raw(), 0);
        return std::unexpected(std::string(texts::kFailedToConnect) + os_error_description(err));
    }
    auto link = std::make_shared<Link>();
    link->channel = channel;
    link->local = Fd(pair[0]);
    link->last_received->store(now_ticks());
    {
        std::lock_guard lock(links_mutex_);
        links_.push_back(link);
        // A cut that came while the channel was being opened found no link to shut: this one
        // is shut here, so the session over it ends at once instead of waiting for its limit.
        if (cut_) ::shutdown(link->local.fd, SHUT_RDWR);
    }
    wake();
    auto keeper = std::make_shared<TunnelKeeper>(shared_from_this(), link);
    return Tunnel{pair[1], std::move(keeper), link->last_received};
}

bool Gateway::serve(Link& link) {
    bool progress = false;
    char buffer[32 * 1024];
    // The device's bytes towards its session.
    while (!link.remote_eof && link.to_socket.size() < kBuffer) {
        const auto n = libssh2_channel_read(link.channel, buffer, sizeof buffer);
        if (n > 0) {
            link.to_socket.append(buffer, static_cast<std::size_t>(n));
            link.last_received->store(now_ticks());
            progress = true;
            continue;
        }
        if (n == LIBSSH2_ERROR_EAGAIN && !libssh2_channel_eof(link.channel)) break;
        link.remote_eof = true;
        progress = true;
    }
    while (!link.to_socket.empty()) {
        const auto n = ::send(link.local.fd, link.to_socket.data(), link.to_socket.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            link.to_socket.erase(0, static_cast<std::size_t>(n));
            progress = true;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
        // The session's end is gone: nothing more goes either way.
        link.to_socket.clear();
        link.remote_eof = link.local_eof = true;
    }
    if (link.remote_eof && link.to_socket.empty() && !link.shut_written) {
        ::shutdown(link.local.fd, SHUT_WR);
        link.shut_written = true;
    }
    // The session's bytes towards the device.
    while (!link.local_eof && link.to_channel.size() < kBuffer) {
        const auto n = ::recv(link.local.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            link.to_channel.append(buffer, static_cast<std::size_t>(n));
            progress = true;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
        link.local_eof = true;
        progress = true;
    }
    while (!link.to_channel.empty()) {
        const auto n = libssh2_channel_write(link.channel, link.to_channel.data(), link.to_channel.size());
        if (n > 0) {
            link.to_channel.erase(0, static_cast<std::size_t>(n));
            progress = true;
            continue;
        }
        if (n == LIBSSH2_ERROR_EAGAIN) break;
        link.to_channel.clear();
        link.local_eof = link.remote_eof = true;
    }
    if (link.local_eof && link.to_channel.empty() && !link.eof_sent) {
        if (libssh2_channel_send_eof(link.channel) != LIBSSH2_ERROR_EAGAIN) link.eof_sent = true;
    }
    return progress;
}

void Gateway::pump() {
    std::vector<std::shared_ptr<Link>> closing;
    while (!stop_) {
        std::vector<std::shared_ptr<Link>> links;
        {
            std::lock_guard lock(links_mutex_);
            links = links_;
        }
        int directions = 0;
        {
            std::lock_guard lock(session_mutex_);
            for (bool progress = true; progress;) {
                progress = false;
                for (auto& link : links)
                    if (!link->released && serve(*link)) progress = true;
            }
            for (auto& link : links)
                if (link->released) {
                    link->closing_since = std::chrono::steady_clock::now();
                    closing.push_back(link);
                }
            std::erase_if(closing, [](const std::shared_ptr<Link>& link) {
                const int rc = libssh2_channel_free(link->channel);
                if (rc == LIBSSH2_ERROR_EAGAIN && std::chrono::steady_clock::now() - link->closing_since < kCloseLimit)
                    return false;
                // Given up: the session's end frees it.
                if (rc == LIBSSH2_ERROR_EAGAIN) link->channel = nullptr;
                return true;
            });
            directions = libssh2_session_block_directions(session_->raw());
        }
        {
            std::lock_guard lock(links_mutex_);
            std::erase_if(links_, [](const std::shared_ptr<Link>& link) { return link->released.load(); });
            links = links_;
        }

        std::vector<pollfd> waits;
        waits.push_back({wake_fd_, POLLIN, 0});
        bool room = !closing.empty();
        for (auto& link : links) {
            short events = 0;
            if (!link->local_eof && link->to_channel.size() < kBuffer) events |= POLLIN;
            if (!link->to_socket.empty()) events |= POLLOUT;
            if (link->to_socket.size() < kBuffer && !link->remote_eof) room = true;
            // A link with nothing to wait for is left out: a closed end would wake the poll at once.
            waits.push_back({events ? link->local.fd : -1, events, 0});
        }
        // The gateway's socket is watched only while a channel can take what it brings.
        if (room || (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND))
            waits.push_back({session_->socket(),
                             static_cast<short>((room ? POLLIN : 0) |
                                                ((directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) ? POLLOUT : 0)),
                             0});
        ::poll(waits.data(), waits.size(), kPollMs);
        if (waits[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read(wake_fd_, &count, sizeof count);
        }
    }
    std::lock_guard lock(links_mutex_);
    for (auto& link : closing)
        if (link->channel) links_.push_back(link);
}

}  // namespace orvo
