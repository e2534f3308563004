/*
 * Builds a greeting by placing the given name, unaltered, between two fixed texts.
 */
#include "commands/command_texts.h"
#include "commands/commands.h"

namespace orvo::commands {

std::string greet(const std::string& name) {
    std::string answer(texts::kGreetPrefix);
    answer += name;
    answer += texts::kGreetSuffix;
    return answer;
}

}  // namespace orvo::commands
