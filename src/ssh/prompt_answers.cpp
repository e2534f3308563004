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
    return std::vector<std::string>(prompts.size(), std::string(password_));
}

}  // namespace orvo
