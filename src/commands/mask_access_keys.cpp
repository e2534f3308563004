/*
 * Runs mask_keys over its own copy of the text and returns that copy.
 */
#include "commands/commands.h"

namespace orvo::commands {

std::string mask_access_keys(std::string text, const Settings& settings) {
    mask_keys(text, settings);
    return text;
}

}  // namespace orvo::commands
