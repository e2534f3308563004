#pragma once
// Address resolution and the TCP connection to the device.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include <unistd.h>

namespace orvo {

// Owns a file descriptor; closes it unless released.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            if (fd >= 0) ::close(fd);
            fd = std::exchange(o.fd, -1);
        }
        return *this;
    }
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

// A connected TCP socket with the host and port it was reached by.
struct TcpConnection {
    int socket = -1;
    std::string host;
    std::uint16_t port = 0;
};

// The host and port of the address text "host:port" as tcp_connect reads them, without
// resolving the host (a gateway resolves it); the same refusals of malformed addresses.
struct Endpoint {
    std::string host;
    std::uint16_t port = 0;
};
std::expected<Endpoint, std::string> parse_endpoint(const std::string& address);

// Opens a TCP connection to the address text "host:port"; on failure answers the socket
// error description.
std::expected<TcpConnection, std::string> tcp_connect(const std::string& address);

}  // namespace orvo
