/*
 * Turns operating-system error numbers and libssh2 error codes into one-line descriptions for
 * failure texts. The short overloads look up what they lack, a kind and a system text or the
 * session's message, and hand it to the overload that does the formatting. No state is kept here,
 * but the session's last error is read, so a description has to be made before another libssh2
 * call on that session replaces it.
 */
#include "ssh/errors.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "base/text_util.h"

namespace orvo {

namespace {

// Printed without quotes as the kind in the Os form. EPERM and EACCES share one kind, and the code
// printed beside it still tells them apart. On Linux EWOULDBLOCK equals EAGAIN, so a separate case
// for it would not compile. A number not listed gets a kind as well, so the field is never blank.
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

// Works on its own copy and takes characters off the end only, so leading blanks and inner line
// breaks stay. Text made up wholly of these four characters comes back empty.
std::string trimmed_end(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' ||
                             text.back() == '\t'))
        text.pop_back();
    return text;
}

}  // namespace

// Only this form trims its message; the Error forms quote theirs as given. ECONNREFUSED, 111 on
// Linux, gives code: 111, kind: ConnectionRefused.
std::string os_error_description(int code, std::string_view kind, std::string message) {
    return "Os { code: " + std::to_string(code) + ", kind: " + std::string(kind) +
           ", message: " + debug_quoted(trimmed_end(std::move(message))) + " }";
}

namespace {

// The fallback wording for ssh_error_message. Two codes read "request denied", so only the number
// in the full description separates them. The views point at string literals and stay valid for
// the whole run.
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
    std::array<char, 256> buffer{};
    // GNU strerror_r answers a pointer that may or may not be the buffer.
    const char* text = strerror_r(code, buffer.data(), buffer.size());
    // Three arguments select the formatting overload, so this is no recursion. The text is copied
    // into a std::string for the call, while the local buffer it may point into still exists.
    return os_error_description(code, error_kind(code), text);
}

std::string simple_error_description(std::string_view kind, std::string_view message) {
    return "Error { kind: " + std::string(kind) + ", message: " + debug_quoted(message) + " }";
}

// Accepts a null session, which goes straight to the fixed text.
std::string ssh_error_message(LIBSSH2_SESSION* session, int code) {
    if (session) {
        char* message = nullptr;
        int length = 0;
        // The last argument 0 leaves the message owned by the session: it must not be freed here,
        // and it is copied before a later call can change it. Comparing codes keeps an older
        // failure's words out: if the session last recorded LIBSSH2_ERROR_SOCKET_RECV and `code`
        // is LIBSSH2_ERROR_TIMEOUT, the answer is "timed out".
        if (libssh2_session_last_error(session, &message, &length, 0) == code && message &&
            length > 0)
            return std::string(message, static_cast<std::size_t>(length));
    }
    return std::string(fixed_ssh_message(code));
}

// Needs no session, so it also serves errors whose message was saved earlier. Code -9 with "timed
// out" gives Error { code: Session(-9), msg: "timed out" }.
std::string ssh_error_description(int code, std::string_view message) {
    return "Error { code: Session(" + std::to_string(code) + "), msg: " + debug_quoted(message) +
           " }";
}

std::string ssh_error_description(LIBSSH2_SESSION* session, int code) {
    return ssh_error_description(code, ssh_error_message(session, code));
}

}  // namespace orvo
