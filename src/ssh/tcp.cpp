/*
 * Turns a "host:port" text into a connected TCP socket, or only into its host and port for a
 * caller that leaves name lookup to another party. tcp_connect hands the text to resolve, which
 * splits it, tries the literal address forms before the system resolver and gathers candidate
 * addresses; these are then tried in order until one connects. parse_endpoint repeats the
 * splitting and the check for old-style IPv4 texts but looks no name up. Failures travel back as
 * description strings, and nothing is remembered between calls.
 */
#include "ssh/tcp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "ssh/errors.h"
#include "ssh/ssh_texts.h"

namespace orvo {

namespace {

// A port text as an unsigned 16-bit decimal number, with an optional leading plus sign.
std::optional<std::uint16_t> parse_port(std::string_view text, bool allow_plus) {
    // One sign at most is dropped: "+22" gives 22, "+" alone leaves an empty text and "++22" fails
    // the digit test.
    if (allow_plus && !text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Tested after each digit, so the value never passes 655359 and cannot wrap however long
        // the text is. "65536" is refused at its last digit, while "00022" passes as 22.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

struct Target {
    std::vector<sockaddr_storage> addresses;
    std::string host;
    std::uint16_t port = 0;
};

sockaddr_storage ipv4_address(const in_addr& ip, std::uint16_t port) {
    // Zeroed first, so the fields not set below are 0. The port must be in network byte order for
    // connect.
    sockaddr_storage storage{};
    auto* sin = reinterpret_cast<sockaddr_in*>(&storage);
    sin->sin_family = AF_INET;
    sin->sin_addr = ip;
    sin->sin_port = htons(port);
    return storage;
}

sockaddr_storage ipv6_address(const in6_addr& ip, std::uint16_t port) {
    sockaddr_storage storage{};
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&storage);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_addr = ip;
    sin6->sin6_port = htons(port);
    return storage;
}

// "[v6]:port" is taken as it stands; the bracket form is not resolved by name.
std::optional<Target> bracketed_ipv6(const std::string& address) {
    // A nullopt from here does not refuse the address: the callers go on to split the same text at
    // its last colon.
    if (address.empty() || address.front() != '[') return std::nullopt;
    const auto close = address.find("]:");
    if (close == std::string::npos) return std::nullopt;
    // For "[::1]:22" close is 4, so the address text is the 3 characters from index 1 and the port
    // text starts at index 6.
    const std::string ip_text = address.substr(1, close - 1);
    in6_addr ip{};
    if (inet_pton(AF_INET6, ip_text.c_str(), &ip) != 1) return std::nullopt;
    const auto port = parse_port(std::string_view(address).substr(close + 2), false);
    if (!port) return std::nullopt;
    return Target{{ipv6_address(ip, *port)}, ip_text, *port};
}

// The result has no leading zeros, which lets older_ipv4_form compare it directly with what
// read_as_decimal builds.
std::string dotted_quad(const in_addr& ip) {
    std::array<char, INET_ADDRSTRLEN> text{};
    ::inet_ntop(AF_INET, &ip, text.data(), text.size());
    return text.data();
}

// The address a text of four decimal numbers would be with its leading zeros dropped, or
// nullopt when it is not such a text.
std::optional<std::string> read_as_decimal(std::string_view text) {
    std::string plain;
    int parts = 0;
    // The bound includes text.size() so that a trailing dot yields one more, empty part and is
    // refused; after the last real part, from is size + 1 and the loop ends.
    for (std::size_t from = 0; from <= text.size(); ++parts) {
        const std::size_t dot = std::min(text.find('.', from), text.size());
        const std::string_view part = text.substr(from, dot - from);
        if (part.empty() || part.size() > 4 || part.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        unsigned value = 0;
        for (const char c : part) value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) return std::nullopt;
        plain += (parts ? "." : "") + std::to_string(value);
        from = dot + 1;
    }
    if (parts != 4) return std::nullopt;
    return plain;
}

// The system resolver also takes the older numeric forms of IPv4 (leading zeros read as
// octal, hexadecimal parts, fewer than four parts, one 32-bit number), and a zero-padded
// address then reaches another device than the one typed: 192.168.001.010 is 192.168.1.8.
// Such a text is refused, with the plain form the user can type where it is not ambiguous.
std::optional<std::string> older_ipv4_form(const std::string& host) {
    // Call this only after inet_pton has rejected the host as IPv4: the lookup below accepts plain
    // dotted addresses too, and they would be refused.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Numeric forms only, so a real host name fails here without any name lookup and is let
    // through.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
    const std::string resolved = dotted_quad(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr);
    freeaddrinfo(found);
    const auto decimal = read_as_decimal(host);
    std::string text = host + std::string(texts::kNotPlainIpv4);
    if (decimal && *decimal != resolved)
        text += std::string(texts::kLeadingZerosCouldMean) + *decimal + std::string(texts::kOrReadAsOctal) +
                resolved + std::string(texts::kTypeWithoutLeadingZeros);
    else
        text += std::string(texts::kTypeItAs) + resolved;
    return text;
}

std::expected<Target, std::string> resolve(const std::string& address) {
    if (auto target = bracketed_ipv6(address)) return *target;
    // The last colon splits host from port, so an unbracketed "fe80::1:22" reads as host fe80::1
    // and port 22.
    const auto colon = address.rfind(':');
    if (colon == std::string::npos)
        return std::unexpected(simple_error_description("InvalidInput", "invalid socket address"));
    const auto port = parse_port(std::string_view(address).substr(colon + 1), true);
    if (!port)
        return std::unexpected(simple_error_description("InvalidInput", "invalid port value"));
    Target target{{}, address.substr(0, colon), *port};
    in_addr ip4{};
    in6_addr ip6{};
    if (inet_pton(AF_INET, target.host.c_str(), &ip4) == 1) {
        target.addresses.push_back(ipv4_address(ip4, *port));
        return target;
    }
    if (inet_pton(AF_INET6, target.host.c_str(), &ip6) == 1) {
        target.addresses.push_back(ipv6_address(ip6, *port));
        return target;
    }
    // Must come before the lookups below, which take a C string and would see only the part before
    // the NUL.
    if (target.host.find('\0') != std::string::npos)
        return std::unexpected(simple_error_description(
            "InvalidInput", "host name contained an unexpected NUL byte"));
    if (auto refused = older_ipv4_form(target.host))
        return std::unexpected(simple_error_description("InvalidInput", *refused));

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(target.host.c_str(), nullptr, &hints, &found);
    // EAI_SYSTEM means the reason is in errno; the other codes are the resolver's own and need
    // gai_strerror.
    if (rc == EAI_SYSTEM) return std::unexpected(os_error_description(errno));
    if (rc != 0) return std::unexpected(os_error_description(rc, "Uncategorized", gai_strerror(rc)));
    for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET)
            target.addresses.push_back(
                ipv4_address(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr, *port));
        else if (ai->ai_family == AF_INET6)
            target.addresses.push_back(
                ipv6_address(reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr, *port));
    }
    freeaddrinfo(found);
    if (target.addresses.empty())
        return std::unexpected(
            simple_error_description("InvalidInput", "could not resolve to any addresses"));
    return target;
}

}  // namespace

std::expected<Endpoint, std::string> parse_endpoint(const std::string& address) {
    if (auto target = bracketed_ipv6(address)) return Endpoint{target->host, target->port};
    const auto colon = address.rfind(':');
    if (colon == std::string::npos)
        return std::unexpected(simple_error_description("InvalidInput", "invalid socket address"));
    const auto port = parse_port(std::string_view(address).substr(colon + 1), true);
    if (!port) return std::unexpected(simple_error_description("InvalidInput", "invalid port value"));
    Endpoint endpoint{address.substr(0, colon), *port};
    if (endpoint.host.find('\0') != std::string::npos)
        return std::unexpected(simple_error_description("InvalidInput", "host name contained an unexpected NUL byte"));
    in_addr ip4{};
    // An IPv6 host also gets past this test, but the IPv4-only lookup in older_ipv4_form fails on
    // it, so it is accepted.
    if (inet_pton(AF_INET, endpoint.host.c_str(), &ip4) != 1)
        if (auto refused = older_ipv4_form(endpoint.host))
            return std::unexpected(simple_error_description("InvalidInput", *refused));
    return endpoint;
}

std::expected<TcpConnection, std::string> tcp_connect(const std::string& address) {
    auto target = resolve(address);
    if (!target) return std::unexpected(std::move(target.error()));
    int last_error = 0;
    for (const auto& storage : target->addresses) {
        Fd fd(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.fd < 0) {
            // errno is saved before fd goes out of scope, since closing may change it. When no
            // address works, the error of the last one tried is reported.
            last_error = errno;
            continue;
        }
        const socklen_t length =
            storage.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        int rc;
        do {
            rc = ::connect(fd.fd, reinterpret_cast<const sockaddr*>(&storage), length);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            // Commands go out as small writes and are answered at once: waiting for the
            // peer's delayed ACK would hold each one back. A failure here only costs speed.
            const int on = 1;
            ::setsockopt(fd.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            // The caller owns the descriptor from here on; TcpConnection does not close it.
            return TcpConnection{fd.release(), std::move(target->host), target->port};
        }
        last_error = errno;
    }
    return std::unexpected(os_error_description(last_error));
}

}  // namespace orvo
