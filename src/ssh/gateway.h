#pragma once
// A gateway: an SSH session to a host that reaches devices this computer cannot. Each device
// session through it runs over a direct-tcpip channel of the gateway's session, pumped by the
// program into one end of a socket pair whose other end the device's libssh2 session uses as
// its socket.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ssh/session.h"

namespace orvo {

class Gateway : public std::enable_shared_from_this<Gateway> {
public:
    // Takes a session that is logged in; `host` and `port` as its TCP connection reached them.
    static std::shared_ptr<Gateway> start(std::unique_ptr<SshSession> session, std::string host, std::uint16_t port);
    ~Gateway();
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    const std::string& host() const { return host_; }
    std::uint16_t port() const { return port_; }
    // "host:port", as texts name the gateway.
    std::string where() const { return host_ + ":" + std::to_string(port_); }

    // A connected socket whose bytes are those of a direct-tcpip channel to target_host:
    // target_port as the gateway resolves it, and what keeps the channel open (release it
    // after the socket's user is done). The failure text names the gateway.
    struct Tunnel {
        int socket = -1;
        std::shared_ptr<void> keeper;
        // When bytes from the target last arrived through the gateway (for the dead-link check).
        std::shared_ptr<std::atomic<std::int64_t>> last_received;
    };
    std::expected<Tunnel, std::string> open_tunnel(const std::string& target_host, std::uint16_t target_port,
                                                   const Deadline& deadline);

    // Closes every tunnel's socket at once, and refuses new ones: their sessions' blocking
    // calls fail instead of waiting (Abort of a connect through the gateway).
    void cut();

    // Makes the pump look at its links now.
    void wake();

    struct Link;

private:
    Gateway(std::unique_ptr<SshSession> session, std::string host, std::uint16_t port);
    void pump();
    bool serve(Link& link);  // whether anything moved

    std::unique_ptr<SshSession> session_;
    std::string host_;
    std::uint16_t port_;
    // Every libssh2 call on the gateway's session is made under it.
    std::mutex session_mutex_;
    // One channel opens at a time: libssh2 keeps one opening's state per session.
    std::mutex open_mutex_;
    std::mutex links_mutex_;
    std::vector<std::shared_ptr<Link>> links_;
    int wake_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> cut_{false};
    std::thread pump_;
};

}  // namespace orvo
