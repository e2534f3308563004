/*
 * Logs a user in over an SSH session with a password, picking the method from the list the device
 * offers. log_in fetches that list and either sends the password itself or hands over to
 * by_prompts, during which libssh2 calls answer_prompts for the device's rounds of prompts. The
 * callback reaches its PromptAnswerer through the session's abstract pointer, which is lent to it
 * for that one call.
 */
#include "ssh/login.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "ssh/errors.h"
#include "ssh/prompt_answers.h"

namespace orvo {

namespace {

// libssh2's text for a refused password, also given when the prompts were answered in vain:
// the user sees one failure whatever the device's way of asking.
constexpr std::string_view kPasswordRefused = "Authentication failed (username/password)";

// Compares whole names between commas, so a longer name that merely contains `method` does not
// count. In "publickey,password" the first comma is at 9, the next name starts at 10, and its end
// is clamped to the size, 18; after a miss there, start becomes 19 and the loop ends.
bool offers(std::string_view methods, std::string_view method) {
    for (std::size_t start = 0; start <= methods.size();) {
        const std::size_t comma = std::min(methods.find(',', start), methods.size());
        if (methods.substr(start, comma - start) == method) return true;
        start = comma + 1;
    }
    return false;
}

LIBSSH2_USERAUTH_KBDINT_RESPONSE_FUNC(answer_prompts) {
    (void)name, (void)name_len, (void)instruction, (void)instruction_len;
    auto& answerer = *static_cast<PromptAnswerer*>(*abstract);
    std::vector<LoginPrompt> asked;
    for (int i = 0; i < num_prompts; ++i)
        asked.push_back({std::string_view(reinterpret_cast<const char*>(prompts[i].text), prompts[i].length),
                         prompts[i].echo != 0});
    const auto answers = answerer.answer(asked);
    for (int i = 0; i < num_prompts; ++i) {
        // libssh2 frees each answer with its allocator, the C library's here.
        const std::string& text = answers[static_cast<std::size_t>(i)];
        // The extra byte keeps the request above zero for an empty answer, since malloc(0) may
        // return null.
        responses[i].text = static_cast<char*>(std::malloc(text.size() + 1));
        responses[i].length = 0;
        if (!responses[i].text) continue;
        std::memcpy(responses[i].text, text.data(), text.size());
        responses[i].length = static_cast<unsigned>(text.size());
    }
}

std::expected<void, LoginFailure> failure(LIBSSH2_SESSION* session, int code) {
    return std::unexpected(LoginFailure{code, ssh_error_message(session, code)});
}

std::expected<void, LoginFailure> by_prompts(LIBSSH2_SESSION* session, const std::string& user,
                                             const std::string& pass) {
    PromptAnswerer answerer(pass);
    void** abstract = libssh2_session_abstract(session);
    // The answerer lives on this stack frame, so the old pointer must be back in place before any
    // return.
    void* const saved = *abstract;
    *abstract = &answerer;
    const int rc = libssh2_userauth_keyboard_interactive_ex(session, user.data(), static_cast<unsigned>(user.size()),
                                                            &answer_prompts);
    *abstract = saved;
    if (rc == 0) return {};
    if (rc == LIBSSH2_ERROR_AUTHENTICATION_FAILED)
        return std::unexpected(LoginFailure{rc, std::string(kPasswordRefused)});
    return failure(session, rc);
}

}  // namespace

std::expected<void, LoginFailure> log_in(LIBSSH2_SESSION* session, const std::string& user,
                                         const std::string& pass) {
    const char* methods = libssh2_userauth_list(session, user.data(), static_cast<unsigned>(user.size()));
    if (!methods) {
        // A device that lets the user in without any method.
        if (libssh2_userauth_authenticated(session)) return {};
        // A failure never carries code 0, which is libssh2's success.
        const int code = libssh2_session_last_errno(session);
        return failure(session, code != 0 ? code : LIBSSH2_ERROR_AUTHENTICATION_FAILED);
    }
    // "password" wins when both are offered, and is also tried when neither is.
    if (!offers(methods, "password") && offers(methods, "keyboard-interactive"))
        return by_prompts(session, user, pass);
    const int rc = libssh2_userauth_password_ex(session, user.data(), static_cast<unsigned>(user.size()),
                                                pass.data(), static_cast<unsigned>(pass.size()), nullptr);
    if (rc != 0) return failure(session, rc);
    return {};
}

}  // namespace orvo
