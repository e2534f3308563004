#pragma once
// Logging in to a device with the user's password.

#include <expected>
#include <string>

#include <libssh2.h>

namespace orvo {

struct LoginFailure {
    int code = 0;         // libssh2's error code
    std::string message;  // libssh2's message for it, in the words of a refused password
};

// Logs in with "password", or, where the device offers "keyboard-interactive" but not
// "password", by answering its prompts with the password (see PromptAnswerer). A refused
// login answers the same failure either way.
std::expected<void, LoginFailure> log_in(LIBSSH2_SESSION* session, const std::string& user,
                                         const std::string& pass);

}  // namespace orvo
