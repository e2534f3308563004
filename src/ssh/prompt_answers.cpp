#include "ssh/prompt_answers.h"

#include <algorithm>

namespace orvo {

std::vector<std::string> PromptAnswerer::answer(std::span<const LoginPrompt> prompts) {
    if (prompts.empty()) return {};
    const bool asks_question = std::ranges::any_of(prompts, &LoginPrompt::echo);
    if (answered_ || asks_question || gave_up_) {
        gave_up_ = true;
        return std::vector<std::string>(prompts.size());
    }
    answered_ = true;
    // The password answers the first prompt only: a second hidden prompt of the same round
    // (a verification code, a token) is another secret the user has not typed here, and the
    // device might keep what it is sent there.
    std::vector<std::string> answers(prompts.size());
    answers.front() = std::string(password_);
    return answers;
}

}  // namespace orvo
