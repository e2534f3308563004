/*
 * Opens password-authenticated SSH sessions with libssh2, reads the output of their channels and
 * words the failures. open_session drives the sequence: connect, handshake, check the host key
 * against a known_hosts file, then send the password, so a host whose key has changed does not
 * receive it. The Deadline is applied anew before the handshake and the login and, when one is
 * given, before each read, so the steps share one time budget. SshSession takes over the library
 * session and the socket together, so an early return releases both. A process-wide mutex guards
 * the known_hosts file.
 */
#include "ssh_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "diagnostics.h"
#include "text_util.h"
#include "texts.h"

namespace orvo {

void init_ssh_library() {
    // The first libssh2_init is not thread-safe, so concurrent first connects must pass through
    // the once flag; later calls cost almost nothing.
    static std::once_flag once;
    std::call_once(once, [] { libssh2_init(0); });
}

// Takes ownership of both arguments; the caller must not free the session or close the socket
// afterwards.
SshSession::SshSession(LIBSSH2_SESSION* session, int socket) : session_(session), socket_(socket) {}

SshSession::~SshSession() {
    // The session goes first: freeing it can still send on the socket, so the descriptor has to be
    // open until then.
    libssh2_session_free(session_);
    ::close(socket_);
}

// The end is fixed here on the steady clock, so the budget runs from construction and a change of
// the system time does not move it.
Deadline::Deadline(std::chrono::milliseconds limit)
    : limit_(limit), end_(std::chrono::steady_clock::now() + limit) {}

void Deadline::apply(LIBSSH2_SESSION* session) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end_ - std::chrono::steady_clock::now());
    // Sets what is left, not the full limit: with a 30000 ms limit and 12000 ms used, the next
    // call gets 18000. libssh2 takes 0 as no timeout at all, so a spent deadline becomes 1 ms and
    // the next blocking call soon times out instead of waiting forever.
    libssh2_session_set_timeout(session, std::max<long>(static_cast<long>(left.count()), 1));
}

std::string Deadline::seconds_text() const {
    // Gives the whole limit, not the remaining time, for use in messages.
    const auto ms = limit_.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000);
    // Adding 1000 keeps the zeros at the front of the fraction: 1050 ms gives "1." and then "1050"
    // without its first digit, so "1.050", trimmed to "1.05". The remainder is not 0 here, so the
    // trimming stops before it reaches the point.
    std::string text = std::to_string(ms / 1000) + "." + std::to_string(1000 + ms % 1000).substr(1);
    while (text.back() == '0') text.pop_back();
    return text;
}

// ---------------------------------------------------------------------------------------
// Error descriptions

namespace {

// Only the word is chosen here; the number itself stays in the description, so a code that falls
// to the default can still be told apart.
std::string_view error_kind(int code) {
    switch (code) {
        case ECONNREFUSED: return "ConnectionRefused";
        case ECONNRESET: return "ConnectionReset";
        case ECONNABORTED: return "ConnectionAborted";
        case ETIMEDOUT: return "TimedOut";
        case EHOSTUNREACH: return "HostUnreachable";
        case ENETUNREACH: return "NetworkUnreachable";
        case ENETDOWN: return "NetworkDown";
        case EADDRNOTAVAIL: return "AddrNotAvailable";
        case EADDRINUSE: return "AddrInUse";
        case EPERM:
        case EACCES: return "PermissionDenied";
        case EINVAL: return "InvalidInput";
        case EAGAIN: return "WouldBlock";
        case ENOTCONN: return "NotConnected";
        case EPIPE: return "BrokenPipe";
        case EINTR: return "Interrupted";
        case ENOENT: return "NotFound";
        case ENOMEM: return "OutOfMemory";
        default: return "Uncategorized";
    }
}

std::string trimmed_end(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' ||
                             text.back() == '\t'))
        text.pop_back();
    return text;
}

// Also used directly by resolve, because the resolver's codes are numbered separately from errno
// and must not go through error_kind or strerror_r.
std::string os_description(int code, std::string_view kind, std::string message) {
    return "Os { code: " + std::to_string(code) + ", kind: " + std::string(kind) +
           ", message: " + debug_quoted(trimmed_end(std::move(message))) + " }";
}

// Fallback wording for when the session has no text of its own for the code; ssh_error_message
// decides which is used.
std::string_view fixed_ssh_message(int code) {
    switch (code) {
        case LIBSSH2_ERROR_SOCKET_NONE: return "no socket";
        case LIBSSH2_ERROR_BANNER_RECV: return "banner receive failure";
        case LIBSSH2_ERROR_BANNER_SEND: return "banner send failure";
        case LIBSSH2_ERROR_INVALID_MAC: return "invalid mac";
        case LIBSSH2_ERROR_KEX_FAILURE: return "kex failure";
        case LIBSSH2_ERROR_ALLOC: return "alloc failure";
        case LIBSSH2_ERROR_SOCKET_SEND: return "socket send failure";
        case LIBSSH2_ERROR_KEY_EXCHANGE_FAILURE: return "key exchange failure";
        case LIBSSH2_ERROR_TIMEOUT: return "timed out";
        case LIBSSH2_ERROR_HOSTKEY_INIT: return "hostkey init error";
        case LIBSSH2_ERROR_HOSTKEY_SIGN: return "hostkey sign error";
        case LIBSSH2_ERROR_DECRYPT: return "decrypt error";
        case LIBSSH2_ERROR_SOCKET_DISCONNECT: return "socket disconnected";
        case LIBSSH2_ERROR_PROTO: return "protocol error";
        case LIBSSH2_ERROR_PASSWORD_EXPIRED: return "password expired";
        case LIBSSH2_ERROR_FILE: return "file error";
        case LIBSSH2_ERROR_METHOD_NONE: return "bad method name";
        case LIBSSH2_ERROR_AUTHENTICATION_FAILED: return "authentication failed";
        case LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED: return "public key unverified";
        case LIBSSH2_ERROR_CHANNEL_OUTOFORDER: return "channel out of order";
        case LIBSSH2_ERROR_CHANNEL_FAILURE: return "channel failure";
        case LIBSSH2_ERROR_CHANNEL_REQUEST_DENIED: return "request denied";
        case LIBSSH2_ERROR_CHANNEL_UNKNOWN: return "unknown channel error";
        case LIBSSH2_ERROR_CHANNEL_WINDOW_EXCEEDED: return "window exceeded";
        case LIBSSH2_ERROR_CHANNEL_PACKET_EXCEEDED: return "packet exceeded";
        case LIBSSH2_ERROR_CHANNEL_CLOSED: return "closed channel";
        case LIBSSH2_ERROR_CHANNEL_EOF_SENT: return "eof sent";
        case LIBSSH2_ERROR_SOCKET_TIMEOUT: return "socket timeout";
        case LIBSSH2_ERROR_REQUEST_DENIED: return "request denied";
        case LIBSSH2_ERROR_METHOD_NOT_SUPPORTED: return "method not supported";
        case LIBSSH2_ERROR_INVAL: return "invalid";
        case LIBSSH2_ERROR_EAGAIN: return "would block";
        case LIBSSH2_ERROR_BUFFER_TOO_SMALL: return "buffer too small";
        case LIBSSH2_ERROR_BAD_USE: return "bad use error";
        case LIBSSH2_ERROR_SOCKET_RECV: return "socket receive failure";
        case LIBSSH2_ERROR_ENCRYPT: return "encrypt error";
        case LIBSSH2_ERROR_BAD_SOCKET: return "bad socket";
        case LIBSSH2_ERROR_KNOWN_HOSTS: return "known hosts error";
        default: return "no other error listed";
    }
}

}  // namespace

std::string os_error_description(int code) {
    // The buffer is local, so threads that describe errors at the same time do not overwrite each
    // other's text.
    std::array<char, 256> buffer{};
    // GNU strerror_r answers a pointer that may or may not be the buffer.
    const char* text = strerror_r(code, buffer.data(), buffer.size());
    return os_description(code, error_kind(code), text);
}

std::string simple_error_description(std::string_view kind, std::string_view message) {
    return "Error { kind: " + std::string(kind) + ", message: " + debug_quoted(message) + " }";
}

std::string ssh_error_message(LIBSSH2_SESSION* session, int code) {
    if (session) {
        char* message = nullptr;
        int length = 0;
        // The session remembers only its latest error, so its text is used only if it belongs to
        // the code asked about. The 0 leaves the text owned by the session: it is copied and not
        // freed here.
        if (libssh2_session_last_error(session, &message, &length, 0) == code && message &&
            length > 0)
            return std::string(message, static_cast<std::size_t>(length));
    }
    return std::string(fixed_ssh_message(code));
}

// This form needs no session, which open_session relies on when creating one has failed.
std::string ssh_error_description(int code, std::string_view message) {
    return "Error { code: Session(" + std::to_string(code) + "), msg: " + debug_quoted(message) +
           " }";
}

std::string ssh_error_description(LIBSSH2_SESSION* session, int code) {
    return ssh_error_description(code, ssh_error_message(session, code));
}

// ---------------------------------------------------------------------------------------
// TCP

namespace {

// Move-only, since declaring the moves removes copying; that leaves one object responsible for
// closing each descriptor.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    // The source is left at -1, so its destructor closes nothing.
    Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        // Without this test, moving an object onto itself would close the descriptor and then keep
        // its number.
        if (this != &o) {
            if (fd >= 0) ::close(fd);
            fd = std::exchange(o.fd, -1);
        }
        return *this;
    }
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // After this the destructor does nothing and closing is up to whoever took the number.
    int release() { return std::exchange(fd, -1); }
};

// A port text as an unsigned 16-bit decimal number, with an optional leading plus sign.
std::optional<std::uint16_t> parse_port(std::string_view text, bool allow_plus) {
    // The bracket form passes false here, so "[::1]:+22" does not match it, while "host:+22" is
    // accepted.
    if (allow_plus && !text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking inside the loop keeps a long run of digits from wrapping round to a small,
        // valid-looking port.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// The host is kept as typed, without brackets, because verify_host_key files the key under it and
// not under the resolved address.
struct Target {
    std::vector<sockaddr_storage> addresses;
    std::string host;
    std::uint16_t port = 0;
};

sockaddr_storage ipv4_address(const in_addr& ip, std::uint16_t port) {
    // sockaddr_storage is large enough for either family, which lets IPv4 and IPv6 candidates
    // share one vector.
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
    // Text that fails any step here is not refused yet; resolve then treats it as an ordinary
    // "host:port".
    if (address.empty() || address.front() != '[') return std::nullopt;
    const auto close = address.find("]:");
    if (close == std::string::npos) return std::nullopt;
    const std::string ip_text = address.substr(1, close - 1);
    in6_addr ip{};
    if (inet_pton(AF_INET6, ip_text.c_str(), &ip) != 1) return std::nullopt;
    const auto port = parse_port(std::string_view(address).substr(close + 2), false);
    if (!port) return std::nullopt;
    return Target{{ipv6_address(ip, *port)}, ip_text, *port};
}

// A successful answer holds at least one address: the literal forms add exactly one, and an empty
// resolver result is turned into an error.
std::expected<Target, std::string> resolve(const std::string& address) {
    if (auto target = bracketed_ipv6(address)) return *target;
    const auto colon = address.rfind(':');
    if (colon == std::string::npos)
        return std::unexpected(simple_error_description("InvalidInput", "invalid socket address"));
    const auto port = parse_port(std::string_view(address).substr(colon + 1), true);
    if (!port)
        return std::unexpected(simple_error_description("InvalidInput", "invalid port value"));
    Target target{{}, address.substr(0, colon), *port};
    in_addr ip4{};
    in6_addr ip6{};
    // Literal addresses are settled here without asking the resolver, so they work with no name
    // service.
    if (inet_pton(AF_INET, target.host.c_str(), &ip4) == 1) {
        target.addresses.push_back(ipv4_address(ip4, *port));
        return target;
    }
    if (inet_pton(AF_INET6, target.host.c_str(), &ip6) == 1) {
        target.addresses.push_back(ipv6_address(ip6, *port));
        return target;
    }
    // c_str() would end at the NUL, and the name looked up would differ from the one stored in
    // target.host.
    if (target.host.find('\0') != std::string::npos)
        return std::unexpected(simple_error_description(
            "InvalidInput", "host name contained an unexpected NUL byte"));

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Restricts the answer to stream entries, so an address is not repeated for each socket type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(target.host.c_str(), nullptr, &hints, &found);
    // Only for EAI_SYSTEM does errno hold the cause.
    if (rc == EAI_SYSTEM) return std::unexpected(os_error_description(errno));
    if (rc != 0) return std::unexpected(os_description(rc, "Uncategorized", gai_strerror(rc)));
    // The resolver's order is kept, and tcp_connect tries the addresses in that order. The port is
    // filled in from the text, as no service was asked for.
    for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET)
            target.addresses.push_back(
                ipv4_address(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr, *port));
        else if (ai->ai_family == AF_INET6)
            target.addresses.push_back(
                ipv6_address(reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr, *port));
    }
    // The addresses were copied out above, so nothing in target points into this list.
    freeaddrinfo(found);
    if (target.addresses.empty())
        return std::unexpected(
            simple_error_description("InvalidInput", "could not resolve to any addresses"));
    return target;
}

}  // namespace

std::expected<TcpConnection, std::string> tcp_connect(const std::string& address) {
    auto target = resolve(address);
    if (!target) return std::unexpected(std::move(target.error()));
    // This 0 is not reported: resolve succeeds only with at least one address, and each failed
    // attempt overwrites it.
    int last_error = 0;
    for (const auto& storage : target->addresses) {
        // Lives for one attempt: when connect fails, the descriptor is closed before the next
        // address is tried.
        Fd fd(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.fd < 0) {
            last_error = errno;
            continue;
        }
        // connect needs the size of the actual family's structure, not that of the storage holding
        // it.
        const socklen_t length =
            storage.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        int rc;
        do {
            rc = ::connect(fd.fd, reinterpret_cast<const sockaddr*>(&storage), length);
        } while (rc != 0 && errno == EINTR);
        // release() keeps fd from closing the socket on return. Moving the host out of target is
        // harmless because the loop ends here.
        if (rc == 0) return TcpConnection{fd.release(), std::move(target->host), target->port};
        last_error = errno;
    }
    return std::unexpected(os_error_description(last_error));
}

// ---------------------------------------------------------------------------------------
// Host keys

std::filesystem::path known_hosts_path() {
    std::filesystem::path base;
    // Only an absolute path counts, as the XDG rules ask; an empty or relative value falls through
    // to HOME.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
        base = data;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        base = std::filesystem::temp_directory_path();
    }
    return base / "com.velmora.orvo-support-app" / "known_hosts";
}

namespace {

// Lets unique_ptr free the collection on each of the returns in verify_host_key.
struct KnownHostsFree {
    void operator()(LIBSSH2_KNOWNHOSTS* hosts) const { libssh2_knownhost_free(hosts); }
};

// Maps the type reported by the session to the flag needed for storing the key; 0 means the type
// cannot be recorded, and verify_host_key then refuses the host.
int known_host_key_bits(int hostkey_type) {
    switch (hostkey_type) {
        case LIBSSH2_HOSTKEY_TYPE_RSA: return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
        case LIBSSH2_HOSTKEY_TYPE_DSS: return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
        case LIBSSH2_HOSTKEY_TYPE_ED25519: return LIBSSH2_KNOWNHOST_KEY_ED25519;
        default: return 0;
    }
}

std::string fingerprint(LIBSSH2_SESSION* session) {
    const char* hash = libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256);
    if (!hash) return "(unknown fingerprint)";
    // The hash is 32 raw bytes that may include zeros, so its length is given instead of relying
    // on a terminator.
    return "SHA256:" + base64(std::string_view(hash, 32), false);
}

// Serialises the read-modify-write of the file between concurrent connects.
std::mutex known_hosts_mutex;

}  // namespace

std::expected<void, std::string> verify_host_key(LIBSSH2_SESSION* session, const std::string& host,
                                                 std::uint16_t port) {
    size_t key_length = 0;
    int key_type = 0;
    const char* key = libssh2_session_hostkey(session, &key_length, &key_type);
    const int key_bits = known_host_key_bits(key_type);
    const std::string where = host + ":" + std::to_string(port);
    if (!key || !key_bits)
        return std::unexpected(std::string(texts::kHostKeyUnavailable) + where +
                               " presented a host key of an unsupported type");

    // OpenSSH's naming: plain host on port 22, "[host]:port" otherwise.
    const std::string name = port == 22 ? host : "[" + host + "]:" + std::to_string(port);
    // libssh2 hands out stored keys as base64 text, so the presented key is encoded once for the
    // comparisons below.
    const std::string presented = base64(std::string_view(key, key_length));
    const auto path = known_hosts_path();

    // Held from reading to renaming. Otherwise two first contacts could start from the same file,
    // the later write would drop the other's key, and both would use the same temporary name.
    std::lock_guard lock(known_hosts_mutex);
    std::unique_ptr<LIBSSH2_KNOWNHOSTS, KnownHostsFree> hosts(libssh2_knownhost_init(session));
    if (!hosts) return std::unexpected(std::string(texts::kHostKeyUnavailable) + "out of memory");
    std::error_code ec;
    // A missing file is normal before the first contact and leaves the collection empty.
    if (std::filesystem::exists(path, ec) &&
        libssh2_knownhost_readfile(hosts.get(), path.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) < 0)
        return std::unexpected(std::string(texts::kHostKeyUnavailable) + "cannot read " +
                               path.string() + ": " + ssh_error_message(session, LIBSSH2_ERROR_KNOWN_HOSTS));

    // libssh2 1.10 compares entries only within one key type, so a device that now presents
    // a key of another type would pass as new; compare against every entry of this name.
    bool known = false;
    libssh2_knownhost* entry = nullptr;
    libssh2_knownhost* previous = nullptr;
    // Passing the previous entry asks for the one after it; null starts at the first.
    while (libssh2_knownhost_get(hosts.get(), &entry, previous) == 0) {
        previous = entry;
        if (!entry->name || name != entry->name) continue;
        // One name may have several entries and any match is enough, so a mismatch is only noted
        // and the verdict waits for the end of the list. With an RSA entry followed by an ED25519
        // one, a device presenting the stored ED25519 key is accepted at the second.
        if (entry->key && presented == entry->key) return {};
        known = true;
    }
    // Returns without touching the file, so the refusal repeats until the stored entry is changed
    // or removed.
    if (known)
        return std::unexpected(std::string(texts::kHostKeyChanged) + where +
                               std::string(texts::kHostKeyChangedMid) + fingerprint(session) +
                               std::string(texts::kHostKeyChangedEnd) + path.string() + ".");

    // First contact: remember this key.
    if (libssh2_knownhost_addc(hosts.get(), name.c_str(), nullptr, key, key_length, nullptr, 0,
                               LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | key_bits,
                               nullptr) != 0)
        return std::unexpected(std::string(texts::kHostKeyUnavailable) + "cannot record the key of " + where);
    // The result is not tested here: if the directory is missing, the write below fails and is
    // reported.
    std::filesystem::create_directories(path.parent_path(), ec);
    const auto temporary = path.string() + ".tmp";
    // The full list is written beside the file and then renamed over it, so a write that fails
    // halfway leaves the old list intact. The rename runs only after a successful write, and the
    // comma makes its error code the condition.
    if (libssh2_knownhost_writefile(hosts.get(), temporary.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) != 0 ||
        (std::filesystem::rename(temporary, path, ec), ec)) {
        std::filesystem::remove(temporary, ec);
        return std::unexpected(std::string(texts::kHostKeyUnavailable) + "cannot write " + path.string());
    }
    return {};
}

// ---------------------------------------------------------------------------------------
// Opening a session

namespace {

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// Returns the text it logs, so a caller can log and fail in one expression.
std::string fail_logged(std::string text) {
    diag::err(text);
    return text;
}

}  // namespace

// With OpenStyle::connect, a refused login or a NUL in the credentials comes back as the bare
// message, unlogged, for the caller to present. The other failures are logged and prefixed in both
// styles.
std::expected<std::unique_ptr<SshSession>, std::string> open_session(
    const std::string& host, const std::string& port, const std::string& user,
    const std::string& pass, const Deadline& deadline, OpenStyle style) {
    init_ssh_library();
    const std::string address = host + ":" + port;

    auto tcp = tcp_connect(address);
    if (!tcp) return std::unexpected(fail_logged(std::string(texts::kFailedToConnect) + tcp.error()));
    // Guards the descriptor until SshSession takes it over, so a failed session creation still
    // closes it.
    Fd socket(tcp->socket);
    if (style == OpenStyle::test_ssh) diag::out(texts::kConnectedToServer);

    LIBSSH2_SESSION* raw = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
    if (!raw)
        return std::unexpected(fail_logged(
            std::string(texts::kFailedToCreateSession) +
            ssh_error_description(std::numeric_limits<int>::min(), "no other error listed")));
    // From here the session object closes the socket. tcp->socket still holds the same number, and
    // the handshake uses it without owning it.
    auto session = std::make_unique<SshSession>(raw, socket.release());

    // Without a timeout set before the handshake a silent peer would block forever.
    deadline.apply(raw);
    if (const int rc = libssh2_session_handshake(raw, tcp->socket); rc != 0) {
        if (rc == LIBSSH2_ERROR_TIMEOUT)
            return std::unexpected(fail_logged(std::string(texts::kHandshakeTimedOut) + address +
                                               std::string(texts::kWithin) + deadline.seconds_text() +
                                               std::string(texts::kSeconds)));
        return std::unexpected(
            fail_logged(std::string(texts::kHandshakeFailed) + ssh_error_description(raw, rc)));
    }
    // Must stay before the login: the key decides whether the password is sent at all.
    if (auto verified = verify_host_key(raw, tcp->host, tcp->port); !verified)
        return std::unexpected(fail_logged(std::move(verified.error())));

    // The login call takes lengths, so a NUL would not end the text but be sent as part of it; it
    // is refused first.
    if (has_nul(user) || has_nul(pass)) {
        if (style == OpenStyle::connect) return std::unexpected(std::string(texts::kNulInAuth));
        return std::unexpected(fail_logged(std::string(texts::kFailedToAuthenticate) +
                                           ssh_error_description(LIBSSH2_ERROR_INVAL, texts::kNulInAuth)));
    }
    // Replaces the timeout set before the handshake with what is now left: after 4 s of a 30 s
    // limit, the login gets about 26 s.
    deadline.apply(raw);
    const int rc = libssh2_userauth_password_ex(raw, user.data(), static_cast<unsigned>(user.size()),
                                                pass.data(), static_cast<unsigned>(pass.size()), nullptr);
    if (rc != 0) {
        if (rc == LIBSSH2_ERROR_TIMEOUT)
            return std::unexpected(fail_logged(std::string(texts::kAuthTimedOut) + address +
                                               std::string(texts::kWithin) + deadline.seconds_text() +
                                               std::string(texts::kSeconds)));
        // The message is copied into the result before session is destroyed, which matters because
        // libssh2 owns the original text.
        if (style == OpenStyle::connect) return std::unexpected(ssh_error_message(raw, rc));
        return std::unexpected(
            fail_logged(std::string(texts::kFailedToAuthenticate) + ssh_error_description(raw, rc)));
    }
    diag::out(texts::kAuthenticated);
    return session;
}

// ---------------------------------------------------------------------------------------
// Channels

namespace {

constexpr std::size_t least_room = 64 * 1024;

// Room reserved for an output before its first byte arrives: 1 GiB of address space where
// the system overcommits (its default), which the kernel backs page by page as bytes land,
// so it costs no memory until used; where memory is committed strictly it would hold that
// much back from everything else, so there the room starts small and grows.
std::size_t reserved_room() {
    // The setting is read once, on first use, and kept for the life of the process.
    static const std::size_t room = [] {
        std::ifstream mode("/proc/sys/vm/overcommit_memory");
        int value = 0;
        // Only mode 2, strict accounting, selects 64 KiB; a file that is missing or unreadable
        // counts as the default and gives 1 GiB.
        return mode >> value && value == 2 ? least_room : std::size_t{1} << 30;
    }();
    return room;
}

}  // namespace

int read_stdout(LIBSSH2_SESSION* session, LIBSSH2_CHANNEL* channel, std::string& out,
                const Deadline* deadline) {
    // Reads go straight into the string's spare room: no bounce buffer. With the room
    // reserved up front, an output up to its size is never copied into a larger buffer, its
    // unused tail costs no memory, and the answer text can be built in the same buffer; past
    // it the string grows geometrically. A read is capped because libssh2 widens the
    // channel's window by the read size and queues whatever the peer sends ahead in memory
    // of its own.
    constexpr std::size_t most = 256 * 1024;
    // Output is appended, so what the string already holds is kept. A string that still has 64 KiB
    // spare is used without a new reservation.
    if (out.capacity() - out.size() < least_room) {
        try {
            out.reserve(out.size() + reserved_room());
        } catch (const std::bad_alloc&) {
            out.reserve(out.size() + least_room);  // the reservation was refused (a limit)
        }
    }
    for (;;) {
        // Renewed for each read, so a peer that sends a little at a time cannot stretch the total
        // beyond the limit. Without a deadline the session keeps the timeout it has.
        if (deadline) deadline->apply(session);
        const std::size_t had = out.size();
        // After a 1 GiB reservation this is 256 KiB; with 64 KiB of capacity and 50000 bytes
        // already held it is 15536.
        const std::size_t room = std::min(out.capacity() - had, most);
        ssize_t n = 0;
        if (room == 0) {
            // Full: the next read is often only the end of file, so find out before growing.
            std::array<char, 16 * 1024> probe;
            n = libssh2_channel_read_ex(channel, 0, probe.data(), probe.size());
            // Appending to a full string makes it grow, so the following reads usually go straight
            // into the string again.
            if (n > 0) out.append(probe.data(), static_cast<std::size_t>(n));
        } else {
            // had + room never exceeds the capacity, so this does not reallocate. The callback
            // returns the final size: an error or 0 bytes leaves the string as long as it was.
            out.resize_and_overwrite(had + room, [&](char* data, std::size_t) {
                n = libssh2_channel_read_ex(channel, 0, data + had, room);
                return had + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
            });
        }
        // The libssh2 code is passed on unchanged, and what was read before the failure stays in
        // out.
        if (n < 0) return static_cast<int>(n);
        // libssh2 1.10 may answer 0 bytes before it reports end of file: stop on either.
        if (n == 0 || libssh2_channel_eof(channel)) break;
    }
    return 0;
}

// An empty result means that no signal was reported or that asking failed.
std::string exit_signal(LIBSSH2_SESSION* session, LIBSSH2_CHANNEL* channel) {
    char* name = nullptr;
    size_t length = 0;
    if (libssh2_channel_get_exit_signal(channel, &name, &length, nullptr, nullptr, nullptr, nullptr) != 0 ||
        !name)
        return {};
    std::string result(name, length);
    // libssh2 allocated the name for the caller with the session's allocator, so it must be
    // released through the same session, after the copy above.
    libssh2_free(session, name);
    return result;
}

}  // namespace orvo
