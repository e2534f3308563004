#pragma once
// The command bridge's texts: refused calls and handlers that ended unexpectedly. Tests
// compare against them literally.

#include <string_view>

namespace orvo::texts {

// "command NAME not found"
inline constexpr std::string_view kCommandPrefix = "command ";
inline constexpr std::string_view kNotFoundSuffix = " not found";
// "invalid args `KEY` for command `NAME`: command NAME missing required key KEY"
inline constexpr std::string_view kMissingKey = " missing required key ";
// "invalid args `KEY` for command `NAME`: invalid type: VALUE, expected a string"
inline constexpr std::string_view kExpectedString = ", expected a string";
// "command NAME ended unexpectedly: WHAT"
inline constexpr std::string_view kHandlerFailed = " ended unexpectedly: ";

}  // namespace orvo::texts
