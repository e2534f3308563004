#pragma once
// Argument decoding of the command bridge: every argument is a JSON string read by key.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvo::bridge {

// How the bridge names a JSON value of the wrong type: integer `22`, boolean `true`, null,
// floating point `1.5`, map, sequence, string "x".
std::string describe_value(const nlohmann::json& value);

// Reads key `key` of command `command` as text, or answers the bridge error text.
std::expected<std::string, std::string> string_arg(const nlohmann::json& args, std::string_view key,
                                                   std::string_view command);

}  // namespace orvo::bridge
