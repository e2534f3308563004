#pragma once
// The error descriptions embedded in the SSH commands' failure texts: one formatter per
// kind of description.

#include <string>
#include <string_view>

#include <libssh2.h>

namespace orvo {

// The socket error description for an operating-system error number:
// Os { code: N, kind: K, message: "M" }.
std::string os_error_description(int code);
// The same form with a code, kind and message of the caller's (a resolver error, say).
std::string os_error_description(int code, std::string_view kind, std::string message);
// Error { kind: K, message: "M" } for errors that carry no number.
std::string simple_error_description(std::string_view kind, std::string_view message);

// libssh2's message for `code`: the session's last error message when it belongs to that
// code, else a fixed text per code.
std::string ssh_error_message(LIBSSH2_SESSION* session, int code);
// Error { code: Session(N), msg: "M" }.
std::string ssh_error_description(LIBSSH2_SESSION* session, int code);
std::string ssh_error_description(int code, std::string_view message);

}  // namespace orvo
