#include "commands/commands.h"
#include "core/texts.h"

namespace orvo::commands {

std::string greet(const std::string& name) {
    std::string answer(texts::kGreetPrefix);
    answer += name;
    answer += texts::kGreetSuffix;
    return answer;
}

}  // namespace orvo::commands
