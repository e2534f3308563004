#pragma once
// Answering a keyboard-interactive login's prompts with the typed password.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

struct LoginPrompt {
    std::string_view text;
    bool echo = false;  // the device would show the answer as it is typed: a question, not a secret
};

// One login attempt's rounds. Only the first round with prompts gets the password, and only
// when none of its prompts echoes; within it only the first prompt does, the others get
// empty answers. A round of instructions alone does not count. Any other
// round (the device asks again after a wrong password, or asks a question) gets empty
// answers, so that the attempt fails instead of sending the password where it was not asked.
class PromptAnswerer {
public:
    explicit PromptAnswerer(std::string_view password) : password_(password) {}

    // One answer per prompt, in order.
    std::vector<std::string> answer(std::span<const LoginPrompt> prompts);
    bool gave_up() const { return gave_up_; }

private:
    std::string_view password_;
    bool answered_ = false;
    bool gave_up_ = false;
};

}  // namespace orvo
